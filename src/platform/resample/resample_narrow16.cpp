#include "resample_narrow16.h"

#include <cstdlib>

#include "resample_sample.h"

namespace r1k::resample {

// Why the 32-bit sums are exact. With 0 <= v <= 255, |S| <= 255 sum |w| <
// 2^31, so S is an int32. Each vpmaddwd lane, hi_a v_a + hi_b v_b or
// lo_a v_a + lo_b v_b with 16-bit halves, is exact; every other step (the
// adds, the shift by 8) is arithmetic modulo 2^32, whose result is S
// itself because S fits 32 bits, whatever the partial sums did on the way.
// Then 257 S is the 16-bit kernel's sum: below 2^40 in magnitude, it and
// its double are exact, and its quotient is the 16-bit kernel's quotient.
bool NarrowRowsUsable(const WeightTable& table) {
  constexpr int64_t kLimit = int64_t{1} << 31;
  for (const OutputTaps& taps : table.outputs) {
    int64_t total = 0;
    for (uint32_t k = 0; k < taps.count; ++k) {
      const int32_t w = table.weights[taps.base + k];
      // hi = floor(w / 256) fits 16 bits.
      if (w < -(int32_t{1} << 23) || w >= (int32_t{1} << 23)) return false;
      total += std::abs(int64_t{w});
    }
    if (255 * total >= kLimit) return false;
  }
  return true;
}

NarrowWeights PackForNarrowRows(const WeightTable& table) {
  WeightTable high{table.outputs, table.weights};
  WeightTable low{table.outputs, table.weights};
  for (size_t i = 0; i < table.weights.size(); ++i) {
    const int32_t w = table.weights[i];
    const int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(w) & 0xffu);
    low.weights[i] = lo;
    high.weights[i] = (w - lo) / 256;  // exact: w - lo is a multiple of 256
  }
  return {PackForRows(high, 4), PackForRows(low, 4)};
}

void FilterPixelsNarrow16(const uint8_t* in, const WeightTable& table, size_t begin, size_t end,
                          uint16_t* out) {
  using Traits = SampleTraits<uint16_t>;
  for (size_t j = begin; j < end; ++j) {
    const OutputTaps& taps = table.outputs[j];
    const uint8_t* px = in + size_t{taps.first} * 4;
    const int32_t* w = table.weights.data() + taps.base;
    Traits::Acc acc[4] = {};
    for (uint32_t k = 0; k < taps.count; ++k) {
      for (int c = 0; c < 4; ++c) {
        acc[c] += Traits::Product(w[k], static_cast<uint16_t>(257u * px[size_t{k} * 4 + c]));
      }
    }
    for (int c = 0; c < 4; ++c) out[4 * (j - begin) + c] = Traits::Finish(acc[c], taps.weightSum);
  }
}

}  // namespace r1k::resample
