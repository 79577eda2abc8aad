#include "resample_fed.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/large_buffer.h"
#include "resample_kernels.h"
#include "resample_layout.h"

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
    for (const PlaneJob<uint8_t>& job : jobs_) {
      intermediates_.push_back(AllocateIntermediate<uint8_t>(size_t{job.g.outWidth} * job.g.height));
      rows_.push_back(intermediates_.back().data());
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
    const size_t length = job.g.outWidth;
    for (uint32_t r = 0; r < count; ++r) {
      kernels_[plane].Row(rows + size_t{r} * stride, job.g.width, job.tables->x,
                          intermediates_[plane].data() + size_t{first + r} * length);
    }
  }

  bool Ready() const override { return empty_ || rowsDone_.load(std::memory_order_acquire); }

  Resampled Finish(bool made) override {
    if (!made) return {Resampled::Kind::kSourceFailed, {}};
    if (!empty_) {
      if (!ColumnsReady()) return {Resampled::Kind::kTooLarge, {}};
      try {
        for (const PlaneJob<uint8_t>& job : jobs_)
          AssignZeros(*job.out, size_t{job.g.outWidth} * job.g.outHeight);
      } catch (const std::bad_alloc&) {
        return {Resampled::Kind::kTooLarge, {}};
      }
      if (!VerticalPass<uint8_t, 1>(jobs_.data(), jobs_.size(), kernels_.data(), rows_.data(),
                                    workers_)) {
        return {Resampled::Kind::kTooLarge, {}};
      }
    }
    return {Resampled::Kind::kNewImage, Image{std::move(out_)}};
  }

  const PlaneLineSource* FinishAsLines() override {
    return ColumnsReady() ? this : nullptr;
  }

  uint32_t LineWidth() const override { return g_.outWidth; }
  uint32_t LineCount() const override { return g_.outHeight; }
  int PlaneCount() const override { return std::is_same_v<Layout, YCbCr> ? 3 : 1; }

  // Every plane has the same output size here (chroma is resampled
  // straight to full resolution), so one accumulator line serves them all.
  void MakeLine(uint32_t row, uint8_t* const* planes) const override {
    if (empty_ || row >= g_.outHeight) return;
    thread_local std::vector<SampleTraits<uint8_t>::Acc> acc;
    acc.resize(g_.outWidth);
    for (size_t i = 0; i < jobs_.size(); ++i) {
      kernels_[i].Columns(rows_[i], jobs_[i].g.outWidth, jobs_[i].tables->y, row, acc.data(),
                          planes[i]);
    }
  }

 private:
  void PrepareAll(const Layout& shape) noexcept {
    const bool rows = PrepareRows(shape);
    // Where pages can be faulted in without writing, the rows need not
    // wait for it; elsewhere they wait for the bytes written here.
    const bool alongside = rows && FaultInIntermediates(0, kFaultedFirst);
    if (rows && !alongside) TouchIntermediates();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rowsReady_ = rows;
      rowsDone_.store(true, std::memory_order_release);
    }
    rowsDoneCv_.notify_all();
    if (alongside) FaultInIntermediates(kFaultedFirst, kFaultedParts);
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

  // Brings the intermediates' fresh pages in on this thread alone, while the
  // decoder still makes its first rows: its threads then seldom stop in a
  // page fault, and the pages are taken by one processor rather than by
  // several at once (measured: the kernel's page clearing fell to a ninth on
  // every core, pinned runs unchanged). Where fresh pages are dear (a
  // virtual machine's host backing them anew, 27 ms for the 76 MP JPEG's
  // 13 MiB), the decoder goes on meanwhile: the pages are faulted in top to
  // bottom, every plane's in step, in kFaultedParts parts, and the rows
  // come down the image more slowly than that.
  static constexpr size_t kFaultedParts = 32;
  static constexpr size_t kFaultedFirst = 1;

  // Parts [first, end) of every intermediate; false when the system cannot
  // fault pages in without writing them.
  bool FaultInIntermediates(size_t first, size_t end) noexcept {
    for (size_t part = first; part < end; ++part) {
      for (size_t i = 0; i < jobs_.size(); ++i) {
        const size_t bytes = size_t{jobs_[i].g.outWidth} * jobs_[i].g.height;
        const size_t from = bytes / kFaultedParts * part;
        const size_t to = part + 1 == kFaultedParts ? bytes : bytes / kFaultedParts * (part + 1);
        if (to > from && !FaultInPages(intermediates_[i].data() + from, to - from)) return false;
      }
    }
    return true;
  }

  // Without that way: a byte written per 4 KiB page, before any row comes
  // (every byte is written by the first pass later).
  void TouchIntermediates() noexcept {
    constexpr size_t kPage = 4096;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const size_t bytes = size_t{jobs_[i].g.outWidth} * jobs_[i].g.height;
      uint8_t* data = intermediates_[i].data();
      for (size_t at = 0; at < bytes; at += kPage) data[at] = 0;
    }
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

  // The vertical tables and the column kernels. The intermediates are
  // written meanwhile; nothing here touches them. They are needed only once
  // every row has come, so this thread makes them alone: waking other
  // threads for a millisecond's work would gain nothing.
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
  std::vector<Intermediate<uint8_t>> intermediates_;
  std::vector<const uint8_t*> rows_;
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
