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

// The tables of a YCbCr source of this shape: the luma tables and, for
// subsampled chroma, the luma tables' weights merged per chroma block, and
// the geometry of the chroma planes. False when a table cannot be had. May
// throw std::bad_alloc.
struct YCbCrPlan {
  Tables luma;
  Tables chroma;
  Geometry chromaPlane;
  bool subsampled = false;
  const Tables& ChromaTables() const { return subsampled ? chroma : luma; }
};
bool PlanYCbCr(const YCbCr& shape, const Geometry& g, unsigned workers, YCbCrPlan& plan);
// The same in two steps: the horizontal tables and the chroma geometry,
// then the vertical tables.
bool PlanYCbCrRows(const YCbCr& shape, const Geometry& g, unsigned workers, YCbCrPlan& plan);
// PlanYCbCrRows in two steps again: the geometry alone, then the tables.
void PlanYCbCrGeometry(const YCbCr& shape, const Geometry& g, YCbCrPlan& plan);
bool PlanYCbCrRowTables(const YCbCr& shape, const Geometry& g, unsigned workers,
                        YCbCrPlan& plan);
bool PlanYCbCrColumns(const YCbCr& shape, const Geometry& g, unsigned workers, YCbCrPlan& plan);

// Straight colour premultiplied from `in` into `out` (which may be `in`),
// as ResampleLayout does for the straight layouts (for sources made row by
// row); returns the premultiplied row: `in` itself where every pixel is
// opaque, `out` otherwise.
const uint8_t* PremultiplyInto8(const uint8_t* in, size_t pixels, uint8_t* out);
const uint16_t* PremultiplyInto16(const uint16_t* in, size_t pixels, uint16_t* out);

// CMYK sources (any layout, in fact) through their 16-bit premultiplied
// RGBA pixels, into a 16-bit premultiplied RGBA result.
Resampled ResampleViaRgba16Premul(const Image& source, const Geometry& g,
                                  unsigned workers);

}  // namespace r1k::resample
