// SSE2 kernels for the scanline filters whose bytes depend on the pixel to
// the left (Sub, Average, Paeth), one pixel of 3, 4, 6 or 8 bytes per step,
// and where the processor has SSE4.1 a faster Paeth. They give exactly the
// bytes of UnfilterRowScalar.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#define R1K_PNG_UNFILTER_SSE2 1
#else
#define R1K_PNG_UNFILTER_SSE2 0
#endif

namespace r1k {

#if R1K_PNG_UNFILTER_SSE2
// Unfilters the row when a kernel covers this filter type and distance and
// yields true; yields false, leaving the row untouched, otherwise.
bool UnfilterRowSse2(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                     uint32_t distance);

// The same for bytes [begin, end) of the row, as UnfilterSegment: the
// pixel before begin in row and prev is final and starts the kernel.
bool UnfilterSegmentSse2(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                         size_t end, uint32_t distance);

// Bytes [begin, end) of two consecutive Paeth rows at once (row0 above
// row1, prev0 above row0 or null; as UnfilterSegmentPair) where SSE4.1 is
// in use and the distance is 3, 4, 6 or 8; false, leaving both untouched,
// otherwise.
bool UnfilterPaethPairSse2(uint8_t* row0, const uint8_t* prev0, uint8_t* row1, size_t begin,
                           size_t end, uint32_t distance);

// Whether Paeth rows take the SSE4.1 kernel (by default where the processor
// has it; the tests try both).
void UsePaethSse41(bool use);
#endif

}  // namespace r1k
