// Both passes over the planes of one image, divided among parallel workers
// by bands of lines: the horizontal pass writes each plane's intermediate
// image (output width x plane height) and, once every band of every plane is
// done, the vertical pass writes the results. One parallel run per pass for
// all planes together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample_weights.h"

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

// A plane's source rows: in place (`pix`, rows of width * channels samples
// one after the other), or made row by row into scratch by `convert`.
template <typename T>
struct RowSource {
  const T* pix = nullptr;
  void (*convert)(const void* context, uint32_t y, T* scratch) = nullptr;
  const void* context = nullptr;
};

// Rows made by a callable f(y, scratch), which must outlive the source.
template <typename T, typename F>
RowSource<T> ConvertedRows(const F& f) {
  RowSource<T> source;
  source.convert = [](const void* context, uint32_t y, T* scratch) {
    (*static_cast<const F*>(context))(y, scratch);
  };
  source.context = &f;
  return source;
}

template <typename T>
struct PlaneJob {
  Geometry g;  // the plane's own width and height (a subsampled plane's are smaller)
  const Tables* tables = nullptr;
  RowSource<T> source;
  std::vector<T>* out = nullptr;
};

// Multiply-adds of one line of a pass with this table making `length`
// samples per line (the average taps, rounded up, times `length`).
uint64_t LineCost(const WeightTable& table, size_t length);

// True when the tables, the intermediate planes, the result's planes and
// the workers' scratch rows may be allocated, for `planes` planes of the
// full size.
template <typename T, int channels>
bool Fits(const Geometry& g, unsigned planes, unsigned workers);

// The tables of both passes. False when a table cannot be had. May throw
// std::bad_alloc.
template <typename T>
bool BuildTables(const Geometry& g, unsigned workers, Tables& tables);

// Runs both passes for the planes, each of `channels` interleaved samples
// of type T (uint8_t or uint16_t; 1 or 4 channels). False when memory ran
// out. May throw std::bad_alloc.
template <typename T, int channels>
bool ResamplePlanes(const PlaneJob<T>* jobs, size_t count, unsigned workers);

}  // namespace r1k::resample
