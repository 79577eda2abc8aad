/*
 * Turns one row of whichever layout an Image holds into premultiplied 16-bit RGBA.
 * RowToRgba16Premul visits the variant, and overload resolution picks the Row for the type held,
 * so a layout without an overload fails to compile. Eight-bit samples widen by 257, which maps 255
 * exactly to 65535. Nothing here checks bounds: y must be below the height and out must hold four
 * values per pixel.
 */
#include "to_rgba16.h"

#include <cstddef>

namespace r1k {
namespace {

uint16_t Clamp16(int64_t v) {
  if (v < 0) return 0;
  if (v > 65535) return 65535;
  return static_cast<uint16_t>(v);
}

void Put(uint16_t* out, Rgba16 c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

void Row(const Gray8& im, uint32_t y, uint16_t* out) {
  const uint8_t* src = im.pix.data() + size_t{y} * im.width;
  for (uint32_t x = 0; x < im.width; ++x) {
    const uint16_t v = static_cast<uint16_t>(src[x] * 257u);
    Put(out + 4 * size_t{x}, {v, v, v, 65535});
  }
}

void Row(const Gray16& im, uint32_t y, uint16_t* out) {
  const uint16_t* src = im.pix.data() + size_t{y} * im.width;
  for (uint32_t x = 0; x < im.width; ++x) {
    Put(out + 4 * size_t{x}, {src[x], src[x], src[x], 65535});
  }
}

// Colour and alpha grow by the same factor, so the premultiplied relation holds without another
// multiplication.
void Row(const Rgba8Premul& im, uint32_t y, uint16_t* out) {
  const uint8_t* src = im.pix.data() + size_t{y} * im.width * 4;
  for (size_t i = 0; i < size_t{im.width} * 4; ++i) {
    out[i] = static_cast<uint16_t>(src[i] * 257u);
  }
}

void Row(const Rgba8Straight& im, uint32_t y, uint16_t* out) {
  const uint8_t* src = im.pix.data() + size_t{y} * im.width * 4;
  for (uint32_t x = 0; x < im.width; ++x) {
    const uint8_t* p = src + 4 * size_t{x};
    Put(out + 4 * size_t{x}, StraightRgba8ToRgba16Premul(p[0], p[1], p[2], p[3]));
  }
}

void Row(const Rgba16Premul& im, uint32_t y, uint16_t* out) {
  const uint16_t* src = im.pix.data() + size_t{y} * im.width * 4;
  for (size_t i = 0; i < size_t{im.width} * 4; ++i) out[i] = src[i];
}

void Row(const Rgba16Straight& im, uint32_t y, uint16_t* out) {
  const uint16_t* src = im.pix.data() + size_t{y} * im.width * 4;
  for (uint32_t x = 0; x < im.width; ++x) {
    const uint16_t* p = src + 4 * size_t{x};
    Put(out + 4 * size_t{x}, StraightRgba16ToRgba16Premul(p[0], p[1], p[2], p[3]));
  }
}

// Indices are used unchecked, relying on the Paletted rule that each is below the palette's size.
void Row(const Paletted& im, uint32_t y, uint16_t* out) {
  const uint8_t* src = im.index.data() + size_t{y} * im.width;
  for (uint32_t x = 0; x < im.width; ++x) {
    const PaletteEntry& e = im.palette[src[x]];
    Put(out + 4 * size_t{x}, StraightRgba8ToRgba16Premul(e.r, e.g, e.b, e.a));
  }
}

void Row(const YCbCr& im, uint32_t y, uint16_t* out) {
  const ChromaBlock block = ChromaBlockOf(im.ratio);
  const size_t chromaWidth = ChromaWidth(im.width, im.ratio);
  const uint8_t* luma = im.y.data() + size_t{y} * im.width;
  // At 4:2:0 and width 5 a chroma row has 3 samples, so y = 5 starts at 2 * 3 = 6 and x = 4 reads
  // sample 8.
  const size_t chromaRow = size_t{y / block.height} * chromaWidth;
  for (uint32_t x = 0; x < im.width; ++x) {
    const size_t c = chromaRow + x / block.width;
    Put(out + 4 * size_t{x}, YCbCrToRgba16(luma[x], im.cb[c], im.cr[c]));
  }
}

void Row(const Cmyk8& im, uint32_t y, uint16_t* out) {
  const uint8_t* src = im.pix.data() + size_t{y} * im.width * 4;
  for (uint32_t x = 0; x < im.width; ++x) {
    const uint8_t* p = src + 4 * size_t{x};
    Put(out + 4 * size_t{x}, Cmyk8ToRgba16(p[0], p[1], p[2], p[3]));
  }
}

}  // namespace

Rgba16 YCbCrToRgba16(uint8_t y, uint8_t cb, uint8_t cr) {
  const int64_t yy = int64_t{y} * 65793;  // y * 0x10101: 8 bits to 16.16
  const int64_t u = int64_t{cb} - 128;
  const int64_t v = int64_t{cr} - 128;
  // The shift by 8 leaves 16-bit values, which strong chroma can push out of range: y = 255 with
  // cr = 255 gives red 111117, clamped to 65535, and y = 0 with cr = 0 gives a negative red,
  // clamped to 0.
  return {Clamp16((yy + 91881 * v) >> 8),
          Clamp16((yy - 22554 * u - 46802 * v) >> 8),
          Clamp16((yy + 116130 * u) >> 8), 65535};
}

void RowToRgba16Premul(const Image& image, uint32_t y, uint16_t* out) {
  std::visit([&](const auto& im) { Row(im, y, out); }, image);
}

}  // namespace r1k
