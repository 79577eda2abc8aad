/*
 * Turns one MCU row of the input at a time into 8-bit Y, Cb and Cr samples for the block
 * transform. GeometryOf fixes the division into MCUs, SamplesMatchDimensions tells whether an
 * image's vectors can be read in bounds, and ConvertsThroughRgba16 gives the flag a SampleStrip is
 * built with; FillStrip relies on all three. It converts each line at full resolution, pads it on
 * the right and, for colour, averages chroma lines in pairs. A strip's buffers are overwritten by
 * each fill, so it serves one call at a time, while rows may be filled in any order.
 */
#include "jpeg_encode_samples.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <variant>

#include "platform/image/to_rgba16.h"

namespace r1k::jpeg_enc {
namespace {

// Destination of one line at full resolution: Y, and Cb and Cr for colour.
struct LineOut {
  uint8_t* y;
  // cb and cr are null for grey, so a conversion reached with grey geometry must write y alone.
  uint8_t* cb;
  uint8_t* cr;
};

// Needed for chroma only: pure blue gives Cb (32768 * 255 + 8421376) >> 16 = 256, which becomes
// 255. The three luma weights add up to 65536, so Y cannot pass 255.
inline uint8_t ClampByte(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The JFIF conversion in 16.16 fixed point.
inline void RgbToYCbCr(int32_t r, int32_t g, int32_t b, uint8_t* y, uint8_t* cb,
                       uint8_t* cr) {
  *y = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  *cb = ClampByte((-11056 * r - 21712 * g + 32768 * b + 8421376) >> 16);
  *cr = ClampByte((32768 * r - 27440 * g - 5328 * b + 8421376) >> 16);
}

void ConvertGray8(const Gray8& im, uint32_t row, const LineOut& out) {
  std::copy_n(im.pix.data() + size_t{row} * im.width, im.width, out.y);
}

// Alpha (p[3]) is not read. As the colour is premultiplied, the result is the image over black.
void ConvertRgba8Premul(const Rgba8Premul& im, uint32_t row, const LineOut& out) {
  const uint8_t* p = im.pix.data() + size_t{row} * im.width * 4;
  for (uint32_t x = 0; x < im.width; ++x, p += 4) {
    RgbToYCbCr(p[0], p[1], p[2], out.y + x, out.cb + x, out.cr + x);
  }
}

// Luma as stored; the chroma samples covering each pixel at the image's own
// ratio, without conversion.
void ConvertYCbCr(const YCbCr& im, uint32_t row, const LineOut& out) {
  const ChromaBlock block = ChromaBlockOf(im.ratio);
  // The shift stands in for a division by the block width, which must therefore be a power of two:
  // at width 4 the shift is 2, and pixels 4 to 7 all read chroma sample 1.
  const unsigned shift = static_cast<unsigned>(std::countr_zero(block.width));
  const size_t chromaRow = size_t{row / block.height} * ChromaWidth(im.width, im.ratio);
  std::copy_n(im.y.data() + size_t{row} * im.width, im.width, out.y);
  const uint8_t* cb = im.cb.data() + chromaRow;
  const uint8_t* cr = im.cr.data() + chromaRow;
  if (shift == 0) {
    std::copy_n(cb, im.width, out.cb);
    std::copy_n(cr, im.width, out.cr);
    return;
  }
  for (uint32_t x = 0; x < im.width; ++x) {
    out.cb[x] = cb[x >> shift];
    out.cr[x] = cr[x >> shift];
  }
}

// Any other layout: the high byte of each channel of its colour as 16-bit
// premultiplied RGB.
void ConvertViaRgba16(const Image& image, uint32_t row, const LineOut& out,
                      uint16_t* scratch) {
  const uint32_t width = WidthOf(image);
  // Writes four 16-bit values per pixel, so scratch must hold 4 * width of them; a strip built
  // without viaRgba16 has no such room.
  RowToRgba16Premul(image, row, scratch);
  const uint16_t* p = scratch;
  for (uint32_t x = 0; x < width; ++x, p += 4) {
    RgbToYCbCr(p[0] >> 8, p[1] >> 8, p[2] >> 8, out.y + x, out.cb + x, out.cr + x);
  }
}

// The layouts converted from their own samples; all others are read
// through 16-bit premultiplied RGBA.
template <typename Layout>
constexpr bool kReadDirectly = std::is_same_v<Layout, Gray8> ||
                               std::is_same_v<Layout, Rgba8Premul> ||
                               std::is_same_v<Layout, YCbCr>;

void ConvertLine(const LineInput& input, uint32_t row, const LineOut& out, uint16_t* scratch) {
  // A line source takes precedence over an image; without one, input.image must not be null.
  if (input.lines != nullptr) {
    uint8_t* const planes[3] = {out.y, out.cb, out.cr};
    input.lines->MakeLine(row, planes);
    return;
  }
  const Image& image = *input.image;
  std::visit(
      [&](const auto& im) {
        using Layout = std::decay_t<decltype(im)>;
        if constexpr (std::is_same_v<Layout, Gray8>) {
          ConvertGray8(im, row, out);
        } else if constexpr (std::is_same_v<Layout, Rgba8Premul>) {
          ConvertRgba8Premul(im, row, out);
        } else if constexpr (std::is_same_v<Layout, YCbCr>) {
          ConvertYCbCr(im, row, out);
        } else {
          // Stops the build if a layout is added to kReadDirectly without a branch here; it would
          // otherwise reach the 16-bit path with an empty scratch row.
          static_assert(!kReadDirectly<Layout>);
          ConvertViaRgba16(image, row, out, scratch);
        }
      },
      image);
}

// Repeats sample width - 1 up to paddedWidth.
inline void ExtendLine(uint8_t* line, uint32_t width, uint32_t paddedWidth) {
  // Needs width >= 1. An image without pixels has no MCU rows, so no valid mcuRow leads here. A
  // 10-pixel colour line is padded to 16 by copying sample 9 into 10 to 15.
  std::fill(line + width, line + paddedWidth, line[width - 1]);
}

// Reads 2 * outWidth samples of each line. Adding 2 before the shift rounds halves up: 10, 10, 11
// and 11 give (42 + 2) >> 2 = 11.
void AverageLinePair(const uint8_t* top, const uint8_t* bottom, size_t outWidth,
                     uint8_t* out) {
  for (size_t i = 0; i < outWidth; ++i) {
    out[i] = static_cast<uint8_t>(
        (top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1] + 2) >> 2);
  }
}

void FillGreyStrip(const LineInput& input, const McuGeometry& g, uint32_t mcuRow,
                   SampleStrip& strip) {
  const uint32_t paddedWidth = g.PaddedWidth();
  for (uint32_t line = 0; line < 8; ++line) {
    // Past the bottom edge the last row is converted again: with height 10, MCU row 1 reads rows 8
    // and 9, then 9 six more times.
    const uint32_t row = std::min(mcuRow * 8 + line, g.height - 1);
    uint8_t* y = strip.luma.data() + line * strip.lumaStride;
    ConvertLine(input, row, {y, nullptr, nullptr}, strip.rgba16.data());
    ExtendLine(y, g.width, paddedWidth);
  }
}

void FillColourStrip(const LineInput& input, const McuGeometry& g, uint32_t mcuRow,
                     SampleStrip& strip) {
  const uint32_t paddedWidth = g.PaddedWidth();
  for (uint32_t pair = 0; pair < 8; ++pair) {
    // Only two full-resolution chroma lines are held; each pair overwrites the one before, once
    // that has been averaged into its line of cb and cr.
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t line = 2 * pair + half;
      const uint32_t row = std::min(mcuRow * 16 + line, g.height - 1);
      const LineOut out = {strip.luma.data() + line * strip.lumaStride,
                           strip.cbLines.data() + half * size_t{paddedWidth},
                           strip.crLines.data() + half * size_t{paddedWidth}};
      ConvertLine(input, row, out, strip.rgba16.data());
      ExtendLine(out.y, g.width, paddedWidth);
      ExtendLine(out.cb, g.width, paddedWidth);
      ExtendLine(out.cr, g.width, paddedWidth);
    }
    // Must follow ExtendLine on both lines, as the averages run over the whole padded width and
    // would otherwise take in stale samples.
    AverageLinePair(strip.cbLines.data(), strip.cbLines.data() + paddedWidth,
                    strip.chromaStride, strip.cb.data() + pair * strip.chromaStride);
    AverageLinePair(strip.crLines.data(), strip.crLines.data() + paddedWidth,
                    strip.chromaStride, strip.cr.data() + pair * strip.chromaStride);
  }
}

}  // namespace

