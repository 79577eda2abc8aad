#include "resample_x86_avx2.h"

#include <immintrin.h>

#include <algorithm>

#include "platform/system/cpu_features.h"
#include "resample_horizontal.h"
#include "resample_sample.h"

namespace r1k::resample {

// Divisions multiply by the divisor's reciprocal: trunc((n + 0.5) * r) with
// r = 1 / d rounded to the nearest double, then clamped, is the portable
// kernel's clamped n / d for every 32-bit sum n and divisor d >= 1 (the
// proof is beside ExactQuotient in resample_packed.cpp). A multiply costs a
// fraction of a divide.

bool Avx2Available() { return CpuHasAvx2(); }

namespace {

// Four int32 sums divided through their reciprocals, as int32 quotients
// (to be clamped by saturating packs).
__attribute__((target("avx2"))) __m128i Quotients4(__m128i sums, __m256d reciprocals) {
  const __m256d n = _mm256_add_pd(_mm256_cvtepi32_pd(sums), _mm256_set1_pd(0.5));
  return _mm256_cvttpd_epi32(_mm256_mul_pd(n, reciprocals));
}

// Eight int32 sums divided, clamped and packed into the low eight bytes.
__attribute__((target("avx2"))) __m128i Quotients8(__m256i sums, __m256d lowReciprocals,
                                                  __m256d highReciprocals) {
  const __m128i lo = Quotients4(_mm256_castsi256_si128(sums), lowReciprocals);
  const __m128i hi = Quotients4(_mm256_extracti128_si256(sums, 1), highReciprocals);
  const __m128i words = _mm_packs_epi32(lo, hi);  // saturating, so clamps too
  return _mm_packus_epi16(words, words);
}

// kLanes: the eight sums, lane i for output i. Each step takes a 16-sample
// window per half and shuffles each lane's pair of samples out of it.
__attribute__((target("avx2"))) __m256i LaneSums(const uint8_t* low, const uint8_t* high,
                                                 const int16_t* w, uint32_t steps,
                                                 __m256i shuffle) {
  __m256i acc = _mm256_setzero_si256();
  for (uint32_t p = 0; p < steps; ++p) {
    // Two broadcasts and a blend: loads and a cheap blend, no shuffle.
    const __m128i* a = reinterpret_cast<const __m128i*>(low + 2 * p);
    const __m128i* b = reinterpret_cast<const __m128i*>(high + 2 * p);
    const __m256i window = _mm256_blend_epi32(_mm256_broadcastsi128_si256(_mm_loadu_si128(a)),
                                              _mm256_broadcastsi128_si256(_mm_loadu_si128(b)),
                                              0xf0);
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * p));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(window, shuffle), weights));
  }
  return acc;
}

// Per step: 16 samples from `src` (advancing by `advance` bytes a step) in
// both halves, shuffled into 16-bit lanes and multiplied with 16 weights,
// the pairs summed per 32-bit lane; the sums over all steps.
__attribute__((target("avx2"))) inline __m256i BroadcastSums(const uint8_t* src, size_t advance,
                                                             const int16_t* w, uint32_t steps,
                                                             __m256i shuffle) {
  __m256i acc = _mm256_setzero_si256();
  for (uint32_t p = 0; p < steps; ++p) {
    const __m256i both = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + advance * p)));
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * p));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(both, shuffle), weights));
  }
  return acc;
}

// kLanes with one window for all eight outputs: the window moves by a pair
// of taps a step.
__attribute__((target("avx2"))) __m256i SharedLaneSums(const uint8_t* window, const int16_t* w,
                                                       uint32_t steps, __m256i shuffle) {
  return BroadcastSums(window, 2, w, steps, shuffle);
}

// kPairs: outputs i and i + 4 in the halves of accumulator i, 8 taps a
// step; the reduction leaves lane i with output i.
__attribute__((target("avx2"))) __m256i PairSums(const uint8_t* const* at, const int16_t* w,
                                                 uint32_t steps) {
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
  for (uint32_t s = 0; s < steps; ++s) {
    for (int i = 0; i < 4; ++i) {
      const __m128i two = _mm_unpacklo_epi64(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[i] + 8 * s)),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[i + 4] + 8 * s)));
      const __m256i weights =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * (4 * s + i)));
      acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(_mm256_cvtepu8_epi16(two), weights));
    }
  }
  return _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]),
                           _mm256_hadd_epi32(acc[2], acc[3]));
}

