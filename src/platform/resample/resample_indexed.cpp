#include "resample_indexed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/image/to_rgba16.h"
#include "resample_ready.h"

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

}  // namespace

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
