// The form in which an image layout is stored in a PNG file: colour type,
// bit depth and the size of a scanline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/image.h"

namespace r1k {

struct PngFormat {
  uint8_t colourType = 0;  // 0 grey, 2 truecolour, 3 indexed, 6 truecolour with alpha
  uint8_t bitDepth = 8;
  size_t filterDistance = 1;  // bytes per whole pixel, at least 1
  uint64_t rowBytes = 0;      // bytes of one scanline without its filter-type byte

  bool operator==(const PngFormat&) const = default;
};

// The bit depth of an indexed image with this many palette entries (1..256).
uint8_t PngIndexedDepth(size_t entries);

// True when every pixel's alpha is full: 255 for the 8-bit RGBA layouts,
// 65535 for the others read as 16-bit premultiplied RGBA. Grey, planar YCbCr
// and CMYK images are always opaque; paletted images keep their palette.
bool IsOpaque(const Image& image);

// True when every pixel of rows [from, to) of an RGBA layout has full alpha
// (and for any other layout, or samples not yet holding those rows); checked
// on the calling thread alone.
bool RowsOpaque(const Image& image, uint32_t from, uint32_t to);

// Whether the format depends on the image's opacity: only the RGBA layouts
// are written with or without alpha.
bool PngFormatDependsOnOpacity(const Image& image);

// Grey stays grey, a palette stays indexed, 8-bit RGBA is written at depth 8
// and everything else at depth 16; an alpha channel only when not opaque.
PngFormat ChoosePngFormat(const Image& image);

// The same choice for an image already known to be opaque or not, whose
// samples need not exist yet.
PngFormat PngFormatKnowingOpacity(const Image& image, bool opaque);

}  // namespace r1k
