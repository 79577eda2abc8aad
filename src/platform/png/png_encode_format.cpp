#include "png_encode_format.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "platform/image/to_rgba16.h"
#include "platform/system/parallel.h"

namespace r1k {
namespace {

// Pixels whose alpha one worker checks at a time.
constexpr uint64_t kPixelsPerCheck = uint64_t{1} << 18;

// Every fourth value of pixels [begin, end), from the alpha of the first
// pixel on, equals full.
template <class T>
bool AlphaFullIn(const std::vector<T>& pix, uint64_t begin, uint64_t end, T full) {
  const T* p = pix.data();
  bool full4 = true;
  for (uint64_t i = begin; i < end; ++i) full4 &= p[4 * i + 3] == full;
  return full4;
}

// The same for every pixel; megapixels are checked in parallel stretches.
template <class T>
bool AlphaAllFull(const std::vector<T>& pix, uint64_t pixels, T full) {
  std::atomic<bool> opaque{true};
  const uint64_t stretches = (pixels + kPixelsPerCheck - 1) / kPixelsPerCheck;
  ParallelFor(static_cast<size_t>(stretches), 0, [&](size_t s) {
    if (!opaque.load(std::memory_order_relaxed)) return;
    const uint64_t begin = s * kPixelsPerCheck;
    if (!AlphaFullIn(pix, begin, std::min(pixels, begin + kPixelsPerCheck), full)) {
      opaque.store(false, std::memory_order_relaxed);
    }
  });
  return opaque.load();
}

// check(pix, full) for the RGBA layouts, which hold their alpha as it is
// written (the 16-bit ones keep it through the conversion); none for the
// others.
template <class Check>
std::optional<bool> CheckRgbaAlpha(const Image& image, Check check) {
  if (const auto* im = std::get_if<Rgba8Premul>(&image)) return check(im->pix, uint8_t{255});
  if (const auto* im = std::get_if<Rgba8Straight>(&image)) return check(im->pix, uint8_t{255});
  if (const auto* im = std::get_if<Rgba16Premul>(&image)) return check(im->pix, uint16_t{65535});
  if (const auto* im = std::get_if<Rgba16Straight>(&image)) return check(im->pix, uint16_t{65535});
  return std::nullopt;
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
  const uint64_t pixels = PixelCount(image);
  if (const std::optional<bool> opaque = CheckRgbaAlpha(
          image, [pixels](const auto& pix, auto full) { return AlphaAllFull(pix, pixels, full); })) {
    return *opaque;
  }
  if (std::holds_alternative<Gray8>(image) || std::holds_alternative<Gray16>(image) ||
      std::holds_alternative<YCbCr>(image) || std::holds_alternative<Cmyk8>(image)) {
    return true;
  }
  return ConvertedAlphaAllFull(image);
}

bool RowsOpaque(const Image& image, uint32_t from, uint32_t to) {
  const uint64_t width = WidthOf(image);
  return CheckRgbaAlpha(image, [&](const auto& pix, auto full) {
           // Samples that do not hold every row are refused by the encoder anyway.
           if (pix.size() / 4 < to * width) return true;
           return AlphaFullIn(pix, from * width, to * width, full);
         })
      .value_or(true);
}

bool PngFormatDependsOnOpacity(const Image& image) {
  // Only the RGBA layouts are written with or without alpha.
  return !std::holds_alternative<Gray8>(image) && !std::holds_alternative<Gray16>(image) &&
         !std::holds_alternative<Paletted>(image);
}

PngFormat ChoosePngFormat(const Image& image) {
  return PngFormatKnowingOpacity(image, !PngFormatDependsOnOpacity(image) || IsOpaque(image));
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
