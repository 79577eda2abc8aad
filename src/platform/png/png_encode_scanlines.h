// The image data before compression: every scanline from top to bottom as
// its filter-type byte and its filtered bytes.
#pragma once

#include "platform/image/image.h"
#include "png_deflate.h"
#include "png_encode_format.h"

namespace r1k {

// Packs and filters the scanlines and writes them into the zlib stream, in
// batches of a few MiB. Within a batch the rows are packed and filtered in
// parallel bands: a row's filter depends only on its own samples and those
// of the row above, which each band packs again for its first row. Indexed
// images take filter None on every row, all others the adaptive choice.
// False when the stream fails.
bool WritePngScanlines(const Image& image, const PngFormat& format, PngZlibStream& zlib);

}  // namespace r1k
