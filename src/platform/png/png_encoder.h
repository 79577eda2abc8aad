// PNG encoder: any image layout to a non-interlaced PNG datastream.
#pragma once

#include "platform/image/image.h"
#include "platform/system/byte_sink.h"

namespace r1k {

class PngDeflateAhead;

// Writes the whole datastream into out; false on a refused image or the
// first failed write (what was written before stays). `ahead`, when given,
// followed the image as it was made (png_deflate_ahead.h): its pieces are
// taken over where they fit; the bytes are the same either way.
bool EncodePng(const Image& image, ByteSink& out, PngDeflateAhead* ahead = nullptr);

}  // namespace r1k
