// The first pass: one source row of interleaved channels filtered along x.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample_weights.h"

namespace r1k::resample {

// Writes the pixels of outputs [begin, end) of the table, each of `channels`
// samples, to out (the pixel of output `begin` first) from the row `in`.
// Instantiated for uint8_t and uint16_t with 1 and 4 channels.
template <typename T, int channels>
void FilterPixels(const T* in, const WeightTable& table, size_t begin, size_t end, T* out);

// The whole row: every output of the table.
template <typename T, int channels>
void FilterRow(const T* in, const WeightTable& table, T* out) {
  FilterPixels<T, channels>(in, table, 0, table.outputs.size(), out);
}

}  // namespace r1k::resample
