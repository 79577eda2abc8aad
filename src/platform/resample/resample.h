// The image resampler: separable Lanczos-3 in exact integer arithmetic.
#pragma once

#include <cstdint>

#include "platform/image/image.h"

namespace r1k {

struct Resampled {
  enum class Kind {
    kNewImage,  // `image` holds the result
    kSource,    // the source itself is the result (same size, or empty source)
    kTooLarge,  // memory for the intermediate or the result cannot be had
  };
  Kind kind = Kind::kSource;
  Image image;
};

// Output height for a source of width x height scaled to targetWidth:
// trunc(height / s + 0.7) with s = width / targetWidth, in double precision.
uint64_t ProportionalHeight(uint32_t width, uint32_t height, uint32_t targetWidth);

// Resamples to targetWidth x targetHeight; targetHeight 0 means in
// proportion. workers == 0 means one worker per logical processor; the
// result does not depend on the number of workers.
Resampled ResampleLanczos3(const Image& source, uint32_t targetWidth,
                           uint32_t targetHeight, unsigned workers = 0);

}  // namespace r1k
