#include "resample_planes.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <type_traits>

#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "resample_dispatch.h"
#include "resample_horizontal.h"
#include "resample_packed.h"
#include "resample_sample.h"
#include "resample_vertical.h"
#include "resample_x86_avx2.h"

namespace r1k::resample {
namespace {

struct Band {
  size_t job;
  size_t begin;
  size_t end;
};

// Bands of about four per worker over the lines of all planes, each worth
// at least some 2^19 multiply-adds so that a small image does not start more
// threads than it keeps busy. `cost` is the multiply-adds of one line.
std::vector<Band> Bands(const std::vector<size_t>& lines, const std::vector<uint64_t>& cost,
                        unsigned workers) {
  size_t total = 0;
  uint64_t heaviest = 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    total += lines[i];
    heaviest = std::max(heaviest, cost[i]);
  }
  const size_t w = workers == 0 ? LogicalProcessorCount() : workers;
  const size_t even = (total + w * 4 - 1) / (w * 4);
  const size_t worthwhile = static_cast<size_t>(((uint64_t{1} << 19) + heaviest - 1) / heaviest);
  const size_t perBand = std::max<size_t>({1, even, worthwhile});
  std::vector<Band> bands;
  for (size_t job = 0; job < lines.size(); ++job) {
    for (size_t begin = 0; begin < lines[job]; begin += perBand) {
      bands.push_back({job, begin, std::min(lines[job], begin + perBand)});
    }
  }
  return bands;
}

// Multiply-adds of one line of a pass with this table making `length`
// samples per line.
uint64_t LineCost(const WeightTable& table, size_t length) {
  uint64_t taps = 0;
  for (const OutputTaps& t : table.outputs) taps += t.count;
  const uint64_t outputs = std::max<uint64_t>(1, table.outputs.size());
  return std::max<uint64_t>(1, (taps + outputs - 1) / outputs * length);
}

// Runs body(band) for every band on the workers. False when a band ran out
// of memory.
template <typename Body>
bool RunBands(const std::vector<Band>& bands, unsigned workers, const Body& body) {
  std::atomic<bool> ok{true};
  ParallelFor(bands.size(), workers, [&](size_t i) {
    try {
      body(bands[i]);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  });
  return ok;
}

// The kernels one plane's passes use, chosen once per plane: the vector
// kernels where the processor has them and the tables suit them.
template <typename T, int channels>
struct PlaneKernels {
  PackedWeights packedX;        // 8-bit rows
  std::vector<uint8_t> fitsY;   // 8-bit columns: per output, weights fit 16 bits
  std::vector<int32_t> wideX;   // 16-bit one-channel rows
  size_t wideStride = 0;
  bool vectorX = false;
  bool vectorY = false;

  PlaneKernels(const Tables& tables, size_t rowLength) {
    if (!VectorKernelsEnabled()) return;
    if constexpr (std::is_same_v<T, uint8_t>) {
      packedX = PackForRows(tables.x, channels);
      vectorX = true;
      vectorY = rowLength % 8 == 0;
      fitsY.resize(tables.y.outputs.size());
      for (size_t j = 0; j < fitsY.size(); ++j) fitsY[j] = WeightsFit16(tables.y, j);
    } else {
      vectorX = Wide16Usable(tables.x);
      if (vectorX && channels == 1) wideX = PackForWideRows(tables.x, &wideStride);
      vectorY = rowLength % 4 == 0 && Wide16Usable(tables.y);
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
    const OutputTaps& taps = table.outputs[j];
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (vectorY && fitsY[j]) {
        FilterColumns8Avx2(rows, length, taps, table.weights.data(), out);
        return;
      }
    } else {
      if (vectorY) {
        FilterColumns16Avx2(rows, length, taps, table.weights.data(), out);
        return;
      }
    }
    FilterColumns<T>(rows, length, taps, table.weights.data(), acc, out);
  }
};

}  // namespace

template <typename T, int channels>
bool Fits(const Geometry& g, unsigned planes, unsigned workers) {
  const uint64_t pixel = sizeof(T) * channels;
  const uint64_t intermediate =
      SaturatingMul(SaturatingMul(SaturatingMul(g.outWidth, g.height), pixel), planes);
  const uint64_t result =
      SaturatingMul(SaturatingMul(SaturatingMul(g.outWidth, g.outHeight), pixel), planes);
  const uint64_t scratch = SaturatingMul(SaturatingMul(g.width, pixel),
                                         workers == 0 ? LogicalProcessorCount() : workers);
  return AllocationFits(WeightTableBytes(g.width, g.outWidth, g.scaleX)) &&
         AllocationFits(WeightTableBytes(g.height, g.outHeight, g.scaleY)) &&
         AllocationFits(intermediate) && AllocationFits(result) && AllocationFits(scratch);
}

template <typename T>
bool BuildTables(const Geometry& g, unsigned workers, Tables& tables) {
  constexpr int32_t scale = SampleTraits<T>::kWeightScale;
  return BuildWeightTable(g.width, g.outWidth, g.scaleX, scale, workers, tables.x) &&
         BuildWeightTable(g.height, g.outHeight, g.scaleY, scale, workers, tables.y);
}

template <typename T, int channels>
bool ResamplePlanes(const PlaneJob<T>* jobs, size_t count, unsigned workers) {
  std::vector<std::vector<T>> intermediates(count);
  std::vector<PlaneKernels<T, channels>> kernels;
  std::vector<size_t> rows(count), outRows(count);
  std::vector<uint64_t> rowCost(count), outRowCost(count);
  for (size_t i = 0; i < count; ++i) {
    const Geometry& g = jobs[i].g;
    const size_t length = size_t{g.outWidth} * channels;
    intermediates[i].resize(length * g.height);
    jobs[i].out->resize(length * g.outHeight);
    kernels.emplace_back(*jobs[i].tables, length);
    rows[i] = g.height;
    outRows[i] = g.outHeight;
    rowCost[i] = LineCost(jobs[i].tables->x, length);
    outRowCost[i] = LineCost(jobs[i].tables->y, length);
  }

  const bool horizontal = RunBands(Bands(rows, rowCost, workers), workers, [&](const Band& band) {
    const PlaneJob<T>& job = jobs[band.job];
    const size_t length = size_t{job.g.outWidth} * channels;
    const size_t width = size_t{job.g.width} * channels;
    std::vector<T> scratch(job.source.convert ? width : 0);
    for (size_t y = band.begin; y < band.end; ++y) {
      // A converted source has no pixel buffer of its own (pix is null).
      const T* row = scratch.data();
      if (job.source.convert) {
        job.source.convert(job.source.context, static_cast<uint32_t>(y), scratch.data());
      } else {
        row = job.source.pix + y * width;
      }
      kernels[band.job].Row(row, job.g.width, job.tables->x,
                            intermediates[band.job].data() + y * length);
    }
  });
  if (!horizontal) return false;

  return RunBands(Bands(outRows, outRowCost, workers), workers, [&](const Band& band) {
    const PlaneJob<T>& job = jobs[band.job];
    const PlaneKernels<T, channels>& k = kernels[band.job];
    const size_t length = size_t{job.g.outWidth} * channels;
    std::vector<typename SampleTraits<T>::Acc> acc(length);
    for (size_t j = band.begin; j < band.end; ++j) {
      k.Columns(intermediates[band.job].data(), length, job.tables->y, j, acc.data(),
                job.out->data() + j * length);
    }
  });
}

template bool Fits<uint8_t, 1>(const Geometry&, unsigned, unsigned);
template bool Fits<uint8_t, 4>(const Geometry&, unsigned, unsigned);
template bool Fits<uint16_t, 1>(const Geometry&, unsigned, unsigned);
template bool Fits<uint16_t, 4>(const Geometry&, unsigned, unsigned);
template bool BuildTables<uint8_t>(const Geometry&, unsigned, Tables&);
template bool BuildTables<uint16_t>(const Geometry&, unsigned, Tables&);
template bool ResamplePlanes<uint8_t, 1>(const PlaneJob<uint8_t>*, size_t, unsigned);
template bool ResamplePlanes<uint8_t, 4>(const PlaneJob<uint8_t>*, size_t, unsigned);
template bool ResamplePlanes<uint16_t, 1>(const PlaneJob<uint16_t>*, size_t, unsigned);
template bool ResamplePlanes<uint16_t, 4>(const PlaneJob<uint16_t>*, size_t, unsigned);

}  // namespace r1k::resample
