// The kernels of one plane's two passes, chosen once per plane: the vector
// kernels where the processor has them and the tables suit them, else the
// portable kernels that define the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/system/large_buffer.h"
#include "resample_dispatch.h"
#include "resample_horizontal.h"
#include "resample_packed.h"
#include "resample_planes.h"
#include "resample_sample.h"
#include "resample_vertical.h"
#include "resample_x86_avx2.h"

namespace r1k::resample {

template <typename T, int channels>
struct PlaneKernels {
  PackedWeights packedX;        // 8-bit rows
  std::vector<uint8_t> fitsY;   // 8-bit columns: per output, weights fit 16 bits
  std::vector<int32_t> wideX;   // 16-bit one-channel rows
  size_t wideStride = 0;
  bool vectorX = false;
  bool vectorY = false;

  PlaneKernels(const Tables& tables, size_t rowLength) {
    PrepareRows(tables.x);
    PrepareColumns(tables.y, rowLength);
  }

  // The kernels of each pass apart, for tables built one after the other:
  // the portable kernels until PrepareRows and PrepareColumns are called.
  PlaneKernels() = default;

  void PrepareRows(const WeightTable& x) {
    if (!VectorKernelsEnabled()) return;
    if constexpr (std::is_same_v<T, uint8_t>) {
      packedX = PackForRows(x, channels);
      vectorX = true;
    } else {
      vectorX = Wide16Usable(x);
      if (vectorX && channels == 1) wideX = PackForWideRows(x, &wideStride);
    }
  }

  void PrepareColumns(const WeightTable& y, size_t rowLength) {
    if (!VectorKernelsEnabled()) return;
    if constexpr (std::is_same_v<T, uint8_t>) {
      vectorY = rowLength % 8 == 0;
      fitsY.resize(y.outputs.size());
      for (size_t j = 0; j < fitsY.size(); ++j) fitsY[j] = WeightsFit16(y, j);
    } else {
      vectorY = rowLength % 4 == 0 && Wide16Usable(y);
    }
  }

  void Row(const T* in, uint32_t width, const WeightTable& table, T* out) const {
    if (vectorX) {
      if constexpr (std::is_same_v<T, uint8_t>) {
        FilterRow8Avx2(in, width, channels, table, packedX, out);
      } else {
        FilterRow16Avx2(in, width, channels, table, wideX, wideStride, out);
      }
    } else {
      FilterRow<T, channels>(in, table, out);
    }
  }

  // Output row j of the vertical pass; `acc` is scratch of `length`.
  void Columns(const T* rows, size_t length, const WeightTable& table, size_t j,
               typename SampleTraits<T>::Acc* acc, T* out) const {
    ColumnsWith(rows, length, table.outputs[j], table.weights.data(), j, acc, out);
  }

  // The same with output row j's taps given, their `first` counted from
  // `rows` (which need not be the intermediate's first row).
  void ColumnsWith(const T* rows, size_t length, const OutputTaps& taps, const int32_t* weights,
                   size_t j, typename SampleTraits<T>::Acc* acc, T* out) const {
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (vectorY && fitsY[j]) {
        FilterColumns8Avx2(rows, length, taps, weights, out);
        return;
      }
    } else {
      if (vectorY) {
        FilterColumns16Avx2(rows, length, taps, weights, out);
        return;
      }
    }
    FilterColumns<T>(rows, length, taps, weights, acc, out);
  }
};

// A plane's intermediate image: taken from the system uncleared, as the
// first pass writes every sample, so that its pages are first touched by the
// workers filling them.
template <typename T>
struct Intermediate {
  LargeBuffer bytes;
  T* data() const { return reinterpret_cast<T*>(bytes.get()); }
};

// An intermediate of `samples` samples. Throws std::bad_alloc when the
// memory cannot be had.
template <typename T>
Intermediate<T> AllocateIntermediate(size_t samples);

// The second pass of the planes `jobs`, whose first passes have filled
// `intermediates` (one per job), in one parallel run. False when memory ran
// out.
template <typename T, int channels>
bool VerticalPass(const PlaneJob<T>* jobs, size_t count, const PlaneKernels<T, channels>* kernels,
                  const T* const* intermediates, unsigned workers);

}  // namespace r1k::resample
