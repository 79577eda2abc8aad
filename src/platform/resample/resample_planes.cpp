#include "resample_planes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <new>
#include <type_traits>

#include "platform/system/large_buffer.h"
#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "resample_kernels.h"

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
    std::vector<typename SampleTraits<T>::Acc> acc(length);
    for (size_t j = band.begin; j < band.end; ++j) {
      k.Columns(intermediates[band.job], length, job.tables->y, j, acc.data(),
                job.out->data() + j * length);
    }
  });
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
  std::vector<Intermediate<T>> intermediates;
  std::vector<const T*> intermediateRows;
  std::vector<PlaneKernels<T, channels>> kernels;
  std::vector<size_t> rows(count);
  std::vector<uint64_t> rowCost(count);
  for (size_t i = 0; i < count; ++i) {
    const Geometry& g = jobs[i].g;
    const size_t length = size_t{g.outWidth} * channels;
    intermediates.push_back(AllocateIntermediate<T>(length * g.height));
    intermediateRows.push_back(intermediates.back().data());
    AssignZeros(*jobs[i].out, length * g.outHeight);
    kernels.emplace_back(*jobs[i].tables, length);
    rows[i] = g.height;
    rowCost[i] = LineCost(jobs[i].tables->x, length);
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
  return VerticalPass<T, channels>(jobs, count, kernels.data(), intermediateRows.data(), workers);
}

namespace {

// Source bands of about this many bytes; a few of them in flight.
constexpr size_t kStreamBandBytes = size_t{256} << 10;
// The first pass costs less per row than making a row, so a few workers
// keep pace with the producing thread.
constexpr unsigned kStreamFilterWorkers = 3;

// The hand-over between the producing thread and the filtering workers.
template <typename T>
class BandRing {
 public:
  BandRing(size_t slots, size_t slotSamples) : buffers_(slots) {
    for (size_t i = 0; i < slots; ++i) {
      buffers_[i].resize(slotSamples);
      free_.push_back(i);
    }
  }

  // Producer: a free buffer, or null once the work has stopped.
  T* Acquire(size_t& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    slot = free_.front();
    free_.pop_front();
    return buffers_[slot].data();
  }
  void Publish(size_t slot, size_t band) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_.push_back({slot, band});
    }
    filled_cv_.notify_one();
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    filled_cv_.notify_all();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    filled_cv_.notify_all();
    freed_.notify_all();
  }

  // Worker: the next filled band; false when there is none any more.
  bool Take(size_t& slot, size_t& band, T*& rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    filled_cv_.wait(lock, [&] { return stopped_ || finished_ || !filled_.empty(); });
    if (stopped_ || filled_.empty()) return false;
    slot = filled_.front().first;
    band = filled_.front().second;
    filled_.pop_front();
    rows = buffers_[slot].data();
    return true;
  }
  void Release(size_t slot) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(slot);
    }
    freed_.notify_one();
  }

 private:
  std::vector<std::vector<T>> buffers_;
  std::mutex mutex_;
  std::condition_variable filled_cv_;
  std::condition_variable freed_;
  std::deque<size_t> free_;
  std::deque<std::pair<size_t, size_t>> filled_;
  bool finished_ = false;  // every band has been published
  bool stopped_ = false;   // the producer failed or a worker ran out of memory
};

}  // namespace

