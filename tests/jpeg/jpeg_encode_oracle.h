// Test support for the JPEG encoder: test pictures in every layout, the
// Y/Cb/Cr planes the encoder must code (worked out here independently, pixel
// by pixel), and libjpeg-turbo as the reference encoder and decoder.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <jpeglib.h>

#include "platform/image/image.h"

namespace r1k::test {

// ---------------------------------------------------------------------------
// Test pictures.

enum class Pattern { kSmooth, kNoise, kBasisBlocks };

// Depends on its arguments alone, so a picture is the same on every run. The unsigned products
// wrap by design. The shifts mix high bits into low ones, which matters because kNoise takes the
// top byte and kBasisBlocks the lowest six bits.
inline uint32_t Hash(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Channel c (0..3) of pixel (x, y) as 8 bits. kBasisBlocks fills each 8 x 8
// block with one DCT basis pattern of a random frequency, so that blocks with
// a single non-zero coefficient far along the zig-zag order occur (long zero
// runs); kNoise gives large coefficients everywhere.
inline uint8_t PatternValue(Pattern pattern, uint32_t x, uint32_t y, uint32_t c) {
  switch (pattern) {
    case Pattern::kSmooth:
      // A ramp that wraps at 256, so it also has sharp steps: in row 0 of channel 0, x = 85 gives
      // 255 and x = 86 gives 2. With c at most 3, 5 - c stays positive.
      return static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + 40 * c) & 0xFF);
    case Pattern::kNoise:
      return static_cast<uint8_t>(Hash(x, y, c) >> 24);
    case Pattern::kBasisBlocks: {
      // Hashing the block's position rather than the pixel's gives all 64 pixels of a block the
      // same frequency pair.
      const uint32_t h = Hash(x / 8, y / 8, c);
      const uint32_t u = h & 7, v = (h >> 3) & 7;
      // cos((2x + 1) u pi / 16) sign pattern, a square wave of the frequency.
      const bool sx = ((2 * (x % 8) + 1) * u + 8) / 16 % 2 == 0;
      // Adding 8 before dividing by 16 rounds the angle to the nearest multiple of pi, and an odd
      // multiple means a negative cosine. For v = 1, row 3 gives 15 / 16 = 0 (positive) and row 4
      // gives 17 / 16 = 1 (negative).
      const bool sy = ((2 * (y % 8) + 1) * v + 8) / 16 % 2 == 0;
      // Equal signs mean a positive product of the two waves. With u = v = 0 the block is a flat
      // 200 and has no AC coefficients.
      return (sx == sy) ? 200 : 40;
    }
  }
  return 0;
}

// The low byte comes from another pixel, so samples are in general not an 8-bit value times 257,
// and code that mixes up the two bytes shows.
inline uint16_t Pattern16(Pattern p, uint32_t x, uint32_t y, uint32_t c) {
  return static_cast<uint16_t>(PatternValue(p, x, y, c) << 8 |
                               PatternValue(p, x + 7, y + 3, c));
}

enum class Layout {
  kGray8, kGray16, kRgba8Premul, kRgba8Straight, kRgba16Premul, kRgba16Straight,
  kPaletted, kYCbCr444, kYCbCr440, kYCbCr422, kYCbCr420, kYCbCr411, kYCbCr410, kCmyk8,
};

inline const char* LayoutName(Layout l) {
  // Indexed by the enum's value, so the names must stay in the order of Layout.
  static const char* const names[] = {"Gray8",     "Gray16",    "Rgba8Premul", "Rgba8Straight",
                                      "Rgba16Premul", "Rgba16Straight", "Paletted",
                                      "YCbCr444",  "YCbCr440",  "YCbCr422", "YCbCr420",
                                      "YCbCr411",  "YCbCr410",  "Cmyk8"};
  return names[static_cast<int>(l)];
}

inline YCbCr MakeYCbCr(uint32_t w, uint32_t h, ChromaRatio ratio, Pattern p) {
  YCbCr im{w, h, ratio, {}, {}, {}};
  // Chroma gets a pattern over its own coordinates instead of being reduced from a full-size
  // plane, so neighbouring chroma samples differ whatever the ratio.
  const uint32_t cw = ChromaWidth(w, ratio), ch = ChromaHeight(h, ratio);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) im.y.push_back(PatternValue(p, x, y, 0));
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      im.cb.push_back(PatternValue(p, x, y, 1));
      im.cr.push_back(PatternValue(p, x, y, 2));
    }
  return im;
}

