// Both passes fed from outside: a decoder hands over the rows of each plane
// as it makes them (StreamedRows::TakeRows), from its own threads and in any
// order; each row is filtered into the plane's ring of intermediate rows at
// once, and each output row made as soon as its rows are there
// (resample_fed_ring.h), so neither the source nor a whole intermediate is
// held. The result is that of ResamplePlanes.
#pragma once

#include <memory>

#include "platform/image/image.h"
#include "resample.h"
#include "resample_planes.h"

namespace r1k::resample {

// For a Gray8 or YCbCr source of this shape and a geometry that resamples
// it. Null with `refused` set (kTooLarge) when the tables, intermediates or
// result would not fit in memory; a table that cannot be made after all
// makes Finish yield kTooLarge (and FinishAsLines null). May throw std::bad_alloc.
std::unique_ptr<StreamedResample> StartFedPlanes(const Image& shape, const Geometry& g, unsigned workers,
                                          Resampled::Kind& refused);

}  // namespace r1k::resample
