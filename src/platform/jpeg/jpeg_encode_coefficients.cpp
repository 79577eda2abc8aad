/*
 * Turns the samples of a strip into quantised coefficients, one 8 x 8 block after another. The
 * column loop picks each block's address, stride and quantiser; the block helper transforms it and
 * moves both output pointers on, so the order of the calls alone decides where a block lands.
 */
#include "jpeg_encode_coefficients.h"

#include "jpeg_fdct_avx2.h"

namespace r1k::jpeg_enc {
namespace {

// Transforms one 8 x 8 block and moves the outputs on to the next block.
inline void TransformBlock(const uint8_t* samples, size_t stride, const Quantiser& q,
                           int16_t*& coefficients, uint64_t*& acMasks) {
  int32_t dct[64];
#if defined(R1K_JPEG_FDCT_AVX2)
  // Asked once, on the first block; later blocks, on whichever thread, reuse the answer.
  static const bool avx2 = FdctAvx2Available();
  if (avx2) {
    ForwardDctAvx2(samples, static_cast<ptrdiff_t>(stride), dct);
    *acMasks++ = QuantiseAvx2(dct, q, coefficients);
    coefficients += 64;
    return;
  }
#endif
  ForwardDct(samples, static_cast<ptrdiff_t>(stride), dct);
  *acMasks++ = Quantise(dct, q, coefficients);
  coefficients += 64;
}

}  // namespace

void TransformMcus(const SampleStrip& strip, const McuGeometry& geometry, const Quantiser& luma,
                   const Quantiser& chroma, uint32_t firstCol, uint32_t endCol,
                   int16_t* coefficients, uint64_t* acMasks) {
  const size_t ls = strip.lumaStride;
  const size_t cs = strip.chromaStride;
  for (uint32_t col = firstCol; col < endCol; ++col) {
    if (geometry.grey) {
      TransformBlock(strip.luma.data() + 8 * col, ls, luma, coefficients, acMasks);
      continue;
    }
    // A colour MCU spans 16 luma but 8 chroma samples: column 3 starts at luma sample 48 and
    // chroma sample 24.
    const uint8_t* y = strip.luma.data() + 16 * size_t{col};
    TransformBlock(y, ls, luma, coefficients, acMasks);
    TransformBlock(y + 8, ls, luma, coefficients, acMasks);
    // Eight lines further down, so the strip must hold 16 luma lines.
    TransformBlock(y + 8 * ls, ls, luma, coefficients, acMasks);
    TransformBlock(y + 8 * ls + 8, ls, luma, coefficients, acMasks);
    TransformBlock(strip.cb.data() + 8 * size_t{col}, cs, chroma, coefficients, acMasks);
    TransformBlock(strip.cr.data() + 8 * size_t{col}, cs, chroma, coefficients, acMasks);
  }
}

}  // namespace r1k::jpeg_enc
