/*
 * Resizes planes in two steps: rows are first filtered to the output width into one intermediate
 * per plane, then the intermediates are filtered down their columns into the results. Each pass
 * cuts the lines of all planes into bands that write disjoint rows, so workers share only
 * read-only input and one failure flag. The weight tables must be built before ResamplePlanes,
 * which sizes the results itself. Running out of memory inside a band comes back as false, in the
 * setup outside the bands as std::bad_alloc.
 */
#include "resample_planes.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <type_traits>

#include "platform/system/large_buffer.h"
#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "resample_kernels.h"

namespace r1k::resample {
namespace {

// Lines [begin, end) of one plane, with `job` its index in the caller's array; a band never spans
// two planes.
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
  // Starting at 1 keeps the division below defined when there are no lines. The heaviest line sets
  // the band size for all planes, so a band of a lighter plane may hold less work than the
  // minimum.
  uint64_t heaviest = 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    total += lines[i];
    heaviest = std::max(heaviest, cost[i]);
  }
  const size_t w = workers == 0 ? LogicalProcessorCount() : workers;
  const size_t even = (total + w * 4 - 1) / (w * 4);
  const size_t worthwhile = static_cast<size_t>(((uint64_t{1} << 19) + heaviest - 1) / heaviest);
  // One plane of 1000 lines costing 8000 each, on 8 workers: even is 1031 / 32 = 32, worthwhile is
  // 532287 / 8000 = 66, so there are fifteen bands of 66 lines and a last one of 10.
  const size_t perBand = std::max<size_t>({1, even, worthwhile});
  std::vector<Band> bands;
  for (size_t job = 0; job < lines.size(); ++job) {
    for (size_t begin = 0; begin < lines[job]; begin += perBand) {
      bands.push_back({job, begin, std::min(lines[job], begin + perBand)});
    }
  }
  return bands;
}

// Runs body(band) for every band on the workers. False when a band ran out
// of memory.
template <typename Body>
bool RunBands(const std::vector<Band>& bands, unsigned workers, const Body& body) {
  std::atomic<bool> ok{true};
  ParallelFor(bands.size(), workers, [&](size_t i) {
    // The exception is turned into the flag before it can leave the worker's call. Bands only ever
    // clear the flag, so it does not matter which fails first, and nothing here tells the others
    // to stop.
    try {
      body(bands[i]);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  });
  return ok;
}

}  // namespace

// The second pass over the intermediates, all planes in one parallel run.
template <typename T, int channels>
bool VerticalPass(const PlaneJob<T>* jobs, size_t count, const PlaneKernels<T, channels>* kernels,
                  const T* const* intermediates, unsigned workers) {
  std::vector<size_t> outRows(count);
  std::vector<uint64_t> outRowCost(count);
  for (size_t i = 0; i < count; ++i) {
    outRows[i] = jobs[i].g.outHeight;
    outRowCost[i] = LineCost(jobs[i].tables->y, size_t{jobs[i].g.outWidth} * channels);
  }
  return RunBands(Bands(outRows, outRowCost, workers), workers, [&](const Band& band) {
    const PlaneJob<T>& job = jobs[band.job];
    const PlaneKernels<T, channels>& k = kernels[band.job];
    const size_t length = size_t{job.g.outWidth} * channels;
    // One accumulator row per band, reused for each of its output rows, so no two workers write to
    // the same one.
    std::vector<typename SampleTraits<T>::Acc> acc(length);
    for (size_t j = band.begin; j < band.end; ++j) {
      k.Columns(intermediates[band.job], length, job.tables->y, j, acc.data(),
                job.out->data() + j * length);
    }
  });
}

// Ten taps over four outputs average 2.5, taken as 3, so a line of 8 samples costs 24. An empty
// table gives 1 rather than 0.
uint64_t LineCost(const WeightTable& table, size_t length) {
  uint64_t taps = 0;
  for (const OutputTaps& t : table.outputs) taps += t.count;
  const uint64_t outputs = std::max<uint64_t>(1, table.outputs.size());
  return std::max<uint64_t>(1, (taps + outputs - 1) / outputs * length);
}