namespace {

McuGeometry GeometryOf(uint32_t width, uint32_t height, bool grey) {
  McuGeometry g;
  g.width = width;
  g.height = height;
  g.grey = grey;
  g.mcuSize = g.grey ? 8 : 16;
  g.blocksPerMcu = g.grey ? 1 : 6;
  // Rounds up, so a partly covered MCU counts: 17 colour pixels give (17 + 15) / 16 = 2. If either
  // dimension is zero, both counts stay 0.
  if (g.width != 0 && g.height != 0) {
    g.mcuCols = (g.width + g.mcuSize - 1) / g.mcuSize;
    g.mcuRows = (g.height + g.mcuSize - 1) / g.mcuSize;
  }
  return g;
}

}  // namespace

// Gray8 alone is coded as one component; Gray16 goes through RGBA and is coded as colour.
McuGeometry GeometryOf(const Image& image) {
  return GeometryOf(WidthOf(image), HeightOf(image), std::holds_alternative<Gray8>(image));
}

McuGeometry GeometryOf(const PlaneLineSource& lines) {
  return GeometryOf(lines.LineWidth(), lines.LineCount(), lines.PlaneCount() == 1);
}

bool SamplesMatchDimensions(const Image& image) {
  // Widened before multiplying, since 65536 x 65536 pixels would wrap to 0 in 32 bits.
  const uint64_t pixels = uint64_t{WidthOf(image)} * HeightOf(image);
  return std::visit(
      [&](const auto& im) {
        using Layout = std::decay_t<decltype(im)>;
        if constexpr (std::is_same_v<Layout, Gray8> || std::is_same_v<Layout, Gray16>) {
          return im.pix.size() == pixels;
        } else if constexpr (std::is_same_v<Layout, Paletted>) {
          // With pixels present, the palette needs at least one entry to look up.
          return im.index.size() == pixels && (pixels == 0 || !im.palette.empty());
        } else if constexpr (std::is_same_v<Layout, YCbCr>) {
          const uint64_t chroma =
              uint64_t{ChromaWidth(im.width, im.ratio)} * ChromaHeight(im.height, im.ratio);
          return im.y.size() == pixels && im.cb.size() == chroma && im.cr.size() == chroma;
        } else {
          return im.pix.size() == 4 * pixels;
        }
      },
      image);
}

