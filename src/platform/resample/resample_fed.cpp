#include "resample_fed.h"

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
// tables, kernels and intermediate. What the first pass needs is made
// before the first row can come; what only the second pass needs (the
// vertical tables, the result's memory) is made on a thread of its own
// meanwhile, off the decoder's way.
template <typename Layout>
class Fed final : public FedResample {
 public:
  Fed(const Geometry& g, unsigned workers) : g_(g), workers_(workers) {
    out_.width = g.outWidth;
    out_.height = g.outHeight;
    empty_ = g.outWidth == 0 || g.outHeight == 0;
  }

  ~Fed() override {
    if (columns_.joinable()) columns_.join();
  }

  // The first pass's tables, kernels and intermediates; false when a table
  // cannot be had. Then starts the second pass's preparation.
  bool Prepare(const Layout& shape) {
    if (empty_) return true;
    if constexpr (std::is_same_v<Layout, YCbCr>) {
      out_.ratio = ChromaRatio::k444;
      if (!PlanYCbCrRows(shape, g_, workers_, ycc_)) return false;
      jobs_.push_back({g_, &ycc_.luma, {}, &out_.y});
      jobs_.push_back({ycc_.chromaPlane, &ycc_.ChromaTables(), {}, &out_.cb});
      jobs_.push_back({ycc_.chromaPlane, &ycc_.ChromaTables(), {}, &out_.cr});
    } else {
      if (!BuildWeightTable(g_.width, g_.outWidth, g_.scaleX, kScale8, workers_, grey_.x))
        return false;
      jobs_.push_back({g_, &grey_, {}, &out_.pix});
    }
    for (const PlaneJob<uint8_t>& job : jobs_) {
      kernels_.emplace_back(job.tables->x, typename PlaneKernels<uint8_t, 1>::RowsOnly{});
      intermediates_.push_back(AllocateIntermediate<uint8_t>(size_t{job.g.outWidth} * job.g.height));
      rows_.push_back(intermediates_.back().data());
    }
    try {
      columns_ = std::thread([this, shape] { columnsReady_ = PrepareColumns(shape); });
    } catch (const std::system_error&) {
      columnsReady_ = PrepareColumns(shape);
    }
    return true;
  }

  void TakeRows(int plane, uint32_t first, uint32_t count, const uint8_t* rows,
                size_t stride) override {
    if (empty_ || plane < 0 || static_cast<size_t>(plane) >= jobs_.size()) return;
    const PlaneJob<uint8_t>& job = jobs_[plane];
    if (first >= job.g.height || count > job.g.height - first) return;
    const size_t length = job.g.outWidth;
    for (uint32_t r = 0; r < count; ++r) {
      kernels_[plane].Row(rows + size_t{r} * stride, job.g.width, job.tables->x,
                          intermediates_[plane].data() + size_t{first + r} * length);
    }
  }

  Resampled Finish() override {
    if (!empty_) {
      if (columns_.joinable()) columns_.join();
      if (!columnsReady_ || !VerticalPass<uint8_t, 1>(jobs_.data(), jobs_.size(),
                                                      kernels_.data(), rows_.data(), workers_)) {
        return {Resampled::Kind::kTooLarge, {}};
      }
    }
    return {Resampled::Kind::kNewImage, Image{std::move(out_)}};
  }

 private:
  // The vertical tables, the column kernels and the result's planes. The
  // intermediates are written meanwhile; nothing here touches them.
  bool PrepareColumns(const Layout& shape) noexcept {
    try {
      if constexpr (std::is_same_v<Layout, YCbCr>) {
        if (!PlanYCbCrColumns(shape, g_, workers_, ycc_)) return false;
      } else {
        if (!BuildWeightTable(g_.height, g_.outHeight, g_.scaleY, kScale8, workers_, grey_.y))
          return false;
      }
      for (size_t i = 0; i < jobs_.size(); ++i) {
        const size_t length = jobs_[i].g.outWidth;
        kernels_[i].PrepareColumns(jobs_[i].tables->y, length);
        AssignZeros(*jobs_[i].out, length * jobs_[i].g.outHeight);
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
  std::thread columns_;
  bool columnsReady_ = false;
};

template <typename Layout>
std::unique_ptr<FedResample> Start(const Layout& shape, const Geometry& g, unsigned workers,
                                 unsigned planes, Resampled::Kind& refused) {
  refused = Resampled::Kind::kTooLarge;
  if (!Fits<uint8_t, 1>(g, planes, workers)) return nullptr;
  auto fed = std::make_unique<Fed<Layout>>(g, workers);
  if (!fed->Prepare(shape)) return nullptr;
  return fed;
}

}  // namespace

std::unique_ptr<FedResample> StartFedPlanes(const Image& shape, const Geometry& g, unsigned workers,
                                          Resampled::Kind& refused) {
  if (const auto* grey = std::get_if<Gray8>(&shape)) return Start(*grey, g, workers, 1, refused);
  if (const auto* ycc = std::get_if<YCbCr>(&shape)) return Start(*ycc, g, workers, 3, refused);
  refused = Resampled::Kind::kTooLarge;
  return nullptr;
}

}  // namespace r1k::resample
