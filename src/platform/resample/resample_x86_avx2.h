// AVX2 kernels for both passes, each computing the same samples as its
// portable twin (FilterRow, FilterColumns). Compiled for AVX2 by function
// attribute; call them only when Avx2Available().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample_packed.h"
#include "resample_weights.h"

namespace r1k::resample {

bool Avx2Available();

// The first pass over one row of nIn pixels of `channels` (1 or 4) samples.
// `packed` is PackForRows(table, channels).
void FilterRow8Avx2(const uint8_t* in, uint32_t nIn, int channels, const WeightTable& table,
                    const PackedWeights& packed, uint8_t* out);

// One output row of the second pass; the output's weights fit 16 bits
// (WeightsFit16) and length is a multiple of 8.
void FilterColumns8Avx2(const uint8_t* rows, size_t length, const OutputTaps& taps,
                        const int32_t* weights, uint8_t* out);

// PremultiplyRow8 for AVX2.
void PremultiplyRow8Avx2(const uint8_t* src, size_t pixels, uint8_t* dst);

// The 16-bit kernels divide through doubles, exact while every sum stays
// below 2^51 in magnitude: true when Wide16Usable(table).
bool Wide16Usable(const WeightTable& table);

// The first pass over one row of nIn pixels of `channels` (1 or 4) 16-bit
// samples. For one channel `packed` holds each output's weights zero-padded
// to a multiple of 4 (PackForWideRows); four channels use the table alone.
void FilterRow16Avx2(const uint16_t* in, uint32_t nIn, int channels, const WeightTable& table,
                     const std::vector<int32_t>& packed, size_t packedStride, uint16_t* out);

// For one channel: each output's weights zero-padded to a multiple of 4,
// `stride` entries per output. May throw std::bad_alloc.
std::vector<int32_t> PackForWideRows(const WeightTable& table, size_t* stride);

// One output row of the second pass over 16-bit samples; length is a
// multiple of 4.
void FilterColumns16Avx2(const uint16_t* rows, size_t length, const OutputTaps& taps,
                         const int32_t* weights, uint16_t* out);

}  // namespace r1k::resample
