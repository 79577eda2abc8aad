/*
 * Take, in the header, asks ReserveSlots for ring slots, filters its rows there or into a buffer
 * of its own, and Written records them and calls Advance. Advance, also run by StartColumns and
 * Finish, copies waiting rows into the ring and makes output rows. One mutex guards the counters
 * and flags; filtering and MakeOutput run outside it.
 */
#include "resample_fed_ring.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "resample_planes.h"
#include "resample_ring.h"

namespace r1k::resample {
namespace {

// Output rows made in one go: a group of some 2^18 multiply-adds, so that
// several threads handing rows over share the work without taking the lock
// for every row.
constexpr uint64_t kGroupWork = uint64_t{1} << 18;

}  // namespace

FedRing::FedRing(uint32_t height, size_t length, size_t longestBound, size_t extraRows)
    : height_(height),
      length_(length),
      longestBound_(std::max<size_t>(longestBound, 1)),
      ring_(height, length, longestBound_, longestBound_ + extraRows) {
  written_.assign(height, 0);
}

bool FedRing::StartColumns(const WeightTable& y, const PlaneKernels<uint8_t, 1>& kernels,
                           uint8_t* out) {
  for (const OutputTaps& t : y.outputs) {
    if (t.count > longestBound_ || t.first >= height_) return false;
  }
  std::vector<size_t> usersUpTo = UsersUpTo(y, height_);
  std::unique_lock<std::mutex> lock(mutex_);
  usersUpTo_ = std::move(usersUpTo);
  outDone_.assign(y.outputs.size(), 0);
  // At a LineCost of 10000 a group is 262144 / 10000 = 26 rows; a row costing more than 2^18 is a
  // group by itself.
  groupRows_ = static_cast<size_t>(
      std::max<uint64_t>(1, kGroupWork / std::max<uint64_t>(1, LineCost(y, length_))));
  kernels_ = &kernels;
  out_ = out;
  // Only pointers are kept, so table, kernels and result must outlive the last Advance.
  y_ = &y;
  Advance(lock);
  return true;
}

// A slot may take row q + ring_.Rows() once every output row reading row q
// is made; the slots of the first ring_.Rows() rows are free from the start.
bool FedRing::SlotsFree(uint32_t first, uint32_t count) const {
  // `count` must not be 0; Take returns before that. In a ring of 10 rows, rows 12 and 13 may be
  // written once outsDone_ reaches usersUpTo_[3].
  const size_t last = size_t{first} + count - 1;
  if (last < ring_.Rows()) return true;
  return y_ != nullptr && outsDone_ >= usersUpTo_[last - ring_.Rows()];
}

uint8_t* FedRing::ReserveSlots(uint32_t first, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SlotsFree(first, count) ? ring_.Slot(first) : nullptr;
}

void FedRing::Mirror(uint32_t first, uint32_t count) {
  for (uint32_t y = first; y < first + count; ++y) ring_.Mirror(y);
}

bool FedRing::Written(uint32_t first, uint32_t count, std::unique_ptr<uint8_t[]> own) {
  // Done before the rows are marked, as from then on another thread may read them.
  if (own == nullptr) Mirror(first, count);
  std::unique_lock<std::mutex> lock(mutex_);
  if (own != nullptr) {
    waiting_.push_back(Waiting{first, count, std::move(own)});
    waited_ += count;
  } else {
    std::fill_n(written_.begin() + first, count, uint8_t{1});
  }
  Advance(lock);
  return !failed_;
}

bool FedRing::OutputReady(size_t j) const {
  const OutputTaps& t = y_->outputs[j];
  // Taps with first 4 and count 3 need prefix_ to be 7; a row beyond a gap does not count yet.
  return size_t{t.first} + t.count <= prefix_;
}

void FedRing::Advance(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    // Waiting rows whose slots have come free (copied under the lock: a
    // few rows, seldom).
    for (size_t i = 0; i < waiting_.size();) {
      Waiting& w = waiting_[i];
      if (!SlotsFree(w.first, w.count)) {
        ++i;
        continue;
      }
      for (uint32_t r = 0; r < w.count; ++r) {
        std::memcpy(ring_.Slot(w.first + r), w.rows.get() + size_t{r} * length_, length_);
      }
      Mirror(w.first, w.count);
      std::fill_n(written_.begin() + w.first, w.count, uint8_t{1});
      // The last entry takes this place and `i` stays, so that it is examined next.
      waiting_[i] = std::move(waiting_.back());
      waiting_.pop_back();
    }
    while (prefix_ < height_ && written_[prefix_] != 0) ++prefix_;
    if (y_ == nullptr || failed_) return;
    const size_t outputs = y_->outputs.size();
    if (nextOut_ >= outputs || !OutputReady(nextOut_)) return;
    const size_t begin = nextOut_;
    size_t end = begin + 1;
    while (end < outputs && end - begin < groupRows_ && OutputReady(end)) ++end;
    // Claimed before unlocking, so no other thread makes the same rows; outsDone_ stays behind,
    // which keeps the slots they read from being reused.
    nextOut_ = end;
    lock.unlock();
    bool made = true;
    try {
      thread_local std::vector<SampleTraits<uint8_t>::Acc> acc;
      acc.resize(length_);
      for (size_t j = begin; j < end; ++j) {
        ring_.MakeOutput(*kernels_, *y_, j, acc.data(), out_ + j * length_);
      }
    } catch (const std::bad_alloc&) {
      made = false;
    }
    lock.lock();
    if (!made) {
      failed_ = true;
      return;
    }
    // Groups can finish out of order: if rows 4 to 7 are done before 0 to 3, outsDone_ stays 0,
    // then jumps to 8. The next turn of the loop may find slots freed by this.
    std::fill(outDone_.begin() + begin, outDone_.begin() + end, uint8_t{1});
    while (outsDone_ < outputs && outDone_[outsDone_] != 0) ++outsDone_;
  }
}

void FedRing::Fail() {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
}

// Does not wait for groups still being made elsewhere, so each Take must have returned first.
bool FedRing::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  Advance(lock);
  return !failed_ && y_ != nullptr && outsDone_ == y_->outputs.size();
}

size_t FedRing::RowsThatWaited() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waited_;
}

}  // namespace r1k::resample
