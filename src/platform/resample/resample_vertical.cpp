/*
 * Makes one output row as a weighted sum of whole input rows, adding row after row so that each
 * inner loop runs over contiguous samples.
 */
#include "resample_vertical.h"

namespace r1k::resample {

template <typename T>
void FilterColumns(const T* rows, size_t length, const OutputTaps& taps,
                   const int32_t* weights, typename SampleTraits<T>::Acc* acc,
                   T* out) {
  using Traits = SampleTraits<T>;
  // The scratch may still hold an earlier row's sums.
  for (size_t x = 0; x < length; ++x) acc[x] = 0;
  const int32_t* w = weights + taps.base;
  for (uint32_t k = 0; k < taps.count; ++k) {
    const T* row = rows + (size_t{taps.first} + k) * length;
    const int32_t weight = w[k];
    for (size_t x = 0; x < length; ++x) acc[x] += Traits::Product(weight, row[x]);
  }
  // Dividing by the weights' own sum keeps flat areas exact: weights 100 and 156 over samples of
  // 200 give 51200 / 256 = 200.
  for (size_t x = 0; x < length; ++x) out[x] = Traits::Finish(acc[x], taps.weightSum);
}

template void FilterColumns<uint8_t>(const uint8_t*, size_t, const OutputTaps&,
                                     const int32_t*, uint32_t*, uint8_t*);
template void FilterColumns<uint16_t>(const uint16_t*, size_t, const OutputTaps&,
                                      const int32_t*, int64_t*, uint16_t*);

}  // namespace r1k::resample
