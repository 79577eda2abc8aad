// The image data before compression: every scanline from top to bottom as
// its filter-type byte and its filtered bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deflate/zlib_stream.h"
#include "platform/image/image.h"
#include "png_encode_format.h"
#include "png_encode_rows.h"

namespace r1k {

// Makes stretches of the filtered scanlines (each row's filter-type byte and
// filtered bytes, one row after the other), as a ZlibStream::Fill: from
// any number of threads at once, each stretch reading only the rows it
// covers and the row above its first. A row cut between two stretches is
// filtered for both. image and format must outlive it.
class ScanlineFill {
 public:
  ScanlineFill(const Image& image, const PngFormat& format);

  void operator()(uint64_t offset, size_t size, uint8_t* out) const;

 private:
  const PngRowPacker packer_;
  const PngFormat& format_;
  const size_t rowBytes_;
  const size_t stride_;
  const bool indexed_;
};

// Packs and filters the scanlines as the zlib stream asks for them
// (ZlibStream::WriteFilled), stretch by stretch and in parallel where
// the stream compresses in parallel pieces: a row's filter depends only on
// its own samples and those of the row above, which each stretch packs
// again for its first row. Indexed images take filter None on every row,
// all others the adaptive choice. False when the stream fails.
bool WritePngScanlines(const Image& image, const PngFormat& format, ZlibStream& zlib);

}  // namespace r1k
