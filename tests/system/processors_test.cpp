#include "platform/system/processors.h"

#include <gtest/gtest.h>

namespace r1k {
namespace {

// The runnable count of /proc/loadavg, less the reading thread; anything
// that is not that field reads as no other work.
TEST(OtherRunnableThreads, ReadsTheFourthField) {
  const struct {
    const char* text;
    unsigned others;
  } cases[] = {
      {"0.52 0.58 0.59 1/412 12345\n", 0},
      {"14.98 13.20 9.01 16/900 4242\n", 15},
      {"3.00 2.00 1.00 123/4567 1", 122},
      {"0.00 0.00 0.00 0/10 1\n", 0},  // not seen, but no wrap-around
      {"", 0},
      {"0.52 0.58", 0},
      {"0.52 0.58 0.59 ", 0},
      {"0.52 0.58 0.59 7", 0},        // cut before the slash
      {"0.52 0.58 0.59 x/412 1", 0},
      {"0.52 0.58 0.59 99999999999/412 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OtherRunnableThreads(c.text), c.others) << c.text;
}

TEST(FreeProcessors, WhatOthersLeaveAndAtLeastOne) {
  EXPECT_EQ(FreeProcessors(15, 0), 15u);
  EXPECT_EQ(FreeProcessors(15, 4), 11u);
  EXPECT_EQ(FreeProcessors(15, 14), 1u);
  EXPECT_EQ(FreeProcessors(15, 15), 1u);
  EXPECT_EQ(FreeProcessors(15, 400), 1u);
  EXPECT_EQ(FreeProcessors(1, 0), 1u);
}

TEST(ReadLoadAverage, ReadsAText) {
  char buffer[128];
  const std::string_view text = ReadLoadAverage(buffer);
  if (text.empty()) GTEST_SKIP() << "no /proc/loadavg here";
  EXPECT_NE(text.find('/'), std::string_view::npos);
  EXPECT_GE(AllowedProcessorCount(), 1u);
}

}  // namespace
}  // namespace r1k
