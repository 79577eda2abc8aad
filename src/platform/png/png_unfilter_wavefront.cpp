#include "png_unfilter_wavefront.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>

#include "platform/system/counter_wait.h"
#include "platform/system/parallel.h"
#include "png_unfilter.h"

namespace r1k {
namespace {

// At most this many segments per call, whatever the caller asks.
constexpr unsigned kMaxSegments = 16;

// The choice for threads == 0, from measurements of 4608 × 2592 photos of
// mostly Paeth rows (bench/unfilter_bench.cpp): 8 segments took a quarter
// of the time of the plain loop, and more stopped paying. Segments of 1 KiB
// still paid in narrower images; the cap keeps segments at least this long.
constexpr unsigned kDefaultMaxSegments = 8;
constexpr size_t kMinSegmentBytes = 1024;
// Below this much data the threads' start (tens of microseconds each) and
// the wavefront's filling up cost about what they save.
constexpr size_t kMinParallelBytes = size_t{1} << 20;
constexpr uint32_t kMinParallelRows = 32;

// A progress value meaning that the segment stopped early (when the caller
// is leaving because row_done threw); real values stay below it.
constexpr uint32_t kStopped = UINT32_MAX;

// A segment that finds the one to its left not far enough sleeps until that
// one is this many rows ahead of it (or done), and then has that many rows
// to do without waiting: one wake-up per batch of rows rather than one per
// row, and no processor time spent looking at a counter that has not moved.
// The batches delay each segment by a few rows of its neighbour's, which
// the image's height amortises.
constexpr uint32_t kRowsPerWake = 16;

// The rows a segment has completed, alone on its cache line so that the
// counters of different threads do not share one, and the row count its
// right neighbour sleeps for (0: it does not sleep), so that rows completed
// before that wake nobody.
struct alignas(64) SegmentProgress {
  std::atomic<uint32_t> rows{0};
  std::atomic<uint32_t> awaited{0};
};

struct Scanlines {
  uint8_t* data;
  size_t row_bytes;
  uint32_t rows;
  uint32_t distance;

  uint8_t FilterType(uint32_t y) const { return data[size_t{y} * (row_bytes + 1)]; }
  uint8_t* Row(uint32_t y) const { return data + size_t{y} * (row_bytes + 1) + 1; }
  const uint8_t* Above(uint32_t y) const { return y == 0 ? nullptr : Row(y - 1); }
};

// Segment boundaries fall on multiples of the distance and of 64 bytes, so
// that neighbouring threads mostly write different cache lines.
size_t BoundaryUnit(uint32_t distance) { return distance % 3 == 0 ? 192 : 64; }

// The rows a segment sleeping at row y waits for: up to kRowsPerWake more,
// as far as the rows are there and the filter types valid (a segment ends
// by itself at an invalid one, and so never completes it).
uint32_t AwaitedRows(const Scanlines& image, uint32_t y) {
  const uint32_t last = image.rows - y > kRowsPerWake ? y + kRowsPerWake : image.rows;
  uint32_t target = y + 1;
  while (target < last && image.FilterType(target) <= 4) ++target;
  return target;
}

// Waits until the segment behind `progress` has completed row y (whose
// filter type is valid), sleeping, when it has not, until it has completed
// the rows of AwaitedRows or stopped. False when that segment stopped early
// instead.
bool AwaitRow(const Scanlines& image, SegmentProgress& progress, uint32_t y) {
  uint32_t seen = progress.rows.load(std::memory_order_acquire);
  if (seen > y) return seen != kStopped;
  const uint32_t target = AwaitedRows(image, y);
  // The row waited for, which Publish looks at (SleepUntilAtLeast).
  progress.awaited.store(target, std::memory_order_seq_cst);
  seen = SleepUntilAtLeast(progress.rows, target);
  progress.awaited.store(0, std::memory_order_relaxed);
  return seen != kStopped;
}

void Publish(SegmentProgress& progress, uint32_t value) {
  progress.rows.store(value, std::memory_order_seq_cst);
  const uint32_t awaited = progress.awaited.load(std::memory_order_seq_cst);
  if (awaited != 0 && value >= awaited) progress.rows.notify_all();
}

// Two Paeth rows in a row go through each segment together
// (UnfilterSegmentPair). Every segment pairs the same rows, as each reads
// the same filter bytes from the top.
bool PairAt(const Scanlines& image, uint32_t y) {
  return y + 1 < image.rows && image.FilterType(y) == 4 && image.FilterType(y + 1) == 4;
}

// Row y, or rows y and y + 1 where they pair, of one segment; the last row
// done.
uint32_t UnfilterSegmentRows(const Scanlines& image, uint32_t y, bool pair, size_t begin,
                             size_t end) {
  if (!pair) {
    UnfilterSegment(image.FilterType(y), image.Row(y), image.Above(y), begin, end, image.distance);
    return y;
  }
  UnfilterSegmentPair(4, image.Row(y), image.Above(y), 4, image.Row(y + 1), begin, end,
                      image.distance);
  return y + 1;
}

// One segment of every row, on a thread of its own. A row whose filter type
// is above 4 ends every segment there by itself: each reads the same byte.
void RunSegment(const Scanlines& image, size_t begin, size_t end, SegmentProgress* left,
                SegmentProgress& mine, const std::atomic<bool>& stop) {
  for (uint32_t y = 0; y < image.rows;) {
    if (image.FilterType(y) > 4) return;
    const bool pair = PairAt(image, y);
    if (stop.load(std::memory_order_relaxed) ||
        (left != nullptr && !AwaitRow(image, *left, pair ? y + 1 : y))) {
      Publish(mine, kStopped);
      return;
    }
    y = UnfilterSegmentRows(image, y, pair, begin, end) + 1;
    Publish(mine, y);
  }
}

// Two Paeth rows in a row go through together (UnfilterRowPair).
bool UnfilterSequentially(const Scanlines& image, const ScanlineDone& row_done) {
  for (uint32_t y = 0; y < image.rows;) {
    uint8_t* row = image.Row(y);
    if (PairAt(image, y)) {
      uint8_t* next = image.Row(y + 1);
      UnfilterRowPair(4, row, image.Above(y), 4, next, image.row_bytes, image.distance);
      row_done(y, row);
      row_done(y + 1, next);
      y += 2;
      continue;
    }
    if (!UnfilterRow(image.FilterType(y), row, image.Above(y), image.row_bytes, image.distance)) {
      return false;
    }
    row_done(y, row);
    ++y;
  }
  return true;
}

// How many segments to cut the rows into; 1 means the plain loop.
unsigned SegmentCount(const Scanlines& image, unsigned threads) {
  if (image.rows == 0 || image.rows >= kStopped) return 1;  // progress stays below kStopped
  const size_t units = image.row_bytes / BoundaryUnit(image.distance);
  size_t count = threads;
  if (threads == 0) {
    const size_t bytes = image.row_bytes * image.rows;
    if (bytes < kMinParallelBytes || image.rows < kMinParallelRows) return 1;
    count = std::min<size_t>({LogicalProcessorCount(), kDefaultMaxSegments,
                              image.row_bytes / kMinSegmentBytes});
  }
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>({count, kMaxSegments, units})));
}

