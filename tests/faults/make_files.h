// Small PNG and JPEG files built byte by byte, for inputs that no encoder
// would write: headers claiming huge images, streams that never end.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace r1k::test {

using Bytes = std::vector<uint8_t>;

inline void AppendBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void AppendBe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// One chunk: length, type, data and the CRC-32 of type and data.
inline Bytes PngChunk(const char* type, const Bytes& data) {
  const size_t size = data.size();
  Bytes chunk(size + 12);
  for (int i = 0; i < 4; ++i) {
    chunk[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    chunk[4 + i] = static_cast<uint8_t>(type[i]);
  }
  if (size > 0) std::memcpy(chunk.data() + 8, data.data(), size);
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(size + 4));
  for (int i = 0; i < 4; ++i) chunk[size + 8 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return chunk;
}

inline Bytes PngSignature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

inline Bytes PngIhdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType) {
  Bytes data;
  AppendBe32(data, width);
  AppendBe32(data, height);
  Append(data, {depth, colourType, 0, 0, 0});
  return PngChunk("IHDR", data);
}

// Signature, IHDR, the given chunks in order (PLTE, IDAT...), IEND.
inline Bytes PngFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                     const std::vector<Bytes>& chunks) {
  Bytes file = PngSignature();
  Append(file, PngIhdr(width, height, depth, colourType));
  for (const Bytes& chunk : chunks) Append(file, chunk);
  Append(file, PngChunk("IEND", {}));
  return file;
}

inline Bytes Zlib(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// A zlib stream holding all of raw in non-final DEFLATE blocks: every byte
// is there, but the stream never ends (no final block, no Adler-32).
inline Bytes ZlibWithoutEnd(const Bytes& raw) {
  z_stream z{};
  deflateInit(&z, 6);
  Bytes out(compressBound(static_cast<uLong>(raw.size())) + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Filter-type-0 scanlines of an 8-bit grey image.
template <class PixelFn>
Bytes GreyScanlines(uint32_t width, uint32_t height, PixelFn pixel) {
  Bytes raw;
  raw.reserve((size_t{width} + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) raw.push_back(pixel(x, y));
  }
  return raw;
}

// An 8-bit grey PNG with a diagonal gradient.
inline Bytes GreyPng(uint32_t width, uint32_t height) {
  const Bytes raw = GreyScanlines(width, height, [](uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((x + y) * 7);
  });
  return PngFile(width, height, 8, 0, {PngChunk("IDAT", Zlib(raw))});
}

// An 8-bit RGB PNG of random noise: its resampled version compresses badly.
inline Bytes NoisePng(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t i = 0; i < width * 3; ++i) raw.push_back(static_cast<uint8_t>(random()));
  }
  return PngFile(width, height, 8, 2, {PngChunk("IDAT", Zlib(raw))});
}

// JPEG segments for a frame of the given size: SOI, one quantisation table,
// one DC and one AC Huffman table each holding a single one-bit code (DC
// difference category 0; AC end of block), the frame header and a scan
// header over all components. Every block of the scan then takes two bits,
// both 0. sof is 0xC0 (baseline) or 0xC2 (progressive, DC first scan).
inline Bytes JpegHeader(uint8_t sof, uint16_t width, uint16_t height, int components) {
  Bytes file = {0xFF, 0xD8};
  Append(file, {0xFF, 0xDB, 0x00, 0x43, 0x00});
  for (int i = 0; i < 64; ++i) file.push_back(1);
  auto huffman = [&file](uint8_t classAndSlot, uint8_t symbol) {
    Append(file, {0xFF, 0xC4, 0x00, 0x14, classAndSlot, 1});
    for (int i = 1; i < 16; ++i) file.push_back(0);
    file.push_back(symbol);
  };
  huffman(0x00, 0x00);
  huffman(0x10, 0x00);
  Append(file, {0xFF, sof});
  AppendBe16(file, static_cast<uint16_t>(8 + 3 * components));
  file.push_back(8);
  AppendBe16(file, height);
  AppendBe16(file, width);
  file.push_back(static_cast<uint8_t>(components));
  for (int c = 0; c < components; ++c) {
    const uint8_t sampling = (components == 3 && c == 0) ? 0x22 : 0x11;
    Append(file, {static_cast<uint8_t>(c + 1), sampling, 0});
  }
  Append(file, {0xFF, 0xDA});
  AppendBe16(file, static_cast<uint16_t>(6 + 2 * components));
  file.push_back(static_cast<uint8_t>(components));
  for (int c = 0; c < components; ++c) Append(file, {static_cast<uint8_t>(c + 1), 0x00});
  if (sof == 0xC2) {
    Append(file, {0, 0, 0});  // DC only, first pass
  } else {
    Append(file, {0, 63, 0});
  }
  return file;
}

}  // namespace r1k::test
