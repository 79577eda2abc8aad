// Weight tables repacked for the 8-bit vector kernels: 16-bit weights laid
// out in the order the kernels multiply them, zero-padded to whole vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample_weights.h"

namespace r1k::resample {

// Taps per vector step of the horizontal kernels: 16 one-channel samples,
// or 4 four-channel pixels.
constexpr uint32_t TapsPerStep(int channels) { return channels == 1 ? 16 : 4; }

struct PackedWeights {
  size_t stride = 0;           // int16 entries per output
  std::vector<int16_t> weights;
  // Per output: 1 when its weights fit 16 bits. Merged edge weights of very
  // large reductions may not; those outputs take the portable kernel.
  std::vector<uint8_t> fits;
};

// True when every weight of output j fits a signed 16-bit integer.
bool WeightsFit16(const WeightTable& table, size_t j);

// For one channel: each output's weights, zero-padded to a multiple of 16.
// For four channels: per 4 taps, 16 entries w0 w1 w0 w1 w0 w1 w0 w1 w2 w3 w2
// w3 w2 w3 w2 w3 (the pair of weights for each of R, G, B, A). An output
// whose weights do not fit 16 bits is left zero. May throw std::bad_alloc.
PackedWeights PackForRows(const WeightTable& table, int channels);

}  // namespace r1k::resample
