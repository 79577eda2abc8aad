// JPEG encoder: baseline, quality 75, 4:2:0 (one component for grey).
#pragma once

#include "platform/image/image.h"
#include "platform/image/plane_lines.h"
#include "platform/system/byte_sink.h"

namespace r1k {

// Writes the whole file into out through a 4096-byte buffer; false when the
// image is 65536 or more in either dimension (nothing written) or a write
// failed (no further writes after the first failure).
bool EncodeJpeg(const Image& image, ByteSink& out);

// The same into an output made by `open` once the coding is under way; it
// is made (and nothing written) also when the image is refused. False too
// when `open` gives null.
bool EncodeJpeg(const Image& image, const SinkOpener& open);

// The same for an image whose lines are made as the encoder reads them
// (grey for one plane; else Y, Cb and Cr at full resolution, as a YCbCr
// 4:4:4 image): the same bytes as for that image held whole. Lines are
// asked for from the encoder's worker threads, the last one again for the
// rows that pad the last MCU row.
bool EncodeJpegLines(const PlaneLineSource& lines, const SinkOpener& open);

}  // namespace r1k
