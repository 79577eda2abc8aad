/*
 * Writes one quantised block as Huffman codes to a bit sink. The DC term goes out as its
 * difference from the coder's predictor, which is then updated, so the blocks of a component must
 * be coded in order with the same ComponentCoder. The AC terms are found through the set bits of
 * acMask, without scanning the zeros.
 */
#include "jpeg_huffman_encode.h"

#include <bit>

namespace r1k::jpeg_enc {
namespace {

constexpr uint8_t kEndOfBlock = 0x00;
constexpr uint8_t kZeroRun16 = 0xF0;

// A value's magnitude category and its extra bits: the value itself when
// positive, value - 1 in `category` bits when negative.
struct Magnitude {
  unsigned category;
  uint32_t bits;
};

inline Magnitude MagnitudeOf(int32_t value) {
  const uint32_t absolute = static_cast<uint32_t>(value < 0 ? -value : value);
  const unsigned category = static_cast<unsigned>(std::bit_width(absolute));
  // For -5 the category is 3 and the bits are -6 & 7 = 2; zero gives category 0 and no bits.
  const uint32_t bits = static_cast<uint32_t>(value < 0 ? value - 1 : value) &
                        ((uint32_t{1} << category) - 1);
  return {category, bits};
}

// The symbol's code word followed by the magnitude's extra bits.
template <typename Bits>
inline void PutSymbol(const HuffmanCodes& codes, unsigned symbol, Magnitude m, Bits& bits) {
  const unsigned size = codes.size[symbol];
  bits.Put((uint32_t{codes.code[symbol]} << m.category) | m.bits, size + m.category);
}

}  // namespace

template <typename Bits>
void EncodeBlock(const int16_t zigzag[64], uint64_t acMask, ComponentCoder& coder,
                 Bits& bits) {
  const int32_t dc = zigzag[0];
  const Magnitude diff = MagnitudeOf(dc - coder.dcPredictor);
  coder.dcPredictor = dc;
  PutSymbol(*coder.dc, diff.category, diff, bits);

  const HuffmanCodes& ac = *coder.ac;
  int last = 0;
  while (acMask != 0) {
    const int k = std::countr_zero(acMask);
    acMask &= acMask - 1;
    int run = k - last - 1;
    // A symbol holds a run of at most 15, so 19 zeros become one kZeroRun16 and a run of 3.
    for (; run >= 16; run -= 16) bits.Put(ac.code[kZeroRun16], ac.size[kZeroRun16]);
    const Magnitude m = MagnitudeOf(zigzag[k]);
    PutSymbol(ac, (static_cast<unsigned>(run) << 4) | m.category, m, bits);
    last = k;
  }
  // Coefficient 63 ends the block by itself; an empty mask leaves last at 0 and so gets the end
  // code.
  if (last != 63) bits.Put(ac.code[kEndOfBlock], ac.size[kEndOfBlock]);
}

template void EncodeBlock(const int16_t*, uint64_t, ComponentCoder&, BitWriter&);
template void EncodeBlock(const int16_t*, uint64_t, ComponentCoder&, BitBuffer&);

}  // namespace r1k::jpeg_enc
