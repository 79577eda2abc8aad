// The hand-over of 8-bit sample rows, plane by plane, from a decoder that
// makes them in bands to a consumer that need not see the whole image at
// once (the resampler's first pass); and lines made only when a consumer
// asks for them (the resampler's second pass, run by the encoder).
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k {

class PlaneRowSink {
 public:
  virtual ~PlaneRowSink() = default;

  // Rows [first, first + count) of plane `plane` (0 luma or grey, 1 Cb,
  // 2 Cr), one after the other `stride` bytes apart, each as wide as the
  // plane. Called from any thread, in any order, for disjoint rows; every
  // row of every plane arrives once before a decode succeeds. Must not
  // throw.
  virtual void TakeRows(int plane, uint32_t first, uint32_t count, const uint8_t* rows,
                        size_t stride) = 0;
  // False while TakeRows would still wait for the sink to be set up, so
  // that a caller with other work can do that first.
  virtual bool Ready() const { return true; }
};

// A planar 8-bit image (one grey plane, or Y, Cb and Cr at full
// resolution) whose lines are made on demand instead of being held.
class PlaneLineSource {
 public:
  virtual ~PlaneLineSource() = default;

  virtual uint32_t LineWidth() const = 0;
  virtual uint32_t LineCount() const = 0;
  virtual int PlaneCount() const = 0;  // 1 or 3

  // Writes line `row` (below LineCount) of every plane, LineWidth samples
  // to each of planes[0 .. PlaneCount). Called from any number of threads
  // at once; throws nothing but std::bad_alloc.
  virtual void MakeLine(uint32_t row, uint8_t* const* planes) const = 0;
};

}  // namespace r1k
