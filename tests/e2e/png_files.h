// PNG files for the end-to-end tests: written with libpng from unpacked
// samples, read back with libpng into unpacked samples, and split into
// their chunks to check the exact datastream layout.
#pragma once

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace r1k::test {

using Bytes = std::vector<uint8_t>;

// An image as a PNG stores it: one unpacked value per sample (indices for
// colour type 3), rows from top to bottom, channels in file order.
struct PngPicture {
  int colourType = 0;
  int depth = 8;
  uint32_t width = 0;
  uint32_t height = 0;
  bool interlaced = false;
  std::vector<uint16_t> samples;
  std::vector<std::array<uint8_t, 3>> plte;
  // Colour type 3: the alpha of the first entries. Types 0 and 2: the
  // transparent grey (one value) or RGB (three values).
  std::optional<std::vector<uint16_t>> trns;
  // Write gAMA, pHYs, tEXt and tIME chunks too (and, for colour types 2
  // and 6, a suggested PLTE when `plte` is not empty).
  bool ancillary = false;
};

inline int ChannelsOf(int colourType) {
  switch (colourType) {
    case 0: case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    default: return 4;
  }
}

inline size_t RowBytes(const PngPicture& p) {
  return (size_t{p.width} * ChannelsOf(p.colourType) * p.depth + 7) / 8;
}

// Packs one row of unpacked samples: depths below 8 leftmost pixel in the
// most significant bits, depth 16 big-endian.
inline void PackRow(const PngPicture& p, uint32_t y, uint8_t* out) {
  const size_t count = size_t{p.width} * ChannelsOf(p.colourType);
  const uint16_t* in = p.samples.data() + y * count;
  std::memset(out, 0, RowBytes(p));
  for (size_t i = 0; i < count; ++i) {
    if (p.depth == 16) {
      out[2 * i] = static_cast<uint8_t>(in[i] >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(in[i]);
    } else if (p.depth == 8) {
      out[i] = static_cast<uint8_t>(in[i]);
    } else {
      const size_t bit = i * p.depth;
      out[bit / 8] |= static_cast<uint8_t>(in[i] << (8 - p.depth - bit % 8));
    }
  }
}

namespace detail {
inline void AppendToBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
inline void NoFlush(png_structp) {}

struct ReadCursor {
  const Bytes* bytes;
  size_t pos;
};
inline void ReadFromBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
  if (cursor->bytes->size() - cursor->pos < size) png_error(png, "read past end");
  std::memcpy(data, cursor->bytes->data() + cursor->pos, size);
  cursor->pos += size;
}
}  // namespace detail

// Encodes the picture with libpng (Adam7 when asked). Empty on failure.
inline Bytes WritePng(const PngPicture& p) {
  Bytes out;
  std::vector<Bytes> rows(p.height, Bytes(RowBytes(p)));
  for (uint32_t y = 0; y < p.height; ++y) PackRow(p, y, rows[y].data());
  std::vector<png_bytep> rowPointers;
  for (Bytes& row : rows) rowPointers.push_back(row.data());
  std::vector<png_color> plte;
  for (const auto& e : p.plte) plte.push_back({e[0], e[1], e[2]});
  std::vector<png_byte> trnsAlpha;
  png_color_16 trnsColour{};
  if (p.trns) {
    const std::vector<uint16_t>& t = *p.trns;
    if (p.colourType == 3) {
      for (uint16_t a : t) trnsAlpha.push_back(static_cast<png_byte>(a));
    } else if (p.colourType == 0) {
      trnsColour.gray = t.at(0);
    } else {
      trnsColour.red = t.at(0);
      trnsColour.green = t.at(1);
      trnsColour.blue = t.at(2);
    }
  }

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, detail::AppendToBytes, detail::NoFlush);
  png_set_benign_errors(png, 1);
  png_set_check_for_invalid_index(png, 0);  // indices past the PLTE are wanted
  png_set_IHDR(png, info, p.width, p.height, p.depth, p.colourType,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  if (p.trns) {
    png_set_tRNS(png, info, trnsAlpha.empty() ? nullptr : trnsAlpha.data(),
                 static_cast<int>(trnsAlpha.size()), p.colourType == 3 ? nullptr : &trnsColour);
  }
  if (p.ancillary) {
    png_set_gAMA_fixed(png, info, 45455);
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("carried by the input only");
    png_set_text(png, info, &text, 1);
    png_time time{2020, 2, 29, 12, 0, 0};
    png_set_tIME(png, info, &time);
  }
  png_write_info(png, info);
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Decodes a PNG with libpng into unpacked samples, PLTE and tRNS as stored.
// Nothing on failure (libpng's error, e.g. a bad CRC or truncated data).
inline std::optional<PngPicture> ReadPng(const Bytes& file) {
  PngPicture p;
  std::vector<Bytes> rows;
  std::vector<png_bytep> rowPointers;
  detail::ReadCursor cursor{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &cursor, detail::ReadFromBytes);
  png_read_info(png, info);
  p.width = png_get_image_width(png, info);
  p.height = png_get_image_height(png, info);
  p.depth = png_get_bit_depth(png, info);
  p.colourType = png_get_color_type(png, info);
  p.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_colorp plte = nullptr;
  int plteCount = 0;
  if (png_get_PLTE(png, info, &plte, &plteCount) != 0) {
    for (int i = 0; i < plteCount; ++i) p.plte.push_back({plte[i].red, plte[i].green, plte[i].blue});
  }
  png_bytep trnsAlpha = nullptr;
  int trnsCount = 0;
  png_color_16p trnsColour = nullptr;
  if (png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColour) != 0) {
    std::vector<uint16_t> t;
    if (p.colourType == 3) {
      for (int i = 0; i < trnsCount; ++i) t.push_back(trnsAlpha[i]);
    } else if (p.colourType == 0) {
      t = {trnsColour->gray};
    } else {
      t = {trnsColour->red, trnsColour->green, trnsColour->blue};
    }
    p.trns = t;
  }
  rows.assign(p.height, Bytes(png_get_rowbytes(png, info)));
  for (Bytes& row : rows) rowPointers.push_back(row.data());
  png_read_image(png, rowPointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  const size_t count = size_t{p.width} * ChannelsOf(p.colourType);
  p.samples.reserve(count * p.height);
  for (const Bytes& row : rows) {
    for (size_t i = 0; i < count; ++i) {
      if (p.depth == 16) {
        p.samples.push_back(static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
      } else {
        const size_t bit = i * p.depth;
        const int shift = 8 - p.depth - static_cast<int>(bit % 8);
        p.samples.push_back(static_cast<uint16_t>((row[bit / 8] >> shift) & ((1 << p.depth) - 1)));
      }
    }
  }
  return p;
}

struct PngChunk {
  std::string type;
  Bytes data;
  bool crcOk = false;
};

// One chunk as the file holds it: length, type, data, CRC-32.
inline Bytes ChunkBytes(const std::string& type, const Bytes& data) {
  // Sized once and filled in place (GCC 12 misreads a push_back/insert mix).
  Bytes out(12 + data.size());
  auto put32 = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put32(0, static_cast<uint32_t>(data.size()));
  for (size_t i = 0; i < 4 && i < type.size(); ++i) out[4 + i] = static_cast<uint8_t>(type[i]);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  put32(8 + data.size(),
        static_cast<uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4))));
  return out;
}

