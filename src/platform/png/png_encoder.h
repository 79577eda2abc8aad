// PNG encoder: any image layout to a non-interlaced PNG datastream.
#pragma once

#include "platform/image/image.h"
#include "platform/system/byte_sink.h"

namespace r1k {

// Writes the whole datastream into out; false on a refused image or the
// first failed write (what was written before stays).
bool EncodePng(const Image& image, ByteSink& out);

}  // namespace r1k
