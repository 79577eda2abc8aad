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
namespace {

// Waking waiting workers costs a system call: the making thread wakes them
// every so many rows (and after the last).
constexpr uint32_t kWakeEveryRows = 8;

}  // namespace

void RowsMade::Ready(uint32_t rows) {
  made_.store(std::min(rows, height_), std::memory_order_release);
  if (rows % kWakeEveryRows == 0 || rows >= height_) made_.notify_all();
}

void RowsMade::Finish(bool ok) {
  if (!ok || made_.load(std::memory_order_relaxed) < height_) {
    failed_.store(true, std::memory_order_relaxed);
  }
  made_.store(height_, std::memory_order_release);
  made_.notify_all();
}

bool RowsMade::WaitFor(uint32_t y) {
  uint32_t made = made_.load(std::memory_order_acquire);
  while (made <= y) {
    made_.wait(made, std::memory_order_acquire);
    made = made_.load(std::memory_order_acquire);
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
  Out out;
  out.width = g.outWidth;
  out.height = g.outHeight;
  if (g.outWidth == 0 || g.outHeight == 0) {
    // Nothing to filter, but the source must still be made whole: a source
    // that fails is no result.
    if (!MakeRowsHere(rows.make, g.height)) return {Resampled::Kind::kSourceFailed, {}};
    return {Resampled::Kind::kNewImage, Image{std::move(out)}};
  }
  Tables tables;
  if (!BuildTables<T>(g, workers, tables)) return {Resampled::Kind::kTooLarge, {}};

  std::unique_ptr<RowsRead> read;
  if (rows.done) read = std::make_unique<RowsRead>(g.height, rows.done);
  RowMaker maker(rows.make, g.height);
  const size_t length = size_t{g.outWidth} * channels;
  AssignZeros(out.pix, length * g.outHeight);
  const PlaneKernels<T, channels> kernels(tables, length);
  RingFirstPass<T> first;
  first.scratchBytes = size_t{g.width} * channels * sizeof(T);
  first.filterRow = [&](uint32_t y, void* scratch, T* row) {
    T* samples = static_cast<T*>(scratch);
    if (maker.WaitFor(y)) {
      rows.convert(y, samples);
      if (read) read->Read(y);
      if (prepare != nullptr) prepare(samples, g.width);
    } else {
      std::fill_n(samples, size_t{g.width} * channels, T{0});  // the result is dropped
    }
    kernels.Row(samples, g.width, tables.x, row);
  };
  const bool resampled = ResampleThroughRing<T, channels>(g, tables, kernels, first, out.pix, workers);
  if (!maker.Join()) return {Resampled::Kind::kSourceFailed, {}};
  if (!resampled) return {Resampled::Kind::kTooLarge, {}};
  return {Resampled::Kind::kNewImage, Image{std::move(out)}};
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
