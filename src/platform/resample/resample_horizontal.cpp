/*
 * Computes each output pixel as a weighted sum of neighbouring source pixels, kept separately per
 * channel and then handed with the output's weight sum to the sample type's finishing step.
 */
#include "resample_horizontal.h"

#include "resample_sample.h"

namespace r1k::resample {

template <typename T, int channels>
void FilterPixels(const T* in, const WeightTable& table, size_t begin, size_t end, T* out) {
  using Traits = SampleTraits<T>;
  using Acc = typename Traits::Acc;
  const int32_t* weights = table.weights.data();
  for (size_t j = begin; j < end; ++j) {
    const OutputTaps& taps = table.outputs[j];
    // Taps count whole pixels, so with 4 channels a first tap of 3 starts at sample 12; no bounds
    // are checked here, so the row must cover every tap.
    const T* px = in + size_t{taps.first} * channels;
    const int32_t* w = weights + taps.base;
    Acc acc[channels] = {};
    for (uint32_t k = 0; k < taps.count; ++k) {
      for (int c = 0; c < channels; ++c) {
        acc[c] += Traits::Product(w[k], px[size_t{k} * channels + c]);
      }
    }
    for (int c = 0; c < channels; ++c) out[c] = Traits::Finish(acc[c], taps.weightSum);
    out += channels;
  }
}

// The template body lives only in this source file, so a new sample type or channel count needs
// its own instantiation here to link.
template void FilterPixels<uint8_t, 1>(const uint8_t*, const WeightTable&, size_t, size_t,
                                       uint8_t*);
template void FilterPixels<uint8_t, 4>(const uint8_t*, const WeightTable&, size_t, size_t,
                                       uint8_t*);
template void FilterPixels<uint16_t, 1>(const uint16_t*, const WeightTable&, size_t, size_t,
                                        uint16_t*);
template void FilterPixels<uint16_t, 4>(const uint16_t*, const WeightTable&, size_t, size_t,
                                        uint16_t*);

}  // namespace r1k::resample