// A group whose vectors would read past the row's end reads a zero-padded
// copy of the row's end instead, if it is this short.
constexpr uint32_t kTailBytes = 512;

// The eight sums of one group, reading sample x at src[x - shift].
__attribute__((target("avx2"))) __m256i GroupSums(const RowGroup& group, const uint8_t* src,
                                                  uint32_t shift, const int16_t* w) {
  if (group.kind == RowGroup::kLanes) {
    const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.shuffle));
    if (group.start[0] == group.start[1]) {
      return SharedLaneSums(src + (group.start[0] - shift), w, group.steps, shuffle);
    }
    return LaneSums(src + (group.start[0] - shift), src + (group.start[1] - shift), w,
                    group.steps, shuffle);
  }
  const uint8_t* at[8];
  for (int i = 0; i < 8; ++i) at[i] = src + (group.start[i] - shift);
  return PairSums(at, w, group.steps);
}

// One-channel rows, group by group (resample_packed.h): eight sums at once,
// divided together.
__attribute__((target("avx2"))) void Row1(const uint8_t* in, uint32_t nIn,
                                          const WeightTable& table,
                                          const PackedWeights& packed, uint8_t* out) {
  alignas(32) uint8_t tail[kTailBytes];
  for (size_t g = 0; g < packed.groups.size(); ++g) {
    const RowGroup& group = packed.groups[g];
    const size_t j = g * 8;
    const uint8_t* src = in;
    uint32_t shift = 0;
    bool vector = group.kind != RowGroup::kPortable && group.low < nIn;
    if (vector && group.reach > nIn) {
      const uint32_t inside = nIn - group.low;
      vector = group.reach - group.low <= kTailBytes;
      if (vector) {
        __builtin_memcpy(tail, in + group.low, inside);
        __builtin_memset(tail + inside, 0, static_cast<size_t>(group.reach - nIn));
        src = tail;
        shift = group.low;
      }
    }
    if (!vector) {
      FilterPixels<uint8_t, 1>(in, table, j, j + group.outputs, out + j);
      continue;
    }
    const __m256i sums = GroupSums(group, src, shift, packed.weights.data() + group.weights);
    const double* r = packed.reciprocals.data() + j;
    const __m128i bytes = Quotients8(sums, _mm256_loadu_pd(r), _mm256_loadu_pd(r + 4));
    if (group.outputs == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), bytes);
    } else {
      alignas(16) uint8_t last[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
      __builtin_memcpy(out + j, last, group.outputs);
    }
  }
}

// True when output j's vectors of `step` pixels stay inside the row.
inline bool InsideRow(const OutputTaps& taps, uint32_t nIn, uint32_t step) {
  return uint64_t{taps.first} + uint64_t{(taps.count + step - 1) / step} * step <= nIn;
}

// The per-lane sums of one RGBA output: four pixels a step, broadcast to
// both halves, of which the low half takes pixels 0 and 1 and the high half
// pixels 2 and 3 as (R0 R1 G0 G1 B0 B1 A0 A1) 16-bit pairs.
__attribute__((target("avx2"))) __m256i PixelSums(const uint8_t* px, const int16_t* w,
                                                  uint32_t steps) {
  const __m256i pairUp = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1,
                                          15, -1);
  return BroadcastSums(px, 16, w, steps, pairUp);  // four pixels a step
}

// What the RGBA kernel reads: the row, the table and its packing.
struct Rgba {
  const uint8_t* in;
  uint32_t nIn;
  const WeightTable& table;
  const PackedWeights& packed;

  // Output j can take the vector path: its weights fit 16 bits and its
  // steps stay inside the row.
  bool Vectorisable(size_t j) const {
    return packed.fits[j] && InsideRow(table.outputs[j], nIn, 4);
  }
};

__attribute__((target("avx2"))) __m256i RgbaSums(const Rgba& row, size_t j) {
  const OutputTaps& taps = row.table.outputs[j];
  return PixelSums(row.in + size_t{taps.first} * 4,
                   row.packed.weights.data() + j * row.packed.stride, (taps.count + 3) / 4);
}

