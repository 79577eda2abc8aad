// A paletted source whose rows of indices its decoder keeps and announces
// (StreamedSource::reader) while the first pass runs: each worker waits for
// the rows of its band,
// looks every index up in the palette's 16-bit premultiplied colours, as a
// whole paletted source's are, and filters the row. The vertical pass
// follows as in ResamplePlanes; the result is the same. A palette whose
// colours are all 257 times a byte is looked up into those bytes instead,
// filtered by the narrow kernel to the same 16-bit intermediate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/image.h"
#include "resample.h"
#include "resample_planes.h"

namespace r1k::resample {

// The colours of all 256 indices, four values each: the palette's entries
// by the shared conversion to 16-bit premultiplied RGBA, transparent black
// past its end (at most 256 entries are read).
std::vector<uint16_t> PaletteColours(const std::vector<PaletteEntry>& palette);

// True when every value of `colours` is 257 times a byte (as for any
// palette whose alphas are all 0 or 255); `narrow` then holds those bytes. Such rows take
// their first pass as bytes (resample_x86_avx2_narrow16.h), where the
// vector kernels run.
bool NarrowColours(const std::vector<uint16_t>& colours, std::vector<uint8_t>& narrow);

// Starts the resample of the paletted source read through source.reader to
// g.outWidth x g.outHeight (Rgba16Premul). Null with `refused` set
// (kTooLarge) when it would not fit in memory. May throw std::bad_alloc.
std::unique_ptr<StreamedResample> StartReadIndices(const std::vector<PaletteEntry>& palette,
                                                   const Geometry& g, const StreamedSource& source,
                                                   unsigned workers, Resampled::Kind& refused);

}  // namespace r1k::resample
