// A paletted source whose rows of indices are made on a thread of their own
// while the first pass runs: each worker waits for the rows of its band,
// looks every index up in the palette's 16-bit premultiplied colours, as a
// whole paletted source's are, and filters the row. The vertical pass
// follows as in ResamplePlanes; the result is the same.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/image.h"
#include "resample.h"
#include "resample_planes.h"

namespace r1k::resample {

// The colours of all 256 indices, four values each: the palette's entries
// by the shared conversion to 16-bit premultiplied RGBA, transparent black
// past its end (at most 256 entries are read).
std::vector<uint16_t> PaletteColours(const std::vector<PaletteEntry>& palette);

// Resamples the source of `rows` to g.outWidth x g.outHeight (Rgba16Premul).
// May throw std::bad_alloc.
Resampled ResampleIndexedStreamed(const std::vector<PaletteEntry>& palette, const Geometry& g,
                                  const IndexedRows& rows, unsigned workers);

}  // namespace r1k::resample
