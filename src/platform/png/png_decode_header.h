// The PNG image header (IHDR) and the sizes that follow from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace r1k {

enum class PngColorType : uint8_t {
  kGray = 0,
  kTruecolor = 2,
  kIndexed = 3,
  kGrayAlpha = 4,
  kTruecolorAlpha = 6,
};

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  PngColorType color = PngColorType::kGray;
  bool interlaced = false;
};

// Checks the data of an IHDR chunk and fills header. Yields null when the
// header is valid, else the text of the rule it breaks.
const char* CheckIhdr(std::span<const uint8_t> data, PngHeader& header);

// Samples per pixel of the colour type (1 to 4).
uint32_t ChannelsOf(PngColorType color);

// Bits of one pixel in the datastream.
inline uint32_t BitsPerPixel(const PngHeader& h) { return ChannelsOf(h.color) * h.depth; }

// The filters' byte distance: one whole pixel, at least one byte.
inline uint32_t FilterDistance(const PngHeader& h) {
  const uint32_t bits = BitsPerPixel(h);
  return bits < 8 ? 1 : bits / 8;
}

// Bytes of one scanline of `width` pixels, filter-type byte not counted.
inline uint64_t RowBytes(const PngHeader& h, uint32_t width) {
  return (uint64_t{width} * BitsPerPixel(h) + 7) / 8;
}

// Bytes of the decompressed image data: every scanline of every pass with its
// filter-type byte. Saturates at UINT64_MAX.
uint64_t ImageDataBytes(const PngHeader& h);

}  // namespace r1k
