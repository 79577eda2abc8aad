// Building small PNG datastreams in tests: chunks with their CRC-32, zlib
// streams, and raw scanlines (filter type 0) of a plain or Adam7 image.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/image/image.h"

namespace r1k::png_test {

// The position of a layout in the Image variant.
template <class Layout>
size_t LayoutIndex() {
  return Image(Layout{}).index();
}

using Bytes = std::vector<uint8_t>;

inline void PutBigEndian32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline Bytes Chunk(const char* type, const Bytes& data = {}) {
  Bytes out(data.size() + 12);
  StoreBigEndian32(out.data(), static_cast<uint32_t>(data.size()));
  std::memcpy(out.data() + 4, type, 4);
  if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
  // The CRC covers the type and the data.
  const uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4));
  StoreBigEndian32(out.data() + 8 + data.size(), static_cast<uint32_t>(crc));
  return out;
}

inline Bytes IhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t color,
                      uint8_t interlace = 0) {
  Bytes data;
  PutBigEndian32(data, width);
  PutBigEndian32(data, height);
  data.insert(data.end(), {depth, color, 0, 0, interlace});
  return data;
}

inline Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color,
                  uint8_t interlace = 0) {
  return Chunk("IHDR", IhdrData(width, height, depth, color, interlace));
}

inline Bytes Iend() { return Chunk("IEND"); }

inline Bytes Zlib(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

// The signature followed by the chunks.
inline Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

inline Bytes Slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Channels per pixel of a PNG colour type.
inline uint32_t Channels(uint8_t color) {
  switch (color) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// sample(x, y, channel) gives the raw sample value (below 2^depth).
using SampleFn = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t channel)>;

// Appends one scanline with filter type 0 of the pixels (x0 + i*dx, y).
inline void AppendScanline(Bytes& out, uint32_t x0, uint32_t dx, uint32_t width, uint32_t y,
                           uint8_t depth, uint8_t color, const SampleFn& sample) {
  out.push_back(0);
  const uint32_t channels = Channels(color);
  uint32_t acc = 0, bits = 0;
  for (uint32_t x = x0; x < width; x += dx) {
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t v = sample(x, y, c);
      if (depth == 16) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
      } else if (depth == 8) {
        out.push_back(static_cast<uint8_t>(v));
      } else {
        acc = acc << depth | v;
        bits += depth;
        if (bits == 8) {
          out.push_back(static_cast<uint8_t>(acc));
          acc = bits = 0;
        }
      }
    }
  }
  if (bits != 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
}

// The uncompressed image data, plain or in the seven Adam7 passes.
inline Bytes Scanlines(uint32_t width, uint32_t height, uint8_t depth, uint8_t color, bool adam7,
                       const SampleFn& sample) {
  Bytes out;
  if (!adam7) {
    for (uint32_t y = 0; y < height; ++y) AppendScanline(out, 0, 1, width, y, depth, color, sample);
    return out;
  }
  static constexpr uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& p : kPass) {
    if (p[0] >= width) continue;  // an empty pass has no scanlines
    for (uint32_t y = p[1]; y < height; y += p[3]) {
      AppendScanline(out, p[0], p[2], width, y, depth, color, sample);
    }
  }
  return out;
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// Scanlines of filter type 0 refiltered with type y % 5 over `distance`
// bytes (1 for every indexed image).
inline Bytes Refiltered(const Bytes& plain, size_t rowBytes, uint32_t height,
                        size_t distance = 1) {
  Bytes out = plain;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = plain.data() + y * (rowBytes + 1) + 1;
    const uint8_t* up = y == 0 ? nullptr : row - (rowBytes + 1);
    uint8_t* filtered = out.data() + y * (rowBytes + 1);
    filtered[0] = static_cast<uint8_t>(y % 5);
    for (size_t i = 0; i < rowBytes; ++i) {
      const int a = i < distance ? 0 : row[i - distance], b = up ? up[i] : 0;
      const int c = up && i >= distance ? up[i - distance] : 0;
      const int predictions[5] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
      filtered[1 + i] = static_cast<uint8_t>(row[i] - predictions[y % 5]);
    }
  }
  return out;
}

// The rows of a whole decode as bytes: the layout's samples, or the
// indices of a paletted image.
inline std::span<const uint8_t> WholeRows(const Image& image) {
  return std::visit(
      [](const auto& im) -> std::span<const uint8_t> {
        using T = std::decay_t<decltype(im)>;
        if constexpr (std::is_same_v<T, Paletted>) {
          return im.index;
        } else if constexpr (requires { im.pix; }) {
          return {reinterpret_cast<const uint8_t*>(im.pix.data()),
                  im.pix.size() * sizeof(im.pix[0])};
        } else {
          return {};
        }
      },
      image);
}

}  // namespace r1k::png_test
