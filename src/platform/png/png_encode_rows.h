// The samples of one scanline in the chosen PNG format, before filtering:
// grey as stored (16-bit big-endian), truecolour from the stored bytes or
// from the 16-bit premultiplied colour, alpha images with the colour made
// straight, indices packed most significant bits first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/image.h"
#include "png_encode_format.h"

namespace r1k {

// A premultiplied 16-bit colour channel made straight: v * 65535 / a in
// unsigned integer division, 0 when a is 0, v when a is 65535. A channel
// above its alpha (the resampler's lobes can make one) is clamped to 65535.
constexpr uint16_t StraightenChannel16(uint16_t v, uint16_t a) {
  if (a == 65535) return v;
  if (a == 0) return 0;
  const uint32_t s = uint32_t{v} * 65535u / a;
  return static_cast<uint16_t>(s > 65535u ? 65535u : s);
}

class PngRowPacker {
 public:
  // Both must outlive the packer.
  PngRowPacker(const Image& image, const PngFormat& format);

  // The number of 16-bit values of scratch space PackRow needs (0 when the
  // layout is packed straight from its own samples).
  size_t ScratchValues() const;

  // Writes format.rowBytes bytes of row y into out. Safe to call from
  // several threads at once, each with its own scratch.
  void PackRow(uint32_t y, uint8_t* out, uint16_t* scratch) const;

 private:
  const Image& image_;
  const PngFormat& format_;
};

}  // namespace r1k
