#include "png_encode_scanlines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/system/large_buffer.h"
#include "platform/system/parallel.h"
#include "png_encode_rows.h"
#include "png_filter.h"

namespace r1k {
namespace {

constexpr size_t kBatchBytes = size_t{8} << 20;
// Below this much work per band a thread costs more than it saves.
constexpr size_t kMinBandBytes = size_t{64} << 10;

// The buffers of one band, allocated before the workers start.
struct BandRows {
  std::vector<uint8_t> above;  // the unfiltered row above (zeros above row 0)
  std::vector<uint8_t> row;
  std::vector<uint16_t> scratch;
};

}  // namespace

bool WritePngScanlines(const Image& image, const PngFormat& format, PngZlibStream& zlib) {
  const uint32_t height = HeightOf(image);
  const size_t rowBytes = static_cast<size_t>(format.rowBytes);
  const size_t stride = rowBytes + 1;
  const bool indexed = format.colourType == 3;
  const PngRowPacker packer(image, format);

  const size_t rowsPerBatch = std::clamp<size_t>(kBatchBytes / stride, 1, height);
  const size_t rowsPerBandMin = std::max<size_t>(1, kMinBandBytes / stride);
  const size_t bands = std::clamp<size_t>(rowsPerBatch / rowsPerBandMin, 1,
                                          LogicalProcessorCount());
  const size_t rowsPerBand = (rowsPerBatch + bands - 1) / bands;

  std::vector<uint8_t> filtered;
  AssignZeros(filtered, rowsPerBatch * stride);  // megabytes: in huge pages where possible
  std::vector<BandRows> bandRows(bands);
  for (BandRows& b : bandRows) {
    b.above.resize(rowBytes);
    b.row.resize(rowBytes);
    b.scratch.resize(packer.ScratchValues());
  }

  for (size_t batchStart = 0; batchStart < height; batchStart += rowsPerBatch) {
    const size_t batchRows = std::min<size_t>(rowsPerBatch, height - batchStart);
    const size_t batchBands = (batchRows + rowsPerBand - 1) / rowsPerBand;
    ParallelFor(batchBands, 0, [&](size_t band) {
      BandRows& b = bandRows[band];
      const size_t first = batchStart + band * rowsPerBand;
      const size_t last = std::min(first + rowsPerBand, batchStart + batchRows);
      if (!indexed) {
        if (first == 0) {
          std::fill(b.above.begin(), b.above.end(), uint8_t{0});
        } else {
          packer.PackRow(static_cast<uint32_t>(first - 1), b.above.data(), b.scratch.data());
        }
      }
      for (size_t y = first; y < last; ++y) {
        uint8_t* out = filtered.data() + (y - batchStart) * stride;
        if (indexed) {
          out[0] = static_cast<uint8_t>(PngFilter::kNone);
          packer.PackRow(static_cast<uint32_t>(y), out + 1, b.scratch.data());
          continue;
        }
        packer.PackRow(static_cast<uint32_t>(y), b.row.data(), b.scratch.data());
        FilterPngRowAdaptive(b.row.data(), b.above.data(), rowBytes,
                             format.filterDistance, out);
        b.row.swap(b.above);
      }
    });
    if (!zlib.Write(filtered.data(), batchRows * stride)) return false;
  }
  return true;
}

}  // namespace r1k
