#include "resample_fed.h"

#include <utility>
#include <vector>

#include "platform/system/large_buffer.h"
#include "resample_kernels.h"
#include "resample_layout.h"

namespace r1k::resample {
namespace {

// The planes of a Gray8 (one plane) or YCbCr (three) result, each with its
// tables, kernels and intermediate.
template <typename Layout>
class Fed final : public FedResample {
 public:
  Fed(const Geometry& g, unsigned workers) : workers_(workers) {
    out_.width = g.outWidth;
    out_.height = g.outHeight;
    empty_ = g.outWidth == 0 || g.outHeight == 0;
  }

  // Builds the tables and takes the memory; false when a table cannot be had.
  bool Prepare(const Layout& shape, const Geometry& g) {
    if (empty_) return true;
    if constexpr (std::is_same_v<Layout, YCbCr>) {
      out_.ratio = ChromaRatio::k444;
      if (!PlanYCbCr(shape, g, workers_, ycc_)) return false;
      jobs_.push_back({g, &ycc_.luma, {}, &out_.y});
      jobs_.push_back({ycc_.chromaPlane, &ycc_.ChromaTables(), {}, &out_.cb});
      jobs_.push_back({ycc_.chromaPlane, &ycc_.ChromaTables(), {}, &out_.cr});
    } else {
      if (!BuildTables<uint8_t>(g, workers_, grey_)) return false;
      jobs_.push_back({g, &grey_, {}, &out_.pix});
    }
    for (const PlaneJob<uint8_t>& job : jobs_) {
      const size_t length = job.g.outWidth;
      kernels_.emplace_back(*job.tables, length);
      intermediates_.push_back(AllocateIntermediate<uint8_t>(length * job.g.height));
      rows_.push_back(intermediates_.back().data());
      AssignZeros(*job.out, length * job.g.outHeight);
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
    if (!empty_ && !VerticalPass<uint8_t, 1>(jobs_.data(), jobs_.size(), kernels_.data(),
                                             rows_.data(), workers_)) {
      return {Resampled::Kind::kTooLarge, {}};
    }
    return {Resampled::Kind::kNewImage, Image{std::move(out_)}};
  }

 private:
  unsigned workers_;
  bool empty_ = false;
  Layout out_;
  YCbCrPlan ycc_;
  Tables grey_;
  std::vector<PlaneJob<uint8_t>> jobs_;
  std::vector<PlaneKernels<uint8_t, 1>> kernels_;
  std::vector<Intermediate<uint8_t>> intermediates_;
  std::vector<const uint8_t*> rows_;
};

template <typename Layout>
std::unique_ptr<FedResample> Start(const Layout& shape, const Geometry& g, unsigned workers,
                                 unsigned planes, Resampled::Kind& refused) {
  refused = Resampled::Kind::kTooLarge;
  if (!Fits<uint8_t, 1>(g, planes, workers)) return nullptr;
  auto fed = std::make_unique<Fed<Layout>>(g, workers);
  if (!fed->Prepare(shape, g)) return nullptr;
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