// The helper threads of one call. Leaving the scope, normally or by an
// exception from row_done, stops them at their next row and joins them.
class SegmentThreads {
 public:
  explicit SegmentThreads(const Scanlines& image) : image_(image) {}
  SegmentThreads(const SegmentThreads&) = delete;
  SegmentThreads& operator=(const SegmentThreads&) = delete;
  ~SegmentThreads() {
    stop_.store(true, std::memory_order_relaxed);
    for (unsigned s = 0; s < started_; ++s) threads_[s].join();
  }

  // Starts the thread of segment started() over [begin, end); false when
  // the system refuses.
  bool Start(size_t begin, size_t end) {
    const unsigned s = started_;
    SegmentProgress* left = s == 0 ? nullptr : &progress_[s - 1];
    try {
      threads_[s] = std::thread(RunSegment, std::cref(image_), begin, end, left,
                                std::ref(progress_[s]), std::cref(stop_));
    } catch (const std::exception&) {
      return false;
    }
    ++started_;
    return true;
  }

  unsigned started() const { return started_; }
  SegmentProgress& progress(unsigned s) { return progress_[s]; }

 private:
  const Scanlines& image_;
  std::array<SegmentProgress, kMaxSegments> progress_;
  std::array<std::thread, kMaxSegments> threads_;
  std::atomic<bool> stop_{false};
  unsigned started_ = 0;
};

}  // namespace

bool UnfilterScanlinesWavefront(uint8_t* data, size_t row_bytes, uint32_t rows, uint32_t distance,
                                unsigned threads, const ScanlineDone& row_done) {
  const Scanlines image{data, row_bytes, rows, distance};
  const unsigned count = SegmentCount(image, threads);
  if (count <= 1) return UnfilterSequentially(image, row_done);

  // Boundaries on whole units; the calling thread takes the last segment
  // and, should a thread fail to start, all the segments from there on.
  const size_t unit = BoundaryUnit(distance);
  const size_t units = row_bytes / unit;
  SegmentThreads helpers(image);
  size_t begin = 0;
  for (unsigned s = 0; s + 1 < count; ++s) {
    const size_t end = units * (s + 1) / count * unit;
    if (!helpers.Start(begin, end)) break;
    begin = end;
  }
  if (helpers.started() == 0) return UnfilterSequentially(image, row_done);

  SegmentProgress& left = helpers.progress(helpers.started() - 1);
  for (uint32_t y = 0; y < rows;) {
    const bool pair = PairAt(image, y);
    if (image.FilterType(y) > 4 || !AwaitRow(image, left, pair ? y + 1 : y)) return false;
    const uint32_t last = UnfilterSegmentRows(image, y, pair, begin, row_bytes);
    for (; y <= last; ++y) row_done(y, image.Row(y));
  }
  return true;
}

}  // namespace r1k
