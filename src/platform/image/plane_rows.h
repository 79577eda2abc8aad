// The hand-over of 8-bit sample rows, plane by plane, from a decoder that
// makes them in bands to a consumer that need not see the whole image at
// once (the resampler's first pass).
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
};

}  // namespace r1k
