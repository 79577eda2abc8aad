// JPEG decoder: baseline, extended and progressive Huffman-coded frames.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/image/image.h"
#include "platform/image/streamed_rows.h"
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

// DecodeJpegWithWorkers with every scan of a progressive frame decoded over
// the whole image before the next one (as four-component frames always
// are), rather than all together band by band: the same result, the
// reference for the faster way.
Result<Image> DecodeJpegWholeImage(std::span<const uint8_t> file, unsigned workers);

// Gives the sink for the samples of a frame that decodes to this layout
// (Gray8, or YCbCr at the file's chroma ratio; without samples), or null to
// have them decoded into the image as usual.
using SampleSinkOpener = std::function<StreamedRows*(const Image& shape)>;

// DecodeJpeg for a consumer that takes the samples as they are made: a grey
// or YCbCr frame's planes are asked for a sink (a sequential frame's before
// its first scan, a progressive one's after EOI, when all its scans are
// known) and, when `open` gives one, handed to it block row by block row
// from the decoder's threads (see StreamedRows) and never held whole. Then,
// on success, `streamed` is true and the result is the shape alone.
// Otherwise the result is DecodeJpeg's (also when a late APP segment changed
// the colour interpretation of a sequential frame after the sink was given
// rows: the file is then decoded again). On failure the rows given so far
// must be dropped.
Result<Image> DecodeJpegStreamed(std::span<const uint8_t> file, const SampleSinkOpener& open,
                                 bool& streamed, unsigned workers = 0);

}  // namespace r1k
