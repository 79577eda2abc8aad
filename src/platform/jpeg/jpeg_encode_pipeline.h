// The encoder's whole run, with the number of workers open for tests.
#pragma once

#include "platform/image/image.h"
#include "platform/image/plane_lines.h"
#include "platform/system/byte_sink.h"

namespace r1k::jpeg_enc {

// EncodeJpeg with the sample conversion, transform and quantisation of MCU
// rows spread over `workers` threads (0: one per logical processor; 1: the
// calling thread alone). The bytes written do not depend on `workers`.
bool EncodeJpegWithWorkers(const Image& image, ByteSink& out, unsigned workers);
bool EncodeJpegWithWorkers(const Image& image, const SinkOpener& open, unsigned workers);

// The same for EncodeJpegLines.
bool EncodeJpegLinesWithWorkers(const PlaneLineSource& lines, ByteSink& out, unsigned workers);
bool EncodeJpegLinesWithWorkers(const PlaneLineSource& lines, const SinkOpener& open,
                                unsigned workers);

}  // namespace r1k::jpeg_enc
