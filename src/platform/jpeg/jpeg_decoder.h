// JPEG decoder: baseline, extended and progressive Huffman-coded frames.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/image.h"
#include "platform/image/result.h"

namespace r1k {

// Decodes the whole file. Yields Gray8, YCbCr at the file's own chroma
// ratio, Rgba8Premul (RGB files) or Cmyk8 (Adobe CMYK and YCCK).
Result<Image> DecodeJpeg(std::span<const uint8_t> file);

// The same with the inverse DCT on other threads than the entropy decoding:
// 0 lets the decoder choose by the image's size, 1 keeps everything on the
// calling thread, more asks for that many workers whatever the size. The
// result does not depend on the number of workers.
Result<Image> DecodeJpegWithWorkers(std::span<const uint8_t> file, unsigned workers);

}  // namespace r1k
