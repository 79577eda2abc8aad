// Baseline Huffman coding of quantised blocks (T.81 F.1.2).
#pragma once

#include <cstdint>

#include "jpeg_bit_writer.h"
#include "jpeg_tables.h"

namespace r1k::jpeg_enc {

// The DC and AC code tables of one component and its DC predictor.
struct ComponentCoder {
  const HuffmanCodes* dc;
  const HuffmanCodes* ac;
  int32_t dcPredictor = 0;
};

// Codes one block given in zig-zag order; acMask has bit k set when
// coefficient k (1..63) is not zero. Bits is BitWriter or BitBuffer.
template <typename Bits>
void EncodeBlock(const int16_t zigzag[64], uint64_t acMask, ComponentCoder& coder,
                 Bits& bits);

}  // namespace r1k::jpeg_enc