template <typename T, int channels>
StreamStatus ResamplePlaneStreamed(const PlaneJob<T>& job, const BandProducer<T>& produce,
                                   void (*prepare)(T* row, size_t pixels), unsigned workers) {
  const Geometry& g = job.g;
  const size_t length = size_t{g.outWidth} * channels;
  const size_t width = size_t{g.width} * channels;
  Intermediate<T> intermediate = AllocateIntermediate<T>(length * g.height);
  const T* intermediateRows = intermediate.data();
  AssignZeros(*job.out, length * g.outHeight);
  std::vector<PlaneKernels<T, channels>> kernels;
  kernels.emplace_back(*job.tables, length);

  const size_t bandRows =
      std::clamp<size_t>(kStreamBandBytes / std::max<size_t>(1, width * sizeof(T)), 1, g.height);
  const size_t bands = (g.height + bandRows - 1) / bandRows;
  const unsigned available = workers == 0 ? LogicalProcessorCount() : workers;
  const unsigned filterWorkers =
      bands < 2 ? 0 : std::min(available > 1 ? available - 1 : 0, kStreamFilterWorkers);
  auto filterBand = [&](size_t band, T* rows) {
    const size_t first = band * bandRows;
    const size_t last = std::min<size_t>(first + bandRows, g.height);
    for (size_t y = first; y < last; ++y) {
      T* row = rows + (y - first) * width;
      if (prepare != nullptr) prepare(row, g.width);
      kernels[0].Row(row, g.width, job.tables->x, intermediate.data() + y * length);
    }
  };
  auto bandOf = [&](size_t band) {
    const size_t first = band * bandRows;
    return std::pair<uint32_t, uint32_t>(
        static_cast<uint32_t>(first),
        static_cast<uint32_t>(std::min<size_t>(bandRows, g.height - first)));
  };

  if (filterWorkers == 0) {
    std::vector<T> rows(bandRows * width);
    for (size_t band = 0; band < bands; ++band) {
      const auto [first, count] = bandOf(band);
      if (!produce(first, count, rows.data())) return StreamStatus::kSourceFailed;
      filterBand(band, rows.data());
    }
  } else {
    BandRing<T> ring(2 * size_t{filterWorkers} + 2, bandRows * width);
    std::atomic<bool> outOfMemory{false};
    auto filterLoop = [&](size_t) {
      size_t slot = 0, band = 0;
      T* rows = nullptr;
      while (ring.Take(slot, band, rows)) {
        try {
          filterBand(band, rows);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;
          ring.Stop();
        }
        ring.Release(slot);
      }
    };
    std::thread filtering;
    try {
      filtering = std::thread([&] { ParallelFor(filterWorkers, filterWorkers, filterLoop); });
    } catch (const std::system_error&) {
      // No thread to be had: the calling thread filters each band itself.
      PlaneJob<T> alone = job;
      return ResamplePlaneStreamed<T, channels>(alone, produce, prepare, 1);
    }
    bool produced = true;
    for (size_t band = 0; band < bands && produced; ++band) {
      size_t slot = 0;
      T* rows = ring.Acquire(slot);
      if (rows == nullptr) break;  // a worker ran out of memory
      const auto [first, count] = bandOf(band);
      produced = produce(first, count, rows);
      if (produced) {
        ring.Publish(slot, band);
      } else {
        ring.Stop();
      }
    }
    ring.Finish();
    filtering.join();
    if (!produced) return StreamStatus::kSourceFailed;
    if (outOfMemory) return StreamStatus::kOutOfMemory;
  }
  return VerticalPass<T, channels>(&job, 1, kernels.data(), &intermediateRows, workers)
             ? StreamStatus::kDone
             : StreamStatus::kOutOfMemory;
}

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
template StreamStatus ResamplePlaneStreamed<uint8_t, 1>(const PlaneJob<uint8_t>&,
                                                        const BandProducer<uint8_t>&,
                                                        void (*)(uint8_t*, size_t), unsigned);
template StreamStatus ResamplePlaneStreamed<uint8_t, 4>(const PlaneJob<uint8_t>&,
                                                        const BandProducer<uint8_t>&,
                                                        void (*)(uint8_t*, size_t), unsigned);
template StreamStatus ResamplePlaneStreamed<uint16_t, 1>(const PlaneJob<uint16_t>&,
                                                        const BandProducer<uint16_t>&,
                                                        void (*)(uint16_t*, size_t), unsigned);
template StreamStatus ResamplePlaneStreamed<uint16_t, 4>(const PlaneJob<uint16_t>&,
                                                        const BandProducer<uint16_t>&,
                                                        void (*)(uint16_t*, size_t), unsigned);

}  // namespace r1k::resample
