#include "resample.h"

#include <new>
#include <type_traits>
#include <variant>

#include "resample_layout.h"

namespace r1k {

uint64_t ProportionalHeight(uint32_t width, uint32_t height, uint32_t targetWidth) {
  // No width: nothing is resampled, and the quotients below would be
  // infinite or undefined.
  if (width == 0 || targetWidth == 0) return 0;
  const double scale = static_cast<double>(width) / static_cast<double>(targetWidth);
  const double rows = static_cast<double>(height) / scale + 0.7;
  if (!(rows < 18446744073709551616.0)) return UINT64_MAX;
  return static_cast<uint64_t>(rows);
}

Resampled ResampleLanczos3(const Image& source, uint32_t targetWidth,
                           uint32_t targetHeight, unsigned workers) {
  const uint32_t width = WidthOf(source);
  const uint32_t height = HeightOf(source);
  const uint64_t outHeight =
      targetHeight != 0 ? targetHeight : ProportionalHeight(width, height, targetWidth);
  if (targetWidth == width && outHeight == height) return {Resampled::Kind::kSource, {}};
  if (width == 0 || height == 0) return {Resampled::Kind::kSource, {}};
  if (outHeight > UINT32_MAX) return {Resampled::Kind::kTooLarge, {}};

  resample::Geometry g;
  g.width = width;
  g.height = height;
  g.outWidth = targetWidth;
  g.outHeight = static_cast<uint32_t>(outHeight);
  // In proportion, both passes use the horizontal scale.
  g.scaleX = targetWidth != 0 ? static_cast<double>(width) / targetWidth : 1.0;
  g.scaleY = targetHeight != 0 ? static_cast<double>(height) / targetHeight : g.scaleX;
  try {
    return std::visit(
        [&](const auto& im) {
          using Layout = std::decay_t<decltype(im)>;
          if constexpr (std::is_same_v<Layout, Cmyk8>) {
            return resample::ResampleViaRgba16Premul(source, g, workers);
          } else {
            return resample::ResampleLayout(im, g, workers);
          }
        },
        source);
  } catch (const std::bad_alloc&) {
    return {Resampled::Kind::kTooLarge, {}};
  }
}

}  // namespace r1k
