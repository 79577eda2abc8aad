#include "resample_x86_avx2.h"

#include <algorithm>

#include "resample_horizontal.h"
#include "resample_sample.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define R1K_HAVE_X86 1
#endif

namespace r1k::resample {

#ifdef R1K_HAVE_X86

// Divisions go through doubles: a 32-bit numerator n and a positive divisor
// d are exact doubles, and n / d rounded to the nearest double never crosses
// an integer that the exact quotient does not reach (the quotient lies at
// least 1 / d from any integer it is not, far more than its rounding error,
// below |n| * 2^-53). So truncating the double quotient gives C++'s integer
// quotient bit for bit.

bool Avx2Available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

namespace {

__attribute__((target("avx2"))) int32_t HorizontalSum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return _mm_cvtsi128_si32(s);
}

__attribute__((target("avx2"))) uint8_t Divide(int32_t sum, int64_t weightSum) {
  const double q = static_cast<double>(sum) / static_cast<double>(weightSum);
  return static_cast<uint8_t>(q < 0.0 ? 0 : (q >= 255.0 ? 255 : static_cast<int32_t>(q)));
}

// Four int32 sums (R, G, B, A) divided and clamped to four bytes.
__attribute__((target("avx2"))) uint32_t Divide4(__m128i sums, __m256d divisor) {
  const __m128i q = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(sums), divisor));
  const __m128i words = _mm_packs_epi32(q, q);  // saturating, so clamps too
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// The divisors of outputs j .. j + 3 as doubles.
__attribute__((target("avx2"))) __m256d Divisors4(const OutputTaps* taps) {
  return _mm256_setr_pd(static_cast<double>(taps[0].weightSum),
                        static_cast<double>(taps[1].weightSum),
                        static_cast<double>(taps[2].weightSum),
                        static_cast<double>(taps[3].weightSum));
}

// The 16-lane products of one output's weights and samples, summed per
// lane; `steps` vectors of 16 taps.
__attribute__((target("avx2"))) __m256i Dot1(const uint8_t* px, const int16_t* w,
                                             uint32_t steps) {
  __m256i acc = _mm256_setzero_si256();
  for (uint32_t s = 0; s < steps; ++s) {
    const __m256i samples =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * s)));
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * s));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(samples, weights));
  }
  return acc;
}

// The eight lanes of each of a[0..7] summed: the eight totals in order.
__attribute__((target("avx2"))) __m256i Totals8(const __m256i* a) {
  const __m256i h0123 =
      _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
  const __m256i h4567 =
      _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(h0123, h4567, 0x20),
                          _mm256_permute2x128_si256(h0123, h4567, 0x31));
}

// True when output j can take the vector path: its weights fit 16 bits and
// its vectors stay inside the row.
inline bool Vectorisable(const OutputTaps& taps, bool fits, uint32_t nIn, uint32_t step) {
  return fits && uint64_t{taps.first} + uint64_t{(taps.count + step - 1) / step} * step <= nIn;
}

// One-channel rows, eight outputs at a time: their sums are reduced and
// divided together, so that the divisions overlap. Outputs that cannot take
// the vector path (near the row's end, or with merged edge weights beyond 16
// bits) are made by the portable kernel.
__attribute__((target("avx2"))) void Row1(const uint8_t* in, uint32_t nIn,
                                          const WeightTable& table,
                                          const PackedWeights& packed, uint8_t* out) {
  const size_t n = table.outputs.size();
  const OutputTaps* all = table.outputs.data();
  auto vectorisable = [&](size_t j) { return Vectorisable(all[j], packed.fits[j], nIn, 16); };
  for (size_t group = 0; group < n; group += 8) {
    bool whole = group + 8 <= n;
    for (size_t i = 0; whole && i < 8; ++i) whole = vectorisable(group + i);
    if (whole) {
      __m256i acc[8];
      for (size_t i = 0; i < 8; ++i) {
        const OutputTaps& taps = all[group + i];
        acc[i] = Dot1(in + taps.first, packed.weights.data() + (group + i) * packed.stride,
                      (taps.count + 15) / 16);
      }
      const __m256i v = Totals8(acc);
      const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(
          _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), Divisors4(all + group)));
      const __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(
          _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), Divisors4(all + group + 4)));
      const __m128i words = _mm_packs_epi32(lo, hi);  // saturating, so clamps too
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + group), _mm_packus_epi16(words, words));
      continue;
    }
    for (size_t j = group; j < std::min(n, group + 8); ++j) {
      if (!vectorisable(j)) {
        FilterPixels<uint8_t, 1>(in, table, j, j + 1, out + j);
        continue;
      }
      const OutputTaps& taps = all[j];
      const __m256i acc = Dot1(in + taps.first, packed.weights.data() + j * packed.stride,
                               (taps.count + 15) / 16);
      out[j] = Divide(HorizontalSum(acc), taps.weightSum);
    }
  }
}

