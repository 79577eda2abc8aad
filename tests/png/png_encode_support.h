// Reading back what the PNG encoder wrote: its chunks, its image data
// inflated with zlib, and its samples as libpng decodes them.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deflate/zlib_checks.h"
#include "platform/system/byte_sink.h"

namespace r1k::test {

struct RawChunk {
  std::string type;
  std::vector<uint8_t> data;
};

inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The chunks after the signature; empty when the framing or a CRC is wrong.
inline std::vector<RawChunk> SplitChunks(const std::vector<uint8_t>& png) {
  std::vector<RawChunk> chunks;
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const uint32_t length = ReadBigEndian32(&png[pos]);
    if (length > png.size() - pos - 12) return {};
    const uint8_t* type = &png[pos + 4];
    const uLong crc = crc32(0L, type, length + 4);
    if (ReadBigEndian32(type + 4 + length) != static_cast<uint32_t>(crc)) return {};
    chunks.push_back({std::string(reinterpret_cast<const char*>(type), 4),
                      std::vector<uint8_t>(type + 4, type + 4 + length)});
    pos += 12 + length;
  }
  if (pos != png.size()) return {};
  return chunks;
}

// All IDAT data joined: the zlib stream.
inline std::vector<uint8_t> JoinIdat(const std::vector<RawChunk>& chunks) {
  std::vector<uint8_t> stream;
  for (const RawChunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

// The filter-type byte of each scanline of the inflated image data.
inline std::vector<int> FilterTypes(const std::vector<uint8_t>& scanlines, size_t rowBytes) {
  std::vector<int> types;
  for (size_t pos = 0; pos < scanlines.size(); pos += rowBytes + 1) {
    types.push_back(scanlines[pos]);
  }
  return types;
}

struct LibpngImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int colourType = -1, bitDepth = 0;
  // Every sample in order, 16-bit ones combined from their big-endian bytes;
  // indexed images give one index per pixel.
  std::vector<uint16_t> samples;
  std::vector<png_color> palette;
  std::vector<uint8_t> trns;
};

// Decodes with libpng, with no transformation except unpacking indices to a
// byte each.
inline LibpngImage DecodeWithLibpng(const std::vector<uint8_t>& png) {
  struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t pos;
  } reader{&png, 0};
  LibpngImage result;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_bytep> rowPointers;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return LibpngImage{};
  }
  png_set_read_fn(p, &reader, [](png_structp ps, png_bytep out, size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(ps));
    if (n > r->bytes->size() - r->pos) png_error(ps, "short read");
    std::memcpy(out, r->bytes->data() + r->pos, n);
    r->pos += n;
  });
  png_read_info(p, info);
  result.width = png_get_image_width(p, info);
  result.height = png_get_image_height(p, info);
  result.colourType = png_get_color_type(p, info);
  result.bitDepth = png_get_bit_depth(p, info);
  if (result.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(p, info, &plte, &n)) result.palette.assign(plte, plte + n);
    png_bytep trns = nullptr;
    int nt = 0;
    if (png_get_tRNS(p, info, &trns, &nt, nullptr)) result.trns.assign(trns, trns + nt);
    if (result.bitDepth < 8) png_set_packing(p);
  }
  png_read_update_info(p, info);
  const size_t rowBytes = png_get_rowbytes(p, info);
  rows.assign(result.height, std::vector<uint8_t>(rowBytes));
  for (auto& r : rows) rowPointers.push_back(r.data());
  png_read_image(p, rowPointers.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  const size_t channels = result.colourType == 0 || result.colourType == 3 ? 1
                          : result.colourType == 2                         ? 3
                                                                           : 4;
  for (const auto& r : rows) {
    const size_t n = size_t{result.width} * channels;
    for (size_t i = 0; i < n; ++i) {
      result.samples.push_back(result.bitDepth == 16 ? uint16_t(r[2 * i] << 8 | r[2 * i + 1])
                                                     : r[i]);
    }
  }
  result.ok = true;
  return result;
}

// A sink that fails on its failAt-th write (counted from 1) and records
// every write it was asked to make.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(size_t failAt) : failAt_(failAt) {}
  bool Write(const uint8_t* data, size_t size) override {
    ++attempts;
    if (attempts == failAt_) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  size_t attempts = 0;
  std::vector<uint8_t> bytes;

 private:
  size_t failAt_;
};

}  // namespace r1k::test
