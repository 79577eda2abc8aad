#include "resample_ready.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "platform/system/large_buffer.h"
#include "resample_kernels.h"
#include "resample_ring.h"

namespace r1k::resample {

void RowsMade::Wake(Bucket& bucket) {
  bucket.wakes.fetch_add(1, std::memory_order_seq_cst);
  bucket.wakes.notify_all();
}

// Storing the count and then looking for waiters, against a waiter
// announcing itself and then reading the count (all sequentially
// consistent): either the waiter sees the new count or the maker sees the
// waiter, so no wake-up is lost.
void RowsMade::Ready(uint32_t rows) {
  rows = std::min(rows, height_);
  const uint32_t before = made_.load(std::memory_order_relaxed);
  if (rows <= before) return;
  made_.store(rows, std::memory_order_seq_cst);
  const uint32_t first = rows - before >= kBuckets ? rows - kBuckets : before;
  for (uint32_t y = first; y < rows; ++y) {
    Bucket& bucket = buckets_[y % kBuckets];
    if (bucket.waiting.load(std::memory_order_seq_cst) != 0) Wake(bucket);
  }
}

void RowsMade::Finish(bool ok) {
  if (!ok || made_.load(std::memory_order_relaxed) < height_) {
    failed_.store(true, std::memory_order_relaxed);
  }
  made_.store(height_, std::memory_order_seq_cst);
  for (Bucket& bucket : buckets_) Wake(bucket);
}

bool RowsMade::WaitFor(uint32_t y, ImageRowsFollower* follower) {
  if (made_.load(std::memory_order_acquire) > y) return !failed_.load(std::memory_order_relaxed);
  // Not there yet: the worker sleeps until a few rows more are, so that it
  // then has them to filter without a wake-up for each.
  const uint32_t last = std::min(height_ - 1, y + kRowsPerWake - 1);
  Bucket& bucket = buckets_[last % kBuckets];
  while (made_.load(std::memory_order_acquire) <= last) {
    if (follower != nullptr && follower->Step()) continue;
    const uint32_t wakes = bucket.wakes.load(std::memory_order_seq_cst);
    bucket.waiting.fetch_add(1, std::memory_order_seq_cst);
    if (made_.load(std::memory_order_seq_cst) <= last) bucket.wakes.wait(wakes, std::memory_order_seq_cst);
    bucket.waiting.fetch_sub(1, std::memory_order_seq_cst);
  }
  return !failed_.load(std::memory_order_relaxed);
}

namespace {

// Rows read between two reports to RowReader::RowsRead.
constexpr uint32_t kDoneEveryRows = 16;

}  // namespace

RowsRead::RowsRead(uint32_t height, RowReader& reader)
    : reader_(reader), read_(height, false) {}

void RowsRead::Read(uint32_t y) {
  uint32_t report = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read_[y] = true;
    while (top_ < read_.size() && read_[top_]) ++top_;
    if (top_ >= reported_ + kDoneEveryRows || (top_ == read_.size() && top_ > reported_)) {
      reported_ = top_;
      report = top_;
    }
  }
  // Outside the lock: the counts may reach the reader out of order, each
  // larger than those reported before it was taken.
  if (report != 0) reader_.RowsRead(report);
}

ReadRowsResample::~ReadRowsResample() {
  if (!finished_) {
    rows_.Made().Finish(false);
    if (thread_.joinable()) thread_.join();
  }
}

void ReadRowsResample::Launch(Passes passes) {
  passes_ = std::move(passes);
  try {
    thread_ = std::thread([this] { RunPasses(); });
  } catch (const std::system_error&) {
    // No thread to be had: the passes run once every row is made.
  }
}

void ReadRowsResample::RunPasses() noexcept {
  try {
    resampled_ = passes_(rows_);
  } catch (const std::bad_alloc&) {
    resampled_ = false;
  }
}

Resampled ReadRowsResample::Finish(bool made) {
  finished_ = true;
  rows_.Made().Finish(made);
  if (thread_.joinable()) {
    thread_.join();
  } else if (passes_ && !rows_.Made().Failed()) {
    RunPasses();
  }
  if (rows_.Made().Failed()) return {Resampled::Kind::kSourceFailed, {}};
  if (!resampled_) return {Resampled::Kind::kTooLarge, {}};
  return {Resampled::Kind::kNewImage, std::move(result_)};
}

template <typename Out, typename T, int channels>
std::unique_ptr<StreamedResample> StartReadSamples(const Geometry& g, const StreamedSource& source,
                                                   const T* (*prepare)(const T* in, size_t pixels,
                                                                       T* out),
                                                   unsigned workers, Resampled::Kind& refused) {
  refused = Resampled::Kind::kTooLarge;
  if (!Fits<T, channels>(g, 1, workers)) return nullptr;
  Image image{Out{}};
  std::get<Out>(image).width = g.outWidth;
  std::get<Out>(image).height = g.outHeight;
  // Nothing to filter, but every row is still made: a source that fails
  // is no result.
  if (g.outWidth == 0 || g.outHeight == 0) {
    return std::make_unique<ReadRowsResample>(g.height, source, std::move(image));
  }
  auto tables = std::make_shared<Tables>();
  if (!BuildTables<T>(g, workers, *tables)) return nullptr;
  const size_t length = size_t{g.outWidth} * channels;
  AssignZeros(std::get<Out>(image).pix, length * g.outHeight);
  auto resample = std::make_unique<ReadRowsResample>(g.height, source, std::move(image));
  std::vector<T>& out = std::get<Out>(resample->Result()).pix;
  if (source.follower != nullptr) source.follower->Start(resample->Result());
  resample->Launch([g, tables, prepare, workers, length, &out](ReadRows& rows) {
    const PlaneKernels<T, channels> kernels(*tables, length);
    const size_t rowSamples = size_t{g.width} * channels;
    RingFirstPass<T> first;
    first.scratchBytes = rowSamples * sizeof(T);
    first.filterRow = [&](uint32_t y, void* scratch, T* row) {
      T* samples = static_cast<T*>(scratch);
      const T* in = static_cast<const T*>(rows.Take(y, samples));
      if (in == nullptr) {
        std::fill_n(samples, rowSamples, T{0});  // the result is dropped
        kernels.Row(samples, g.width, tables->x, row);
        return;
      }
      if (prepare != nullptr) in = prepare(in, g.width, samples);
      kernels.Row(in, g.width, tables->x, row);
      rows.Used(y);
    };
    return ResampleReadRows<T, channels>(g, *tables, kernels, first, out, workers, rows);
  });
  return resample;
}

#define R1K_START_READ_SAMPLES(Out, T, channels)                                        \
  template std::unique_ptr<StreamedResample> StartReadSamples<Out, T, channels>(        \
      const Geometry&, const StreamedSource&, const T* (*)(const T*, size_t, T*), unsigned, \
      Resampled::Kind&);
R1K_START_READ_SAMPLES(Gray8, uint8_t, 1)
R1K_START_READ_SAMPLES(Gray16, uint16_t, 1)
R1K_START_READ_SAMPLES(Rgba8Premul, uint8_t, 4)
R1K_START_READ_SAMPLES(Rgba16Premul, uint16_t, 4)
#undef R1K_START_READ_SAMPLES

}  // namespace r1k::resample
