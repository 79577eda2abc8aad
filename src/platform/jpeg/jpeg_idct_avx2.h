// The accurate integer inverse DCT of jpeg_idct_sse2 on two blocks at once:
// AVX2 works on two independent 128-bit halves, so each half runs exactly
// the SSE2 sequence on its own block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_idct.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define R1K_JPEG_IDCT_AVX2 1
#endif

namespace r1k::jpeg_dec {

#if defined(R1K_JPEG_IDCT_AVX2)
// Transforms blocks a and b (same table) when neither is flat and both
// stay within the bounds InverseDctSse2 takes; the bytes equal
// InverseDctReference's. False (nothing written) otherwise. Call only when
// CpuHasAvx2().
bool InverseDctPairAvx2(const int16_t a[64], const int16_t b[64], const IdctTable& table, uint8_t* outA,
                        uint8_t* outB, ptrdiff_t stride);
#endif

}  // namespace r1k::jpeg_dec
