// The 16-bit AVX2 kernels: 64-bit sums of 32-bit weights times 16-bit
// samples (vpmuldq), divided through doubles (exact while Wide16Usable).
#include <immintrin.h>

#include <vector>

#include "resample_horizontal.h"
#include "resample_x86_avx2.h"

namespace r1k::resample {

namespace {

// Four int64 sums (each below 2^51 in magnitude) as doubles: adding the bits
// of 1.5 * 2^52 puts the integer in the mantissa of a double of that
// magnitude, and subtracting that double leaves it exactly.
__attribute__((target("avx2"))) __m256d ToDouble(__m256i v) {
  // AVX2 has no conversion from int64 to double. The extra half in 1.5 keeps a negative sum from
  // borrowing out of the mantissa: -3 becomes the double 1.5 * 2^52 - 3, and the subtraction gives
  // -3.0.
  const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, magic)),
                       _mm256_castsi256_pd(magic));
}

// Four sums divided, truncated and clamped to 0..65535; as int32 lanes.
__attribute__((target("avx2"))) __m128i Divide4(__m256i sums, __m256d divisor) {
  __m256d q = _mm256_div_pd(ToDouble(sums), divisor);
  // The clamp comes before the conversion, whose int32 result would be useless for a quotient
  // beyond that range. A quotient of -0.4 becomes 0, and 65535.9 becomes 65535.
  q = _mm256_min_pd(_mm256_max_pd(q, _mm256_setzero_pd()), _mm256_set1_pd(65535.0));
  return _mm256_cvttpd_epi32(q);
}

// Eight sums (two vectors of four) to eight clamped samples.
__attribute__((target("avx2"))) void Store8(__m256i lo, __m256i hi, __m256d divisor,
                                            uint16_t* out) {
  const __m128i packed = _mm_packus_epi32(Divide4(lo, divisor), Divide4(hi, divisor));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

// Loads exactly 8 bytes, so it reads nothing past p[3]. Each sample is zero-extended to a 64-bit
// lane, as vpmuldq takes the low 32 bits of a lane as signed and 65535 must stay positive.
__attribute__((target("avx2"))) __m256i Samples4(const uint16_t* p) {
  return _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) void Row1(const uint16_t* in, uint32_t nIn,
                                          const WeightTable& table,
                                          const std::vector<int32_t>& packed, size_t stride,
                                          uint16_t* out) {
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    const OutputTaps& taps = table.outputs[j];
    const uint32_t steps = (taps.count + 3) / 4;
    // Steps are whole groups of four, so the loads may pass the last tap. With first 10, count 5
    // and nIn 16, two steps would end at 18, beyond the row, so FilterPixels makes this one output
    // instead.
    if (uint64_t{taps.first} + uint64_t{steps} * 4 > nIn) {
      FilterPixels<uint16_t, 1>(in, table, j, j + 1, out + j);
      continue;
    }
    const uint16_t* px = in + taps.first;
    // Output j's weights start at j * stride, and the zeros that pad them cancel the samples read
    // after the last tap.
    const int32_t* w = packed.data() + j * stride;
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t s = 0; s < steps; ++s) {
      const __m256i weights =
          _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * s)));
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(Samples4(px + 4 * s), weights));
    }
    const __m128i pair =
        _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const int64_t sum = _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
    const double q = static_cast<double>(sum) / static_cast<double>(taps.weightSum);
    // The range is tested before the cast, since converting a double that int32 cannot hold is
    // undefined; the result matches Divide4's clamp and truncation.
    out[j] = static_cast<uint16_t>(q < 0.0 ? 0 : (q >= 65535.0 ? 65535 : static_cast<int32_t>(q)));
  }
}

// One pixel of four channels fills a vector, so each weight is broadcast to all lanes and no load
// passes the last tap. That is why this path needs neither padded weights nor a check against the
// row's end.
__attribute__((target("avx2"))) void Row4(const uint16_t* in, const WeightTable& table,
                                          uint16_t* out) {
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    const OutputTaps& taps = table.outputs[j];
    const uint16_t* px = in + size_t{taps.first} * 4;
    const int32_t* w = table.weights.data() + taps.base;
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
    uint32_t k = 0;
    for (; k + 2 <= taps.count; k += 2) {
      acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(Samples4(px + 4 * k), _mm256_set1_epi64x(w[k])));
      acc1 = _mm256_add_epi64(acc1, _mm256_mul_epi32(Samples4(px + 4 * k + 4), _mm256_set1_epi64x(w[k + 1])));
    }
    if (k < taps.count) {
      acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(Samples4(px + 4 * k), _mm256_set1_epi64x(w[k])));
    }
    const __m128i q = Divide4(_mm256_add_epi64(acc0, acc1),
                              _mm256_set1_pd(static_cast<double>(taps.weightSum)));
    // Only the low 8 bytes are stored, one pixel, so the last output does not write past the row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j), _mm_packus_epi32(q, q));
  }
}

}  // namespace

void FilterRow16Avx2(const uint16_t* in, uint32_t nIn, int channels, const WeightTable& table,
                     const std::vector<int32_t>& packed, size_t packedStride, uint16_t* out) {
  if (channels == 1) {
    Row1(in, nIn, table, packed, packedStride, out);
  } else {
    Row4(in, table, out);
  }
}

__attribute__((target("avx2"))) void FilterColumns16Avx2(const uint16_t* rows, size_t length,
                                                         const OutputTaps& taps,
                                                         const int32_t* weights,
                                                         uint16_t* out) {
  const int32_t* w = weights + taps.base;
  const uint16_t* first = rows + size_t{taps.first} * length;
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(taps.weightSum));
  size_t x = 0;
  // Each block of 16 columns is summed over all taps before moving on, so the sums stay in four
  // vectors and no row of intermediate sums is needed. A length of 20 takes one such block and
  // then one group of four below.
  for (; x + 16 <= length; x += 16) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (uint32_t k = 0; k < taps.count; ++k) {
      const uint16_t* row = first + size_t{k} * length + x;
      const __m256i weight = _mm256_set1_epi64x(w[k]);
      acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(Samples4(row), weight));
      acc1 = _mm256_add_epi64(acc1, _mm256_mul_epi32(Samples4(row + 4), weight));
      acc2 = _mm256_add_epi64(acc2, _mm256_mul_epi32(Samples4(row + 8), weight));
      acc3 = _mm256_add_epi64(acc3, _mm256_mul_epi32(Samples4(row + 12), weight));
    }
    Store8(acc0, acc1, divisor, out + x);
    Store8(acc2, acc3, divisor, out + x + 8);
  }
  for (; x + 4 <= length; x += 4) {
    __m256i acc = _mm256_setzero_si256();
    for (uint32_t k = 0; k < taps.count; ++k) {
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(Samples4(first + size_t{k} * length + x),
                                                   _mm256_set1_epi64x(w[k])));
    }
    const __m128i q = Divide4(acc, divisor);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(q, q));
  }
}

}  // namespace r1k::resample
