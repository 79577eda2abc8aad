// Pages moved rather than given back: the content goes with the pages, the
// place left reads as zeros; the pages kept move ahead in order and in whole
// huge pages, what finds no room waits for the next move, and parts of huge
// pages, or what is given once closed, go back.
#include "platform/system/spare_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/system/large_buffer.h"

namespace r1k {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Each MiB of the buffer filled with its own number.
void Number(uint8_t* p, size_t mib) {
  for (size_t i = 0; i < mib; ++i) std::memset(p + i * kMiB, static_cast<int>(i + 1), kMiB);
}

bool All(const uint8_t* p, size_t bytes, uint8_t value) {
  for (size_t i = 0; i < bytes; i += 4096) {
    if (p[i] != value || p[i + 4095] != value) return false;
  }
  return true;
}

TEST(MovePages, ContentGoesAlongAndTheOldPlaceReadsZeros) {
  if (!PagesCanMove()) GTEST_SKIP() << "this system cannot move pages and keep their old place";
  LargeBuffer buffer = AllocateLarge(16 * kMiB);
  ASSERT_TRUE(buffer);
  uint8_t* p = buffer.get();
  Number(p, 16);
  ASSERT_TRUE(MovePages(p, 4 * kMiB, p + 8 * kMiB));
  EXPECT_TRUE(All(p, 4 * kMiB, 0));
  EXPECT_TRUE(All(p + 8 * kMiB, kMiB, 1));
  EXPECT_TRUE(All(p + 11 * kMiB, kMiB, 4));
  EXPECT_TRUE(All(p + 12 * kMiB, kMiB, 13));  // past the move, as it was
  p[0] = 7;  // the place left is still mapped
  EXPECT_EQ(p[0], 7);
}

TEST(SparePages, KeptPagesMoveAheadInWholeHugePagesTheRestGoesBack) {
  if (!PagesCanMove()) GTEST_SKIP() << "this system cannot move pages and keep their old place";
  LargeBuffer buffer = AllocateLarge(32 * kMiB);
  ASSERT_TRUE(buffer);
  uint8_t* p = buffer.get();
  Number(p, 32);
  SparePages spare;
  spare.Give(p, 2 * kMiB);  // closed: given back at once
  EXPECT_TRUE(All(p, 2 * kMiB, 0));

  spare.Open();
  spare.Give(p + 2 * kMiB, 2 * kMiB);
  spare.Give(p + 4 * kMiB, 2 * kMiB);   // joined to the one before
  spare.Give(p + 10 * kMiB, 3 * kMiB);  // 2 MiB move, the last MiB goes back
  EXPECT_TRUE(All(p + 2 * kMiB, kMiB, 3));  // kept, not yet moved
  // From 16 MiB + 1 rounded up to 18 MiB, up to 28 MiB: 4 MiB and 2 MiB
  // fit.
  spare.MoveAhead(p + 16 * kMiB + 1, p + 28 * kMiB);
  EXPECT_TRUE(All(p + 2 * kMiB, 4 * kMiB, 0));
  EXPECT_TRUE(All(p + 6 * kMiB, kMiB, 7));  // never given
  EXPECT_TRUE(All(p + 10 * kMiB, 3 * kMiB, 0));
  EXPECT_TRUE(All(p + 17 * kMiB, kMiB, 18));  // below the boundary, as it was
  EXPECT_TRUE(All(p + 18 * kMiB, kMiB, 3));
  EXPECT_TRUE(All(p + 21 * kMiB, kMiB, 6));
  EXPECT_TRUE(All(p + 22 * kMiB, kMiB, 11));
  EXPECT_TRUE(All(p + 23 * kMiB, kMiB, 12));
  EXPECT_TRUE(All(p + 24 * kMiB, kMiB, 25));

  // Past those moved before; the whole huge pages that find no room below
  // the limit stay for the next move.
  spare.Give(p + 13 * kMiB + 4096, 3 * kMiB - 4096);  // not 2 MiB aligned: 2 MiB of it move
  spare.Give(p + 8 * kMiB, 2 * kMiB);
  spare.MoveAhead(p + 16 * kMiB, p + 27 * kMiB);
  EXPECT_TRUE(All(p + 13 * kMiB + 4096, 3 * kMiB - 4096, 0));
  EXPECT_TRUE(All(p + 24 * kMiB, kMiB - 4096, 14));
  EXPECT_TRUE(All(p + 26 * kMiB - 4096, 4096, 16));
  EXPECT_TRUE(All(p + 8 * kMiB, kMiB, 9));  // no room below the limit: still kept
  EXPECT_TRUE(All(p + 9 * kMiB, kMiB, 10));
  EXPECT_TRUE(All(p + 26 * kMiB, kMiB, 27));
  spare.Give(p + 16 * kMiB, 2 * kMiB);  // given meanwhile: moves after those kept before
  spare.MoveAhead(p + 26 * kMiB, p + 30 * kMiB);
  EXPECT_TRUE(All(p + 8 * kMiB, 2 * kMiB, 0));
  EXPECT_TRUE(All(p + 16 * kMiB, 2 * kMiB, 0));
  EXPECT_TRUE(All(p + 26 * kMiB, kMiB, 9));
  EXPECT_TRUE(All(p + 27 * kMiB, kMiB, 10));
  EXPECT_TRUE(All(p + 28 * kMiB, kMiB, 17));
  EXPECT_TRUE(All(p + 29 * kMiB, kMiB, 18));

  spare.Give(p + 20 * kMiB, 2 * kMiB);
  spare.Close();  // gives back what it kept
  EXPECT_TRUE(All(p + 20 * kMiB, 2 * kMiB, 0));
}

TEST(SparePages, KeepsNoMoreThanItsMost) {
  static_assert(SparePages::kMostKept + 2 * kMiB <= 32 * kMiB);
  LargeBuffer buffer = AllocateLarge(32 * kMiB);
  ASSERT_TRUE(buffer);
  uint8_t* p = buffer.get();
  Number(p, 32);
  SparePages spare;
  spare.Open();
  spare.Give(p, SparePages::kMostKept);
  spare.Give(p + SparePages::kMostKept, 2 * kMiB);  // past the most: given back at once
  EXPECT_TRUE(All(p, kMiB, 1));
  EXPECT_TRUE(All(p + SparePages::kMostKept, 2 * kMiB, 0));
  spare.Close();
  EXPECT_TRUE(All(p, SparePages::kMostKept, 0));
}

}  // namespace
}  // namespace r1k
