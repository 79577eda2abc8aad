// The narrow 16-bit first pass (resample_narrow16.h) by AVX2: S is made by
// vpmaddwd like the 8-bit kernels' sums, from each weight's two 16-bit
// halves; 257 S is then divided as a double through the divisor's
// reciprocal, as the 8-bit kernels divide, exactly (see Finish4).
#pragma once

#include <cstdint>

#include "resample_narrow16.h"
#include "resample_weights.h"

namespace r1k::resample {

#if defined(__x86_64__) || defined(__i386__)

// The whole row of nIn pixels by AVX2 (call only when Avx2Available() and
// NarrowRowsUsable(table)); `packed` is PackForNarrowRows(table).
void FilterRowNarrow16Avx2(const uint8_t* in, uint32_t nIn, const WeightTable& table,
                           const NarrowWeights& packed, uint16_t* out);

#else  // no AVX2 here: never called, as Avx2Available() is false

inline void FilterRowNarrow16Avx2(const uint8_t*, uint32_t, const WeightTable&,
                                  const NarrowWeights&, uint16_t*) {}

#endif

}  // namespace r1k::resample
