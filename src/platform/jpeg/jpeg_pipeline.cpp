#include "jpeg_pipeline.h"

#include <memory>
#include <utility>

#include "jpeg_decoder.h"
#include "jpeg_encoder.h"
#include "platform/image/image.h"
#include "platform/resample/resample.h"

namespace r1k {

// A grey or YCbCr JPEG is decoded straight into the resampler, block row by
// block row, whose second pass follows the first through a ring of rows, so
// that neither its planes nor an intermediate as high are held; the encoder
// then codes the result's lines. The bytes are the same. Other JPEGs, and those the
// resampler keeps as they are, are decoded whole.
bool ResizeJpeg(std::vector<uint8_t>&& file, File&, uint32_t targetWidth, uint32_t targetHeight,
                const SinkOpener& open) {
  std::unique_ptr<StreamedResample> fed;
  auto openSink = [&](const Image& shape) -> StreamedRows* {
    Resampled::Kind kind;
    fed = StartResample(shape, StreamedSource{}, targetWidth, targetHeight, kind);
    return fed.get();
  };
  bool streamed = false;
  Result<Image> decoded = Error{"not decoded"};
  {
    // The file's memory goes back before the encoder takes its own.
    const std::vector<uint8_t> bytes = std::move(file);
    decoded = DecodeJpegStreamed(bytes, openSink, streamed);
  }
  if (streamed) {
    const PlaneLineSource* lines = fed->FinishAsLines();
    return lines != nullptr && EncodeJpegLines(*lines, open);
  }
  if (!decoded) return false;
  const Resampled resampled = ResampleLanczos3(decoded.value(), targetWidth, targetHeight);
  switch (resampled.kind) {
    case Resampled::Kind::kSource:
      return EncodeJpeg(decoded.value(), open);
    case Resampled::Kind::kNewImage:
      return EncodeJpeg(resampled.image, open);
    default:
      return false;
  }
}

}  // namespace r1k
