// The Paeth filter on the encoding side with SSE2, sixteen bytes at a time:
// the predictor of each byte depends only on unfiltered bytes, so whole
// vectors are independent. The same bytes and sums as the portable loops
// of png_filter.cpp, which cannot vectorise the predictor's selects.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && defined(__x86_64__)
#define R1K_PNG_FILTER_SSE2 1
#else
#define R1K_PNG_FILTER_SSE2 0
#endif

namespace r1k {

#if R1K_PNG_FILTER_SSE2
// Bytes [bpp, size) of the Paeth-filtered row (bpp < size): out[i] for each.
void PaethFilterSse2(const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp,
                     uint8_t* out);
// The sum of magnitudes of the Paeth-filtered bytes [bpp, size) (bpp < size).
uint64_t PaethCostSse2(const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp);
// The sums of magnitudes of bytes [bpp, end) under each of the five filters,
// added to costs (indexed by filter type), in one pass of whole vectors;
// returns end, the first byte left (bpp < size).
size_t AddFilterCostsSse2(const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp,
                          uint64_t costs[5]);
#endif

}  // namespace r1k
