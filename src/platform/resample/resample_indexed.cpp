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
#include "resample_ring.h"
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

// Both passes, the first over bytes: each row looked up as soon as it is
// made and filtered by the narrow kernel into the ring; the vertical pass is
// the 16-bit one, into `out`, already sized. False when memory ran out.
bool ResampleNarrow(const Geometry& g, const Tables& tables, const uint8_t* colours,
                    RowMaker& maker, const IndexedRows& rows, unsigned workers,
                    Rgba16Premul& out) {
  const NarrowWeights packed = PackForNarrowRows(tables.x);
  const size_t length = size_t{g.outWidth} * 4;
  PlaneKernels<uint16_t, 4> kernels;
  kernels.PrepareColumns(tables.y, length);
  RingFirstPass<uint16_t> first;
  first.scratchBytes = size_t{g.width} * 4;
  first.filterRow = [&](uint32_t y, void* scratch, uint16_t* row) {
    auto* bytes = static_cast<uint8_t*>(scratch);
    if (maker.WaitFor(y, rows.follower)) {
      LookUp8(rows.row(y), g.width, colours, bytes);
    } else {
      std::fill_n(bytes, size_t{g.width} * 4, uint8_t{0});  // the result is dropped
    }
    FilterRowNarrow16Avx2(bytes, g.width, tables.x, packed, row);
  };
  return ResampleThroughRing<uint16_t, 4>(g, tables, kernels, first, out.pix, workers, 0,
                                          rows.follower);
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
  Image result{Rgba16Premul{}};
  Rgba16Premul& out = std::get<Rgba16Premul>(result);
  out.width = g.outWidth;
  out.height = g.outHeight;
  if (g.outWidth == 0 || g.outHeight == 0) {
    // Nothing to filter, but the source must still be made whole: a source
    // that fails is no result.
    if (!MakeRowsHere(rows.make, g.height)) return SourceFailed();
    return {Resampled::Kind::kNewImage, std::move(result)};
  }
  Tables tables;
  if (!BuildTables<uint16_t>(g, workers, tables)) return TooLarge();
  const std::vector<uint16_t> colours = PaletteColours(palette);
  const size_t length = size_t{g.outWidth} * 4;
  AssignZeros(out.pix, length * g.outHeight);
  if (rows.follower != nullptr) rows.follower->Start(result);
  std::vector<uint8_t> narrow;
  if (VectorKernelsEnabled() && NarrowColours(colours, narrow) && NarrowRowsUsable(tables.x)) {
    RowMaker maker(rows.make, g.height);
    const bool resampled = ResampleNarrow(g, tables, narrow.data(), maker, rows, workers, out);
    if (!maker.Join()) return SourceFailed();
    if (!resampled) return TooLarge();
    return {Resampled::Kind::kNewImage, std::move(result)};
  }

  RowMaker maker(rows.make, g.height);
  const PlaneKernels<uint16_t, 4> kernels(tables, length);
  RingFirstPass<uint16_t> first;
  first.scratchBytes = size_t{g.width} * 4 * sizeof(uint16_t);
  first.filterRow = [&](uint32_t y, void* scratch, uint16_t* row) {
    auto* samples = static_cast<uint16_t*>(scratch);
    if (maker.WaitFor(y, rows.follower)) {
      LookUp(rows.row(y), g.width, colours.data(), samples);
    } else {
      std::fill_n(samples, size_t{g.width} * 4, uint16_t{0});  // the result is dropped
    }
    kernels.Row(samples, g.width, tables.x, row);
  };
  const bool resampled = ResampleThroughRing<uint16_t, 4>(g, tables, kernels, first, out.pix,
                                                         workers, 0, rows.follower);
  if (!maker.Join()) return SourceFailed();
  if (!resampled) return TooLarge();
  return {Resampled::Kind::kNewImage, std::move(result)};
}

}  // namespace r1k::resample
