#include "resample_fed.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/large_buffer.h"
#include "resample_fed_ring.h"
#include "resample_kernels.h"
#include "resample_layout.h"
#include "resample_weights.h"

namespace r1k::resample {
namespace {

// The planes of a Gray8 (one plane) or YCbCr (three) result, each with its
// tables, kernels and intermediate. The tables and the result's memory are
// made on a thread of their own while the decoder starts: first what the
// first pass needs (the rows that arrive meanwhile wait for it), then what
// only the second pass needs.
template <typename Layout>
class Fed final : public StreamedResample, public PlaneLineSource {
 public:
  Fed(const Geometry& g, unsigned workers) : g_(g), workers_(workers) {
    out_.width = g.outWidth;
    out_.height = g.outHeight;
    empty_ = g.outWidth == 0 || g.outHeight == 0;
  }

  ~Fed() override {
    if (preparing_.joinable()) preparing_.join();
  }

  // The planes and their intermediates, then the preparation's thread.
  void Prepare(const Layout& shape) {
    if (empty_) return;
    if constexpr (std::is_same_v<Layout, YCbCr>) {
      out_.ratio = ChromaRatio::k444;
      PlanYCbCrGeometry(shape, g_, ycc_);
      jobs_.push_back({g_, &ycc_.luma, {}, &out_.y});
      jobs_.push_back({ycc_.chromaPlane, &ycc_.ChromaTables(), {}, &out_.cb});
      jobs_.push_back({ycc_.chromaPlane, &ycc_.ChromaTables(), {}, &out_.cr});
    } else {
      jobs_.push_back({g_, &grey_, {}, &out_.pix});
    }
    kernels_.resize(jobs_.size());
    // No output row reads more source rows than the luma filter's taps
    // (a subsampled plane's merged taps are fewer); a little more, to spare.
    const size_t longest = static_cast<size_t>(FilterLength(g_.scaleY)) + 4;
    for (const PlaneJob<uint8_t>& job : jobs_) {
      rings_.push_back(std::make_unique<FedRing>(job.g.height, job.g.outWidth, longest,
                                                 kRingRowsBesides));
    }
    try {
      preparing_ = std::thread([this, shape] { PrepareAll(shape); });
    } catch (const std::system_error&) {
      PrepareAll(shape);
    }
  }

  void TakeRows(int plane, uint32_t first, uint32_t count, const uint8_t* rows,
                size_t stride) override {
    if (empty_ || plane < 0 || static_cast<size_t>(plane) >= jobs_.size()) return;
    if (!RowsReady()) return;  // the result fails: no table
    const PlaneJob<uint8_t>& job = jobs_[plane];
    if (first >= job.g.height || count > job.g.height - first) return;
    const PlaneKernels<uint8_t, 1>& kernels = kernels_[plane];
    rings_[plane]->Take(first, count, [&](uint32_t r, uint8_t* row) {
      kernels.Row(rows + size_t{r} * stride, job.g.width, job.tables->x, row);
    });
  }

  bool Ready() const override { return empty_ || rowsDone_.load(std::memory_order_acquire); }

  Resampled Finish(bool made) override {
    if (!made) return {Resampled::Kind::kSourceFailed, {}};
    if (!AllMade()) return {Resampled::Kind::kTooLarge, {}};
    return {Resampled::Kind::kNewImage, Image{std::move(out_)}};
  }

  const PlaneLineSource* FinishAsLines() override { return AllMade() ? this : nullptr; }

  uint32_t LineWidth() const override { return g_.outWidth; }
  uint32_t LineCount() const override { return g_.outHeight; }
  int PlaneCount() const override { return std::is_same_v<Layout, YCbCr> ? 3 : 1; }

  // Every plane has the same output size here (chroma is resampled
  // straight to full resolution).
  void MakeLine(uint32_t row, uint8_t* const* planes) const override {
    if (empty_ || row >= g_.outHeight) return;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const size_t length = jobs_[i].g.outWidth;
      std::memcpy(planes[i], jobs_[i].out->data() + size_t{row} * length, length);
    }
  }

 private:
  // The rows of a ring besides the longest filter: room for the rows that
  // the decoder's threads hand over at once, a few bands of block rows
  // each, so that they seldom wait for it.
  static constexpr size_t kRingRowsBesides = 256;

  // Once every row has come: the tables are there and every output row is
  // made.
  bool AllMade() {
    if (empty_) return true;
    if (!ColumnsReady()) return false;
    for (const std::unique_ptr<FedRing>& ring : rings_) {
      if (!ring->Finish()) return false;
    }
    return true;
  }

