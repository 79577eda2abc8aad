// Lines of a planar image made only when a consumer asks for them (the
// resampler's second pass, run by the JPEG encoder as it codes them), so
// that the image is never held whole.
#pragma once

#include <cstdint>

namespace r1k {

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
