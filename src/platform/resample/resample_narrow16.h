// The 16-bit first pass over RGBA rows whose every sample is 257 times an
// 8-bit value v, as the colours of a palette without partial transparency
// are: the row is read as its bytes v, and each 64-bit sum of the 16-bit
// table, sum w * 257 v, is 257 times the 32-bit sum S = sum w v. A vector
// kernel (resample_x86_avx2_narrow16) makes S from each weight split into
// 16-bit halves (w = 256 hi + lo) and divides 257 S exactly, so that its
// outputs are the portable 16-bit kernel's, to the bit. Here: when a table
// allows that, its split halves, and the portable twin of the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample_packed.h"
#include "resample_weights.h"

namespace r1k::resample {

// Each weight w of a 16-bit table as w = 256 hi + lo with 0 <= lo < 256,
// each half laid out by PackForRows as four-channel 8-bit weights are (and
// with them the reciprocals of the divisors).
struct NarrowWeights {
  PackedWeights high;
  PackedWeights low;
};

// True when the narrow kernel's sums are exact for every output of the
// table: 255 * sum |w| < 2^31 and every hi fits 16 bits.
bool NarrowRowsUsable(const WeightTable& table);

// The halves of a table for which NarrowRowsUsable holds. May throw
// std::bad_alloc.
NarrowWeights PackForNarrowRows(const WeightTable& table);

// Outputs [begin, end) of the table from a row of 8-bit RGBA values v,
// each standing for the 16-bit sample 257 v: FilterPixels<uint16_t, 4> on
// that row, computed from the bytes. The portable twin of the vector
// kernel, which takes it near the row's end.
void FilterPixelsNarrow16(const uint8_t* in, const WeightTable& table, size_t begin, size_t end,
                          uint16_t* out);

}  // namespace r1k::resample
