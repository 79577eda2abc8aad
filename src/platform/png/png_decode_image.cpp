#include "png_decode_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system/memory.h"
#include "png_adam7.h"
#include "png_decode_convert.h"
#include "png_unfilter.h"
#include "png_unfilter_wavefront.h"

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
bool WalkScanlines(const PngHeader& h, uint32_t width, uint32_t rows, uint8_t*& cursor,
                   const uint8_t*& prev, Emit emit) {
  const size_t row_bytes = static_cast<size_t>(RowBytes(h, width));
  const uint32_t distance = FilterDistance(h);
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
bool DecodeAdam7(const PngHeader& h, const RowConverter& convert, uint32_t channels, uint8_t* data,
                 Sample* image) {
  std::vector<Sample> pass_row(size_t{h.width} * channels);
  for (const Adam7Pass& pass : kAdam7Passes) {
    const uint32_t width = PassWidth(pass, h.width), rows = PassHeight(pass, h.height);
    if (width == 0 || rows == 0) continue;  // an empty pass has no scanlines at all
    const uint8_t* prev = nullptr;  // each pass starts afresh
    const bool ok = WalkScanlines(h, width, rows, data, prev, [&](uint32_t y, const uint8_t* row) {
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

// The buffer of the plain (non-interlaced) path holds the layout's samples
// and, before them, the inflated data at its tail: the larger of the two
// sizes, so that each fits.
struct InPlaceBuffer {
  size_t samples;      // elements of the finished image
  size_t elements;     // elements allocated
  size_t data_offset;  // bytes from the start to the inflated data
};

template <class Sample>
bool PlanInPlace(uint64_t samples, uint64_t data_bytes, InPlaceBuffer& plan) {
  const uint64_t image_bytes = SaturatingMul(samples, sizeof(Sample));
  const uint64_t data_elements = (data_bytes + sizeof(Sample) - 1) / sizeof(Sample);
  const uint64_t elements = samples > data_elements ? samples : data_elements;
  const uint64_t bytes = SaturatingMul(elements, sizeof(Sample));
  if (image_bytes == UINT64_MAX || bytes > SIZE_MAX || !AllocationFits(bytes)) return false;
  plan.samples = static_cast<size_t>(samples);
  plan.elements = static_cast<size_t>(elements);
  plan.data_offset = static_cast<size_t>(bytes - data_bytes);
  return true;
}

// Unfilters and converts each scanline of the inflated data at
// buffer + data_offset into the samples at the buffer's start. Each
// scanline is copied out before its converted row is written: a converted
// row ends at or before the next scanline's start, since the data sit at
// the tail of a buffer that has room for the larger of the two.
template <class Sample>
bool UnfilterInPlace(const PngHeader& h, const RowConverter& convert, uint32_t channels,
                     Sample* buffer, size_t data_offset) {
  const size_t row_bytes = static_cast<size_t>(RowBytes(h, h.width));
  const size_t stride = size_t{h.width} * channels;
  const uint32_t distance = FilterDistance(h);
  std::vector<uint8_t> rows(2 * row_bytes);
  uint8_t* row = rows.data();
  uint8_t* prev = nullptr;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(buffer) + data_offset;
  for (uint32_t y = 0; y < h.height; ++y, in += row_bytes + 1) {
    const uint8_t filter_type = in[0];
    std::memcpy(row, in + 1, row_bytes);
    if (!UnfilterRow(filter_type, row, prev, row_bytes, distance)) return false;
    convert(row, h.width, buffer + y * stride);
    prev = row;
    row = row == rows.data() ? rows.data() + row_bytes : rows.data();
  }
  return true;
}

template <class Layout>
constexpr bool kIsPaletted = std::is_same_v<Layout, Paletted>;

template <class Layout>
using SampleOf =
    typename std::remove_reference_t<decltype(SamplesOf(std::declval<Layout&>()))>::value_type;

template <class Layout>
Layout EmptyImage(const PngHeader& h) {
  Layout image;
  image.width = h.width;
  image.height = h.height;
  return image;
}

template <class Layout>
Result<Image> Finish(const PngContainer& c, Layout& image) {
  if constexpr (kIsPaletted<Layout>) {
    image.palette = c.palette;
    GrowPaletteToIndices(image, c.header.depth);
  }
  return Image(std::move(image));
}

// Interlaced: the passes are scattered over the image, so the inflated data
// keep a buffer of their own.
template <class Layout>
Result<Image> DecodeInterlaced(const PngContainer& c, std::span<const uint8_t> stream,
                               const std::function<void()>& release) {
  const PngHeader& h = c.header;
  constexpr uint32_t kChannels = ChannelsOfLayout<Layout>();
  using Sample = SampleOf<Layout>;
  const uint64_t data_bytes = ImageDataBytes(h);
  const uint64_t samples = SaturatingMul(uint64_t{h.width} * h.height, kChannels);
  // The inflated data stay alive beside the image until it is complete.
  const uint64_t image_bytes = SaturatingMul(samples, sizeof(Sample));
  if (image_bytes > UINT64_MAX - data_bytes || !AllocationFits(image_bytes + data_bytes)) {
    return Error{"PNG image too large"};
  }
  Result<InflatedData> data = InflateImageData(stream, data_bytes);
  if (!data) return Error{data.error()};
  release();
  Layout image = EmptyImage<Layout>(h);
  SamplesOf(image).resize(static_cast<size_t>(samples));
  const RowConverter convert(h, c.key);
  if (!DecodeAdam7(h, convert, kChannels, data.value().bytes.get(), SamplesOf(image).data())) {
    return Error{"PNG scanline filter type above 4"};
  }
  return Finish(c, image);
}

// Not interlaced: inflated into the image's own buffer and converted there.
template <class Layout>
Result<Image> DecodePlainInPlace(const PngContainer& c, std::span<const uint8_t> stream,
                                 const std::function<void()>& release) {
  const PngHeader& h = c.header;
  constexpr uint32_t kChannels = ChannelsOfLayout<Layout>();
  using Sample = SampleOf<Layout>;
  const uint64_t data_bytes = ImageDataBytes(h);
  const uint64_t samples = SaturatingMul(uint64_t{h.width} * h.height, kChannels);
  InPlaceBuffer plan;
  if (!PlanInPlace<Sample>(samples, data_bytes, plan)) return Error{"PNG image too large"};
  Layout image = EmptyImage<Layout>(h);
  auto& pix = SamplesOf(image);
  pix.resize(plan.elements);
  uint8_t* const data = reinterpret_cast<uint8_t*>(pix.data()) + plan.data_offset;
  if (const char* error =
          ImageDataError(InflateInto(stream, data, static_cast<size_t>(data_bytes)))) {
    return Error{error};
  }
  release();
  const RowConverter convert(h, c.key);
  if (!UnfilterInPlace(h, convert, kChannels, pix.data(), plan.data_offset)) {
    return Error{"PNG scanline filter type above 4"};
  }
  pix.resize(plan.samples);  // no reallocation: only drops the slack
  return Finish(c, image);
}

template <class Layout>
Result<Image> Decode(const PngContainer& c, std::span<const uint8_t> stream,
                     const std::function<void()>& release) {
  if (const char* error = CheckInflatable(stream.size(), ImageDataBytes(c.header))) {
    return Error{error};
  }
  return c.header.interlaced ? DecodeInterlaced<Layout>(c, stream, release)
                             : DecodePlainInPlace<Layout>(c, stream, release);
}

}  // namespace

Result<Image> DecodeImageStream(const PngContainer& c, std::span<const uint8_t> stream,
                                const std::function<void()>& release) {
  switch (LayoutOf(c.header, c.key.present)) {
    case PngLayout::kGray8:
      return Decode<Gray8>(c, stream, release);
    case PngLayout::kGray16:
      return Decode<Gray16>(c, stream, release);
    case PngLayout::kRgba8Premul:
      return Decode<Rgba8Premul>(c, stream, release);
    case PngLayout::kRgba8Straight:
      return Decode<Rgba8Straight>(c, stream, release);
    case PngLayout::kRgba16Premul:
      return Decode<Rgba16Premul>(c, stream, release);
    case PngLayout::kRgba16Straight:
      return Decode<Rgba16Straight>(c, stream, release);
    case PngLayout::kPaletted:
      return Decode<Paletted>(c, stream, release);
  }
  return Error{"unknown PNG layout"};
}

Image ShapeOf(const PngContainer& c) {
  const PngHeader& h = c.header;
  auto shape = [&h](auto layout) {
    layout.width = h.width;
    layout.height = h.height;
    return Image(std::move(layout));
  };
  switch (LayoutOf(h, c.key.present)) {
    case PngLayout::kGray8:
      return shape(Gray8{});
    case PngLayout::kGray16:
      return shape(Gray16{});
    case PngLayout::kRgba8Premul:
      return shape(Rgba8Premul{});
    case PngLayout::kRgba8Straight:
      return shape(Rgba8Straight{});
    case PngLayout::kRgba16Premul:
      return shape(Rgba16Premul{});
    case PngLayout::kRgba16Straight:
      return shape(Rgba16Straight{});
    case PngLayout::kPaletted:
      break;
  }
  Paletted paletted;
  paletted.palette = c.palette;
  return shape(std::move(paletted));
}

bool UnfilterImageRows(const PngContainer& c, uint8_t* data,
                       const std::function<void(uint32_t y, const uint8_t* row)>& row_done) {
  const PngHeader& h = c.header;
  // The rows are unfiltered as a wavefront of column segments on threads
  // of their own when the image is large enough to pay for them.
  return UnfilterScanlinesWavefront(data, static_cast<size_t>(RowBytes(h, h.width)), h.height,
                                    FilterDistance(h), 0, row_done);
}

bool UnfilterIndexRows(const PngContainer& c, uint8_t* data, uint8_t* indices,
                       const std::function<void(uint32_t rows)>& ready) {
  const PngHeader& h = c.header;
  const RowConverter convert(h, c.key);
  const size_t width = h.width;
  return UnfilterImageRows(c, data, [&](uint32_t y, const uint8_t* row) {
    if (h.depth < 8) convert(row, h.width, indices + y * width);
    ready(y + 1);
  });
}

}  // namespace r1k
