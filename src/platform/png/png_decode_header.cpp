/*
 * Turns the raw IHDR bytes into a PngHeader and works out how much inflated data that header
 * implies. CheckIhdr comes first: the size calculation relies on the ranges it enforces.
 * ImageDataBytes then sums scanlines, over the whole image or pass by pass when interlaced.
 */
#include "png_decode_header.h"

#include "platform/system/memory.h"
#include "png_adam7.h"

#include "png_bytes.h"

namespace r1k {
namespace {
// Takes the raw colour byte, so values outside PngColorType are refused before CheckIhdr casts to
// it.
bool DepthAllowed(uint8_t color, uint8_t depth) {
  switch (color) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Each side must be positive as a signed 32-bit number.
bool SideValid(uint32_t side) { return side != 0 && side <= 0x7FFFFFFFu; }

}  // namespace

uint32_t ChannelsOf(PngColorType color) {
  switch (color) {
    case PngColorType::kGray:
      return 1;
    case PngColorType::kTruecolor:
      return 3;
    case PngColorType::kIndexed:
      return 1;
    case PngColorType::kGrayAlpha:
      return 2;
    case PngColorType::kTruecolorAlpha:
      return 4;
  }
  return 1;
}

const char* CheckIhdr(std::span<const uint8_t> data, PngHeader& header) {
  // The fixed offsets read below, up to data[12], rely on this exact size.
  if (data.size() != 13) return "PNG IHDR not 13 bytes";
  const uint32_t width = LoadBigEndian32(data.data());
  const uint32_t height = LoadBigEndian32(data.data() + 4);
  const uint8_t depth = data[8], color = data[9];
  const uint8_t compression = data[10], filter = data[11], interlace = data[12];
  if (!SideValid(width) || !SideValid(height)) return "PNG width or height not positive";
  // Up to 8 bytes per pixel (16-bit RGBA): the byte count must stay within
  // the signed 64-bit range.
  if (uint64_t{width} * height > uint64_t{INT64_MAX} / 8) return "PNG dimensions overflow";
  if (!DepthAllowed(color, depth)) return "PNG colour type and bit depth not allowed";
  if (compression != 0) return "PNG compression method not 0";
  if (filter != 0) return "PNG filter method not 0";
  if (interlace > 1) return "PNG interlace method not 0 or 1";
  // Written only after every check has passed, so a rejected chunk leaves the caller's header as
  // it was.
  header.width = width;
  header.height = height;
  header.depth = depth;
  header.color = static_cast<PngColorType>(color);
  header.interlaced = interlace == 1;
  return nullptr;
}

uint64_t ImageDataBytes(const PngHeader& h) {
  if (!h.interlaced) return SaturatingMul(h.height, RowBytes(h, h.width) + 1);
  uint64_t total = 0;
  for (const Adam7Pass& pass : kAdam7Passes) {
    const uint32_t w = PassWidth(pass, h.width), rows = PassHeight(pass, h.height);
    // Without this skip, a pass of zero width would still add one filter-type byte for each row.
    if (w == 0 || rows == 0) continue;
    const uint64_t bytes = SaturatingMul(rows, RowBytes(h, w) + 1);
    // Tested before adding, since the unsigned sum would wrap to a small size.
    if (bytes > UINT64_MAX - total) return UINT64_MAX;
    total += bytes;
  }
  return total;
}

}  // namespace r1k
