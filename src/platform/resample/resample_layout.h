// How each source layout enters the first pass and which layout the result
// takes: one overload per layout.
#pragma once

#include "platform/image/image.h"
#include "resample.h"
#include "resample_planes.h"

namespace r1k::resample {

// Each resamples a non-empty source to g.outWidth x g.outHeight. May throw
// std::bad_alloc.
Resampled ResampleLayout(const Gray8& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const Gray16& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const Rgba8Premul& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const Rgba8Straight& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const Rgba16Premul& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const Rgba16Straight& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const Paletted& im, const Geometry& g, unsigned workers);
Resampled ResampleLayout(const YCbCr& im, const Geometry& g, unsigned workers);

// The streamed twins of ResampleLayout for the layouts of one interleaved
// plane: `Layout` gives the result's layout and T, channels its samples.
template <typename Layout, typename T, int channels>
Resampled ResampleStreamed(const Geometry& g, const BandProducer<T>& produce,
                           void (*prepare)(T* row, size_t pixels), unsigned workers);

// Straight colour premultiplied in place, as ResampleLayout does for the
// straight layouts.
void PremultiplyInPlace8(uint8_t* row, size_t pixels);
void PremultiplyInPlace16(uint16_t* row, size_t pixels);

// CMYK sources (any layout, in fact) through their 16-bit premultiplied
// RGBA pixels, into a 16-bit premultiplied RGBA result.
Resampled ResampleViaRgba16Premul(const Image& source, const Geometry& g,
                                  unsigned workers);

}  // namespace r1k::resample