// The scanlines of a non-interlaced picture, each with filter type 0.
inline Bytes UnfilteredScanlines(const PngPicture& p) {
  Bytes out;
  Bytes row(RowBytes(p));
  for (uint32_t y = 0; y < p.height; ++y) {
    PackRow(p, y, row.data());
    out.push_back(0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

inline Bytes ZlibCompress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// Signature, IHDR of the picture (no interlace), the given chunks, IEND.
inline Bytes AssemblePng(const PngPicture& p, const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  for (uint32_t v : {p.width, p.height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(v >> shift));
  }
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(p.depth), static_cast<uint8_t>(p.colourType), 0, 0, 0});
  const Bytes header = ChunkBytes("IHDR", ihdr);
  out.insert(out.end(), header.begin(), header.end());
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  const Bytes end = ChunkBytes("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Splits a datastream after its signature into chunks. Nothing when the
// signature is wrong or a chunk runs past the end of the file.
inline std::optional<std::vector<PngChunk>> SplitPngChunks(const Bytes& file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return std::nullopt;
  std::vector<PngChunk> chunks;
  size_t pos = 8;
  while (pos < file.size()) {
    if (file.size() - pos < 12) return std::nullopt;
    const uint32_t length = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                            uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    if (file.size() - pos - 12 < length) return std::nullopt;
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    chunk.data.assign(file.begin() + static_cast<long>(pos + 8),
                      file.begin() + static_cast<long>(pos + 8 + length));
    const size_t crcAt = pos + 8 + length;
    const uint32_t stored = uint32_t{file[crcAt]} << 24 | uint32_t{file[crcAt + 1]} << 16 |
                            uint32_t{file[crcAt + 2]} << 8 | file[crcAt + 3];
    chunk.crcOk = crc32(0, &file[pos + 4], length + 4) == stored;
    chunks.push_back(std::move(chunk));
    pos = crcAt + 4;
  }
  return chunks;
}

}  // namespace r1k::test
