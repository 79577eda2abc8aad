// JPEG encoder: baseline, quality 75, 4:2:0 (one component for grey).
#pragma once

#include "platform/image/image.h"
#include "platform/system/byte_sink.h"

namespace r1k {

// Writes the whole file into out through a 4096-byte buffer; false when the
// image is 65536 or more in either dimension (nothing written) or a write
// failed (no further writes after the first failure).
bool EncodeJpeg(const Image& image, ByteSink& out);

}  // namespace r1k
