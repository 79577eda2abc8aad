// AVX2 kernels for both passes, each computing the same samples as its
// portable twin (FilterRow, FilterColumns). Built for x86 only, for AVX2 by
// function attribute; call them only when Avx2Available().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample_packed.h"
#include "resample_weights.h"

namespace r1k::resample {

#if defined(__x86_64__) || defined(__i386__)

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

// The first pass over one row of nIn pixels of `channels` (1 or 4) 16-bit
// samples. For one channel `packed` holds each output's weights zero-padded
// to a multiple of 4 (PackForWideRows); four channels use the table alone.
void FilterRow16Avx2(const uint16_t* in, uint32_t nIn, int channels, const WeightTable& table,
                     const std::vector<int32_t>& packed, size_t packedStride, uint16_t* out);

// One output row of the second pass over 16-bit samples; length is a
// multiple of 4.
void FilterColumns16Avx2(const uint16_t* rows, size_t length, const OutputTaps& taps,
                         const int32_t* weights, uint16_t* out);

#else  // no AVX2 here: the kernels are never called, as Avx2Available() is false

inline bool Avx2Available() { return false; }
inline void FilterRow8Avx2(const uint8_t*, uint32_t, int, const WeightTable&,
                           const PackedWeights&, uint8_t*) {}
inline void FilterColumns8Avx2(const uint8_t*, size_t, const OutputTaps&, const int32_t*,
                               uint8_t*) {}
inline void PremultiplyRow8Avx2(const uint8_t*, size_t, uint8_t*) {}
inline void FilterRow16Avx2(const uint16_t*, uint32_t, int, const WeightTable&,
                            const std::vector<int32_t>&, size_t, uint16_t*) {}
inline void FilterColumns16Avx2(const uint16_t*, size_t, const OutputTaps&, const int32_t*,
                                uint16_t*) {}

#endif

}  // namespace r1k::resample
