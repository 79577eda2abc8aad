// The image data before compression: every scanline from top to bottom as
// its filter-type byte and its filtered bytes.
#pragma once

#include "platform/image/image.h"
#include "png_deflate.h"
#include "png_encode_format.h"

namespace r1k {

// Packs and filters the scanlines as the zlib stream asks for them
// (PngZlibStream::WriteFilled), stretch by stretch and in parallel where
// the stream compresses in parallel pieces: a row's filter depends only on
// its own samples and those of the row above, which each stretch packs
// again for its first row. Indexed images take filter None on every row,
// all others the adaptive choice. False when the stream fails.
bool WritePngScanlines(const Image& image, const PngFormat& format, PngZlibStream& zlib);

}  // namespace r1k
