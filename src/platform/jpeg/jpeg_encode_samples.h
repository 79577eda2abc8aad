// The samples the encoder codes: each MCU row of the image as Y, Cb and Cr
// (or Y alone for grey), extended to whole MCUs and with chroma at 4:2:0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/plane_lines.h"

namespace r1k::jpeg_enc {

// How the image divides into MCUs: 8 x 8 single blocks for grey, 16 x 16
// MCUs of four Y blocks, one Cb and one Cr block for colour.
struct McuGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  bool grey = false;
  uint32_t mcuSize = 16;
  uint32_t mcuCols = 0;  // 0 when the image has no pixels
  uint32_t mcuRows = 0;
  uint32_t blocksPerMcu = 6;

  uint32_t PaddedWidth() const { return mcuCols * mcuSize; }
  size_t BlocksPerMcuRow() const { return size_t{mcuCols} * blocksPerMcu; }
};

McuGeometry GeometryOf(const Image& image);
// The same for lines asked for one by one (grey for one plane, else colour).
McuGeometry GeometryOf(const PlaneLineSource& lines);

// Where the encoder reads its lines: an image held whole, or (when `lines`
// is set) lines made as they are read.
struct LineInput {
  const Image* image = nullptr;
  const PlaneLineSource* lines = nullptr;
};

// True when the image's sample vectors hold exactly what its width, height
// (and chroma ratio) call for, so that reading them stays in bounds.
bool SamplesMatchDimensions(const Image& image);

// The samples of one MCU row. Luma holds mcuSize lines of PaddedWidth()
// samples; Cb and Cr (colour only) 8 lines of PaddedWidth() / 2.
struct SampleStrip {
  // `viaRgba16`: room for the 16-bit row of layouts read through that form.
  SampleStrip(const McuGeometry& geometry, bool viaRgba16);

  size_t lumaStride;
  size_t chromaStride;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> cb;
  std::vector<uint8_t> cr;
  // Working space: two full-resolution chroma lines each, and one image row
  // as 16-bit RGBA for layouts read through that form.
  std::vector<uint8_t> cbLines;
  std::vector<uint8_t> crLines;
  std::vector<uint16_t> rgba16;
};

// Fills the strip with MCU row `mcuRow` (below geometry.mcuRows). Samples
// past the right or bottom edge repeat the last column and row; each chroma
// sample is the rounded mean of a 2 x 2 group of full-resolution samples.
// True when the input's lines are read through 16-bit RGBA (every layout
// but grey, 8-bit premultiplied RGBA and YCbCr, and lines asked for one by one).
bool ConvertsThroughRgba16(const LineInput& input);

void FillStrip(const LineInput& input, const McuGeometry& geometry, uint32_t mcuRow,
               SampleStrip& strip);

}  // namespace r1k::jpeg_enc