inline Image MakeImage(Layout layout, uint32_t w, uint32_t h, Pattern p) {
  const size_t n = size_t{w} * h;
  // Visits pixels row by row; the push_back calls below rely on this order to put pixel (x, y) at
  // index y * w + x.
  auto each = [&](auto&& f) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) f(x, y);
  };
  switch (layout) {
    case Layout::kGray8: {
      Gray8 im{w, h, {}};
      im.pix.reserve(n);
      each([&](uint32_t x, uint32_t y) { im.pix.push_back(PatternValue(p, x, y, 0)); });
      return im;
    }
    case Layout::kGray16: {
      Gray16 im{w, h, {}};
      each([&](uint32_t x, uint32_t y) { im.pix.push_back(Pattern16(p, x, y, 0)); });
      return im;
    }
    case Layout::kRgba8Premul: {
      Rgba8Premul im{w, h, {}};
      each([&](uint32_t x, uint32_t y) {
        // Alpha is at least 128, so the colours keep much of their range after premultiplying.
        // Dividing by 255 rounds down and keeps each colour no greater than alpha: 200 with alpha
        // 128 becomes 100.
        const uint8_t a = static_cast<uint8_t>(PatternValue(p, x, y, 3) | 0x80);
        for (uint32_t c = 0; c < 3; ++c)
          im.pix.push_back(static_cast<uint8_t>(PatternValue(p, x, y, c) * a / 255));
        im.pix.push_back(a);
      });
      return im;
    }
    case Layout::kRgba8Straight: {
      Rgba8Straight im{w, h, {}};
      each([&](uint32_t x, uint32_t y) {
        // Alpha takes the raw pattern here and can be anything from 0 to 255, independent of the
        // colours.
        for (uint32_t c = 0; c < 4; ++c) im.pix.push_back(PatternValue(p, x, y, c));
      });
      return im;
    }
    case Layout::kRgba16Premul: {
      Rgba16Premul im{w, h, {}};
      each([&](uint32_t x, uint32_t y) {
        const uint32_t a = Pattern16(p, x, y, 3) | 0x8000;
        // The largest product, 65535 * 65535, still fits in 32 unsigned bits.
        for (uint32_t c = 0; c < 3; ++c)
          im.pix.push_back(static_cast<uint16_t>(Pattern16(p, x, y, c) * a / 65535));
        im.pix.push_back(static_cast<uint16_t>(a));
      });
      return im;
    }
    case Layout::kRgba16Straight: {
      Rgba16Straight im{w, h, {}};
      each([&](uint32_t x, uint32_t y) {
        for (uint32_t c = 0; c < 4; ++c) im.pix.push_back(Pattern16(p, x, y, c));
      });
      return im;
    }
    case Layout::kPaletted: {
      Paletted im{w, h, {}, {}};
      // A full 256 entries, so every index byte the pattern yields is valid. The four bytes of one
      // hash give an entry its colour and a varying alpha.
      for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t v = Hash(i, 99, 7);
        im.palette.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
      }
      each([&](uint32_t x, uint32_t y) { im.index.push_back(PatternValue(p, x, y, 0)); });
      return im;
    }
    case Layout::kYCbCr444: return MakeYCbCr(w, h, ChromaRatio::k444, p);
    case Layout::kYCbCr440: return MakeYCbCr(w, h, ChromaRatio::k440, p);
    case Layout::kYCbCr422: return MakeYCbCr(w, h, ChromaRatio::k422, p);
    case Layout::kYCbCr420: return MakeYCbCr(w, h, ChromaRatio::k420, p);
    case Layout::kYCbCr411: return MakeYCbCr(w, h, ChromaRatio::k411, p);
    case Layout::kYCbCr410: return MakeYCbCr(w, h, ChromaRatio::k410, p);
    case Layout::kCmyk8: {
      Cmyk8 im{w, h, {}};
      each([&](uint32_t x, uint32_t y) {
        for (uint32_t c = 0; c < 4; ++c) im.pix.push_back(PatternValue(p, x, y, c));
      });
      return im;
    }
  }
  return Gray8{};
}

// ---------------------------------------------------------------------------
// The planes the encoder must code, pixel by pixel.

