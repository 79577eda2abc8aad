#include "png_encode_rows.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "platform/image/to_rgba16.h"
#include "platform/system/cpu_features.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace r1k {
namespace {

inline void PutBigEndian16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

// An 8-bit premultiplied channel straightened by the 16-bit rule and cut to
// its high byte: (v * 257) * 65535 / (a * 257) is v * 65535 / a, so a table
// over (a, v) gives it without a division per sample.
const std::array<uint8_t, 65536>& Straighten8Table() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t v = 0; v < 256; ++v) {
        const uint16_t straight = StraightenChannel16(static_cast<uint16_t>(v * 257),
                                                      static_cast<uint16_t>(a * 257));
        t[a << 8 | v] = static_cast<uint8_t>(straight >> 8);
      }
    }
    return t;
  }();
  return table;
}

#if defined(__x86_64__)
// Four pixels a step with SSSE3's byte shuffle: 16 bytes in, 12 out, of a
// 16-byte store whose last four the next step overwrites. Stops while a
// store would pass the row's end; returns the pixels done.
__attribute__((target("ssse3"))) uint32_t PackRgbFromRgba8Ssse3(const uint8_t* src,
                                                                uint32_t width, uint8_t* out) {
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t x = 0;
  for (; x + 6 <= width; x += 4) {  // the store ends at byte 3x + 16 <= 3 width
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * size_t{x}));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * size_t{x}), _mm_shuffle_epi8(v, gather));
  }
  return x;
}
#endif

void PackRgbFromRgba8(const uint8_t* src, uint32_t width, uint8_t* out) {
#if defined(__x86_64__)
  if (CpuHasSsse3()) {
    const uint32_t done = PackRgbFromRgba8Ssse3(src, width, out);
    src += 4 * size_t{done};
    out += 3 * size_t{done};
    width -= done;
  }
#endif
  for (uint32_t x = 0; x < width; ++x, src += 4, out += 3) {
    out[0] = src[0];
    out[1] = src[1];
    out[2] = src[2];
  }
}

void PackStraightFromRgba8Premul(const uint8_t* src, uint32_t width, uint8_t* out) {
  const std::array<uint8_t, 65536>& table = Straighten8Table();
  for (uint32_t x = 0; x < width; ++x, src += 4, out += 4) {
    // The alpha selects a run of 256 table entries, and each colour value is the offset within it.
    const size_t a = size_t{src[3]} << 8;
    out[0] = table[a | src[0]];
    out[1] = table[a | src[1]];
    out[2] = table[a | src[2]];
    out[3] = src[3];
  }
}

// 16-bit R, G, B of each RGBA pixel, big-endian.
void PackRgb16(const uint16_t* src, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, src += 4, out += 6) {
    PutBigEndian16(out, src[0]);
    PutBigEndian16(out + 2, src[1]);
    PutBigEndian16(out + 4, src[2]);
  }
}

void PackRgba16(const uint16_t* src, uint32_t width, uint8_t* out) {
  // The samples are already straight, so colour and alpha need only the change of byte order.
  for (size_t i = 0; i < size_t{width} * 4; ++i) PutBigEndian16(out + 2 * i, src[i]);
}

void PackStraightFromRgba16Premul(const uint16_t* src, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, src += 4, out += 8) {
    const uint16_t a = src[3];
    PutBigEndian16(out, StraightenChannel16(src[0], a));
    PutBigEndian16(out + 2, StraightenChannel16(src[1], a));
    PutBigEndian16(out + 4, StraightenChannel16(src[2], a));
    // Alpha is stored unchanged; only the colours are divided by it.
    PutBigEndian16(out + 6, a);
  }
}

// Indices below 8 bits: the leftmost pixel in the most significant bits, the
// last byte padded with zero bits. Bits above the depth are dropped.
void PackIndices(const uint8_t* src, uint32_t width, unsigned depth, uint8_t* out) {
  // The depth must be 1, 2 or 4 here, giving 8, 4 or 2 indices per byte; PackRow copies depth 8
  // directly.
  const unsigned perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  size_t x = 0;
  for (; x + perByte <= width; x += perByte) {
    unsigned byte = 0;
    // At depth 2 the indices 1, 2, 3, 0 become the bits 01 10 11 00, which is 0x6C.
    for (unsigned k = 0; k < perByte; ++k) byte = byte << depth | (src[x + k] & mask);
    *out++ = static_cast<uint8_t>(byte);
  }
  // The leftover indices are shifted up to the top of the byte. With width 5 at depth 2, one index
  // is left, so k ends at 1 and the shift is 2 * (4 - 1) = 6: index 3 gives 0xC0.
  if (x < width) {
    unsigned byte = 0;
    unsigned k = 0;
    for (; x < width; ++x, ++k) byte = byte << depth | (src[x] & mask);
    *out = static_cast<uint8_t>(byte << (depth * (perByte - k)));
  }
}

}  // namespace

