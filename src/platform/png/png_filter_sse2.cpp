#include "png_filter_sse2.h"

#if R1K_PNG_FILTER_SSE2
#include <emmintrin.h>

#include <cstdlib>

namespace r1k {
namespace {

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// The predictor of eight bytes widened to 16 bits: a when |p - a| is the
// least, else b when |p - b| <= |p - c|, else c, with p = a + b - c.
inline __m128i Predict8(__m128i a, __m128i b, __m128i c) {
  const __m128i pa0 = _mm_sub_epi16(b, c);  // p - a
  const __m128i pb0 = _mm_sub_epi16(a, c);  // p - b
  const __m128i pa = Abs16(pa0), pb = Abs16(pb0), pc = Abs16(_mm_add_epi16(pa0, pb0));
  const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  return Select(notA, bOrC, a);
}

// Sixteen filtered bytes at i (i >= bpp).
inline __m128i Filtered16(const uint8_t* row, const uint8_t* prev, size_t i, size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i x = load(row + i), a = load(row + i - bpp), b = load(prev + i),
                c = load(prev + i - bpp);
  const __m128i lo = Predict8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                              _mm_unpacklo_epi8(c, zero));
  const __m128i hi = Predict8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                              _mm_unpackhi_epi8(c, zero));
  return _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
}

// The scalar predictor, for the bytes after the last whole vector.
inline uint8_t Predict(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

inline uint8_t FilteredByte(const uint8_t* row, const uint8_t* prev, size_t i, size_t bpp) {
  return static_cast<uint8_t>(row[i] - Predict(row[i - bpp], prev[i], prev[i - bpp]));
}

inline uint32_t Magnitude(uint8_t d) { return d < 128 ? d : 256u - d; }

// The magnitudes of sixteen filtered bytes, summed into two 64-bit halves:
// min(d, 256 - d) is the magnitude of d read as a signed byte (128 for 128).
inline __m128i SumOfMagnitudes(__m128i d) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero);
}

inline uint64_t Total(__m128i halves) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(halves)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

}  // namespace

void PaethFilterSse2(const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp,
                     uint8_t* out) {
  size_t i = bpp;
  for (; size - i >= 16; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Filtered16(row, prev, i, bpp));
  }
  for (; i < size; ++i) out[i] = FilteredByte(row, prev, i, bpp);
}

uint64_t PaethCostSse2(const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp) {
  __m128i sums = _mm_setzero_si128();
  size_t i = bpp;
  for (; size - i >= 16; i += 16) {
    sums = _mm_add_epi64(sums, SumOfMagnitudes(Filtered16(row, prev, i, bpp)));
  }
  uint64_t sum = Total(sums);
  for (; i < size; ++i) sum += Magnitude(FilteredByte(row, prev, i, bpp));
  return sum;
}

size_t AddFilterCostsSse2(const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp,
                          uint64_t costs[5]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto sum = SumOfMagnitudes;
  __m128i none = zero, left = zero, up = zero, average = zero, paeth = zero;
  size_t i = bpp;
  for (; size - i >= 16; i += 16) {
    const __m128i x = load(row + i), a = load(row + i - bpp), b = load(prev + i);
    // The floor of (a + b) / 2: pavgb rounds up, so odd sums give one back.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    none = _mm_add_epi64(none, sum(x));
    left = _mm_add_epi64(left, sum(_mm_sub_epi8(x, a)));
    up = _mm_add_epi64(up, sum(_mm_sub_epi8(x, b)));
    average = _mm_add_epi64(average, sum(_mm_sub_epi8(x, mean)));
    paeth = _mm_add_epi64(paeth, sum(Filtered16(row, prev, i, bpp)));
  }
  const __m128i sums[5] = {none, left, up, average, paeth};
  for (int f = 0; f < 5; ++f) costs[f] += Total(sums[f]);
  return i;
}

}  // namespace r1k

#endif