__attribute__((target("avx2"))) void Row4(const uint8_t* in, uint32_t nIn,
                                          const WeightTable& table,
                                          const PackedWeights& packed, uint8_t* out) {
  // Four RGBA pixels to R0 R1 G0 G1 B0 B1 A0 A1 R2 R3 G2 G3 B2 B3 A2 A3.
  const __m128i pairUp = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    const OutputTaps& taps = table.outputs[j];
    const uint32_t steps = (taps.count + 3) / 4;
    if (!Vectorisable(taps, packed.fits[j], nIn, 4)) {
      FilterPixels<uint8_t, 4>(in, table, j, j + 1, out + 4 * j);
      continue;
    }
    const uint8_t* px = in + size_t{taps.first} * 4;
    const int16_t* w = packed.weights.data() + j * packed.stride;
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t s = 0; s < steps; ++s) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * s));
      const __m256i samples = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(four, pairUp));
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * s));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(samples, weights));
    }
    const __m128i sums =
        _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const uint32_t pixel =
        Divide4(sums, _mm256_set1_pd(static_cast<double>(taps.weightSum)));
    __builtin_memcpy(out + 4 * j, &pixel, 4);
  }
}

// Eight samples of two rows as int16 pairs (a0 b0 a1 b1 ... a7 b7).
__attribute__((target("avx2"))) __m256i Interleave8(const uint8_t* a, const uint8_t* b) {
  const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb));
}

// Eight int32 sums divided, clamped and stored as eight bytes.
__attribute__((target("avx2"))) void Store8(__m256i sums, __m256d divisor, uint8_t* out) {
  const __m128i lo = _mm256_cvttpd_epi32(
      _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), divisor));
  const __m128i hi = _mm256_cvttpd_epi32(
      _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), divisor));
  const __m128i words = _mm_packs_epi32(lo, hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

}  // namespace

// Eight pixels at a time as 16-bit lanes: v * a fits 16 bits, and
// (x * 32897) >> 23 equals x / 255 for every x up to 255 * 255, taken as the
// high half of the product shifted right by 7.
__attribute__((target("avx2"))) void PremultiplyRow8Avx2(const uint8_t* src, size_t pixels,
                                                         uint8_t* dst) {
  const __m256i alphaOf = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                           6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i alphaLanes = _mm256_set1_epi64x(static_cast<int64_t>(0xffff000000000000ull));
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(32897));
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m256i v = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i)));
    const __m256i a = _mm256_shuffle_epi8(v, alphaOf);
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(v, a), reciprocal), 7);
    const __m256i out = _mm256_blendv_epi8(q, v, alphaLanes);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(out),
                                           _mm256_extracti128_si256(out, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), bytes);
  }
  // The last pixels, fewer than four.
  for (; i < pixels; ++i) {
    const uint32_t alpha = src[4 * i + 3];
    for (int c = 0; c < 3; ++c) dst[4 * i + c] = static_cast<uint8_t>(src[4 * i + c] * alpha / 255u);
    dst[4 * i + 3] = static_cast<uint8_t>(alpha);
  }
}

void FilterRow8Avx2(const uint8_t* in, uint32_t nIn, int channels, const WeightTable& table,
                    const PackedWeights& packed, uint8_t* out) {
  if (channels == 1) {
    Row1(in, nIn, table, packed, out);
  } else {
    Row4(in, nIn, table, packed, out);
  }
}

__attribute__((target("avx2"))) void FilterColumns8Avx2(const uint8_t* rows, size_t length,
                                                        const OutputTaps& taps,
                                                        const int32_t* weights,
                                                        uint8_t* out) {
  const int32_t* w = weights + taps.base;
  const uint8_t* first = rows + size_t{taps.first} * length;
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(taps.weightSum));
  // Four vectors of eight samples at a time, then single vectors.
  size_t x = 0;
  for (; x + 32 <= length; x += 32) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (uint32_t k = 0; k < taps.count; k += 2) {
      const bool pair = k + 1 < taps.count;
      const uint8_t* a = first + size_t{k} * length + x;
      const uint8_t* b = pair ? a + length : a;
      const uint32_t wb = pair ? static_cast<uint16_t>(w[k + 1]) : 0;
      const __m256i wpair = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(w[k]) | (wb << 16)));
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(Interleave8(a, b), wpair));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(Interleave8(a + 8, b + 8), wpair));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(Interleave8(a + 16, b + 16), wpair));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(Interleave8(a + 24, b + 24), wpair));
    }
    Store8(acc0, divisor, out + x);
    Store8(acc1, divisor, out + x + 8);
    Store8(acc2, divisor, out + x + 16);
    Store8(acc3, divisor, out + x + 24);
  }
  for (; x + 8 <= length; x += 8) {
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t k = 0; k < taps.count; k += 2) {
      const bool pair = k + 1 < taps.count;
      const uint8_t* a = first + size_t{k} * length + x;
      const uint8_t* b = pair ? a + length : a;
      const uint32_t wb = pair ? static_cast<uint16_t>(w[k + 1]) : 0;
      const __m256i wpair = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(w[k]) | (wb << 16)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(Interleave8(a, b), wpair));
    }
    Store8(acc, divisor, out + x);
  }
}

#else  // not x86: the portable kernels only

void PremultiplyRow8Avx2(const uint8_t*, size_t, uint8_t*) {}
bool Avx2Available() { return false; }
void FilterRow8Avx2(const uint8_t*, uint32_t, int, const WeightTable&, const PackedWeights&,
                    uint8_t*) {}
void FilterColumns8Avx2(const uint8_t*, size_t, const OutputTaps&, const int32_t*, uint8_t*) {}

#endif

}  // namespace r1k::resample
