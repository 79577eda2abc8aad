// The forward DCT and quantisation of jpeg_fdct on AVX2: the eight rows of
// a block are transformed together in 32-bit lanes, then the eight columns,
// with the same integer steps, so the coefficients are ForwardDct's bit for
// bit; the quantiser's reciprocal multiplications likewise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_fdct.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define R1K_JPEG_FDCT_AVX2 1
#endif

namespace r1k::jpeg_enc {

#if defined(R1K_JPEG_FDCT_AVX2)
// True when the processor runs AVX2 instructions.
bool FdctAvx2Available();

// ForwardDct; call only when FdctAvx2Available().
void ForwardDctAvx2(const uint8_t* samples, ptrdiff_t stride, int32_t out[64]);

// Quantise, eight coefficients at a time; call only when FdctAvx2Available().
uint64_t QuantiseAvx2(const int32_t dct[64], const Quantiser& q, int16_t out[64]);
#endif

}  // namespace r1k::jpeg_enc
