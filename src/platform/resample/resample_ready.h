// Sources whose rows their decoder keeps and announces top to bottom
// (StreamedSource::reader): the workers begin at once, on a thread of their
// own, and each waits for the rows of its band, reads them through the
// reader and filters them, both passes together through the ring
// (resample_ring.h), while the decoding thread makes the rest. The result
// is the same as for the whole source.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/rows_follower.h"
#include "platform/image/streamed_rows.h"
#include "resample.h"
#include "resample_planes.h"
#include "resample_ring.h"

namespace r1k::resample {

// How many rows the decoding thread has made, as the workers see it.
class RowsMade {
 public:
  explicit RowsMade(uint32_t height) : height_(height) {}

  // Decoding thread: rows [0, rows) may be read.
  void Ready(uint32_t rows);
  // Decoding thread, once it is done: a decoder that failed or stopped
  // short of the last row failed, and every waiting worker is let go.
  void Finish(bool ok);

  // Workers: waits until row y is made; false when the rows failed instead.
  // A worker that has to wait sleeps until kRowsPerWake rows from y are made
  // (or the last row). Meanwhile the worker does the follower's work, when
  // there is some.
  bool WaitFor(uint32_t y, ImageRowsFollower* follower = nullptr);
  // Rows [0, Count()) may be read (all of them once Finish was called).
  uint32_t Count() const { return made_.load(std::memory_order_acquire); }
  // After Finish.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  // A worker waiting for row y sleeps on bucket y % kBuckets, which the
  // decoding thread wakes only when it makes a row of that bucket while
  // some worker waits there: each made row wakes the few workers waiting
  // for it rather than all of them.
  static constexpr uint32_t kBuckets = 64;
  // Rows a waiting worker sleeps for: one wake-up for several rows' work
  // rather than one for each.
  static constexpr uint32_t kRowsPerWake = 8;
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

// Which rows the workers have read, for RowReader::RowsRead: each row is
// marked once it has been used, and the count of rows read from the top is
// reported each time it has grown by a step (and at the last row).
class RowsRead {
 public:
  RowsRead(uint32_t height, RowReader& reader);
  void Read(uint32_t y);

 private:
  RowReader& reader_;
  std::mutex mutex_;
  std::vector<bool> read_;
  uint32_t top_ = 0;       // rows [0, top_) are read
  uint32_t reported_ = 0;  // the last count reported
};

// The rows of a source kept by its decoder, as the workers take them.
class ReadRows {
 public:
  ReadRows(uint32_t height, const StreamedSource& source)
      : made_(height), read_(height, *source.reader), source_(source) {}

  // Waits until row y is announced (doing the follower's work meanwhile)
  // and reads it (RowReader::ReadRow); null when the rows failed instead,
  // and the result is dropped.
  const void* Take(uint32_t y, void* buffer) {
    if (!made_.WaitFor(y, source_.follower)) return nullptr;
    return source_.reader->ReadRow(y, buffer);
  }
  // Row y, taken, is no longer read.
  void Used(uint32_t y) { read_.Read(y); }
  ImageRowsFollower* Follower() const { return source_.follower; }
  // Rows [0, MadeCount()) are there to take without waiting.
  size_t MadeCount() const { return made_.Count(); }

  RowsMade& Made() { return made_; }

 private:
  RowsMade made_;
  RowsRead read_;
  StreamedSource source_;
};

// Both passes through the ring (ResampleThroughRing), the first pass taking
// its rows from `rows`: the ring knows how many of them are made, and the
// rows' follower follows the result.
template <typename T, int channels>
bool ResampleReadRows(const Geometry& g, const Tables& tables,
                      const PlaneKernels<T, channels>& kernels, RingFirstPass<T> first,
                      std::vector<T>& out, unsigned workers, ReadRows& rows) {
  first.rowsMade = [&rows] { return rows.MadeCount(); };
  return ResampleThroughRing<T, channels>(g, tables, kernels, first, out, workers, 0,
                                          rows.Follower());
}

// The resample of such a source: the result's memory is made by the
// starter, which then launches the passes; the decoding thread announces
// its rows and ends with Finish.
class ReadRowsResample final : public StreamedResample {
 public:
  // Both passes into the result, the first taking each row from `rows`;
  // false when memory ran out. May throw std::bad_alloc.
  using Passes = std::function<bool(ReadRows& rows)>;

  ReadRowsResample(uint32_t height, const StreamedSource& source, Image result)
      : rows_(height, source), result_(std::move(result)) {}
  ReadRowsResample(const ReadRowsResample&) = delete;
  ReadRowsResample& operator=(const ReadRowsResample&) = delete;
  ~ReadRowsResample() override;

  // The result, sized by the starter before Launch.
  Image& Result() { return result_; }
  // Runs the passes on a thread of their own from now on (or, when no
  // thread can be had, in Finish once every row is made). Without Launch,
  // the result has no pixels and only the rows' success counts.
  void Launch(Passes passes);

  void AnnounceRows(uint32_t rows) override { rows_.Made().Ready(rows); }
  Resampled Finish(bool made) override;
  const PlaneLineSource* FinishAsLines() override { return nullptr; }

 private:
  void RunPasses() noexcept;

  ReadRows rows_;
  Image result_;
  Passes passes_;
  std::thread thread_;
  bool resampled_ = true;  // written by the passes, read after them
  bool finished_ = false;
};

// Starts the resample of a source of g.width x g.height pixels of
// `channels` samples of type T, read through source.reader, to
// g.outWidth x g.outHeight in layout Out. prepare, when not null, turns
// each row read (which may be the reader's own) into the row the first pass
// reads, in the worker's buffer or, where nothing changes, the row read
// itself, and returns it (premultiplication of straight colour). Null with `refused` set
// (kTooLarge) when it would not fit in memory. May throw std::bad_alloc.
template <typename Out, typename T, int channels>
std::unique_ptr<StreamedResample> StartReadSamples(const Geometry& g, const StreamedSource& source,
                                                   const T* (*prepare)(const T* in, size_t pixels,
                                                                       T* out),
                                                   unsigned workers, Resampled::Kind& refused);

}  // namespace r1k::resample
