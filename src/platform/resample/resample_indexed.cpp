#include "resample_indexed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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

// The first pass reads each row's indices into the end of the worker's
// scratch, after its colours, when the reader does not hand its own.
uint8_t* IndexBuffer(void* scratch, size_t colourBytes) {
  return static_cast<uint8_t*>(scratch) + colourBytes;
}

// Both passes, the first over bytes: each row looked up as soon as it is
// made and filtered by the narrow kernel into the ring; the vertical pass is
// the 16-bit one, into `out`, already sized. False when memory ran out.
bool ResampleNarrow(const Geometry& g, const Tables& tables, const uint8_t* colours,
                    ReadRows& rows, unsigned workers, std::vector<uint16_t>& out) {
  const NarrowWeights packed = PackForNarrowRows(tables.x);
  const size_t length = size_t{g.outWidth} * 4;
  PlaneKernels<uint16_t, 4> kernels;
  kernels.PrepareColumns(tables.y, length);
  const size_t colourBytes = size_t{g.width} * 4;
  RingFirstPass<uint16_t> first;
  first.scratchBytes = colourBytes + g.width;
  first.filterRow = [&](uint32_t y, void* scratch, uint16_t* row) {
    auto* bytes = static_cast<uint8_t*>(scratch);
    const auto* index = static_cast<const uint8_t*>(rows.Take(y, IndexBuffer(scratch, colourBytes)));
    if (index != nullptr) {
      LookUp8(index, g.width, colours, bytes);
      rows.Used(y);
    } else {
      std::fill_n(bytes, colourBytes, uint8_t{0});  // the result is dropped
    }
    FilterRowNarrow16Avx2(bytes, g.width, tables.x, packed, row);
  };
  return ResampleReadRows<uint16_t, 4>(g, tables, kernels, first, out, workers, rows);
}

// The same with the 16-bit colours and kernels.
bool ResampleWide(const Geometry& g, const Tables& tables, const uint16_t* colours,
                  ReadRows& rows, unsigned workers, std::vector<uint16_t>& out) {
  const size_t length = size_t{g.outWidth} * 4;
  const PlaneKernels<uint16_t, 4> kernels(tables, length);
  const size_t colourBytes = size_t{g.width} * 4 * sizeof(uint16_t);
  RingFirstPass<uint16_t> first;
  first.scratchBytes = colourBytes + g.width;
  first.filterRow = [&](uint32_t y, void* scratch, uint16_t* row) {
    auto* samples = static_cast<uint16_t*>(scratch);
    const auto* index = static_cast<const uint8_t*>(rows.Take(y, IndexBuffer(scratch, colourBytes)));
    if (index != nullptr) {
      LookUp(index, g.width, colours, samples);
      rows.Used(y);
    } else {
      std::fill_n(samples, size_t{g.width} * 4, uint16_t{0});  // the result is dropped
    }
    kernels.Row(samples, g.width, tables.x, row);
  };
  return ResampleReadRows<uint16_t, 4>(g, tables, kernels, first, out, workers, rows);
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

std::unique_ptr<StreamedResample> StartReadIndices(const std::vector<PaletteEntry>& palette,
                                                   const Geometry& g, const StreamedSource& source,
                                                   unsigned workers, Resampled::Kind& refused) {
  refused = Resampled::Kind::kTooLarge;
  if (!Fits<uint16_t, 4>(g, 1, workers)) return nullptr;
  Image image{Rgba16Premul{}};
  std::get<Rgba16Premul>(image).width = g.outWidth;
  std::get<Rgba16Premul>(image).height = g.outHeight;
  // Nothing to filter, but every row is still made: a source that fails
  // is no result.
  if (g.outWidth == 0 || g.outHeight == 0) {
    return std::make_unique<ReadRowsResample>(g.height, source, std::move(image));
  }
  auto tables = std::make_shared<Tables>();
  if (!BuildTables<uint16_t>(g, workers, *tables)) return nullptr;
  auto colours = std::make_shared<const std::vector<uint16_t>>(PaletteColours(palette));
  AssignZeros(std::get<Rgba16Premul>(image).pix, size_t{g.outWidth} * 4 * g.outHeight);
  auto resample = std::make_unique<ReadRowsResample>(g.height, source, std::move(image));
  std::vector<uint16_t>& out = std::get<Rgba16Premul>(resample->Result()).pix;
  if (source.follower != nullptr) source.follower->Start(resample->Result());
  auto narrow = std::make_shared<std::vector<uint8_t>>();
  if (VectorKernelsEnabled() && NarrowColours(*colours, *narrow) && NarrowRowsUsable(tables->x)) {
    resample->Launch([g, tables, narrow, workers, &out](ReadRows& rows) {
      return ResampleNarrow(g, *tables, narrow->data(), rows, workers, out);
    });
  } else {
    resample->Launch([g, tables, colours, workers, &out](ReadRows& rows) {
      return ResampleWide(g, *tables, colours->data(), rows, workers, out);
    });
  }
  return resample;
}

}  // namespace r1k::resample
