// Blocks of the program's allocation functions: small ones from malloc,
// large ones regions of their own; all aligned, writable and freed, and an
// impossible size is no block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/system/block_allocation.h"

namespace r1k {
namespace {

TEST(BlockAllocation, SmallAndLargeBlocksAreAlignedWritableAndFreed) {
  for (size_t size : {size_t{1}, size_t{100}, kMappedBlockBytes - 1, kMappedBlockBytes,
                      size_t{3} << 20, (size_t{2} << 20) - 16}) {
    auto* p = static_cast<uint8_t*>(AllocateBlock(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    std::memset(p, 0xAB, size);
    EXPECT_EQ(p[size - 1], 0xAB);
    FreeBlock(p);
  }
  FreeBlock(nullptr);
}

// From 2 MiB a block of fresh memory (larger than any freed before, which
// would be reused) begins just after a huge-page boundary, so that its
// whole 2 MiB pieces can be huge pages.
TEST(BlockAllocation, FreshLargeBlocksStartOnAHugePage) {
  for (size_t size : {size_t{64} << 20, (size_t{65} << 20) + 3}) {
    void* p = AllocateBlock(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - 16) % (size_t{2} << 20), 0u) << size;
    FreeBlock(p);
  }
}

TEST(BlockAllocation, ImpossibleSizeIsNoBlock) {
  EXPECT_EQ(AllocateBlock(SIZE_MAX), nullptr);
  EXPECT_EQ(AllocateBlock(SIZE_MAX - 8), nullptr);
}

}  // namespace
}  // namespace r1k
