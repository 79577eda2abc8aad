// The search for a dynamic block header without the bits before it, against
// the block boundaries zlib reports inflating a stream of its own: every
// dynamic header is found at its own bit, and one whose code-length code is
// made incomplete is refused.
#include "platform/deflate/inflate_block_finder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zlib_checks.h"

namespace r1k {
namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes, compressible enough that zlib writes dynamic blocks,
// varied enough that it writes many.
Bytes Compressible(size_t size) {
  std::mt19937 rng(17);
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    data[i] = i >= 64 && rng() % 3 != 0 ? data[i - 1 - rng() % 64] : static_cast<uint8_t>(rng() % 40);
  }
  return data;
}

// Raw DEFLATE, as zlib level 6 writes it.
Bytes Deflate(const Bytes& data) { return test::Compress(data, 6, Z_DEFAULT_STRATEGY, -15); }

// The bit where each block begins, as zlib's inflate stops at each (Z_BLOCK).
std::vector<uint64_t> BlockStarts(const Bytes& stream, size_t expected) {
  std::vector<uint64_t> starts{0};
  Bytes out(expected);
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  while (inflate(&zs, Z_BLOCK) == Z_OK) {
    if ((zs.data_type & 128) == 0 || (zs.data_type & 64) != 0) continue;
    starts.push_back(uint64_t{zs.total_in} * 8 - static_cast<unsigned>(zs.data_type & 7));
  }
  inflateEnd(&zs);
  return starts;
}

unsigned BitsAt(const Bytes& stream, uint64_t bit, unsigned count) {
  unsigned value = 0;
  for (unsigned i = 0; i < count; ++i) {
    value |= ((stream[(bit + i) / 8] >> ((bit + i) % 8)) & 1u) << i;
  }
  return value;
}

void ClearBitsAt(Bytes& stream, uint64_t bit, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    stream[(bit + i) / 8] = static_cast<uint8_t>(stream[(bit + i) / 8] & ~(1u << ((bit + i) % 8)));
  }
}

TEST(InflateBlockFinder, FindsEveryDynamicHeaderAndRefusesAnIncompleteCodeLengthCode) {
  const Bytes data = Compressible(size_t{3} << 20);
  const Bytes stream = Deflate(data);
  const std::vector<uint64_t> starts = BlockStarts(stream, data.size());
  size_t dynamic = 0;
  for (const uint64_t bit : starts) {
    if (BitsAt(stream, bit + 1, 2) != 2) continue;  // BTYPE
    ++dynamic;
    EXPECT_EQ(FindDynamicBlock(stream, bit, bit + 1), bit);
    // The first non-zero code length (3 bits each after the 17 header bits)
    // set to zero leaves the code incomplete.
    const unsigned count = BitsAt(stream, bit + 13, 4) + 4;
    Bytes broken = stream;
    for (unsigned i = 0; i < count; ++i) {
      if (BitsAt(stream, bit + 17 + 3 * i, 3) != 0) {
        ClearBitsAt(broken, bit + 17 + 3 * i, 3);
        break;
      }
    }
    EXPECT_EQ(FindDynamicBlock(broken, bit, bit + 1), kNoBlockFound) << "block at bit " << bit;
  }
  EXPECT_GE(dynamic, 10u);
}

}  // namespace
}  // namespace r1k