struct Ycc {
  uint8_t y, cb, cr;
};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline Ycc FromRgb(int32_t r, int32_t g, int32_t b) {
  // Weights in 16-bit fixed point. Those of Y add up to 65536, so white gives exactly 255 and Y
  // needs no clamp. Those of Cb and Cr add up to 0, so greys give 128; 8421376 is 128.5 * 65536,
  // the offset plus rounding. Pure blue reaches 256 in Cb, which is why chroma is clamped.
  return {static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16),
          Clamp255((-11056 * r - 21712 * g + 32768 * b + 8421376) >> 16),
          Clamp255((32768 * r - 27440 * g - 5328 * b + 8421376) >> 16)};
}

// 16-bit premultiplied colour, high bytes.
inline Ycc FromRgb16(uint32_t r, uint32_t g, uint32_t b) {
  // The low byte is dropped, not rounded: 0x80FF becomes 0x80.
  return FromRgb(static_cast<int32_t>(r >> 8), static_cast<int32_t>(g >> 8),
                 static_cast<int32_t>(b >> 8));
}

inline Ycc PixelYcc(const Image& image, uint32_t x, uint32_t y) {
  const size_t i = size_t{y} * WidthOf(image) + x;
  // Only 8-bit grey takes this path; ReferencePlanes drops the neutral chroma again.
  if (auto* im = std::get_if<Gray8>(&image)) return {im->pix[i], 128, 128};
  if (auto* im = std::get_if<Rgba8Premul>(&image))
    return FromRgb(im->pix[4 * i], im->pix[4 * i + 1], im->pix[4 * i + 2]);
  if (auto* im = std::get_if<YCbCr>(&image)) {
    const ChromaBlock b = ChromaBlockOf(im->ratio);
    // Integer division maps all pixels of a chroma block to one sample, with no interpolation:
    // with 2 x 2 blocks, pixel (5, 3) reads chroma column 2 of row 1.
    const size_t c = size_t{y / b.height} * ChromaWidth(im->width, im->ratio) + x / b.width;
    return {im->y[i], im->cb[c], im->cr[c]};
  }
  // 16-bit grey goes through the colour conversion, since ReferencePlanes codes it as a colour
  // picture.
  if (auto* im = std::get_if<Gray16>(&image)) return FromRgb16(im->pix[i], im->pix[i], im->pix[i]);
  if (auto* im = std::get_if<Rgba16Premul>(&image))
    return FromRgb16(im->pix[4 * i], im->pix[4 * i + 1], im->pix[4 * i + 2]);
  // Widens to 16 bits and premultiplies in one step, dividing last so that precision is lost only
  // once. For 200 with alpha 128 this gives 25800, whose high byte is 100.
  auto straight8 = [](uint32_t v, uint32_t a) { return v * 257 * a / 255; };
  if (auto* im = std::get_if<Rgba8Straight>(&image)) {
    const uint8_t* p = &im->pix[4 * i];
    return FromRgb16(straight8(p[0], p[3]), straight8(p[1], p[3]), straight8(p[2], p[3]));
  }
  if (auto* im = std::get_if<Rgba16Straight>(&image)) {
    const uint16_t* p = &im->pix[4 * i];
    // The cast to uint32_t matters: two uint16_t operands would be promoted to int, and their
    // product could overflow it.
    return FromRgb16(uint32_t{p[0]} * p[3] / 65535, uint32_t{p[1]} * p[3] / 65535,
                     uint32_t{p[2]} * p[3] / 65535);
  }
  if (auto* im = std::get_if<Paletted>(&image)) {
    const PaletteEntry& e = im->palette[im->index[i]];
    return FromRgb16(straight8(e.r, e.a), straight8(e.g, e.a), straight8(e.b, e.a));
  }
  const Cmyk8& im = std::get<Cmyk8>(image);
  const uint8_t* p = &im.pix[4 * i];
  // Ink 0 leaves full light and ink 255 none, since 257 * 255 is 65535; the light left by the
  // colour ink is then scaled by that left by the fourth channel.
  auto ink = [&](uint32_t v) { return (65535 - 257 * v) * (65535 - 257 * p[3]) / 65535; };
  return FromRgb16(ink(p[0]), ink(p[1]), ink(p[2]));
}

// Y at full resolution and (colour) Cb, Cr averaged over 2 x 2, all extended
// to whole MCUs by repeating the last column and row.
struct Planes {
  bool grey = false;
  uint32_t width = 0;  // multiples of the MCU size
  uint32_t height = 0;
  // cb and cr have half the width and half the height of y, and stay empty for grey.
  std::vector<uint8_t> y, cb, cr;
};

