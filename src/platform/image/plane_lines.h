// Lines of a planar image handed out one by one to a consumer that asks
// for them from several threads (the resampled result of a JPEG's planes,
// to the JPEG encoder as it codes them).
#pragma once

#include <cstdint>

namespace r1k {

// A planar 8-bit image (one grey plane, or Y, Cb and Cr at full
// resolution) whose lines are copied out when asked for.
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
