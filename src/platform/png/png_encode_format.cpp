/*
 * Picks the colour type, bit depth and scanline size for an image from its layout and opacity.
 * ChoosePngFormat scans the alpha only for layouts where it matters, then leaves the choice to
 * PngFormatKnowingOpacity, which reads no pixel samples and so also serves images whose rows do
 * not exist yet. IsOpaque checks RGBA samples directly in parallel and sends layouts without a
 * shortcut through a row-by-row conversion.
 */
#include "png_encode_format.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/image/to_rgba16.h"
#include "platform/system/parallel.h"

namespace r1k {
namespace {

// Pixels whose alpha one worker checks at a time.
constexpr uint64_t kPixelsPerCheck = uint64_t{1} << 18;

// Every fourth value, from the alpha of the first pixel on, equals full.
// Megapixels are checked in parallel stretches.
template <class T>
bool AlphaAllFull(const std::vector<T>& pix, uint64_t pixels, T full) {
  const T* p = pix.data();
  std::atomic<bool> opaque{true};
  // Rounded up so that a short last stretch is checked too: 300000 pixels make two stretches, of
  // 262144 and 37856.
  const uint64_t stretches = (pixels + kPixelsPerCheck - 1) / kPixelsPerCheck;
  ParallelFor(static_cast<size_t>(stretches), 0, [&](size_t s) {
    // Once one stretch has found a pixel that is not full, those starting later have nothing to
    // add.
    if (!opaque.load(std::memory_order_relaxed)) return;
    const uint64_t begin = s * kPixelsPerCheck;
    const uint64_t end = std::min(pixels, begin + kPixelsPerCheck);
    // Gathered without leaving the loop early, so the shared flag is written at most once per
    // stretch.
    bool full4 = true;
    for (uint64_t i = begin; i < end; ++i) full4 &= p[4 * i + 3] == full;
    if (!full4) opaque.store(false, std::memory_order_relaxed);
  });
  return opaque.load();
}

// Layouts read through the 16-bit premultiplied conversion one row at a time.
bool ConvertedAlphaAllFull(const Image& image) {
  const uint32_t width = WidthOf(image);
  std::vector<uint16_t> row(size_t{width} * 4);
  for (uint32_t y = 0; y < HeightOf(image); ++y) {
    RowToRgba16Premul(image, y, row.data());
    for (uint32_t x = 0; x < width; ++x) {
      if (row[4 * size_t{x} + 3] != 65535) return false;
    }
  }
  return true;
}

uint64_t PixelCount(const Image& image) {
  return uint64_t{WidthOf(image)} * HeightOf(image);
}

}  // namespace

uint8_t PngIndexedDepth(size_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

bool IsOpaque(const Image& image) {
  if (const auto* im = std::get_if<Rgba8Premul>(&image)) {
    return AlphaAllFull<uint8_t>(im->pix, PixelCount(image), 255);
  }
  if (const auto* im = std::get_if<Rgba8Straight>(&image)) {
    return AlphaAllFull<uint8_t>(im->pix, PixelCount(image), 255);
  }
  // The 16-bit layouts keep their alpha through the conversion.
  if (const auto* im = std::get_if<Rgba16Premul>(&image)) {
    return AlphaAllFull<uint16_t>(im->pix, PixelCount(image), 65535);
  }
  if (const auto* im = std::get_if<Rgba16Straight>(&image)) {
    return AlphaAllFull<uint16_t>(im->pix, PixelCount(image), 65535);
  }
  // These layouts have no alpha to look at, so no sample is read.
  if (std::holds_alternative<Gray8>(image) || std::holds_alternative<Gray16>(image) ||
      std::holds_alternative<YCbCr>(image) || std::holds_alternative<Cmyk8>(image)) {
    return true;
  }
  return ConvertedAlphaAllFull(image);
}

PngFormat ChoosePngFormat(const Image& image) {
  // Only the RGBA layouts are written with or without alpha.
  const bool rgba = !std::holds_alternative<Gray8>(image) &&
                    !std::holds_alternative<Gray16>(image) &&
                    !std::holds_alternative<Paletted>(image);
  // For grey and paletted images the flag has no effect on the format, so the scan is skipped and
  // true is passed.
  return PngFormatKnowingOpacity(image, !rgba || IsOpaque(image));
}

PngFormat PngFormatKnowingOpacity(const Image& image, bool opaque) {
  PngFormat f;
  const uint64_t width = WidthOf(image);
  if (std::holds_alternative<Gray8>(image)) {
    f = {0, 8, 1, width};
  } else if (std::holds_alternative<Gray16>(image)) {
    f = {0, 16, 2, width * 2};
  } else if (const auto* im = std::get_if<Paletted>(&image)) {
    // An empty palette counts as one entry and gives depth 1.
    const uint8_t depth = PngIndexedDepth(std::max<size_t>(im->palette.size(), 1));
    // Rows end on a whole byte: 10 pixels at depth 2 are 20 bits, stored in 3 bytes.
    f = {3, depth, 1, (width * depth + 7) / 8};
  } else if (std::holds_alternative<Rgba8Premul>(image) ||
             std::holds_alternative<Rgba8Straight>(image)) {
    f = opaque ? PngFormat{2, 8, 3, width * 3} : PngFormat{6, 8, 4, width * 4};
  } else {
    f = opaque ? PngFormat{2, 16, 6, width * 6} : PngFormat{6, 16, 8, width * 8};
  }
  return f;
}

}  // namespace r1k
