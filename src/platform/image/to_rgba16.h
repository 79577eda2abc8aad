// Conversion of any layout to 16-bit premultiplied RGBA, the common form in
// which a step that does not know a layout reads its pixels.
#pragma once

#include <cstdint>

#include "image.h"

namespace r1k {

// Writes row y of the image as width * 4 values R, G, B, A (premultiplied,
// 0..65535) into out.
void RowToRgba16Premul(const Image& image, uint32_t y, uint16_t* out);

// Single-pixel forms of the conversion, also used by the codecs.
struct Rgba16 {
  uint16_t r, g, b, a;
};

// An 8-bit straight colour: each colour channel becomes v * 257 * a / 255,
// truncated, and alpha a * 257.
constexpr Rgba16 StraightRgba8ToRgba16Premul(uint8_t r, uint8_t g, uint8_t b,
                                             uint8_t a) {
  auto premul = [a](uint8_t v) {
    return static_cast<uint16_t>(uint32_t{v} * 257u * a / 255u);
  };
  return {premul(r), premul(g), premul(b), static_cast<uint16_t>(a * 257u)};
}

// A 16-bit straight colour: each colour channel becomes v * a / 65535.
constexpr Rgba16 StraightRgba16ToRgba16Premul(uint16_t r, uint16_t g,
                                              uint16_t b, uint16_t a) {
  auto premul = [a](uint16_t v) {
    return static_cast<uint16_t>(uint32_t{v} * a / 65535u);
  };
  return {premul(r), premul(g), premul(b), a};
}

// An ink value pair (ink, black) becomes (65535 - 257 ink)(65535 - 257 k) /
// 65535, truncated.
constexpr uint16_t CmykChannelToRgb16(uint8_t ink, uint8_t black) {
  return static_cast<uint16_t>((65535u - 257u * ink) * (65535u - 257u * black) /
                               65535u);
}

constexpr Rgba16 Cmyk8ToRgba16(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return {CmykChannelToRgb16(c, k), CmykChannelToRgb16(m, k),
          CmykChannelToRgb16(y, k), 65535};
}

// JFIF YCbCr to 16-bit RGB in 16.16 fixed point, clamped.
Rgba16 YCbCrToRgba16(uint8_t y, uint8_t cb, uint8_t cr);

}  // namespace r1k
