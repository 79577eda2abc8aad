// Reversing the PNG scanline filters (None, Sub, Up, Average, Paeth) in
// place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k {

// Unfilters one scanline of n bytes in place. prev is the unfiltered
// scanline above, or null for the first scanline of an image or pass (the
// row above then counts as zeros). distance is the filters' byte distance:
// 1, 2, 3, 4, 6 or 8. False when the filter type is above 4.
bool UnfilterRow(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                 uint32_t distance);

// The portable definition of UnfilterRow; the fast path (SSE2 for Sub,
// Average and Paeth at distances 3, 4, 6 and 8) gives the same bytes.
bool UnfilterRowScalar(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                       uint32_t distance);

}  // namespace r1k
