// Sources whose rows are made on a thread of their own while the first pass
// runs: the making thread announces how many rows are ready, top to bottom,
// and each worker waits for the rows of its band, reads them into its own
// scratch row and filters them. The vertical pass follows as in
// ResamplePlanes; the result is the same as for the whole source.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/rows_follower.h"
#include "resample.h"
#include "resample_planes.h"

namespace r1k::resample {

// make(ready): makes the rows top to bottom, calling ready(rows) whenever
// rows [0, rows) may be read; false when they cannot be made.
using MakeReadyRows = std::function<bool(const std::function<void(uint32_t rows)>& ready)>;

// How many rows the making thread has made, as the workers see it.
class RowsMade {
 public:
  explicit RowsMade(uint32_t height) : height_(height) {}

  // Making thread: rows [0, rows) may be read.
  void Ready(uint32_t rows);
  // Making thread, once it is done: a maker that stopped short of the last
  // row failed, and every waiting worker is let go.
  void Finish(bool ok);

  // Workers: waits until row y is made; false when the rows failed instead.
  // Meanwhile the worker does the follower's work, when there is some.
  bool WaitFor(uint32_t y, ImageRowsFollower* follower = nullptr);
  // After the making thread has been joined.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  // A worker waiting for row y sleeps on bucket y % kBuckets, which the
  // making thread wakes only when it makes a row of that bucket while some
  // worker waits there: each made row wakes the few workers waiting for it
  // rather than all of them.
  static constexpr uint32_t kBuckets = 64;
  struct alignas(64) Bucket {
    std::atomic<uint32_t> waiting{0};  // workers between announcing and leaving
    std::atomic<uint32_t> wakes{0};    // bumped for each wake-up
  };
  void Wake(Bucket& bucket);

  const uint32_t height_;
  std::atomic<uint32_t> made_{0};
  std::atomic<bool> failed_{false};
  Bucket buckets_[kBuckets];
};

// Runs make for a source of `height` rows on the calling thread; false when
// it failed (or stopped short of the last row, or ran out of memory).
bool MakeRowsHere(const MakeReadyRows& make, uint32_t height);

// make running on a thread of its own from construction (on the
// constructing thread, all rows first, when no thread can be had) until
// Join or destruction. The maker never waits for the workers, so joining
// always ends.
class RowMaker {
 public:
  RowMaker(const MakeReadyRows& make, uint32_t height);
  RowMaker(const RowMaker&) = delete;
  RowMaker& operator=(const RowMaker&) = delete;
  ~RowMaker() { Join(); }

  // Workers: as RowsMade::WaitFor.
  bool WaitFor(uint32_t y, ImageRowsFollower* follower = nullptr) {
    return made_.WaitFor(y, follower);
  }
  // Waits for the maker to end; true when it made every row.
  bool Join();

 private:
  RowsMade made_;
  std::thread thread_;
};

// Which rows the workers have read, for ReadyRows::done: each row is
// marked as it is read, and the count of rows read from the top is reported
// each time it has grown by a step (and at the last row).
class RowsRead {
 public:
  RowsRead(uint32_t height, const std::function<void(uint32_t rows)>& done);
  void Read(uint32_t y);

 private:
  const std::function<void(uint32_t rows)>& done_;
  std::mutex mutex_;
  std::vector<bool> read_;
  uint32_t top_ = 0;       // rows [0, top_) are read
  uint32_t reported_ = 0;  // the last count reported
};

// Resamples the source of `rows` (g.width x g.height pixels of `channels`
// samples of type T) to g.outWidth x g.outHeight into a result of layout
// Out. prepare, when not null, turns each converted row, in place, into the
// row the first pass reads (premultiplication of straight colour). May
// throw std::bad_alloc.
template <typename Out, typename T, int channels>
Resampled ResampleReadyRows(const Geometry& g, const ReadyRows& rows,
                            void (*prepare)(T* row, size_t pixels), unsigned workers);

}  // namespace r1k::resample
