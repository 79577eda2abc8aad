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
  // False when a weight does not fit 16 bits (merged edge weights of very
  // large reductions): the vector kernels are not used then.
  bool usable = false;
  size_t stride = 0;  // int16 entries per output
  std::vector<int16_t> weights;
};

// True when every weight of the table fits a signed 16-bit integer.
bool WeightsFit16(const WeightTable& table);

// For one channel: each output's weights, zero-padded to a multiple of 16.
// For four channels: per 4 taps, 16 entries w0 w1 w0 w1 w0 w1 w0 w1 w2 w3 w2
// w3 w2 w3 w2 w3 (the pair of weights for each of R, G, B, A). May throw
// std::bad_alloc.
PackedWeights PackForRows(const WeightTable& table, int channels);

}  // namespace r1k::resample
