// AVX2 kernels for the 8-bit passes, each computing the same bytes as its
// portable twin (FilterRow, FilterColumns). Compiled for AVX2 by function
// attribute; call them only when Avx2Available().
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample_packed.h"
#include "resample_weights.h"

namespace r1k::resample {

bool Avx2Available();

// The first pass over one row of nIn pixels of `channels` (1 or 4) samples.
// `packed` is PackForRows(table, channels) and usable.
void FilterRow8Avx2(const uint8_t* in, uint32_t nIn, int channels, const WeightTable& table,
                    const PackedWeights& packed, uint8_t* out);

// One output row of the second pass; the table's weights fit 16 bits
// (WeightsFit16) and length is a multiple of 8.
void FilterColumns8Avx2(const uint8_t* rows, size_t length, const OutputTaps& taps,
                        const int32_t* weights, uint8_t* out);

}  // namespace r1k::resample
