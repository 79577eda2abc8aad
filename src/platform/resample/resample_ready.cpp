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
  Bucket& bucket = buckets_[y % kBuckets];
  while (made_.load(std::memory_order_acquire) <= y) {
    if (follower != nullptr && follower->Step()) continue;
    const uint32_t wakes = bucket.wakes.load(std::memory_order_seq_cst);
    bucket.waiting.fetch_add(1, std::memory_order_seq_cst);
    if (made_.load(std::memory_order_seq_cst) <= y) bucket.wakes.wait(wakes, std::memory_order_seq_cst);
    bucket.waiting.fetch_sub(1, std::memory_order_seq_cst);
  }
  return !failed_.load(std::memory_order_relaxed);
}

namespace {

// Runs make, reporting to `made`; a maker that runs out of memory fails.
void MakeRows(const MakeReadyRows& make, RowsMade& made) {
  bool ok = false;
  try {
    ok = make([&made](uint32_t count) { made.Ready(count); });
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  made.Finish(ok);
}

}  // namespace

bool MakeRowsHere(const MakeReadyRows& make, uint32_t height) {
  RowsMade made(height);
  MakeRows(make, made);
  return !made.Failed();
}

RowMaker::RowMaker(const MakeReadyRows& make, uint32_t height) : made_(height) {
  try {
    thread_ = std::thread([this, &make] { MakeRows(make, made_); });
  } catch (const std::system_error&) {
    MakeRows(make, made_);  // no thread to be had: all rows first
  }
}

bool RowMaker::Join() {
  if (thread_.joinable()) thread_.join();
  return !made_.Failed();
}

namespace {

// Rows read between two reports to ReadyRows::done.
constexpr uint32_t kDoneEveryRows = 16;

}  // namespace

RowsRead::RowsRead(uint32_t height, const std::function<void(uint32_t rows)>& done)
    : done_(done), read_(height, false) {}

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
  // Outside the lock: the counts may reach done out of order, each larger
  // than those reported before it was taken.
  if (report != 0) done_(report);
}

template <typename Out, typename T, int channels>
Resampled ResampleReadyRows(const Geometry& g, const ReadyRows& rows,
                            void (*prepare)(T* row, size_t pixels), unsigned workers) {
  if (!Fits<T, channels>(g, 1, workers)) return {Resampled::Kind::kTooLarge, {}};
  Image result{Out{}};
  Out& out = std::get<Out>(result);
  out.width = g.outWidth;
  out.height = g.outHeight;
  if (g.outWidth == 0 || g.outHeight == 0) {
    // Nothing to filter, but the source must still be made whole: a source
    // that fails is no result.
    if (!MakeRowsHere(rows.make, g.height)) return {Resampled::Kind::kSourceFailed, {}};
    return {Resampled::Kind::kNewImage, std::move(result)};
  }
  Tables tables;
  if (!BuildTables<T>(g, workers, tables)) return {Resampled::Kind::kTooLarge, {}};

  std::unique_ptr<RowsRead> read;
  if (rows.done) read = std::make_unique<RowsRead>(g.height, rows.done);
  RowMaker maker(rows.make, g.height);
  const size_t length = size_t{g.outWidth} * channels;
  AssignZeros(out.pix, length * g.outHeight);
  if (rows.follower != nullptr) rows.follower->Start(result);
  const PlaneKernels<T, channels> kernels(tables, length);
  RingFirstPass<T> first;
  first.scratchBytes = size_t{g.width} * channels * sizeof(T);
  first.filterRow = [&](uint32_t y, void* scratch, T* row) {
    T* samples = static_cast<T*>(scratch);
    if (maker.WaitFor(y, rows.follower)) {
      rows.convert(y, samples);
      if (read) read->Read(y);
      if (prepare != nullptr) prepare(samples, g.width);
    } else {
      std::fill_n(samples, size_t{g.width} * channels, T{0});  // the result is dropped
    }
    kernels.Row(samples, g.width, tables.x, row);
  };
  const bool resampled = ResampleThroughRing<T, channels>(g, tables, kernels, first, out.pix,
                                                         workers, 0, rows.follower);
  if (!maker.Join()) return {Resampled::Kind::kSourceFailed, {}};
  if (!resampled) return {Resampled::Kind::kTooLarge, {}};
  return {Resampled::Kind::kNewImage, std::move(result)};
}

template Resampled ResampleReadyRows<Gray8, uint8_t, 1>(const Geometry&, const ReadyRows&,
                                                        void (*)(uint8_t*, size_t), unsigned);
template Resampled ResampleReadyRows<Gray16, uint16_t, 1>(const Geometry&, const ReadyRows&,
                                                          void (*)(uint16_t*, size_t), unsigned);
template Resampled ResampleReadyRows<Rgba8Premul, uint8_t, 4>(const Geometry&, const ReadyRows&,
                                                              void (*)(uint8_t*, size_t),
                                                              unsigned);
template Resampled ResampleReadyRows<Rgba16Premul, uint16_t, 4>(const Geometry&,
                                                                const ReadyRows&,
                                                                void (*)(uint16_t*, size_t),
                                                                unsigned);

}  // namespace r1k::resample