// One output alone, by whichever path it can take.
__attribute__((target("avx2"))) void RgbaSingle(const Rgba& row, size_t j, uint8_t* out) {
  if (!row.Vectorisable(j)) {
    FilterPixels<uint8_t, 4>(row.in, row.table, j, j + 1, out + 4 * j);
    return;
  }
  const __m256i a = RgbaSums(row, j);
  const __m256i both = _mm256_add_epi32(a, _mm256_permute2x128_si256(a, a, 0x01));
  const __m256d r = _mm256_set1_pd(row.packed.reciprocals[j]);
  const uint32_t pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(Quotients8(both, r, r)));
  __builtin_memcpy(out + 4 * j, &pixel, 4);
}

// RGBA rows, two outputs at a time: their eight sums are divided together.
// Outputs that cannot take the vector path (near the row's end, or with
// merged edge weights beyond 16 bits) are made by the portable kernel.
__attribute__((target("avx2"))) void Row4(const uint8_t* in, uint32_t nIn,
                                          const WeightTable& table,
                                          const PackedWeights& packed, uint8_t* out) {
  const Rgba row{in, nIn, table, packed};
  const size_t n = table.outputs.size();
  const double* r = packed.reciprocals.data();
  size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    if (!row.Vectorisable(j) || !row.Vectorisable(j + 1)) {
      RgbaSingle(row, j, out);
      RgbaSingle(row, j + 1, out);
      continue;
    }
    const __m256i a = RgbaSums(row, j);
    const __m256i b = RgbaSums(row, j + 1);
    // Low half: output j's two halves added; high half: output j + 1's.
    const __m256i both = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                                          _mm256_permute2x128_si256(a, b, 0x31));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j),
                     Quotients8(both, _mm256_set1_pd(r[j]), _mm256_set1_pd(r[j + 1])));
  }
  if (j < n) RgbaSingle(row, j, out);
}

// Eight samples of two rows as int16 pairs (a0 b0 a1 b1 ... a7 b7).
__attribute__((target("avx2"))) __m256i Interleave8(const uint8_t* a, const uint8_t* b) {
  const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb));
}

// The sums of sixteen outputs of the second pass, two rows a step: the
// rows' sixteen samples widened to 16 bits and paired as (a_i, b_i), which
// the unpacks leave with outputs 0-3 and 8-11 in `low` and 4-7 and 12-15 in
// `high` (each 128-bit half on its own); the packs after the division put
// them back in order.
struct Pairs16 {
  __m256i low;
  __m256i high;

  __attribute__((target("avx2"))) void Add(const uint8_t* a, const uint8_t* b, __m256i wpair) {
    const __m256i wa = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
    const __m256i wb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(wa, wb), wpair));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(wa, wb), wpair));
  }

  __attribute__((target("avx2"))) void Store(__m256d reciprocal, uint8_t* out) const {
    const __m128i q0 = Quotients4(_mm256_castsi256_si128(low), reciprocal);
    const __m128i q8 = Quotients4(_mm256_extracti128_si256(low, 1), reciprocal);
    const __m128i q4 = Quotients4(_mm256_castsi256_si128(high), reciprocal);
    const __m128i q12 = Quotients4(_mm256_extracti128_si256(high, 1), reciprocal);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q0, q4), _mm_packs_epi32(q8, q12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
};

// Eight int32 sums divided through the reciprocal, clamped and stored as
// eight bytes.
__attribute__((target("avx2"))) void Store8(__m256i sums, __m256d reciprocal, uint8_t* out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), Quotients8(sums, reciprocal, reciprocal));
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
  const __m256d reciprocal = _mm256_set1_pd(1.0 / static_cast<double>(taps.weightSum));
  // Thirty-two samples at a time, then eight.
  size_t x = 0;
  for (; x + 32 <= length; x += 32) {
    const __m256i zero = _mm256_setzero_si256();
    Pairs16 acc0{zero, zero}, acc1{zero, zero};
    for (uint32_t k = 0; k < taps.count; k += 2) {
      const bool pair = k + 1 < taps.count;
      const uint8_t* a = first + size_t{k} * length + x;
      const uint8_t* b = pair ? a + length : a;
      const uint32_t wb = pair ? static_cast<uint16_t>(w[k + 1]) : 0;
      const __m256i wpair = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(w[k]) | (wb << 16)));
      acc0.Add(a, b, wpair);
      acc1.Add(a + 16, b + 16, wpair);
    }
    acc0.Store(reciprocal, out + x);
    acc1.Store(reciprocal, out + x + 16);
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
    Store8(acc, reciprocal, out + x);
  }
}

}  // namespace r1k::resample
