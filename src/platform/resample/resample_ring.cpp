#include "resample_ring.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/system/parallel.h"

namespace r1k::resample {
namespace {

// Work worth a thread's wake-up: bands and groups of rows of at least some
// 2^19 multiply-adds.
constexpr uint64_t kWorthwhileWork = uint64_t{1} << 19;

size_t RowsWorth(uint64_t rowCost) {
  return static_cast<size_t>(std::max<uint64_t>(1, (kWorthwhileWork + rowCost - 1) / rowCost));
}

// Where each pass has got, and which work may start; guarded by `mutex`.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextBand = 0;
  std::vector<uint8_t> bandDone;
  size_t bandsDone = 0;   // bands [0, bandsDone) are done
  size_t rowsReady = 0;   // intermediate rows [0, rowsReady) are in the ring
  size_t nextOut = 0;
  std::vector<uint8_t> outDone;
  size_t outsDone = 0;    // output rows [0, outsDone) are done
  bool waitingAhead = false;  // a worker has a band whose rows are not all made
  bool failed = false;
};

template <typename T, int channels>
class Ring {
 public:
  Ring(const Geometry& g, const Tables& tables, const PlaneKernels<T, channels>& kernels,
       const RingFirstPass<T>& first, std::vector<T>& out, unsigned workers, size_t ringRows,
       ImageRowsFollower* follower)
      : g_(g), tables_(tables), kernels_(kernels), first_(first), out_(out),
        length_(size_t{g.outWidth} * channels), follower_(follower) {
    const size_t w = workers == 0 ? LogicalProcessorCount() : workers;
    const std::vector<OutputTaps>& outputs = tables.y.outputs;
    for (const OutputTaps& t : outputs) longest_ = std::max<size_t>(longest_, t.count);
    bandRows_ = RowsWorth(LineCost(tables.x, length_));
    groupRows_ = RowsWorth(LineCost(tables.y, length_));
    // Room for every worker's band twice over besides the longest filter;
    // at least two bands and the longest filter, so that a single worker
    // always finds an output row to make before it needs a ring row back.
    const size_t least = 2 * bandRows_ + longest_ + 2;
    ring_ = RowRing<T>(g.height, length_, longest_,
                       ringRows == 0 ? (2 * w + 2) * bandRows_ + longest_
                                     : std::max(ringRows, least));
    usersUpTo_ = UsersUpTo(tables.y, g.height);
    bands_ = (size_t{g.height} + bandRows_ - 1) / bandRows_;
    progress_.bandDone.assign(bands_, 0);
    progress_.outDone.assign(g.outHeight, 0);
  }

  bool Run(unsigned workers) {
    const size_t w = workers == 0 ? LogicalProcessorCount() : workers;
    ParallelFor(w, workers, [this](size_t) { Work(); });
    return !progress_.failed;
  }

 private:
  bool OutputReady(size_t j) const {
    const OutputTaps& t = tables_.y.outputs[j];
    return size_t{t.first} + t.count <= progress_.rowsReady;
  }

  // The band's rows may be written: every output row reading the rows they
  // replace in the ring is done.
  bool BandFits(size_t band) const {
    const size_t last = BandEnd(band) - 1;
    return last < ring_.Rows() || progress_.outsDone >= usersUpTo_[last - ring_.Rows()];
  }

  size_t BandEnd(size_t band) const {
    return std::min<size_t>(g_.height, (band + 1) * bandRows_);
  }

  // Every row of the band is made by the decoder.
  bool BandMade(size_t band) const {
    return !first_.rowsMade || first_.rowsMade() >= BandEnd(band);
  }

  // The band may be taken now: its rows fit in the ring, and they are made
  // or no other worker is waiting for rows yet to be made.
  bool BandMayStart(size_t band) const {
    return BandFits(band) && (!progress_.waitingAhead || BandMade(band));
  }

  bool AllDone() const {
    return progress_.outsDone == g_.outHeight && progress_.bandsDone == bands_;
  }

  void Work() {
    std::vector<uint8_t> scratch;
    std::vector<typename SampleTraits<T>::Acc> acc;
    try {
      scratch.resize(first_.scratchBytes);
      acc.resize(length_);
    } catch (const std::bad_alloc&) {
      Fail();
      return;
    }
    Progress& p = progress_;
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
      if (p.failed || AllDone()) {
        p.changed.notify_all();  // the others end too
        return;
      }
      // Output rows first: they give ring rows back.
      if (p.nextOut < g_.outHeight && OutputReady(p.nextOut)) {
        const size_t begin = p.nextOut;
        size_t end = begin + 1;
        while (end < g_.outHeight && end - begin < groupRows_ && OutputReady(end)) ++end;
        p.nextOut = end;
        if (MoreWork()) p.changed.notify_one();
        lock.unlock();
        if (!Guarded([&] {
              for (size_t j = begin; j < end; ++j) MakeOutputRow(j, acc.data());
            })) {
          return;
        }
        lock.lock();
        for (size_t j = begin; j < end; ++j) p.outDone[j] = 1;
        const size_t before = p.outsDone;
        while (p.outsDone < g_.outHeight && p.outDone[p.outsDone] != 0) ++p.outsDone;
        if (p.outsDone != before && follower_ != nullptr) {
          follower_->RowsDone(static_cast<uint32_t>(p.outsDone));
        }
        // Whatever this made possible, this worker takes first, waking
        // another when there is more.
        continue;
      }
      if (p.nextBand < bands_ && BandMayStart(p.nextBand)) {
        const size_t band = p.nextBand++;
        const bool ahead = !BandMade(band);
        if (ahead) p.waitingAhead = true;
        if (MoreWork()) p.changed.notify_one();
        lock.unlock();
        if (!Guarded([&] { FilterBand(band, scratch.data()); })) return;
        lock.lock();
        if (ahead) p.waitingAhead = false;
        p.bandDone[band] = 1;
        while (p.bandsDone < bands_ && p.bandDone[p.bandsDone] != 0) ++p.bandsDone;
        p.rowsReady = std::min<size_t>(g_.height, p.bandsDone * bandRows_);
        continue;
      }
      if (follower_ != nullptr) {
        lock.unlock();
        const bool worked = follower_->Step();
        lock.lock();
        // What changed meanwhile went unannounced to this worker.
        if (worked || p.failed || AllDone() || MoreWork()) continue;
      }
      p.changed.wait(lock);
    }
  }

