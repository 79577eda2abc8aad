// Reversing the PNG scanline filters of a whole (sub)image on several
// threads at once.
//
// Each byte depends on its left neighbour and on the row above, so rows
// cannot be done side by side. They can be cut into column segments done as
// a wavefront: segment k of row y needs segment k of row y - 1 and the last
// pixel of segment k - 1 of rows y and y - 1. Thread k owns segment k of
// every row and waits only for thread k - 1 to have finished the same row;
// the calling thread owns the last segment and so learns first when a row
// is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace r1k {

// Unfilters, in place, `rows` scanlines of the inflated image data at
// `data`: each scanline is its filter-type byte followed by row_bytes bytes,
// the next scanline straight after. The row above the first counts as zeros,
// so one Adam7 pass is one call. distance is the filters' byte distance (1,
// 2, 3, 4, 6 or 8); for distances above 2, row_bytes is a multiple of it.
//
// row_done(y, row) is called on the calling thread for y = 0, 1, ... in
// order, as soon as scanline y is final; row points at its row_bytes
// unfiltered bytes. During that call other threads may still read row (the
// row above y + 1) and write the scanlines after it, so row_done must not
// write into row or past it; everything before row (the scanlines above y
// and y's filter-type byte) is no longer used and may be overwritten.
// row_done is on the critical path: the calling thread unfilters its
// segment of each row and then runs row_done before it can start the next,
// while the other threads only unfilter.
//
// Returns false at the first scanline y whose filter type is above 4:
// scanlines 0 to y - 1 have been announced, none from y on, and the bytes
// of scanline y and later are then unspecified. Returns true once every
// scanline has been announced.
//
// threads: the number of segments, the calling thread among them. 0 lets
// the function choose from the processor count and the image size (small
// images take the plain loop on the calling thread); any other number asks
// for that many segments (at most 16), as far as segments of at least 64
// bytes (192 at distances 3 and 6) fit in a row; 1 is the plain loop. The other segments
// run on threads started for this call (the shared ParallelFor workers are
// left alone) and joined before it returns; when a thread cannot be
// started, the call goes on with fewer. An exception thrown by row_done
// stops the other threads at their next row and is passed on once they
// have ended.
using ScanlineDone = std::function<void(uint32_t y, const uint8_t* row)>;
bool UnfilterScanlinesWavefront(uint8_t* data, size_t row_bytes, uint32_t rows, uint32_t distance,
                                unsigned threads, const ScanlineDone& row_done);

}  // namespace r1k
