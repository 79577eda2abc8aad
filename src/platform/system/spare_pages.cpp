/*
 * Keeps the page ranges a reader has finished with in a small array until the writer remaps them
 * in front of itself. Give fills the array; MoveAhead empties it through TakeAll and returns
 * leftovers through KeepAgain; Close drains it. Pages are moved and released after the mutex is
 * dropped, so a reader in Give waits only for short bookkeeping.
 */
#include "spare_pages.h"

#include <algorithm>

#include "large_buffer.h"

namespace r1k {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// `to` must be a power of two, as the mask clears the low bits: 5000 rounded to 4096 gives 8192.
uintptr_t RoundUp(uintptr_t a, uintptr_t to) { return (a + to - 1) & ~(to - 1); }

}  // namespace

void SparePages::Give(uint8_t* from, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(from);
  const uintptr_t first = RoundUp(start, kPage);
  // Rounded inward, so that a page shared with neighbouring bytes stays out: 0x3000 bytes from
  // 0x1800 leave 0x2000 to 0x4000.
  const uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last <= first) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_ && kept_bytes_ + (last - first) <= kMostKept) {
      // Joined to the range it continues, as the reader's ranges mostly do.
      if (count_ > 0 && kept_[count_ - 1].from + kept_[count_ - 1].bytes == first) {
        kept_[count_ - 1].bytes += last - first;
        kept_bytes_ += last - first;
        return;
      }
      if (count_ < std::size(kept_)) {
        kept_[count_++] = Range{first, last - first};
        kept_bytes_ += last - first;
        return;
      }
    }
  }
  ReleasePagesWithin(reinterpret_cast<void*>(first), last - first);
}

size_t SparePages::TakeAll(Range (&taken)[kRanges]) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = count_;
  std::copy(kept_, kept_ + count, taken);
  count_ = 0;
  kept_bytes_ = 0;
  return count;
}

// Puts back, before those given meanwhile, the ranges that did not fit, as
// far as kMostKept allows; the rest goes back to the system.
void SparePages::KeepAgain(const Range* ranges, size_t count) {
  Range back[2 * kRanges];
  size_t back_count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Range all[2 * kRanges];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) all[n++] = ranges[i];
    for (size_t i = 0; i < count_; ++i) all[n++] = kept_[i];
    count_ = 0;
    kept_bytes_ = 0;
    for (size_t i = 0; i < n; ++i) {
      // closed_ is read anew because Close may have run since TakeAll. A range too large is passed
      // over, and a smaller one after it may still fit.
      if (!closed_ && count_ < kRanges && kept_bytes_ + all[i].bytes <= kMostKept) {
        kept_[count_++] = all[i];
        kept_bytes_ += all[i].bytes;
      } else {
        back[back_count++] = all[i];
      }
    }
  }
  for (size_t i = 0; i < back_count; ++i) {
    ReleasePagesWithin(reinterpret_cast<void*>(back[i].from), back[i].bytes);
  }
}

void SparePages::MoveAhead(uint8_t* at, uint8_t* limit) {
  Range taken[kRanges];
  const size_t count = TakeAll(taken);
  // ahead_ is used without the mutex, so only one thread may call this.
  uintptr_t to = std::max(ahead_, RoundUp(reinterpret_cast<uintptr_t>(at), kHugePage));
  const uintptr_t end = reinterpret_cast<uintptr_t>(limit) & ~(kPage - 1);
  Range left[kRanges];  // whole huge pages that found no room below the limit
  size_t left_count = 0;
  for (size_t i = 0; i < count; ++i) {
    const Range& r = taken[i];
    const size_t whole = r.bytes & ~(kHugePage - 1);
    // In whole huge pages: a part of one would split it.
    const size_t fits = to < end ? std::min<size_t>(whole, end - to) & ~(kHugePage - 1) : 0;
    // A failed move gives up the whole range and leaves `to` unchanged, so the next range tries
    // the same place.
    if (fits > 0 && !MovePages(reinterpret_cast<void*>(r.from), fits, reinterpret_cast<void*>(to))) {
      ReleasePagesWithin(reinterpret_cast<void*>(r.from), r.bytes);
      continue;
    }
    to += fits;
    if (fits > 0) ahead_ = to;
    // With 6 MiB taken and 5 MiB of room, 4 MiB move and the last 2 MiB are kept again.
    if (whole > fits) left[left_count++] = Range{r.from + fits, whole - fits};
    if (r.bytes > whole) ReleasePagesWithin(reinterpret_cast<void*>(r.from + whole), r.bytes - whole);
  }
  if (left_count > 0) KeepAgain(left, left_count);
}

void SparePages::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

void SparePages::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the ranges are taken, so that a Give in between releases its pages rather than
    // adding them to the array.
    closed_ = true;
  }
  Range taken[kRanges];
  const size_t count = TakeAll(taken);
  for (size_t i = 0; i < count; ++i) {
    ReleasePagesWithin(reinterpret_cast<void*>(taken[i].from), taken[i].bytes);
  }
}

}  // namespace r1k