  void PrepareAll(const Layout& shape) noexcept {
    const bool rows = PrepareRows(shape);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rowsReady_ = rows;
      rowsDone_.store(true, std::memory_order_release);
    }
    rowsDoneCv_.notify_all();
    if (rows) columnsReady_ = PrepareColumns(shape);
  }

  // Waits until the second pass's tables are there; false when they could
  // not be made.
  bool ColumnsReady() {
    if (empty_) return true;
    if (preparing_.joinable()) preparing_.join();
    return rowsReady_ && columnsReady_;
  }

  // Waits until the first pass's tables are there; false when they could
  // not be made.
  bool RowsReady() {
    if (!rowsDone_.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mutex_);
      rowsDoneCv_.wait(lock, [this] { return rowsDone_.load(std::memory_order_relaxed); });
    }
    return rowsReady_;
  }

  // The horizontal tables and the row kernels.
  bool PrepareRows(const Layout& shape) noexcept {
    try {
      if constexpr (std::is_same_v<Layout, YCbCr>) {
        if (!PlanYCbCrRowTables(shape, g_, workers_, ycc_)) return false;
      } else {
        if (!BuildWeightTable(g_.width, g_.outWidth, g_.scaleX, kScale8, workers_, grey_.x))
          return false;
      }
      for (size_t i = 0; i < jobs_.size(); ++i) {
        // The chroma planes share their tables, and so their row kernels.
        if (i > 0 && jobs_[i].tables == jobs_[i - 1].tables) {
          kernels_[i] = kernels_[i - 1];
        } else {
          kernels_[i].PrepareRows(jobs_[i].tables->x);
        }
      }
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // The vertical tables and the column kernels, then the result's memory;
  // the rings take rows meanwhile. This thread makes the tables alone:
  // waking other threads for a millisecond's work would gain nothing.
  bool PrepareColumns(const Layout& shape) noexcept {
    try {
      if constexpr (std::is_same_v<Layout, YCbCr>) {
        if (!PlanYCbCrColumns(shape, g_, 1, ycc_)) return false;
      } else {
        if (!BuildWeightTable(g_.height, g_.outHeight, g_.scaleY, kScale8, 1, grey_.y))
          return false;
      }
      for (size_t i = 0; i < jobs_.size(); ++i) {
        kernels_[i].PrepareColumns(jobs_[i].tables->y, jobs_[i].g.outWidth);
      }
      // The result, and the output rows whose source rows have come.
      for (size_t i = 0; i < jobs_.size(); ++i) {
        const PlaneJob<uint8_t>& job = jobs_[i];
        AssignZeros(*job.out, size_t{job.g.outWidth} * job.g.outHeight);
        if (!rings_[i]->StartColumns(job.tables->y, kernels_[i], job.out->data())) return false;
      }
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  Geometry g_;
  unsigned workers_;
  bool empty_ = false;
  Layout out_;
  YCbCrPlan ycc_;
  Tables grey_;
  std::vector<PlaneJob<uint8_t>> jobs_;
  std::vector<PlaneKernels<uint8_t, 1>> kernels_;
  std::vector<std::unique_ptr<FedRing>> rings_;
  std::thread preparing_;
  std::mutex mutex_;
  std::condition_variable rowsDoneCv_;
  std::atomic<bool> rowsDone_{false};
  bool rowsReady_ = false;     // set before rowsDone_
  bool columnsReady_ = false;  // read after the thread is joined
};

template <typename Layout>
std::unique_ptr<StreamedResample> Start(const Layout& shape, const Geometry& g, unsigned workers,
                                 unsigned planes, Resampled::Kind& refused) {
  refused = Resampled::Kind::kTooLarge;
  if (!Fits<uint8_t, 1>(g, planes, workers)) return nullptr;
  auto fed = std::make_unique<Fed<Layout>>(g, workers);
  fed->Prepare(shape);
  return fed;
}

}  // namespace

std::unique_ptr<StreamedResample> StartFedPlanes(const Image& shape, const Geometry& g, unsigned workers,
                                          Resampled::Kind& refused) {
  if (const auto* grey = std::get_if<Gray8>(&shape)) return Start(*grey, g, workers, 1, refused);
  if (const auto* ycc = std::get_if<YCbCr>(&shape)) return Start(*ycc, g, workers, 3, refused);
  refused = Resampled::Kind::kTooLarge;
  return nullptr;
}

}  // namespace r1k::resample