template <typename T>
Intermediate<T> AllocateIntermediate(size_t samples) {
  Intermediate<T> buffer;
  buffer.bytes = AllocateLarge(samples * sizeof(T));
  if (buffer.bytes == nullptr) throw std::bad_alloc();
  return buffer;
}


template <typename T, int channels>
bool Fits(const Geometry& g, unsigned planes, unsigned workers) {
  const uint64_t pixel = sizeof(T) * channels;
  // The products saturate instead of wrapping, so an enormous size cannot pass as a small one.
  // 4-channel 16-bit samples, 500 output columns and 2000 source rows need 500 * 2000 * 8 =
  // 8000000 bytes per plane.
  const uint64_t intermediate =
      SaturatingMul(SaturatingMul(SaturatingMul(g.outWidth, g.height), pixel), planes);
  const uint64_t result =
      SaturatingMul(SaturatingMul(SaturatingMul(g.outWidth, g.outHeight), pixel), planes);
  // One source row per worker, counted whether or not the source will need converting.
  const uint64_t scratch = SaturatingMul(SaturatingMul(g.width, pixel),
                                         workers == 0 ? LogicalProcessorCount() : workers);
  return AllocationFits(WeightTableBytes(g.width, g.outWidth, g.scaleX)) &&
         AllocationFits(WeightTableBytes(g.height, g.outHeight, g.scaleY)) &&
         AllocationFits(intermediate) && AllocationFits(result) && AllocationFits(scratch);
}

template <typename T>
bool BuildTables(const Geometry& g, unsigned workers, Tables& tables) {
  // The scale depends only on the sample type, so planes of equal geometry and type can share one
  // pair of tables.
  constexpr int32_t scale = SampleTraits<T>::kWeightScale;
  return BuildWeightTable(g.width, g.outWidth, g.scaleX, scale, workers, tables.x) &&
         BuildWeightTable(g.height, g.outHeight, g.scaleY, scale, workers, tables.y);
}

template <typename T, int channels>
bool ResamplePlanes(const PlaneJob<T>* jobs, size_t count, unsigned workers) {
  std::vector<Intermediate<T>> intermediates;
  std::vector<const T*> intermediateRows;
  std::vector<PlaneKernels<T, channels>> kernels;
  std::vector<size_t> rows(count);
  std::vector<uint64_t> rowCost(count);
  for (size_t i = 0; i < count; ++i) {
    const Geometry& g = jobs[i].g;
    const size_t length = size_t{g.outWidth} * channels;
    intermediates.push_back(AllocateIntermediate<T>(length * g.height));
    // Later push_backs may move the Intermediate objects, so this pointer relies on data() staying
    // the same through a move.
    intermediateRows.push_back(intermediates.back().data());
    // The result gets its full size here because the bands of the second pass write into it by
    // offset and never grow it.
    AssignZeros(*jobs[i].out, length * g.outHeight);
    kernels.emplace_back(*jobs[i].tables, length);
    rows[i] = g.height;
    rowCost[i] = LineCost(jobs[i].tables->x, length);
  }

  const bool horizontal = RunBands(Bands(rows, rowCost, workers), workers, [&](const Band& band) {
    const PlaneJob<T>& job = jobs[band.job];
    const size_t length = size_t{job.g.outWidth} * channels;
    const size_t width = size_t{job.g.width} * channels;
    // Allocated once per band and overwritten for each row; it stays empty when the rows are read
    // in place.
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
  // After a failed band some intermediate rows were never written, so the second pass must not
  // read them.
  if (!horizontal) return false;
  return VerticalPass<T, channels>(jobs, count, kernels.data(), intermediateRows.data(), workers);
}

// The template bodies live in this file, so callers elsewhere depend on these instantiations; a
// new sample type or channel count needs its own lines.
template bool VerticalPass<uint8_t, 1>(const PlaneJob<uint8_t>*, size_t,
                                       const PlaneKernels<uint8_t, 1>*, const uint8_t* const*,
                                       unsigned);
template bool VerticalPass<uint16_t, 4>(const PlaneJob<uint16_t>*, size_t,
                                        const PlaneKernels<uint16_t, 4>*, const uint16_t* const*,
                                        unsigned);
template Intermediate<uint8_t> AllocateIntermediate<uint8_t>(size_t);
template Intermediate<uint16_t> AllocateIntermediate<uint16_t>(size_t);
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
