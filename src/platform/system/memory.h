// Bounds on what a single image may claim of the machine's memory, so that a
// file describing an image too large for this machine fails cleanly instead
// of the process being killed when the pages are touched.
#pragma once

#include <cstdint>

namespace r1k {

// The machine's physical memory in bytes (a conservative default when it
// cannot be read).
uint64_t PhysicalMemoryBytes();

// True when a buffer of this many bytes may be allocated for one image: at
// most half the physical memory, leaving room for the source, the
// intermediate and the result at the same time.
bool AllocationFits(uint64_t bytes);

// a * b, or UINT64_MAX when the product does not fit in 64 bits.
constexpr uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace r1k
