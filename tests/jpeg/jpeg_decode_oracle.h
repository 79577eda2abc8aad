// Test helpers for the JPEG decoder: libjpeg-turbo as the oracle, decoding
// to raw component planes with the accurate integer inverse DCT, and as the
// maker of test files from a small synthetic picture.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace r1k::jpeg_test {

using Bytes = std::vector<uint8_t>;

struct OraclePlane {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pix;
};

struct OracleImage {
  bool ok = false;
  long warnings = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int count = 0;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  std::array<int, 4> h{}, v{};
  int hMax = 1, vMax = 1;
  std::array<OraclePlane, 4> planes;
};

struct OracleError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

inline void OracleErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<OracleError*>(cinfo->err)->jump, 1);
}
inline void OracleQuiet(j_common_ptr, int level) { (void)level; }
inline void OracleCountWarning(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

// libjpeg-turbo's plain C inverse DCT is the definition (its SIMD versions
// saturate instead of using the range-limit table on out-of-range values).
// libjpeg-turbo reads the switch once, at its first use (compressor
// included), so it is set before main.
inline void UsePlainLibjpeg() { setenv("JSIMD_FORCENONE", "1", 1); }
inline const bool kPlainLibjpeg = (UsePlainLibjpeg(), true);

// Decodes to component planes cropped to ceil(w * h_i / hmax) x
// ceil(h * v_i / vmax), exactly as stored (no colour conversion).
inline OracleImage DecodeWithLibjpeg(const Bytes& file) {
  OracleImage out;
  jpeg_decompress_struct cinfo;
  OracleError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OracleErrorExit;
  err.mgr.emit_message = OracleCountWarning;
  std::vector<std::vector<uint8_t>> rows;     // per component: padded strip
  std::vector<std::vector<JSAMPROW>> pointers;
  std::array<JSAMPARRAY, 4> image{};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    out.ok = false;
    return out;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.out_color_space = cinfo.jpeg_color_space;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.count = cinfo.num_components;
  out.colourSpace = cinfo.jpeg_color_space;
  out.hMax = cinfo.max_h_samp_factor;
  out.vMax = cinfo.max_v_samp_factor;
  rows.resize(out.count);
  pointers.resize(out.count);
  for (int c = 0; c < out.count; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    out.h[c] = comp.h_samp_factor;
    out.v[c] = comp.v_samp_factor;
    OraclePlane& plane = out.planes[c];
    plane.width = comp.downsampled_width;
    plane.height = comp.downsampled_height;
    plane.pix.assign(size_t{plane.width} * plane.height, 0);
    const size_t stride = (size_t{comp.width_in_blocks} + 8) * 8;
    const int stripRows = comp.v_samp_factor * DCTSIZE;
    rows[c].assign(stride * stripRows, 0);
    for (int r = 0; r < stripRows; ++r) pointers[c].push_back(rows[c].data() + r * stride);
    image[c] = pointers[c].data();
  }
  const int strip = cinfo.max_v_samp_factor * DCTSIZE;
  for (uint32_t line = 0; cinfo.output_scanline < cinfo.output_height; line += strip) {
    jpeg_read_raw_data(&cinfo, image.data(), strip);
    for (int c = 0; c < out.count; ++c) {
      OraclePlane& plane = out.planes[c];
      const uint32_t stripRows = static_cast<uint32_t>(out.v[c]) * DCTSIZE;
      const uint32_t first = line / static_cast<uint32_t>(out.vMax) * out.v[c];
      for (uint32_t r = 0; r < stripRows && first + r < plane.height; ++r)
        std::copy_n(image[c][r], plane.width, plane.pix.data() + size_t{first + r} * plane.width);
    }
  }
  jpeg_finish_decompress(&cinfo);
  out.warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
  return out;
}

// How a test file is made with libjpeg-turbo's compressor.
struct MakeOptions {
  uint32_t width = 33;
  uint32_t height = 31;
  J_COLOR_SPACE input = JCS_RGB;   // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;
  std::vector<std::array<int, 2>> sampling;  // per component; empty: libjpeg's default
  bool progressive = false;
  unsigned restartInterval = 0;
  bool optimize = false;
  int quality = 90;
  bool forceBaseline = true;
  bool jfif = true;
  bool adobe = false;  // libjpeg writes it by itself for RGB, CMYK and YCCK
  std::vector<jpeg_scan_info> scans;  // a scan script of one's own (sequential or progressive)
  int seed = 1;
};

// The defaults with these sampling factors and this size.
inline MakeOptions WithSampling(std::initializer_list<std::array<int, 2>> sampling,
                                uint32_t width = 33, uint32_t height = 31) {
  MakeOptions o;
  o.sampling = sampling;
  o.width = width;
  o.height = height;
  return o;
}

// A picture with smooth gradients, edges and noise, so that every kind of
// coefficient occurs.
inline std::vector<uint8_t> SyntheticPicture(uint32_t width, uint32_t height, int channels, int seed) {
  std::vector<uint8_t> pix(size_t{width} * height * channels);
  uint32_t state = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        int v = static_cast<int>((x * (3 + c) + y * (5 - c)) * 255 / (width + height + 1));
        if (((x / 5) + (y / 3) + c) % 4 == 0) v = 255 - v;
        v += static_cast<int>(state % 41) - 20;
        pix[(size_t{y} * width + x) * channels + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return pix;
}

inline Bytes MakeJpeg(const MakeOptions& o) {
  jpeg_compress_struct cinfo;
  OracleError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OracleErrorExit;
  err.mgr.emit_message = OracleQuiet;
  const int channels = o.input == JCS_GRAYSCALE ? 1 : o.input == JCS_CMYK ? 4 : 3;
  const std::vector<uint8_t> pix = SyntheticPicture(o.width, o.height, channels, o.seed);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  Bytes out;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = o.width;
  cinfo.image_height = o.height;
  cinfo.input_components = channels;
  cinfo.in_color_space = o.input;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, o.stored);
  for (size_t c = 0; c < o.sampling.size(); ++c) {
    cinfo.comp_info[c].h_samp_factor = o.sampling[c][0];
    cinfo.comp_info[c].v_samp_factor = o.sampling[c][1];
  }
  jpeg_set_quality(&cinfo, o.quality, o.forceBaseline ? TRUE : FALSE);
  if (o.progressive) jpeg_simple_progression(&cinfo);
  if (!o.scans.empty()) {
    cinfo.scan_info = o.scans.data();
    cinfo.num_scans = static_cast<int>(o.scans.size());
  }
  cinfo.restart_interval = o.restartInterval;
  cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
  if (o.adobe) cinfo.write_Adobe_marker = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t{o.width} * channels;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pix.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace r1k::jpeg_test