// Tests the same kReadDirectly as ConvertLine, so a strip built with this answer has its 16-bit
// row whenever ConvertLine writes one.
bool ConvertsThroughRgba16(const LineInput& input) {
  if (input.lines != nullptr) return false;
  return std::visit([](const auto& im) { return !kReadDirectly<std::decay_t<decltype(im)>>; },
                    *input.image);
}

// The strides are declared before the vectors and so are set before the vector sizes use them. A
// colour image 20 pixels wide pads to 32: luma takes 32 * 16 = 512 bytes, cb and cr 16 * 8 = 128
// each, and the chroma line pairs 64 each.
SampleStrip::SampleStrip(const McuGeometry& g, bool viaRgba16)
    : lumaStride(g.PaddedWidth()),
      chromaStride(g.grey ? 0 : g.PaddedWidth() / 2),
      luma(lumaStride * g.mcuSize),
      cb(chromaStride * 8),
      cr(chromaStride * 8),
      cbLines(g.grey ? 0 : 2 * size_t{g.PaddedWidth()}),
      crLines(g.grey ? 0 : 2 * size_t{g.PaddedWidth()}),
      rgba16(viaRgba16 ? 4 * size_t{g.width} : 0) {}

void FillStrip(const LineInput& input, const McuGeometry& geometry, uint32_t mcuRow,
               SampleStrip& strip) {
  if (geometry.grey) {
    FillGreyStrip(input, geometry, mcuRow, strip);
  } else {
    FillColourStrip(input, geometry, mcuRow, strip);
  }
}

}  // namespace r1k::jpeg_enc
