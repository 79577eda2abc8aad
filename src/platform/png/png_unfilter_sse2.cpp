#include "png_unfilter_sse2.h"

#if R1K_PNG_UNFILTER_SSE2

#include <emmintrin.h>
#include <smmintrin.h>

#include <atomic>
#include <cstring>
#include <type_traits>

#include "platform/system/cpu_features.h"

namespace r1k {
namespace {

// One pixel of kBpp bytes in the low bytes of a register, and back. The
// wide load also reads the bytes up to the next power of two, for pixels
// that are not the last of their row (the lanes beyond kBpp are never
// stored). Stores go through a general register, exactly kBpp bytes.
template <size_t kBpp>
inline __m128i LoadPixel(const uint8_t* p) {
  if constexpr (kBpp <= 4) {
    int32_t v = 0;
    std::memcpy(&v, p, kBpp);
    return _mm_cvtsi32_si128(v);
  } else {
    int64_t v = 0;
    std::memcpy(&v, p, kBpp);
    return _mm_cvtsi64_si128(v);
  }
}

template <size_t kBpp>
inline __m128i LoadPixelWide(const uint8_t* p) {
  return LoadPixel<(kBpp <= 4 ? 4 : 8)>(p);
}

template <size_t kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  if constexpr (kBpp <= 4) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, kBpp);
  } else {
    const int64_t x = _mm_cvtsi128_si64(v);
    std::memcpy(p, &x, kBpp);
  }
}

// Calls step(i, wide) for each pixel offset i of the row; wide is true where
// the wide loads stay inside the row.
template <size_t kBpp, class Step>
inline void ForEachPixel(size_t n, Step step) {
  size_t i = 0;
  if (n > kBpp) {
    for (; i < n - kBpp; i += kBpp) step(i, std::true_type{});
  }
  for (; i < n; i += kBpp) step(i, std::false_type{});
}

template <size_t kBpp, bool kWide>
inline __m128i Load(const uint8_t* p) {
  if constexpr (kWide) {
    return LoadPixelWide<kBpp>(p);
  } else {
    return LoadPixel<kBpp>(p);
  }
}

// Each kernel starts from the pixel left of row[0] (a) and, where it needs
// it, the one left of prev[0] (c): zeros at the start of a scanline, the
// final bytes before a segment otherwise.
template <size_t kBpp>
void Sub(uint8_t* row, size_t n, __m128i a) {
  ForEachPixel<kBpp>(n, [&](size_t i, auto wide) {
    a = _mm_add_epi8(Load<kBpp, wide>(row + i), a);
    StorePixel<kBpp>(row + i, a);
  });
}

// The floor of (a + b) / 2: _mm_avg_epu8 rounds up, so the carry of odd
// sums is taken back.
template <size_t kBpp>
void Average(uint8_t* row, const uint8_t* prev, size_t n, __m128i a) {
  const __m128i one = _mm_set1_epi8(1);
  ForEachPixel<kBpp>(n, [&](size_t i, auto wide) {
    const __m128i b = Load<kBpp, wide>(prev + i);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
    a = _mm_add_epi8(Load<kBpp, wide>(row + i), avg);
    StorePixel<kBpp>(row + i, a);
  });
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Paeth in 16-bit lanes. Left of a scanline's first pixel a and c are 0,
// which makes the predictor b there, as the format requires.
template <size_t kBpp>
void Paeth(uint8_t* row, const uint8_t* prev, size_t n, __m128i left, __m128i upper_left) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(left, zero), c = _mm_unpacklo_epi8(upper_left, zero);
  ForEachPixel<kBpp>(n, [&](size_t i, auto wide) {
    const __m128i b = _mm_unpacklo_epi8(Load<kBpp, wide>(prev + i), zero);
    const __m128i to_a = _mm_sub_epi16(b, c);  // p - a
    const __m128i to_b = _mm_sub_epi16(a, c);  // p - b
    const __m128i pa = Abs16(to_a);
    const __m128i pb = Abs16(to_b);
    const __m128i pc = Abs16(_mm_add_epi16(to_a, to_b));  // |p - c|
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i b_or_c = Select(_mm_cmpeq_epi16(smallest, pb), b, c);
    const __m128i nearest = Select(_mm_cmpeq_epi16(smallest, pa), a, b_or_c);
    const __m128i out = _mm_add_epi8(Load<kBpp, wide>(row + i), _mm_packus_epi16(nearest, nearest));
    StorePixel<kBpp>(row + i, out);
    a = _mm_unpacklo_epi8(out, zero);
    c = b;
  });
}

