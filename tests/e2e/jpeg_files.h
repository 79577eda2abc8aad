// JPEG files for the end-to-end tests: compressed with libjpeg-turbo in a
// chosen colour space, sampling and mode, decoded back with it, and split
// into marker segments to check the exact layout of a written file.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace r1k::test {

namespace detail {
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
inline void JumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
inline void Silent(j_common_ptr, int) {}
}  // namespace detail

struct JpegInput {
  J_COLOR_SPACE pixels = JCS_RGB;      // layout of `samples`: JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;    // colour space written to the file
  std::vector<std::pair<int, int>> sampling;  // h, v per component; empty: libjpeg's default
  bool progressive = false;
  bool adobeMarker = true;             // libjpeg's default APP14 for RGB, CMYK and YCCK
  int quality = 95;
  unsigned restartInterval = 0;        // in MCUs; 0: none
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;  // extra APPn / COM segments
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> samples;        // interleaved, rows from the top
};

// Compresses into memory with libjpeg-turbo: `write` is given the created
// compressor, its destination set, and sets it up and writes the image;
// empty when libjpeg reports an error.
template <class Write>
std::vector<uint8_t> CompressToMemory(Write&& write) {
  jpeg_compress_struct info{};
  detail::JpegError error{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = detail::JumpOnError;
  error.manager.emit_message = detail::Silent;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  write(info);
  jpeg_finish_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// Compresses with libjpeg-turbo; empty on failure.
inline std::vector<uint8_t> CompressJpeg(const JpegInput& in) {
  return CompressToMemory([&](jpeg_compress_struct& info) {
    info.image_width = in.width;
    info.image_height = in.height;
    info.in_color_space = in.pixels;
    info.input_components = in.pixels == JCS_GRAYSCALE ? 1 : in.pixels == JCS_CMYK ? 4 : 3;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, in.stored);
    jpeg_set_quality(&info, in.quality, TRUE);
    for (size_t c = 0; c < in.sampling.size(); ++c) {
      info.comp_info[c].h_samp_factor = in.sampling[c].first;
      info.comp_info[c].v_samp_factor = in.sampling[c].second;
    }
    if (!in.adobeMarker) info.write_Adobe_marker = FALSE;
    if (in.progressive) jpeg_simple_progression(&info);
    info.restart_interval = in.restartInterval;
    jpeg_start_compress(&info, TRUE);
    for (const auto& [marker, payload] : in.markers) {
      jpeg_write_marker(&info, marker, payload.data(), static_cast<unsigned>(payload.size()));
    }
    const size_t stride = size_t{in.width} * info.input_components;
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(in.samples.data() + info.next_scanline * stride);
      jpeg_write_scanlines(&info, &row, 1);
    }
  });
}

struct DecodedJpeg {
  uint32_t width = 0, height = 0;
  int components = 0;                        // in the file
  std::vector<std::pair<int, int>> sampling;  // per component
  bool progressive = false;
  int channels = 0;                          // of `samples`: 1 grey, 3 RGB, 4 CMYK
  std::vector<uint8_t> samples;
};

// Decodes with libjpeg-turbo to grey, RGB or (for four components) CMYK as
// libjpeg reports it. Nothing on failure.
inline std::optional<DecodedJpeg> DecompressJpeg(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct info{};
  detail::JpegError error{};
  DecodedJpeg out;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = detail::JumpOnError;
  error.manager.emit_message = detail::Silent;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  out.width = info.image_width;
  out.height = info.image_height;
  out.components = info.num_components;
  out.progressive = info.progressive_mode != 0;
  for (int c = 0; c < info.num_components; ++c) {
    out.sampling.emplace_back(info.comp_info[c].h_samp_factor, info.comp_info[c].v_samp_factor);
  }
  if (info.num_components == 3) info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.channels = info.output_components;
  const size_t stride = size_t{info.output_width} * info.output_components;
  out.samples.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.samples.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

struct JpegSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> payload;  // after the two length bytes
  size_t entropyBytes = 0;       // SOS: the entropy-coded bytes that follow
};

// Splits a file into SOI, marker segments, and EOI, which must end the
// file. The entropy-coded data after an SOS runs to the first FF that is
// not followed by 00 (no restart markers are expected). Nothing when the
// layout is broken.
inline std::optional<std::vector<JpegSegment>> SplitJpegSegments(const std::vector<uint8_t>& f) {
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return std::nullopt;
  std::vector<JpegSegment> segments{{0xD8, {}, 0}};
  size_t pos = 2;
  while (true) {
    if (f.size() - pos < 2 || f[pos] != 0xFF) return std::nullopt;
    const uint8_t marker = f[pos + 1];
    pos += 2;
    if (marker == 0xD9) {
      segments.push_back({marker, {}, 0});
      return pos == f.size() ? std::optional(segments) : std::nullopt;
    }
    if (f.size() - pos < 2) return std::nullopt;
    const size_t length = size_t{f[pos]} << 8 | f[pos + 1];
    if (length < 2 || f.size() - pos < length) return std::nullopt;
    JpegSegment segment{marker, std::vector<uint8_t>(f.begin() + static_cast<long>(pos + 2),
                                                     f.begin() + static_cast<long>(pos + length)), 0};
    pos += length;
    if (marker == 0xDA) {
      const size_t start = pos;
      while (pos + 1 < f.size() && !(f[pos] == 0xFF && f[pos + 1] != 0x00)) ++pos;
      segment.entropyBytes = pos - start;
    }
    segments.push_back(std::move(segment));
  }
}

}  // namespace r1k::test
