// Both passes of a streamed source at once, through a ring of intermediate
// rows rather than a whole intermediate image.
//
// The workers take bands of source rows in order and filter them into the
// ring; an output row is filtered from the ring as soon as every
// intermediate row it reads is there, and a ring row is written over only
// once every output row that reads its previous occupant is done. Only a few
// hundred rows are held, so the pages stay few and warm in the caches,
// instead of an intermediate as high as the source being faulted in and
// read back once.
//
// The ring has `ringRows` rows plus, after them, a copy of its first rows
// as long as the longest filter, so that every output row reads its taps
// as one contiguous run of rows even where the ring wraps. The result is
// that of the whole first pass followed by the vertical pass.
//
// Of the bands whose rows the decoder has not made yet, only one is taken
// at a time: its worker waits for them, and the others sleep until there is
// work that can start, rather than each waking for every row or two that
// the decoder makes. Where rows arrive faster than one worker filters them,
// each worker that takes work wakes another while more is there.
//
// A follower of the result is told each time more output rows are final,
// and a worker that finds nothing to do does a piece of its work instead
// of waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/image/rows_follower.h"
#include "resample_kernels.h"
#include "resample_planes.h"

namespace r1k::resample {

// filterRow(y, scratch, out): source row y through the first pass into
// `out` (outWidth * channels samples); `scratch` is the calling worker's
// own scratch of scratchBytes bytes, kept between its rows.
// rowsMade, when set, tells how many source rows from the top the decoder
// has made so far (filterRow waits for a row that is not made yet); unset,
// every row is there.
template <typename T>
struct RingFirstPass {
  std::function<void(uint32_t y, void* scratch, T* out)> filterRow;
  size_t scratchBytes = 0;
  std::function<size_t()> rowsMade;
};

// Runs both passes into `out` (already outWidth * outHeight * channels
// samples). False when memory ran out. May throw std::bad_alloc.
// ringRows 0 sizes the ring by the workers; any other number asks for that
// many rows, but never fewer than two bands and the longest filter, so
// that the passes cannot wait for each other (tests use the smallest).
// follower may be null; its Start is the caller's.
template <typename T, int channels>
bool ResampleThroughRing(const Geometry& g, const Tables& tables,
                         const PlaneKernels<T, channels>& kernels, const RingFirstPass<T>& first,
                         std::vector<T>& out, unsigned workers, size_t ringRows = 0,
                         ImageRowsFollower* follower = nullptr);

}  // namespace r1k::resample