inline Planes ReferencePlanes(const Image& image) {
  Planes planes;
  planes.grey = std::holds_alternative<Gray8>(image);
  const uint32_t mcu = planes.grey ? 8 : 16;
  const uint32_t w = WidthOf(image), h = HeightOf(image);
  // Rounds up to whole MCUs: a width of 37 becomes 48 in colour and 40 in grey.
  planes.width = (w + mcu - 1) / mcu * mcu;
  planes.height = (h + mcu - 1) / mcu * mcu;
  std::vector<Ycc> full;
  for (uint32_t y = 0; y < planes.height; ++y)
    for (uint32_t x = 0; x < planes.width; ++x)
      full.push_back(PixelYcc(image, std::min(x, w - 1), std::min(y, h - 1)));
  for (const Ycc& p : full) planes.y.push_back(p.y);
  if (planes.grey) return planes;
  // Averaging runs over the padded pixels, so with a width of 17 the last real column is averaged
  // with its own copy. Both padded sizes are even, so the second row and column exist. Adding 2
  // rounds halves up: 1, 2, 2, 1 gives 2. Four equal samples come back unchanged, so 4:2:0 chroma
  // passes through as stored.
  for (uint32_t y = 0; y < planes.height; y += 2)
    for (uint32_t x = 0; x < planes.width; x += 2) {
      const Ycc* a = &full[size_t{y} * planes.width + x];
      const Ycc* b = a + planes.width;
      planes.cb.push_back(static_cast<uint8_t>((a[0].cb + a[1].cb + b[0].cb + b[1].cb + 2) >> 2));
      planes.cr.push_back(static_cast<uint8_t>((a[0].cr + a[1].cr + b[0].cr + b[1].cr + 2) >> 2));
    }
  return planes;
}

// ---------------------------------------------------------------------------
// libjpeg-turbo.