// Paeth again with SSSE3's absolute value and SSE4.1's blend, a pixel's
// samples kept in 16-bit lanes from one to the next: the chain through the
// left pixel, on which every pixel waits, is some 9 instructions rather than
// 14. The predictor is a when pa <= pb and pa <= pc, else b when pb <= pc,
// else c, as the format defines it.
#define R1K_SSE41 __attribute__((target("sse4.1")))

// The predictor of one pixel in 16-bit lanes from its left (a), upper (b)
// and upper-left (c) neighbours, added to its filtered bytes x; the result
// in 16-bit lanes.
R1K_SSE41 inline __m128i AddPaethPredictor(__m128i x, __m128i a, __m128i b, __m128i c) {
  const __m128i to_a = _mm_sub_epi16(b, c);  // p - a
  const __m128i to_b = _mm_sub_epi16(a, c);  // p - b
  const __m128i pa = _mm_abs_epi16(to_a);
  const __m128i pb = _mm_abs_epi16(to_b);
  const __m128i pc = _mm_abs_epi16(_mm_add_epi16(to_a, to_b));  // |p - c|
  const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  return _mm_and_si128(_mm_add_epi16(x, _mm_blendv_epi8(a, b_or_c, not_a)), _mm_set1_epi16(0xFF));
}

template <size_t kBpp, bool kWide>
R1K_SSE41 inline void PaethPixelSse41(uint8_t* row, const uint8_t* prev, __m128i& a, __m128i& c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_unpacklo_epi8(Load<kBpp, kWide>(prev), zero);
  a = AddPaethPredictor(_mm_unpacklo_epi8(Load<kBpp, kWide>(row), zero), a, b, c);
  StorePixel<kBpp>(row, _mm_packus_epi16(a, a));
  c = b;
}

template <size_t kBpp>
R1K_SSE41 void PaethSse41(uint8_t* row, const uint8_t* prev, size_t n, __m128i left,
                          __m128i upper_left) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(left, zero), c = _mm_unpacklo_epi8(upper_left, zero);
  size_t i = 0;
  if (n > kBpp) {
    for (; i < n - kBpp; i += kBpp) PaethPixelSse41<kBpp, true>(row + i, prev + i, a, c);
  }
  for (; i < n; i += kBpp) PaethPixelSse41<kBpp, false>(row + i, prev + i, a, c);
}

// Two Paeth rows at once, the second a pixel behind the first: the second's
// pixel i - 1 needs the first's pixels i - 1 and i - 2 (above it and to its
// upper left), which are final by then. Each row waits on its own left
// pixel only, so the processor runs both chains side by side. Bytes
// [begin, end) of both rows (whole pixels; the pixels before begin are
// final); prev0 is the row above row0 (null: zeros), and row0 is above
// row1. Nothing at or past end is read, where another thread may be at
// work on the rows.
template <size_t kBpp>
R1K_SSE41 void PaethPairSse41(uint8_t* row0, const uint8_t* prev0, uint8_t* row1, size_t begin,
                              size_t end) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](const uint8_t* p, bool wide) R1K_SSE41 {
    return _mm_unpacklo_epi8(wide ? LoadPixelWide<kBpp>(p) : LoadPixel<kBpp>(p), zero);
  };
  auto store = [&](uint8_t* p, __m128i v) R1K_SSE41 { StorePixel<kBpp>(p, _mm_packus_epi16(v, v)); };
  __m128i a0 = zero, c0 = zero;  // row0's left and upper-left
  __m128i a1 = zero, c1 = zero;  // row1's
  if (begin != 0) {
    a0 = c1 = load(row0 + begin - kBpp, false);
    if (prev0 != nullptr) c0 = load(prev0 + begin - kBpp, false);
    a1 = load(row1 + begin - kBpp, false);
  }
  for (size_t i = begin; i < end; i += kBpp) {
    const bool wide = i + kBpp < end;
    const __m128i b0 = prev0 != nullptr ? load(prev0 + i, wide) : zero;
    const __m128i out0 = AddPaethPredictor(load(row0 + i, wide), a0, b0, c0);
    store(row0 + i, out0);
    if (i != begin) {
      // Row1's pixel i - kBpp: above it row0's previous pixel (a0), to its
      // upper left the one before (c1 holds it).
      const __m128i out1 = AddPaethPredictor(load(row1 + i - kBpp, true), a1, a0, c1);
      store(row1 + i - kBpp, out1);
      a1 = out1;
      c1 = a0;
    }
    a0 = out0;
    c0 = b0;
  }
  store(row1 + end - kBpp, AddPaethPredictor(load(row1 + end - kBpp, false), a1, a0, c1));
}

