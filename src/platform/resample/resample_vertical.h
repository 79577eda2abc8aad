// The second pass: one output row made from rows of the intermediate image,
// every sample of a row filtered on its own (the channels do not matter).
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample_sample.h"
#include "resample_weights.h"

namespace r1k::resample {

// Writes `length` samples of out from the intermediate rows taps.first,
// taps.first + 1, ... (each `length` samples, consecutive in `rows`).
// `acc` is scratch of `length` accumulators. Instantiated for uint8_t and
// uint16_t.
template <typename T>
void FilterColumns(const T* rows, size_t length, const OutputTaps& taps,
                   const int32_t* weights, typename SampleTraits<T>::Acc* acc,
                   T* out);

}  // namespace r1k::resample