struct LibjpegError {
  // Must stay the first member: LibjpegErrorExit casts libjpeg's pointer to mgr back to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

inline void LibjpegErrorExit(j_common_ptr cinfo) {
  // libjpeg requires that error_exit does not return, and its default handler ends the process.
  // The jump goes back to the setjmp of the function that made the call.
  std::longjmp(reinterpret_cast<LibjpegError*>(cinfo->err)->jump, 1);
}

// The planes coded by libjpeg-turbo from raw data: quality 75, the standard
// Huffman tables, the integer DCT, no JFIF segment.
inline std::vector<uint8_t> LibjpegEncodePlanes(const Planes& planes) {
  jpeg_compress_struct cinfo;
  LibjpegError err;
  // Set before jpeg_create_compress, which already reports its own errors through this manager.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = LibjpegErrorExit;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  // Given a null buffer and size 0, libjpeg allocates the output itself and leaves it to the
  // caller to free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  // The padded size is declared as the picture size, so libjpeg has no edges of its own to extend.
  cinfo.image_width = planes.width;
  cinfo.image_height = planes.height;
  cinfo.input_components = planes.grey ? 1 : 3;
  cinfo.in_color_space = planes.grey ? JCS_GRAYSCALE : JCS_YCbCr;
  // Reads in_color_space, so that must be set by now; it also overwrites the other parameters, so
  // all settings of our own come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, planes.grey ? JCS_GRAYSCALE : JCS_YCbCr);
  jpeg_set_quality(&cinfo, 75, TRUE);
  // Raw input bypasses libjpeg's colour conversion and downsampling, leaving the DCT, quantisation
  // and entropy coding to compare.
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.optimize_coding = FALSE;
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  if (!planes.grey) {
    // Has to follow jpeg_set_colorspace, which fills in comp_info with sampling factors of its
    // own.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Each jpeg_write_raw_data call takes one full row of MCUs. The padded height is a multiple of
  // this, so the row pointers never run past the planes.
  const uint32_t lines = planes.grey ? 8 : 16;
  std::vector<JSAMPROW> rows[3];
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t top = cinfo.next_scanline;
    for (auto& r : rows) r.clear();
    for (uint32_t i = 0; i < lines; ++i)
      rows[0].push_back(const_cast<uint8_t*>(&planes.y[size_t{top + i} * planes.width]));
    if (!planes.grey) {
      for (uint32_t i = 0; i < lines / 2; ++i) {
        // Chroma rows advance at half the rate of luma rows: with top = 16, i = 3 is chroma row
        // 11.
        const size_t at = size_t{top / 2 + i} * (planes.width / 2);
        rows[1].push_back(const_cast<uint8_t*>(&planes.cb[at]));
        rows[2].push_back(const_cast<uint8_t*>(&planes.cr[at]));
      }
    }
    JSAMPARRAY arrays[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    jpeg_write_raw_data(&cinfo, arrays, lines);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer outlives the compressor and size is final after jpeg_finish_compress, so the copy
  // can be made here.
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

struct Decoded {
  uint32_t width = 0, height = 0, components = 0;
  std::vector<uint8_t> pixels;  // RGB or grey
};

// Yields nullopt on a fatal libjpeg error. Mere warnings, such as for damaged entropy data, do not
// go through error_exit, so a result alone does not prove the file sound.
inline std::optional<Decoded> LibjpegDecode(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct cinfo;
  LibjpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = LibjpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  Decoded d;
  d.width = cinfo.output_width;
  d.height = cinfo.output_height;
  d.components = static_cast<uint32_t>(cinfo.output_components);
  // The output size and component count are settled by jpeg_start_decompress, so the buffer cannot
  // be sized earlier. Rows are packed without padding.
  d.pixels.resize(size_t{d.width} * d.height * d.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &d.pixels[size_t{cinfo.output_scanline} * d.width * d.components];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// The longest run of zero AC coefficients (in zig-zag order) followed by a
// non-zero one in any block of the file, as libjpeg-turbo reads it back; -1
// when the file does not read.
inline int LongestZeroRun(const std::vector<uint8_t>& file, const uint8_t zigzag[64]) {
  jpeg_decompress_struct cinfo;
  LibjpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = LibjpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  // Gives the quantised coefficients as stored in the file, with no dequantisation or inverse DCT.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  int longest = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    // These counts cover the blocks that hold picture samples; blocks added only to complete an
    // MCU are not visited.
    for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo),
                                                         arrays[c], row, 1, FALSE);
      for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col) {
        int run = 0;
        for (int k = 1; k < 64; ++k) {
          // libjpeg keeps a block in natural order, so zigzag must map a scan position to its
          // natural index. Starting k at 1 skips the DC coefficient.
          if (blocks[0][col][zigzag[k]] == 0) {
            ++run;
          } else {
            // A run counts only once a non-zero value ends it; trailing zeros are coded as end of
            // block instead. A block whose sole AC value is at k = 40 gives 39.
            longest = std::max(longest, run);
            run = 0;
          }
        }
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return longest;
}

// ---------------------------------------------------------------------------
// Reading a written file back into its parts.

struct FileParts {
  std::map<int, std::vector<uint8_t>> quantTables;    // slot -> 64 entries
  std::map<int, std::vector<uint8_t>> huffmanTables;  // class << 4 | slot -> counts + symbols
  std::vector<uint8_t> frameHeader;                   // SOF0 payload
  std::vector<uint8_t> fromScan;                      // SOS marker to the end of the file
  std::vector<uint8_t> markers;                       // every marker before SOS, in order
};

inline FileParts SplitFile(const std::vector<uint8_t>& f) {
  FileParts parts;
  size_t i = 2;  // after SOI
  // Stops at SOS, at a byte that is not a marker's FF, or when fewer than four bytes remain; the
  // parts found so far are returned.
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const uint8_t marker = f[i + 1];
    if (marker == 0xDA) {
      parts.fromScan.assign(f.begin() + static_cast<ptrdiff_t>(i), f.end());
      break;
    }
    parts.markers.push_back(marker);
    // The length counts its own two bytes but not the marker's, hence the end measured from i + 2
    // and the step of 2 + length.
    const size_t length = size_t{f[i + 2]} << 8 | f[i + 3];
    const uint8_t* p = &f[i + 4];
    const uint8_t* end = &f[i + 2] + length;
    if (marker == 0xDB) {
      // One segment may hold several tables, each a slot byte and 64 one-byte entries. A slot
      // defined again replaces the earlier table.
      for (; p + 65 <= end; p += 65) parts.quantTables[p[0]].assign(p + 1, p + 65);
    } else if (marker == 0xC4) {
      while (p + 17 <= end) {
        size_t count = 0;
        // The 16 counts say how many codes there are of each length, so their sum is the number of
        // symbols that follow. A table with 12 symbols takes 17 + 12 = 29 bytes, of which the 28
        // after the class and slot byte are kept.
        for (int k = 1; k <= 16; ++k) count += p[k];
        parts.huffmanTables[p[0]].assign(p + 1, p + 17 + count);
        p += 17 + count;
      }
    } else if (marker == 0xC0) {
      parts.frameHeader.assign(p, end);
    }
    i += 2 + length;
  }
  return parts;
}

}  // namespace r1k::test
