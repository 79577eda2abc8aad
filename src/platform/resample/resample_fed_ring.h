// One plane of a source whose rows a decoder hands over from several
// threads, roughly top to bottom but in no set order: both passes at once,
// through a ring of intermediate rows rather than an intermediate as high
// as the plane.
//
// Each row handed over is filtered by the first pass straight into its
// ring slot (row y in slot y % ring rows) when the row it replaces there is
// read by no output row still to be made; otherwise, ahead of the others,
// into a buffer of its own, copied into the ring once its slots are free.
// Nobody waits for the ring: a decoder's thread that runs ahead only holds
// its rows a while longer. As soon as every intermediate row an output row
// reads is in the ring, a thread that handed rows over makes that output
// row, into the plane's result (the ring is resample_ring.h's RowRing). The
// result is that of the whole first pass followed by the vertical pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "resample_kernels.h"
#include "resample_ring.h"
#include "resample_weights.h"

namespace r1k::resample {

class FedRing {
 public:
  // For a plane of `height` source rows filtered to `length` samples each,
  // none of whose output rows reads more than `longestBound` rows, with
  // `extraRows` more rows in the ring for the rows on their way at once.
  // Throws std::bad_alloc when the ring cannot be had.
  FedRing(uint32_t height, size_t length, size_t longestBound, size_t extraRows);
  FedRing(const FedRing&) = delete;
  FedRing& operator=(const FedRing&) = delete;

  // From any thread, once: the second pass's table and kernels, and the
  // plane's result (as many rows of `length` samples as the table has
  // outputs); from now on output rows are made as their rows come, the ones
  // that can be made already here. False when the table reads more rows
  // for one output than the ring was made for (nothing is made then).
  bool StartColumns(const WeightTable& y, const PlaneKernels<uint8_t, 1>& kernels, uint8_t* out);

  // Rows [first, first + count) of the plane, each filtered by
  // filter(r, row) into `row` (length samples) for row first + r; then the
  // output rows that can be made. From any thread, for disjoint rows. False
  // when memory ran out for rows that had to wait (the result is lost).
  template <class Filter>
  bool Take(uint32_t first, uint32_t count, const Filter& filter) {
    if (count == 0) return true;
    uint8_t* const ring = ReserveSlots(first, count);
    if (ring != nullptr) {
      for (uint32_t r = 0; r < count; ++r) filter(r, ring_.Slot(first + r));
      return Written(first, count, nullptr);
    }
    std::unique_ptr<uint8_t[]> own;
    try {
      own = std::make_unique<uint8_t[]>(size_t{count} * length_);
    } catch (const std::bad_alloc&) {
      Fail();
      return false;
    }
    for (uint32_t r = 0; r < count; ++r) filter(r, own.get() + size_t{r} * length_);
    return Written(first, count, std::move(own));
  }

  // Makes what output rows can be made (after every row has come, the
  // rest); true once every output row is made.
  bool Finish();

  // Rows handed over that had to wait for ring slots, so far (tests).
  size_t RowsThatWaited() const;

 private:
  struct Waiting {
    uint32_t first = 0;
    uint32_t count = 0;
    std::unique_ptr<uint8_t[]> rows;
  };

  // The first slot of rows [first, first + count) when they may be written
  // now, else null. Takes the lock.
  uint8_t* ReserveSlots(uint32_t first, uint32_t count);
  bool SlotsFree(uint32_t first, uint32_t count) const;
  // Marks rows written (in the ring, or waiting in `own`) and makes the
  // output rows that can be made.
  bool Written(uint32_t first, uint32_t count, std::unique_ptr<uint8_t[]> own);
  void Mirror(uint32_t first, uint32_t count);
  // With the lock held: moves waiting rows into the ring, and makes output
  // rows, the lock released while each group is made.
  void Advance(std::unique_lock<std::mutex>& lock);
  bool OutputReady(size_t j) const;
  void Fail();

  const uint32_t height_;
  const size_t length_;
  const size_t longestBound_;
  RowRing<uint8_t> ring_;

  mutable std::mutex mutex_;
  std::vector<uint8_t> written_;  // per source row: in the ring
  size_t prefix_ = 0;             // rows [0, prefix_) are in the ring
  std::vector<Waiting> waiting_;
  size_t waited_ = 0;
  bool failed_ = false;

  const WeightTable* y_ = nullptr;  // set by StartColumns
  const PlaneKernels<uint8_t, 1>* kernels_ = nullptr;
  uint8_t* out_ = nullptr;
  std::vector<size_t> usersUpTo_;  // as in resample_ring.cpp
  size_t groupRows_ = 1;
  size_t nextOut_ = 0;
  std::vector<uint8_t> outDone_;
  size_t outsDone_ = 0;
};

}  // namespace r1k::resample
