// JPEG coding of given component planes with libjpeg-turbo's raw-data
// interface: no colour conversion and no resampling of libjpeg's own, the
// integer DCT and the standard Huffman tables. Used to make inputs whose
// decoded planes are known exactly (flat 8 x 8 blocks at quality 100 decode
// to their own values with any accurate inverse DCT) and to make the
// entropy-coded data a baseline encoder must produce for given planes.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "e2e/jpeg_files.h"

namespace r1k::test {

struct Plane {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> v;
  uint8_t at(uint32_t x, uint32_t y) const {
    return v[size_t{std::min(y, height - 1)} * width + std::min(x, width - 1)];
  }
};

// A plane of flat 8 x 8 blocks of random values.
inline Plane BlockyPlane(uint32_t width, uint32_t height, std::mt19937& random) {
  Plane p{width, height, std::vector<uint8_t>(size_t{width} * height)};
  const uint32_t blocksAcross = (width + 7) / 8;
  std::vector<uint8_t> blocks(size_t{blocksAcross} * ((height + 7) / 8));
  for (uint8_t& b : blocks) b = static_cast<uint8_t>(random());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) p.v[size_t{y} * width + x] = blocks[(y / 8) * blocksAcross + x / 8];
  }
  return p;
}

struct RawJpeg {
  J_COLOR_SPACE space = JCS_YCbCr;          // written colour space
  std::vector<std::pair<int, int>> sampling;  // h, v per component
  std::vector<Plane> planes;                 // each at its own resolution
  uint32_t width = 0, height = 0;            // of the image
  int quality = 100;
  bool markers = true;  // libjpeg's JFIF or Adobe segment for the colour space
  bool progressive = false;
  unsigned restartInterval = 0;  // in MCUs; 0: none
  // Overrides of libjpeg's defaults for the colour space: the JFIF APP0 and
  // Adobe APP14 segments (-1 keeps the default) and the component identifiers.
  int jfif = -1, adobe = -1;
  std::vector<int> componentIds;
};

// Encodes the planes as they are; the edges of every plane are repeated to
// fill the blocks libjpeg reads. Empty on failure.
inline std::vector<uint8_t> EncodeRawJpeg(const RawJpeg& in) {
  return CompressToMemory([&](jpeg_compress_struct& info) {
    info.image_width = in.width;
    info.image_height = in.height;
    info.input_components = static_cast<int>(in.planes.size());
    info.in_color_space = in.space == JCS_YCCK ? JCS_CMYK : in.space;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, in.space);
    jpeg_set_quality(&info, in.quality, TRUE);
    info.raw_data_in = TRUE;
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE;
    if (!in.markers) {
      info.write_JFIF_header = FALSE;
      info.write_Adobe_marker = FALSE;
    }
    if (in.jfif >= 0) info.write_JFIF_header = in.jfif ? TRUE : FALSE;
    if (in.adobe >= 0) info.write_Adobe_marker = in.adobe ? TRUE : FALSE;
    for (size_t c = 0; c < in.componentIds.size(); ++c) info.comp_info[c].component_id = in.componentIds[c];
    if (in.progressive) jpeg_simple_progression(&info);
    info.restart_interval = in.restartInterval;
    int maxH = 1, maxV = 1;
    for (size_t c = 0; c < in.planes.size(); ++c) {
      info.comp_info[c].h_samp_factor = in.sampling[c].first;
      info.comp_info[c].v_samp_factor = in.sampling[c].second;
      maxH = std::max(maxH, in.sampling[c].first);
      maxV = std::max(maxV, in.sampling[c].second);
    }
    jpeg_start_compress(&info, TRUE);
    const uint32_t mcusAcross = (in.width + 8 * maxH - 1) / (8 * maxH);
    const uint32_t mcuRows = (in.height + 8 * maxV - 1) / (8 * maxV);
    // Each plane padded to whole MCUs by repeating its last column and row.
    std::vector<std::vector<uint8_t>> padded(in.planes.size());
    std::vector<uint32_t> stride(in.planes.size());
    for (size_t c = 0; c < in.planes.size(); ++c) {
      const auto [h, v] = in.sampling[c];
      stride[c] = mcusAcross * h * 8;
      const uint32_t rows = mcuRows * v * 8;
      padded[c].resize(size_t{stride[c]} * rows);
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < stride[c]; ++x) padded[c][size_t{y} * stride[c] + x] = in.planes[c].at(x, y);
      }
    }
    for (uint32_t row = 0; row < mcuRows; ++row) {
      std::vector<std::vector<JSAMPROW>> rows(in.planes.size());
      std::vector<JSAMPARRAY> arrays;
      for (size_t c = 0; c < in.planes.size(); ++c) {
        const int v = in.sampling[c].second;
        for (int r = 0; r < v * 8; ++r) rows[c].push_back(&padded[c][(size_t{row} * v * 8 + r) * stride[c]]);
        arrays.push_back(rows[c].data());
      }
      jpeg_write_raw_data(&info, arrays.data(), static_cast<JDIMENSION>(maxV * 8));
    }
  });
}

// The entropy-coded data of a single-scan file: from the end of the SOS
// segment to the EOI that ends the file.
inline std::vector<uint8_t> EntropyCodedData(const std::vector<uint8_t>& file) {
  for (size_t pos = 2; pos + 4 <= file.size();) {
    if (file[pos] != 0xFF) return {};
    const size_t length = size_t{file[pos + 2]} << 8 | file[pos + 3];
    if (file[pos + 1] == 0xDA) {
      const size_t start = pos + 2 + length;
      if (file.size() < start + 2) return {};
      return std::vector<uint8_t>(file.begin() + static_cast<long>(start), file.end() - 2);
    }
    pos += 2 + length;
  }
  return {};
}

}  // namespace r1k::test
