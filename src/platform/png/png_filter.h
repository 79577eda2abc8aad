// PNG scanline filters (filter method 0) on the encoding side, and the
// adaptive choice among them: the filter whose filtered bytes have the
// smallest sum of magnitudes, each byte d counting d below 128 and 256 - d
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k {

enum class PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The sum of magnitudes of the bytes the filter would give. row and prev hold
// size bytes each (prev all zero above the first row); bpp is the distance in
// bytes to the corresponding byte of the pixel on the left.
uint64_t PngFilterCost(PngFilter filter, const uint8_t* row, const uint8_t* prev,
                       size_t size, size_t bpp);

// The filter with the smallest cost, the candidates tried in the order Up,
// Paeth, None, Sub, Average and a later one winning only when strictly
// cheaper.
PngFilter ChoosePngFilter(const uint8_t* row, const uint8_t* prev, size_t size,
                          size_t bpp);

// Writes the filter-type byte and then the size filtered bytes into out.
void ApplyPngFilter(PngFilter filter, const uint8_t* row, const uint8_t* prev,
                    size_t size, size_t bpp, uint8_t* out);

// ChoosePngFilter and ApplyPngFilter together.
void FilterPngRowAdaptive(const uint8_t* row, const uint8_t* prev, size_t size,
                          size_t bpp, uint8_t* out);

}  // namespace r1k
