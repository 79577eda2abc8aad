#include "inflate_block_finder.h"

#include <cstring>
#include <memory>

#include "inflate_bits.h"
#include "inflate_huffman.h"

namespace r1k {
namespace {

// The 64 bits from bit `bit` on, zeros past the end.
uint64_t PeekAt(std::span<const uint8_t> data, uint64_t bit) {
  const uint64_t byte = bit / 8;
  uint64_t word = 0;
  if (byte + 8 <= data.size()) {
    std::memcpy(&word, data.data() + byte, 8);
  } else {
    for (uint64_t i = byte; i < data.size(); ++i) word |= uint64_t{data[i]} << (8 * (i - byte));
  }
  return word >> (bit % 8);
}

// BTYPE 2 and HLIT, HDIST at most 29 (the final flag may be either).
bool HeaderFieldsFit(uint64_t w) {
  return ((w >> 1) & 3) == 2 && ((w >> 3) & 31) <= 29 && ((w >> 8) & 31) <= 29;
}

// The Kraft sums, in units of 2^-7, of every four 3-bit code lengths (a
// length 0 adds nothing): the search tries every bit, and a fifth of them
// get this far.
struct KraftSums {
  uint16_t ofFour[1 << 12];
  constexpr KraftSums() : ofFour() {
    for (unsigned bits = 0; bits < (1u << 12); ++bits) {
      unsigned sum = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned len = (bits >> (3 * i)) & 7;
        if (len != 0) sum += 128u >> len;
      }
      ofFour[bits] = static_cast<uint16_t>(sum);
    }
  }
};
constexpr KraftSums kKraftSums;

// The code-length code's lengths (3 bits each after the 17 header bits) form
// a complete code: their Kraft sum is exactly 128.
bool PrecodeComplete(std::span<const uint8_t> data, uint64_t bit, uint64_t w) {
  const unsigned count = static_cast<unsigned>((w >> 13) & 15) + 4;  // 4 to 19 lengths
  const uint64_t lengths = PeekAt(data, bit + 17) & ((uint64_t{1} << (3 * count)) - 1);
  unsigned sum = 0;
  for (unsigned shift = 0; shift < 3 * count; shift += 12) {
    sum += kKraftSums.ofFour[(lengths >> shift) & 0xFFF];
  }
  return sum == 128;
}

}  // namespace

uint64_t FindDynamicBlock(std::span<const uint8_t> deflate, uint64_t from, uint64_t to) {
  const uint64_t bits_total = uint64_t{deflate.size()} * 8;
  if (to > bits_total) to = bits_total;
  std::unique_ptr<LitLenTable> litlen;
  std::unique_ptr<DistTable> dist;
  for (uint64_t bit = from; bit < to; ++bit) {
    const uint64_t w = PeekAt(deflate, bit);
    if (!HeaderFieldsFit(w) || !PrecodeComplete(deflate, bit, w)) continue;
    if (!litlen) {
      litlen = std::make_unique<LitLenTable>();
      dist = std::make_unique<DistTable>();
    }
    InflateBits bits(deflate.data(), deflate.size());
    bits.Seek(bit + 3);
    if (ReadDynamicTables(bits, *litlen, *dist) && !bits.Overran()) return bit;
  }
  return kNoBlockFound;
}

}  // namespace r1k