std::atomic<bool> usePaethSse41{CpuHasSse41()};

// Bytes [begin, end) of the row; begin and end are multiples of kBpp.
template <size_t kBpp>
bool Unfilter(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin, size_t end) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = begin == 0 ? zero : LoadPixel<kBpp>(row + begin - kBpp);
  switch (filter_type) {
    case 1:
      Sub<kBpp>(row + begin, end - begin, left);
      return true;
    case 3:
      if (prev == nullptr) return false;
      Average<kBpp>(row + begin, prev + begin, end - begin, left);
      return true;
    case 4:
      if (prev == nullptr) return false;
      if (usePaethSse41.load(std::memory_order_relaxed)) {
        PaethSse41<kBpp>(row + begin, prev + begin, end - begin, left,
                         begin == 0 ? zero : LoadPixel<kBpp>(prev + begin - kBpp));
      } else {
        Paeth<kBpp>(row + begin, prev + begin, end - begin, left,
                    begin == 0 ? zero : LoadPixel<kBpp>(prev + begin - kBpp));
      }
      return true;
    default:
      return false;
  }
}

bool UnfilterSegmentOf(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                       size_t end, uint32_t distance) {
  switch (distance) {
    case 3:
      return Unfilter<3>(filter_type, row, prev, begin, end);
    case 4:
      return Unfilter<4>(filter_type, row, prev, begin, end);
    case 6:
      return Unfilter<6>(filter_type, row, prev, begin, end);
    case 8:
      return Unfilter<8>(filter_type, row, prev, begin, end);
    default:
      return false;
  }
}

}  // namespace

void UsePaethSse41(bool use) { usePaethSse41.store(use && CpuHasSse41()); }

bool UnfilterPaethPairSse2(uint8_t* row0, const uint8_t* prev0, uint8_t* row1, size_t begin,
                           size_t end, uint32_t distance) {
  if (begin >= end || !usePaethSse41.load(std::memory_order_relaxed)) return false;
  switch (distance) {
    case 3:
      PaethPairSse41<3>(row0, prev0, row1, begin, end);
      return true;
    case 4:
      PaethPairSse41<4>(row0, prev0, row1, begin, end);
      return true;
    case 6:
      PaethPairSse41<6>(row0, prev0, row1, begin, end);
      return true;
    case 8:
      PaethPairSse41<8>(row0, prev0, row1, begin, end);
      return true;
    default:
      return false;
  }
}

bool UnfilterRowSse2(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                     uint32_t distance) {
  // Rows of these distances hold whole pixels: n is a multiple of distance.
  return UnfilterSegmentOf(filter_type, row, prev, 0, n, distance);
}

bool UnfilterSegmentSse2(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                         size_t end, uint32_t distance) {
  return UnfilterSegmentOf(filter_type, row, prev, begin, end, distance);
}

}  // namespace r1k

#endif  // R1K_PNG_UNFILTER_SSE2
