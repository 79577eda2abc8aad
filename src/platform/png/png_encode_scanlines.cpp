/*
 * Produces an arbitrary byte range of the filtered scanlines on demand. The offset is split into a
 * row and a position inside it, then rows are packed, filtered and copied until the range is full.
 * The working buffers are local to each call, so concurrent calls share only constant state.
 */
#include "png_encode_scanlines.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "png_encode_rows.h"
#include "png_filter.h"

namespace r1k {

ScanlineFill::ScanlineFill(const Image& image, const PngFormat& format)
    : packer_(image, format), format_(format), rowBytes_(static_cast<size_t>(format.rowBytes)),
      stride_(rowBytes_ + 1), indexed_(format.colourType == 3) {}

void ScanlineFill::operator()(uint64_t offset, size_t size, uint8_t* out) const {
  std::vector<uint8_t> above(rowBytes_);
  std::vector<uint8_t> row(rowBytes_);
  std::vector<uint8_t> line(stride_);
  std::vector<uint16_t> scratch(packer_.ScratchValues());
  uint32_t y = static_cast<uint32_t>(offset / stride_);
  size_t skip = static_cast<size_t>(offset % stride_);
  // The vector starts zeroed, which is what row 0 must be filtered against.
  if (!indexed_ && y > 0) packer_.PackRow(y - 1, above.data(), scratch.data());
  while (size > 0) {
    if (indexed_) {
      line[0] = static_cast<uint8_t>(PngFilter::kNone);
      packer_.PackRow(y, line.data() + 1, scratch.data());
    } else {
      packer_.PackRow(y, row.data(), scratch.data());
      FilterPngRowAdaptive(row.data(), above.data(), rowBytes_, format_.filterDistance,
                           line.data());
      row.swap(above);
    }
    // With stride 10, offset 25 and size 12, row 2 gives its last 5 bytes and row 3 its first 7.
    const size_t n = std::min(stride_ - skip, size);
    std::memcpy(out, line.data() + skip, n);
    out += n;
    size -= n;
    skip = 0;
    ++y;
  }
}

bool WritePngScanlines(const Image& image, const PngFormat& format, ZlibStream& zlib) {
  const ScanlineFill fill(image, format);
  const uint64_t total = uint64_t{HeightOf(image)} * (format.rowBytes + 1);
  return zlib.WriteFilled(total, std::cref(fill));
}

}  // namespace r1k
