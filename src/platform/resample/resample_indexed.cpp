#include "resample_indexed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "platform/image/to_rgba16.h"
#include "platform/system/large_buffer.h"
#include "platform/system/parallel.h"
#include "resample_dispatch.h"
#include "resample_kernels.h"
#include "resample_ready.h"
#include "resample_x86_avx2_narrow16.h"

namespace r1k::resample {
namespace {

Resampled TooLarge() { return {Resampled::Kind::kTooLarge, {}}; }
Resampled SourceFailed() { return {Resampled::Kind::kSourceFailed, {}}; }

// Each pixel's four values as one 8-byte copy; the pointers are promised
// apart, so that the index row is not reloaded after every store.
void LookUp(const uint8_t* __restrict index, uint32_t width, const uint16_t* __restrict colours,
            uint16_t* __restrict out) {
  for (uint32_t x = 0; x < width; ++x) {
    std::memcpy(out + 4 * size_t{x}, colours + 4 * size_t{index[x]}, 4 * sizeof(uint16_t));
  }
}

// The same look-up into the colours' bytes.
void LookUp8(const uint8_t* __restrict index, uint32_t width, const uint8_t* __restrict colours,
             uint8_t* __restrict out) {
  for (uint32_t x = 0; x < width; ++x) {
    std::memcpy(out + 4 * size_t{x}, colours + 4 * size_t{index[x]}, 4);
  }
}

// The first pass over the rows of bytes: bands of rows in order, about four
// per worker and each worth some 2^19 multiply-adds, each row looked up as
// soon as it is made and filtered by the narrow kernel into the
// intermediate. False when a worker ran out of memory.
bool NarrowFirstPass(const Geometry& g, const WeightTable& x, const NarrowWeights& packed,
                     const uint8_t* colours, RowMaker& maker, const IndexedRows& rows,
                     uint16_t* intermediate, unsigned workers) {
  const size_t length = size_t{g.outWidth} * 4;
  uint64_t taps = 0;
  for (const OutputTaps& t : x.outputs) taps += t.count;
  const uint64_t lineCost = std::max<uint64_t>(1, taps * 4);
  const size_t w = workers == 0 ? LogicalProcessorCount() : workers;
  const size_t perBand = std::max<size_t>(
      {1, (size_t{g.height} + 4 * w - 1) / (4 * w),
       static_cast<size_t>(((uint64_t{1} << 19) + lineCost - 1) / lineCost)});
  const size_t bands = (size_t{g.height} + perBand - 1) / perBand;
  std::atomic<bool> ok{true};
  ParallelFor(bands, workers, [&](size_t band) {
    try {
      std::vector<uint8_t> scratch(size_t{g.width} * 4);
      const size_t end = std::min<size_t>(g.height, (band + 1) * perBand);
      for (size_t y = band * perBand; y < end; ++y) {
        if (maker.WaitFor(static_cast<uint32_t>(y))) {
          LookUp8(rows.row(static_cast<uint32_t>(y)), g.width, colours, scratch.data());
        } else {
          std::fill(scratch.begin(), scratch.end(), uint8_t{0});  // the result is dropped
        }
        FilterRowNarrow16Avx2(scratch.data(), g.width, x, packed, intermediate + y * length);
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  });
  return ok;
}

// Both passes with the first over bytes; the vertical pass is the 16-bit
// one. False when memory ran out.
bool ResampleNarrow(const Geometry& g, const Tables& tables, const uint8_t* colours,
                    RowMaker& maker, const IndexedRows& rows, unsigned workers,
                    Rgba16Premul& out) {
  const NarrowWeights packed = PackForNarrowRows(tables.x);
  const size_t length = size_t{g.outWidth} * 4;
  const Intermediate<uint16_t> intermediate = AllocateIntermediate<uint16_t>(length * g.height);
  AssignZeros(out.pix, length * g.outHeight);
  PlaneKernels<uint16_t, 4> kernels;
  kernels.PrepareColumns(tables.y, length);
  if (!NarrowFirstPass(g, tables.x, packed, colours, maker, rows, intermediate.data(), workers)) {
    return false;
  }
  const PlaneJob<uint16_t> job{g, &tables, {}, &out.pix};
  const uint16_t* intermediateRows = intermediate.data();
  return VerticalPass<uint16_t, 4>(&job, 1, &kernels, &intermediateRows, workers);
}

}  // namespace

bool NarrowColours(const std::vector<uint16_t>& colours, std::vector<uint8_t>& narrow) {
  narrow.resize(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    if (colours[i] % 257 != 0) return false;
    narrow[i] = static_cast<uint8_t>(colours[i] / 257);
  }
  return true;
}

std::vector<uint16_t> PaletteColours(const std::vector<PaletteEntry>& palette) {
  const uint32_t entries = static_cast<uint32_t>(std::min<size_t>(palette.size(), 256));
  Paletted everyIndex{entries, 1, std::vector<uint8_t>(entries),
                      std::vector<PaletteEntry>(palette.begin(), palette.begin() + entries)};
  for (uint32_t i = 0; i < entries; ++i) everyIndex.index[i] = static_cast<uint8_t>(i);
  std::vector<uint16_t> colours(256 * 4, 0);
  RowToRgba16Premul(Image{std::move(everyIndex)}, 0, colours.data());
  return colours;
}

Resampled ResampleIndexedStreamed(const std::vector<PaletteEntry>& palette, const Geometry& g,
                                  const IndexedRows& rows, unsigned workers) {
  if (!Fits<uint16_t, 4>(g, 1, workers)) return TooLarge();
  Rgba16Premul out;
  out.width = g.outWidth;
  out.height = g.outHeight;
  if (g.outWidth == 0 || g.outHeight == 0) {
    // Nothing to filter, but the source must still be made whole: a source
    // that fails is no result.
    if (!MakeRowsHere(rows.make, g.height)) return SourceFailed();
    return {Resampled::Kind::kNewImage, Image{std::move(out)}};
  }
  Tables tables;
  if (!BuildTables<uint16_t>(g, workers, tables)) return TooLarge();
  const std::vector<uint16_t> colours = PaletteColours(palette);
  std::vector<uint8_t> narrow;
  if (VectorKernelsEnabled() && NarrowColours(colours, narrow) && NarrowRowsUsable(tables.x)) {
    RowMaker maker(rows.make, g.height);
    const bool resampled = ResampleNarrow(g, tables, narrow.data(), maker, rows, workers, out);
    if (!maker.Join()) return SourceFailed();
    if (!resampled) return TooLarge();
    return {Resampled::Kind::kNewImage, Image{std::move(out)}};
  }

  RowMaker maker(rows.make, g.height);
  auto lookUp = [&](uint32_t y, uint16_t* scratch) {
    if (maker.WaitFor(y)) {
      LookUp(rows.row(y), g.width, colours.data(), scratch);
    } else {
      std::fill_n(scratch, size_t{g.width} * 4, uint16_t{0});  // the result is dropped
    }
  };
  const PlaneJob<uint16_t> job{g, &tables, ConvertedRows<uint16_t>(lookUp), &out.pix};
  const bool resampled = ResamplePlanes<uint16_t, 4>(&job, 1, workers);
  if (!maker.Join()) return SourceFailed();
  if (!resampled) return TooLarge();
  return {Resampled::Kind::kNewImage, Image{std::move(out)}};
}

}  // namespace r1k::resample
