// Straight colour multiplied by its alpha as each pixel enters the first
// pass: v * a / 255 (or / 65535), truncated; alpha as stored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r1k::resample {

// `pixels` RGBA pixels from src to dst.
void PremultiplyRow8(const uint8_t* src, size_t pixels, uint8_t* dst);
void PremultiplyRow16(const uint16_t* src, size_t pixels, uint16_t* dst);

// Whether every one of `pixels` RGBA pixels is opaque (alpha 255, or
// 65535): such a row is its own premultiplied form, v * a / a being v.
// Reads the row in blocks, stopping at the first block with a pixel that
// is not.
bool RowOpaque8(const uint8_t* px, size_t pixels);
bool RowOpaque16(const uint16_t* px, size_t pixels);

}  // namespace r1k::resample
