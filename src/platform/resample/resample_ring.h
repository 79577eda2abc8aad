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
// The ring (RowRing) keeps every output row's taps contiguous where it
// wraps. The result is that of the whole first pass followed by the
// vertical pass.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/image/rows_follower.h"
#include "resample_kernels.h"
#include "resample_planes.h"

namespace r1k::resample {

// Intermediate rows in a ring of Rows() slots (row y in slot y % Rows()),
// with a copy of its first slots after its end as long as the longest
// filter, so that every output row reads its taps as one contiguous run of
// rows even where the ring wraps. Shared by the passes below and by the
// fed planes (resample_fed_ring.h).
template <typename T>
class RowRing {
 public:
  RowRing() = default;
  // `rows` slots (at most `height`, the source's rows) of `length` samples,
  // for filters of at most `longest` taps. Throws std::bad_alloc.
  RowRing(size_t height, size_t length, size_t longest, size_t rows)
      : length_(length), rows_(std::max<size_t>(1, std::min(height, rows))) {
    mirrored_ = rows_ < height ? std::max<size_t>(longest, 1) - 1 : 0;  // no wrap: no copy
    ring_ = AllocateIntermediate<T>((rows_ + mirrored_) * length_);
  }

  size_t Rows() const { return rows_; }
  T* Slot(size_t y) const { return ring_.data() + (y % rows_) * length_; }
  // After row y is written into its slot: its copy past the end, if any.
  void Mirror(size_t y) const {
    const size_t slot = y % rows_;
    if (slot < mirrored_) {
      std::memcpy(ring_.data() + (rows_ + slot) * length_, ring_.data() + slot * length_,
                  length_ * sizeof(T));
    }
  }
  // Output row j of `table` into `out`, its taps read as one run from their
  // first row's slot.
  template <int channels>
  void MakeOutput(const PlaneKernels<T, channels>& kernels, const WeightTable& table, size_t j,
                  typename SampleTraits<T>::Acc* acc, T* out) const {
    OutputTaps taps = table.outputs[j];
    taps.first = static_cast<uint32_t>(taps.first % rows_);
    kernels.ColumnsWith(ring_.data(), length_, taps, table.weights.data(), j, acc, out);
  }

 private:
  size_t length_ = 0;
  size_t rows_ = 1;
  size_t mirrored_ = 0;
  Intermediate<T> ring_;
};

// usersUpTo[q] for each of `height` source rows: 1 + the last output row of
// `table` whose taps start at or before row q, so that once the output rows
// below it are done, no output row reads row q any more.
std::vector<size_t> UsersUpTo(const WeightTable& table, size_t height);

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
