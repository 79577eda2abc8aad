// Both passes over one plane of interleaved samples, divided among parallel
// workers by bands of lines: the horizontal pass writes the intermediate
// image (output width x source height) and, once every band of it is done,
// the vertical pass writes the result.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "resample_dispatch.h"
#include "resample_horizontal.h"
#include "resample_packed.h"
#include "resample_sample.h"
#include "resample_vertical.h"
#include "resample_weights.h"
#include "resample_x86_avx2.h"

namespace r1k::resample {

struct Geometry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t outWidth = 0;
  uint32_t outHeight = 0;
  double scaleX = 1.0;  // source columns per output column
  double scaleY = 1.0;  // source rows per output row
};

struct Tables {
  WeightTable x;
  WeightTable y;
};

// Bands of about four per worker, and never so thin that a band is a line or
// two.
inline size_t LinesPerBand(size_t lines, unsigned workers) {
  const size_t w = workers == 0 ? LogicalProcessorCount() : workers;
  const size_t bands = std::max<size_t>(1, w * 4);
  return std::max<size_t>(8, (lines + bands - 1) / bands);
}

// Runs body(begin, end) over [0, lines) in bands on the workers. False when a
// band could not get its scratch memory.
template <typename Body>
bool ForEachBand(size_t lines, unsigned workers, const Body& body) {
  const size_t perBand = LinesPerBand(lines, workers);
  const size_t bands = (lines + perBand - 1) / perBand;
  std::atomic<bool> ok{true};
  ParallelFor(bands, workers, [&](size_t band) {
    const size_t begin = band * perBand;
    const size_t end = std::min(lines, begin + perBand);
    try {
      body(begin, end);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  });
  return ok;
}

// True when the tables, one intermediate plane, the result's planes and the
// workers' scratch rows may be allocated.
template <typename T, int channels>
bool Fits(const Geometry& g, unsigned planes) {
  const uint64_t pixel = sizeof(T) * channels;
  const uint64_t intermediate =
      SaturatingMul(SaturatingMul(g.outWidth, g.height), pixel);
  const uint64_t result =
      SaturatingMul(SaturatingMul(SaturatingMul(g.outWidth, g.outHeight), pixel), planes);
  const uint64_t scratch = SaturatingMul(SaturatingMul(g.width, pixel), 64);
  return AllocationFits(WeightTableBytes(g.width, g.outWidth, g.scaleX)) &&
         AllocationFits(WeightTableBytes(g.height, g.outHeight, g.scaleY)) &&
         AllocationFits(intermediate) && AllocationFits(result) &&
         AllocationFits(scratch);
}

// The tables of both passes; a plane subsampled by block (width x height)
// gets tables indexing its own samples (see BuildWeightTable).
template <typename T>
bool BuildTables(const Geometry& g, uint32_t blockWidth, uint32_t blockHeight,
                 unsigned workers, Tables& tables) {
  constexpr int32_t scale = SampleTraits<T>::kWeightScale;
  return BuildWeightTable(g.width, g.outWidth, g.scaleX, scale, blockWidth, workers,
                          tables.x) &&
         BuildWeightTable(g.height, g.outHeight, g.scaleY, scale, blockHeight, workers,
                          tables.y);
}

// fetch(y, scratch) yields source row y of the plane as g.width pixels of
// `channels` samples, either in place or converted into scratch (g.width *
// channels samples, allocated only when needsScratch). g.width and g.height
// are the plane's own (a subsampled plane's are smaller than the image's);
// `intermediate` is reused between the planes of one image.
template <typename T, int channels, typename FetchRow>
bool ResamplePlane(const Geometry& g, const Tables& tables, bool needsScratch,
                   const FetchRow& fetch, unsigned workers,
                   std::vector<T>& intermediate, std::vector<T>& out) {
  const size_t interRow = size_t{g.outWidth} * channels;
  intermediate.resize(interRow * g.height);
  out.resize(interRow * g.outHeight);

  // Vector kernels where the processor has them and the table suits them,
  // chosen once per pass.
  PackedWeights packedX;
  bool vectorX = false;
  bool vectorY = false;
  std::vector<int32_t> wideX;
  size_t wideStride = 0;
  if (VectorKernelsEnabled()) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      packedX = PackForRows(tables.x, channels);
      vectorX = packedX.usable;
      vectorY = interRow % 8 == 0 && WeightsFit16(tables.y);
    } else {
      vectorX = Wide16Usable(tables.x);
      if (vectorX && channels == 1) wideX = PackForWideRows(tables.x, &wideStride);
      vectorY = interRow % 4 == 0 && Wide16Usable(tables.y);
    }
  }

  const bool horizontal = ForEachBand(g.height, workers, [&](size_t begin, size_t end) {
    std::vector<T> scratch(needsScratch ? size_t{g.width} * channels : 0);
    for (size_t y = begin; y < end; ++y) {
      const T* row = fetch(static_cast<uint32_t>(y), scratch.data());
      T* dst = intermediate.data() + y * interRow;
      if (vectorX) {
        if constexpr (std::is_same_v<T, uint8_t>) {
          FilterRow8Avx2(row, g.width, channels, tables.x, packedX, dst);
        } else {
          FilterRow16Avx2(row, g.width, channels, tables.x, wideX, wideStride, dst);
        }
      } else {
        FilterRow<T, channels>(row, tables.x, dst);
      }
    }
  });
  if (!horizontal) return false;

  return ForEachBand(g.outHeight, workers, [&](size_t begin, size_t end) {
    std::vector<typename SampleTraits<T>::Acc> acc(vectorY ? 0 : interRow);
    for (size_t j = begin; j < end; ++j) {
      const OutputTaps& taps = tables.y.outputs[j];
      T* dst = out.data() + j * interRow;
      if (vectorY) {
        if constexpr (std::is_same_v<T, uint8_t>) {
          FilterColumns8Avx2(intermediate.data(), interRow, taps, tables.y.weights.data(), dst);
        } else {
          FilterColumns16Avx2(intermediate.data(), interRow, taps, tables.y.weights.data(),
                              dst);
        }
      } else {
        FilterColumns<T>(intermediate.data(), interRow, taps, tables.y.weights.data(),
                         acc.data(), dst);
      }
    }
  });
}

}  // namespace r1k::resample