  // Work another waiting worker could take now.
  bool MoreWork() const {
    const Progress& p = progress_;
    return (p.nextOut < g_.outHeight && OutputReady(p.nextOut)) ||
           (p.nextBand < bands_ && BandMayStart(p.nextBand));
  }

  // Runs f, and on running out of memory stops every worker; false then.
  template <typename F>
  bool Guarded(const F& f) {
    try {
      f();
      return true;
    } catch (const std::bad_alloc&) {
      Fail();
      return false;
    }
  }

  void Fail() {
    std::lock_guard<std::mutex> lock(progress_.mutex);
    progress_.failed = true;
    progress_.changed.notify_all();
  }

  void FilterBand(size_t band, void* scratch) {
    const size_t end = BandEnd(band);
    for (size_t y = band * bandRows_; y < end; ++y) {
      first_.filterRow(static_cast<uint32_t>(y), scratch, ring_.Slot(y));
      ring_.Mirror(y);
    }
  }

  void MakeOutputRow(size_t j, typename SampleTraits<T>::Acc* acc) const {
    ring_.MakeOutput(kernels_, tables_.y, j, acc, out_.data() + j * length_);
  }

  const Geometry& g_;
  const Tables& tables_;
  const PlaneKernels<T, channels>& kernels_;
  const RingFirstPass<T>& first_;
  std::vector<T>& out_;
  const size_t length_;
  ImageRowsFollower* const follower_;
  size_t longest_ = 1;
  size_t bandRows_ = 1;
  size_t groupRows_ = 1;
  size_t bands_ = 0;
  std::vector<size_t> usersUpTo_;
  Progress progress_;
  RowRing<T> ring_;
};

}  // namespace

std::vector<size_t> UsersUpTo(const WeightTable& table, size_t height) {
  std::vector<size_t> usersUpTo(height, 0);
  for (size_t j = 0; j < table.outputs.size(); ++j) {
    const uint32_t first = table.outputs[j].first;
    if (first < height) usersUpTo[first] = std::max(usersUpTo[first], j + 1);
  }
  for (size_t q = 1; q < usersUpTo.size(); ++q) {
    usersUpTo[q] = std::max(usersUpTo[q], usersUpTo[q - 1]);
  }
  return usersUpTo;
}

template <typename T, int channels>
bool ResampleThroughRing(const Geometry& g, const Tables& tables,
                         const PlaneKernels<T, channels>& kernels, const RingFirstPass<T>& first,
                         std::vector<T>& out, unsigned workers, size_t ringRows,
                         ImageRowsFollower* follower) {
  if (g.height == 0 || g.outHeight == 0) return true;
  Ring<T, channels> ring(g, tables, kernels, first, out, workers, ringRows, follower);
  return ring.Run(workers);
}

template bool ResampleThroughRing<uint8_t, 1>(const Geometry&, const Tables&,
                                              const PlaneKernels<uint8_t, 1>&,
                                              const RingFirstPass<uint8_t>&,
                                              std::vector<uint8_t>&, unsigned, size_t,
                                              ImageRowsFollower*);
template bool ResampleThroughRing<uint8_t, 4>(const Geometry&, const Tables&,
                                              const PlaneKernels<uint8_t, 4>&,
                                              const RingFirstPass<uint8_t>&,
                                              std::vector<uint8_t>&, unsigned, size_t,
                                              ImageRowsFollower*);
template bool ResampleThroughRing<uint16_t, 1>(const Geometry&, const Tables&,
                                               const PlaneKernels<uint16_t, 1>&,
                                               const RingFirstPass<uint16_t>&,
                                               std::vector<uint16_t>&, unsigned, size_t,
                                               ImageRowsFollower*);
template bool ResampleThroughRing<uint16_t, 4>(const Geometry&, const Tables&,
                                               const PlaneKernels<uint16_t, 4>&,
                                               const RingFirstPass<uint16_t>&,
                                               std::vector<uint16_t>&, unsigned, size_t,
                                               ImageRowsFollower*);

}  // namespace r1k::resample
