// Mapped regions: freed ones are handed out again, cut to the size asked
// for, and never to two holders at once; the probe's page serves smaller
// allocations and grows into larger ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/system/mapped_regions.h"

namespace r1k {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(MappedRegions, FreedRegionIsReusedAndCut) {
  size_t mapped = 0;
  // Larger than anything freed before: fresh, on a huge-page boundary.
  auto* big = static_cast<uint8_t*>(AllocateRegion(40 * kMiB + 5, &mapped));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(mapped, 40 * kMiB + kRegionPage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % (2 * kMiB), 0u);
  std::memset(big, 0x5A, mapped);
  FreeRegion(big, mapped);

  // The freed pages come back: the front for the first taker, the rest for
  // the next, and a rest too small to keep stays with its taker.
  size_t first = 0, second = 0;
  auto* a = static_cast<uint8_t*>(AllocateRegion(30 * kMiB, &first));
  auto* b = static_cast<uint8_t*>(AllocateRegion(10 * kMiB, &second));
  EXPECT_EQ(a, big);
  EXPECT_EQ(first, 30 * kMiB);
  EXPECT_EQ(b, big + 30 * kMiB);
  EXPECT_EQ(second, 10 * kMiB + kRegionPage);
  EXPECT_EQ(a[0], 0x5A);  // the same memory, not cleared
  FreeRegion(a, first);
  FreeRegion(b, second);

  // Nothing kept is large enough: fresh memory.
  size_t larger = 0;
  void* c = AllocateRegion(50 * kMiB, &larger);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(larger, 50 * kMiB);
  FreeRegion(c, larger);

  // Fresh memory ending in a megabyte or more past the last whole 2 MiB
  // ends on the next huge page; less than that is kept as asked.
  for (const auto& [asked, given] :
       {std::pair{61 * kMiB, 62 * kMiB}, std::pair{63 * kMiB + 1, 64 * kMiB},
        std::pair{64 * kMiB + 1, 64 * kMiB + kRegionPage}}) {
    void* d = AllocateRegion(asked, &larger);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(larger, given) << asked;
    FreeRegion(d, larger);
  }
  EXPECT_EQ(AllocateRegion(SIZE_MAX - 100, &larger), nullptr);
}

// Threads taking and freeing regions of many sizes at once each fill
// theirs with their own mark and find it intact before freeing it.
TEST(MappedRegions, RegionsAreNeverShared) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 200; ++round) {
        const size_t bytes = (random() % 64 + 1) * (size_t{64} << 10);
        size_t mapped = 0;
        auto* p = static_cast<uint8_t*>(AllocateRegion(bytes, &mapped));
        if (p == nullptr || mapped < bytes) {
          ++failures[t];
          continue;
        }
        const uint8_t mark = static_cast<uint8_t>(t * 31 + round);
        std::memset(p, mark, mapped);
        std::this_thread::yield();
        for (size_t i = 0; i < mapped; i += 4093) failures[t] += p[i] != mark;
        failures[t] += p[mapped - 1] != mark;
        FreeRegion(p, mapped);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// The probe's huge page, faulted in already, serves the allocations of a few
// hundred kilobytes that follow: cut from its front, one after the other.
TEST(MappedRegions, ProbedPageServesSmallerAllocations) {
  ProbeHugePages();
  size_t first = 0, second = 0;
  auto* a = static_cast<uint8_t*>(AllocateRegion(512 << 10, &first));
  auto* b = static_cast<uint8_t*>(AllocateRegion(512 << 10, &second));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % (2 * kMiB), 0u);
  EXPECT_EQ(b, a + first);
  std::memset(a, 1, first);
  std::memset(b, 2, second);
  FreeRegion(b, second);
  FreeRegion(a, first);
}

// An allocation that nothing kept holds grows the probe's page, or what is
// left of it, into the address space after it: those pages, faulted in
// already, are its first; freed, it grows again; what the space after the
// page cannot hold is mapped elsewhere.
TEST(MappedRegions, ProbedPageGrowsIntoLargerAllocations) {
  ProbeHugePages();
  size_t smallMapped = 0;
  auto* small = static_cast<uint8_t*>(AllocateRegion(512 << 10, &smallMapped));
  ASSERT_NE(small, nullptr);
  std::memset(small, 3, smallMapped);
  size_t mapped = 0;
  auto* big = static_cast<uint8_t*>(AllocateRegion(9 * kMiB, &mapped));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big, small + smallMapped);
  EXPECT_EQ(mapped, 2 * kMiB - smallMapped + 8 * kMiB);  // the rest grown to a whole 2 MiB
  std::memset(big, 4, mapped);
  EXPECT_EQ(small[smallMapped - 1], 3);
  FreeRegion(big, mapped);

  size_t larger = 0;
  auto* again = static_cast<uint8_t*>(AllocateRegion(40 * kMiB, &larger));
  EXPECT_EQ(again, big);
  EXPECT_EQ(again[0], 4);  // the same pages, not cleared
  EXPECT_GE(larger, 40 * kMiB);
  std::memset(again, 5, larger);
  size_t elsewhere = 0;
  auto* far = static_cast<uint8_t*>(AllocateRegion(200 * kMiB, &elsewhere));
  ASSERT_NE(far, nullptr);
  EXPECT_TRUE(far + elsewhere <= small || far >= again + larger);
  FreeRegion(far, elsewhere);
  FreeRegion(again, larger);
  FreeRegion(small, smallMapped);
}

}  // namespace
}  // namespace r1k
