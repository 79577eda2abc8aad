#include "png_decode_image.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system/memory.h"
#include "png_adam7.h"
#include "png_decode_convert.h"
#include "png_unfilter.h"

namespace r1k {
namespace {

// The samples of a layout and their count per pixel.
template <class Layout>
auto& SamplesOf(Layout& image) {
  if constexpr (std::is_same_v<Layout, Paletted>) {
    return image.index;
  } else {
    return image.pix;
  }
}

template <class Layout>
constexpr uint32_t ChannelsOfLayout() {
  if constexpr (std::is_same_v<Layout, Gray8> || std::is_same_v<Layout, Gray16> ||
                std::is_same_v<Layout, Paletted>) {
    return 1;
  } else {
    return 4;
  }
}

// Walks `rows` scanlines of `width` pixels from *cursor, unfiltering each
// and handing it to emit(row index, unfiltered bytes).
template <class Emit>
bool WalkScanlines(const PngHeader& h, uint32_t width, uint32_t rows, uint8_t*& cursor, Emit emit) {
  const size_t row_bytes = static_cast<size_t>(RowBytes(h, width));
  const uint32_t distance = FilterDistance(h);
  const uint8_t* prev = nullptr;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = cursor + 1;
    if (!UnfilterRow(cursor[0], row, prev, row_bytes, distance)) return false;
    emit(y, row);
    prev = row;
    cursor += row_bytes + 1;
  }
  return true;
}

template <class Sample>
bool DecodePlain(const PngHeader& h, const RowConverter& convert, uint32_t channels, uint8_t* data,
                 Sample* image) {
  const size_t stride = size_t{h.width} * channels;
  return WalkScanlines(h, h.width, h.height, data, [&](uint32_t y, const uint8_t* row) {
    convert(row, h.width, image + y * stride);
  });
}

template <class Sample>
bool DecodeAdam7(const PngHeader& h, const RowConverter& convert, uint32_t channels, uint8_t* data,
                 Sample* image) {
  std::vector<Sample> pass_row(size_t{h.width} * channels);
  for (const Adam7Pass& pass : kAdam7Passes) {
    const uint32_t width = PassWidth(pass, h.width), rows = PassHeight(pass, h.height);
    if (width == 0 || rows == 0) continue;  // an empty pass has no scanlines at all
    const bool ok = WalkScanlines(h, width, rows, data, [&](uint32_t y, const uint8_t* row) {
      convert(row, width, pass_row.data());
      ScatterPassRow(pass_row.data(), width, channels, pass, y, image, h.width);
    });
    if (!ok) return false;
  }
  return true;
}

// Indices at or beyond the palette's end grow it with opaque black entries.
void GrowPaletteToIndices(Paletted& image, uint32_t depth) {
  if (image.palette.size() >= (size_t{1} << depth)) return;  // no index can reach past it
  const uint8_t highest = *std::max_element(image.index.begin(), image.index.end());
  if (highest >= image.palette.size()) {
    image.palette.resize(size_t{highest} + 1, PaletteEntry{0, 0, 0, 255});
  }
}

template <class Layout>
Result<Image> Decode(const PngContainer& c, InflatedData& data) {
  const PngHeader& h = c.header;
  constexpr uint32_t kChannels = ChannelsOfLayout<Layout>();
  using Sample =
      typename std::remove_reference_t<decltype(SamplesOf(std::declval<Layout&>()))>::value_type;
  const uint64_t samples = SaturatingMul(uint64_t{h.width} * h.height, kChannels);
  // The inflated data stay alive beside the image until it is complete.
  const uint64_t image_bytes = SaturatingMul(samples, sizeof(Sample));
  if (image_bytes > UINT64_MAX - data.size || !AllocationFits(image_bytes + data.size)) {
    return Error{"PNG image too large"};
  }
  Layout image;
  image.width = h.width;
  image.height = h.height;
  SamplesOf(image).resize(static_cast<size_t>(samples));
  const RowConverter convert(h, c.key);
  Sample* out = SamplesOf(image).data();
  const bool ok = h.interlaced ? DecodeAdam7(h, convert, kChannels, data.bytes.get(), out)
                               : DecodePlain(h, convert, kChannels, data.bytes.get(), out);
  if (!ok) return Error{"PNG scanline filter type above 4"};
  if constexpr (std::is_same_v<Layout, Paletted>) {
    image.palette = c.palette;
    GrowPaletteToIndices(image, h.depth);
  }
  return Image(std::move(image));
}

}  // namespace

Result<Image> DecodeImageData(const PngContainer& c, InflatedData& data) {
  switch (LayoutOf(c.header, c.key.present)) {
    case PngLayout::kGray8:
      return Decode<Gray8>(c, data);
    case PngLayout::kGray16:
      return Decode<Gray16>(c, data);
    case PngLayout::kRgba8Premul:
      return Decode<Rgba8Premul>(c, data);
    case PngLayout::kRgba8Straight:
      return Decode<Rgba8Straight>(c, data);
    case PngLayout::kRgba16Premul:
      return Decode<Rgba16Premul>(c, data);
    case PngLayout::kRgba16Straight:
      return Decode<Rgba16Straight>(c, data);
    case PngLayout::kPaletted:
      return Decode<Paletted>(c, data);
  }
  return Error{"unknown PNG layout"};
}

}  // namespace r1k
