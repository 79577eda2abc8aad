#include "resample_x86_avx2_narrow16.h"

#include <immintrin.h>

#include "resample_sample.h"

namespace r1k::resample {
namespace {

// The per-lane sums of one output, as the 8-bit RGBA kernel makes them:
// four pixels a step, broadcast to both halves, of which the low half takes
// pixels 0 and 1 and the high half pixels 2 and 3 as (R0 R1 G0 G1 B0 B1 A0
// A1) 16-bit pairs; each pair multiplied by both halves of its weights.
__attribute__((target("avx2"))) __m256i NarrowSums(const uint8_t* px, const int16_t* high,
                                                   const int16_t* low, uint32_t steps) {
  const __m256i pairUp = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1,
                                          15, -1);
  __m256i accHigh = _mm256_setzero_si256(), accLow = accHigh;
  for (uint32_t p = 0; p < steps; ++p) {
    const __m256i both = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * p)));
    const __m256i pairs = _mm256_shuffle_epi8(both, pairUp);
    const __m256i wHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high + 16 * p));
    const __m256i wLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + 16 * p));
    accHigh = _mm256_add_epi32(accHigh, _mm256_madd_epi16(pairs, wHigh));
    accLow = _mm256_add_epi32(accLow, _mm256_madd_epi16(pairs, wLow));
  }
  return _mm256_add_epi32(_mm256_slli_epi32(accHigh, 8), accLow);
}

// Four sums S (R, G, B, A of one output) to four samples: the 16-bit
// kernel's 64-bit sums n = 257 S as doubles (exact), divided by d through
// the reciprocal r = 1 / d rounded to the nearest double, clamped to
// 0..65535 and truncated, as int32 lanes.
//
// Why trunc((n + 0.5) r) clamped is the clamped integer quotient n / d
// (the argument beside ExactQuotient in resample_packed.cpp, for larger n).
// Write n = m d + q with 0 <= q < d. |n| < 2^40, so n + 0.5 is exact, and
// (n + 0.5) / d = m + (q + 0.5) / d lies in [m + 1 / 2d, m + 1 - 1 / 2d].
// r and the product are each rounded once, by a relative error of at most
// 2^-53, so the computed value differs from (n + 0.5) / d by less than
// 2^-51 * 2^40 / d = 2^-11 / d, far less than 1 / 2d: it lies strictly
// between m and m + 1. For n >= 0, m is the quotient n / d and the clamp
// and truncation give min(m, 65535); for n < 0 the value is negative and
// clamps to 0, as the quotient, at most 0, does.
__attribute__((target("avx2"))) __m128i Finish4(__m128i sums, double reciprocal) {
  const __m256d n = _mm256_mul_pd(_mm256_cvtepi32_pd(sums), _mm256_set1_pd(257.0));
  __m256d q = _mm256_mul_pd(_mm256_add_pd(n, _mm256_set1_pd(0.5)), _mm256_set1_pd(reciprocal));
  q = _mm256_min_pd(_mm256_max_pd(q, _mm256_setzero_pd()), _mm256_set1_pd(65535.0));
  return _mm256_cvttpd_epi32(q);
}

struct NarrowRow {
  const uint8_t* in;
  uint32_t nIn;
  const WeightTable& table;
  const NarrowWeights& packed;

  // Output j's vector steps of four pixels stay inside the row.
  bool Inside(size_t j) const {
    const OutputTaps& taps = table.outputs[j];
    return uint64_t{taps.first} + uint64_t{(taps.count + 3) / 4} * 4 <= nIn;
  }

  __attribute__((target("avx2"))) __m256i Sums(size_t j) const {
    const OutputTaps& taps = table.outputs[j];
    const size_t at = j * packed.high.stride;
    return NarrowSums(in + size_t{taps.first} * 4, packed.high.weights.data() + at,
                      packed.low.weights.data() + at, (taps.count + 3) / 4);
  }
};

__attribute__((target("avx2"))) void NarrowSingle(const NarrowRow& row, size_t j, uint16_t* out) {
  if (!row.Inside(j)) {
    FilterPixelsNarrow16(row.in, row.table, j, j + 1, out + 4 * j);
    return;
  }
  const __m256i a = row.Sums(j);
  const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  const __m128i q = Finish4(sums, row.packed.high.reciprocals[j]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j), _mm_packus_epi32(q, q));
}

}  // namespace

// Two outputs at a time, as the 8-bit RGBA kernel: their eight sums end in
// one vector.
__attribute__((target("avx2"))) void FilterRowNarrow16Avx2(const uint8_t* in, uint32_t nIn,
                                                           const WeightTable& table,
                                                           const NarrowWeights& packed,
                                                           uint16_t* out) {
  const NarrowRow row{in, nIn, table, packed};
  const size_t n = table.outputs.size();
  size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    if (!row.Inside(j) || !row.Inside(j + 1)) {
      NarrowSingle(row, j, out);
      NarrowSingle(row, j + 1, out);
      continue;
    }
    const __m256i a = row.Sums(j);
    const __m256i b = row.Sums(j + 1);
    // Low half: output j's two halves added; high half: output j + 1's.
    const __m256i both = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                                          _mm256_permute2x128_si256(a, b, 0x31));
    const double* r = packed.high.reciprocals.data() + j;
    const __m128i first = Finish4(_mm256_castsi256_si128(both), r[0]);
    const __m128i second = Finish4(_mm256_extracti128_si256(both, 1), r[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_packus_epi32(first, second));
  }
  if (j < n) NarrowSingle(row, j, out);
}

}  // namespace r1k::resample
