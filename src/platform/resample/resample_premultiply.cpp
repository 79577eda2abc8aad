/*
 * Walks each row pixel by pixel; the 8-bit version does its integer arithmetic here, the 16-bit
 * one calls a shared image helper.
 */
#include "resample_premultiply.h"

#include "platform/image/to_rgba16.h"

namespace r1k::resample {

void PremultiplyRow8(const uint8_t* src, size_t pixels, uint8_t* dst) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    // Read before dst is written, so both may be the same row. Colour 200 at alpha 128 gives 25600
    // / 255 = 100.
    const uint32_t a = src[i + 3];
    dst[i] = static_cast<uint8_t>(src[i] * a / 255u);
    dst[i + 1] = static_cast<uint8_t>(src[i + 1] * a / 255u);
    dst[i + 2] = static_cast<uint8_t>(src[i + 2] * a / 255u);
    dst[i + 3] = static_cast<uint8_t>(a);
  }
}

void PremultiplyRow16(const uint16_t* src, size_t pixels, uint16_t* dst) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    const Rgba16 c = StraightRgba16ToRgba16Premul(src[i], src[i + 1], src[i + 2], src[i + 3]);
    dst[i] = c.r;
    dst[i + 1] = c.g;
    dst[i + 2] = c.b;
    dst[i + 3] = c.a;
  }
}

}  // namespace r1k::resample
