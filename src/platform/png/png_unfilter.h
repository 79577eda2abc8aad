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

// UnfilterRow on two consecutive scanlines, row0 (filter type0, prev0
// above it) and then row1 (type1) below it; both Paeth rows go through
// together where a kernel allows, faster than one after the other. False
// when a filter type is above 4 (row1 untouched if it is row0's).
bool UnfilterRowPair(uint8_t type0, uint8_t* row0, const uint8_t* prev0, uint8_t type1,
                     uint8_t* row1, size_t n, uint32_t distance);

// The portable definition of UnfilterRow; the fast path (SSE2 for Sub,
// Average and Paeth at distances 3, 4, 6 and 8) gives the same bytes.
bool UnfilterRowScalar(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                       uint32_t distance);

// Unfilters bytes [begin, end) of one scanline in place, row and prev
// pointing at the scanline's first byte and the one above it (prev null as
// in UnfilterRow). The bytes [begin - distance, begin) of both rows must be
// final already; bytes outside [begin - distance, end) of row and prev are
// never touched, so that other threads may work on the rest of the
// scanline meanwhile. begin and end are multiples of distance (whole
// pixels). Segments [0, a), [a, b), ..., [z, n) in this order give the
// bytes of UnfilterRow over the whole row. False when the filter type is
// above 4.
bool UnfilterSegment(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                     size_t end, uint32_t distance);

// UnfilterSegment on bytes [begin, end) of two consecutive scanlines, as
// UnfilterRowPair does on whole ones: the bytes before begin of all three
// rows must be final, and nothing outside [begin - distance, end) of them
// is touched.
bool UnfilterSegmentPair(uint8_t type0, uint8_t* row0, const uint8_t* prev0, uint8_t type1,
                         uint8_t* row1, size_t begin, size_t end, uint32_t distance);

// The portable definition of UnfilterSegment.
bool UnfilterSegmentScalar(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                           size_t end, uint32_t distance);

}  // namespace r1k
