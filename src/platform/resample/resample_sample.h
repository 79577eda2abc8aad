// Arithmetic of one output sample, by sample precision: the accumulator, the
// weight scale and the final division with clamping.
#pragma once

#include <cstdint>

#include "resample_weights.h"

namespace r1k::resample {

template <typename T>
struct SampleTraits;

// 8-bit samples: sums are 32-bit two's complement. They are accumulated as
// uint32_t, whose wrap-around is defined, and read back as int32_t.
template <>
struct SampleTraits<uint8_t> {
  using Acc = uint32_t;
  static constexpr int32_t kWeightScale = kScale8;

  static Acc Product(int32_t weight, uint8_t sample) {
    return static_cast<uint32_t>(weight) * sample;
  }
  static uint8_t Finish(Acc sum, int64_t weightSum) {
    const int32_t v = static_cast<int32_t>(sum) / static_cast<int32_t>(weightSum);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
};

// 16-bit samples: 64-bit sums, which never overflow here.
template <>
struct SampleTraits<uint16_t> {
  using Acc = int64_t;
  static constexpr int32_t kWeightScale = kScale16;

  static Acc Product(int32_t weight, uint16_t sample) {
    return int64_t{weight} * sample;
  }
  static uint16_t Finish(Acc sum, int64_t weightSum) {
    const int64_t v = sum / weightSum;
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
};

}  // namespace r1k::resample
