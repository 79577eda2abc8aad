// The first pass: one source row of interleaved channels filtered along x.
#pragma once

#include <cstdint>

#include "resample_weights.h"

namespace r1k::resample {

// Writes table.outputs.size() pixels of `channels` samples into out from the
// row `in`. Instantiated for uint8_t and uint16_t with 1 and 4 channels.
template <typename T, int channels>
void FilterRow(const T* in, const WeightTable& table, T* out);

}  // namespace r1k::resample
