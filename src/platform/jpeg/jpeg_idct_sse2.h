// The accurate integer inverse DCT in SSE2 16-bit lanes with 32-bit
// products (pmaddwd), for blocks whose values stay small enough for that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_idct.h"

#if defined(__SSE2__)
#define R1K_JPEG_IDCT_SSE2 1
#endif

namespace r1k::jpeg_dec {

#if defined(R1K_JPEG_IDCT_SSE2)
// Transforms the block when it is flat (only a DC term) or its dequantised
// coefficients and column results lie within +-8191, so that every
// intermediate fits its lane; the bytes equal InverseDctReference's. False
// (nothing written) otherwise.
bool InverseDctSse2(const int16_t coef[64], const IdctTable& table, uint8_t* out, ptrdiff_t stride);
#endif

}  // namespace r1k::jpeg_dec