PngRowPacker::PngRowPacker(const Image& image, const PngFormat& format)
    : image_(image), format_(format) {}

// The number of 16-bit values PackRow needs in scratch, zero for layouts it reads directly. This
// list must match the branches there: a layout that falls to the last branch but is named here
// would be converted into a buffer of no size.
size_t PngRowPacker::ScratchValues() const {
  const bool direct = std::holds_alternative<Gray8>(image_) ||
                      std::holds_alternative<Gray16>(image_) ||
                      std::holds_alternative<Rgba8Premul>(image_) ||
                      std::holds_alternative<Rgba8Straight>(image_) ||
                      std::holds_alternative<Rgba16Premul>(image_) ||
                      std::holds_alternative<Rgba16Straight>(image_) ||
                      std::holds_alternative<Paletted>(image_);
  return direct ? 0 : size_t{WidthOf(image_)} * 4;
}

// The format must fit the image: out receives format.rowBytes bytes, and a format without alpha
// drops the alpha unchecked, which is right only for an opaque image.
void PngRowPacker::PackRow(uint32_t y, uint8_t* out, uint16_t* scratch) const {
  const uint32_t width = WidthOf(image_);
  const bool alpha = format_.colourType == 6;
  // Widened before multiplying, so that the pixel offset of a large image does not wrap at 32
  // bits.
  const size_t first = size_t{y} * width;  // the row's first pixel
  std::visit(
      [&](const auto& im) {
        using T = std::decay_t<decltype(im)>;
        if constexpr (std::is_same_v<T, Gray8>) {
          std::memcpy(out, im.pix.data() + first, width);
        } else if constexpr (std::is_same_v<T, Gray16>) {
          const uint16_t* src = im.pix.data() + first;
          for (uint32_t x = 0; x < width; ++x) PutBigEndian16(out + 2 * size_t{x}, src[x]);
        } else if constexpr (std::is_same_v<T, Rgba8Premul>) {
          const uint8_t* src = im.pix.data() + first * 4;
          if (alpha) {
            PackStraightFromRgba8Premul(src, width, out);
          } else {
            // At full alpha a premultiplied colour equals its straight form, so the table is not
            // needed.
            PackRgbFromRgba8(src, width, out);
          }
        } else if constexpr (std::is_same_v<T, Rgba8Straight>) {
          const uint8_t* src = im.pix.data() + first * 4;
          if (alpha) {
            std::memcpy(out, src, size_t{width} * 4);
          } else {
            PackRgbFromRgba8(src, width, out);
          }
        } else if constexpr (std::is_same_v<T, Rgba16Premul>) {
          const uint16_t* src = im.pix.data() + first * 4;
          if (alpha) {
            PackStraightFromRgba16Premul(src, width, out);
          } else {
            PackRgb16(src, width, out);
          }
        } else if constexpr (std::is_same_v<T, Rgba16Straight>) {
          // An opaque straight colour equals its premultiplied form
          // (v * 65535 / 65535).
          const uint16_t* src = im.pix.data() + first * 4;
          if (alpha) {
            PackRgba16(src, width, out);
          } else {
            PackRgb16(src, width, out);
          }
        } else if constexpr (std::is_same_v<T, Paletted>) {
          const uint8_t* src = im.index.data() + first;
          if (format_.bitDepth == 8) {
            std::memcpy(out, src, width);
          } else {
            PackIndices(src, width, format_.bitDepth, out);
          }
        } else {
          // Planar YCbCr, CMYK: through the 16-bit premultiplied colour.
          RowToRgba16Premul(image_, y, scratch);
          // The scratch row now holds premultiplied RGBA, so from here it is handled just like a
          // Rgba16Premul row.
          if (alpha) {
            PackStraightFromRgba16Premul(scratch, width, out);
          } else {
            PackRgb16(scratch, width, out);
          }
        }
      },
      image_);
}

}  // namespace r1k
