// The program's way with a JPEG, decoded straight into the resampler's first
// pass, against the whole decode resampled: both fail, or both give the
// same image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image_checks.h"

namespace r1k::fuzz {

inline void CheckStreamedJpeg(std::span<const uint8_t> file, unsigned workers) {
  const Result<Image> whole = DecodeJpegWithWorkers(file, workers);
  if (whole) {
    const uint32_t width = WidthOf(whole.value());
    if (uint64_t{width} * HeightOf(whole.value()) > kMaxSourcePixels) return;
    if (ProportionalHeight(width, HeightOf(whole.value()), 1000) > 2 * kMaxResultRows) return;
  }
  std::unique_ptr<StreamedResample> fed;
  auto open = [&](const Image& shape) -> StreamedRows* {
    // The same bounds for the shapes of files whose whole decode fails.
    const uint32_t width = WidthOf(shape);
    if (uint64_t{width} * HeightOf(shape) > kMaxSourcePixels) return nullptr;
    if (ProportionalHeight(width, HeightOf(shape), 1000) > 2 * kMaxResultRows) return nullptr;
    Resampled::Kind kind;
    fed = StartResample(shape, {}, 1000, 0, kind, workers);
    return fed.get();
  };
  bool streamed = false;
  const Result<Image> decoded = DecodeJpegStreamed(file, open, streamed, workers);
  Require(decoded.ok() == whole.ok(), "the streamed decode fails exactly when the whole one does");
  if (!streamed) return;
  const Resampled fromRows = fed->Finish(true);
  const Resampled fromWhole = ResampleLanczos3(whole.value(), 1000, 0, workers);
  Require(fromRows.kind == fromWhole.kind && SameImage(fromRows.image, fromWhole.image),
          "streamed and whole JPEG give the same resampled image");
}

}  // namespace r1k::fuzz
