// PNG decoder: a whole datastream in memory to one image layout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/result.h"

namespace r1k {

// Decodes the whole datastream. Yields Gray8, Gray16, Rgba8Premul,
// Rgba8Straight, Rgba16Premul, Rgba16Straight or Paletted by colour type,
// bit depth and tRNS; an error for anything the format does not allow.
Result<Image> DecodePng(std::span<const uint8_t> file);

// The same image from a datastream the decoder takes over: the IDAT
// payloads are joined inside it rather than copied, and its memory is freed
// as soon as the image data are inflated.
Result<Image> DecodePngFile(std::vector<uint8_t>&& file);

}  // namespace r1k
