#include "resample_packed.h"

#include <algorithm>

namespace r1k::resample {

bool WeightsFit16(const WeightTable& table, size_t j) {
  const OutputTaps& taps = table.outputs[j];
  for (uint32_t k = 0; k < taps.count; ++k) {
    const int32_t w = table.weights[taps.base + k];
    if (w < INT16_MIN || w > INT16_MAX) return false;
  }
  return true;
}

PackedWeights PackForRows(const WeightTable& table, int channels) {
  PackedWeights packed;
  const uint32_t step = TapsPerStep(channels);
  uint32_t longest = 0;
  for (const OutputTaps& taps : table.outputs) longest = std::max(longest, taps.count);
  const size_t steps = (size_t{longest} + step - 1) / step;
  packed.stride = steps * 16;
  packed.weights.assign(table.outputs.size() * packed.stride, 0);
  packed.fits.assign(table.outputs.size(), 0);
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    if (!WeightsFit16(table, j)) continue;
    packed.fits[j] = 1;
    const OutputTaps& taps = table.outputs[j];
    const int32_t* w = table.weights.data() + taps.base;
    int16_t* dst = packed.weights.data() + j * packed.stride;
    for (uint32_t k = 0; k < taps.count; ++k) {
      const int16_t v = static_cast<int16_t>(w[k]);
      if (channels == 1) {
        dst[k] = v;
      } else {
        // Tap k sits in step k / 4, half (k / 2) % 2, pair slot k % 2.
        int16_t* half = dst + (k / 4) * 16 + ((k / 2) % 2) * 8 + (k % 2);
        for (int c = 0; c < 4; ++c) half[2 * c] = v;
      }
    }
  }
  return packed;
}

}  // namespace r1k::resample
