/*
 * Runs the encoding pipeline with a worker count of 0, one thread per logical processor, and
 * returns its success flag unchanged.
 */
#include "jpeg_encoder.h"

#include "jpeg_encode_pipeline.h"

namespace r1k {

bool EncodeJpeg(const Image& image, ByteSink& out) {
  return jpeg_enc::EncodeJpegWithWorkers(image, out, 0);
}

bool EncodeJpeg(const Image& image, const SinkOpener& open) {
  return jpeg_enc::EncodeJpegWithWorkers(image, open, 0);
}

bool EncodeJpegLines(const PlaneLineSource& lines, const SinkOpener& open) {
  return jpeg_enc::EncodeJpegLinesWithWorkers(lines, open, 0);
}

}  // namespace r1k
