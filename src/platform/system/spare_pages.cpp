#include "spare_pages.h"

#include <algorithm>

#include "large_buffer.h"

namespace r1k {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

uintptr_t RoundUp(uintptr_t a, uintptr_t to) { return (a + to - 1) & ~(to - 1); }

}  // namespace

void SparePages::Give(uint8_t* from, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(from);
  const uintptr_t first = RoundUp(start, kPage);
  const uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last <= first) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      // Joined to the range it continues, as the reader's ranges mostly do.
      if (count_ > 0 && kept_[count_ - 1].from + kept_[count_ - 1].bytes == first) {
        kept_[count_ - 1].bytes += last - first;
        return;
      }
      if (count_ < std::size(kept_)) {
        kept_[count_++] = Range{first, last - first};
        return;
      }
    }
  }
  ReleasePagesWithin(reinterpret_cast<void*>(first), last - first);
}

size_t SparePages::TakeAll(Range (&taken)[16]) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = count_;
  std::copy(kept_, kept_ + count, taken);
  count_ = 0;
  return count;
}

void SparePages::MoveAhead(uint8_t* at, uint8_t* limit) {
  Range taken[16];
  const size_t count = TakeAll(taken);
  uintptr_t to = std::max(ahead_, RoundUp(reinterpret_cast<uintptr_t>(at), kHugePage));
  const uintptr_t end = reinterpret_cast<uintptr_t>(limit) & ~(kPage - 1);
  for (size_t i = 0; i < count; ++i) {
    const Range& r = taken[i];
    // In whole huge pages: a part of one would split it.
    const size_t fits = to < end ? std::min<size_t>(r.bytes, end - to) & ~(kHugePage - 1) : 0;
    if (fits > 0 && MovePages(reinterpret_cast<void*>(r.from), fits, reinterpret_cast<void*>(to))) {
      to += fits;
      ahead_ = to;
      if (fits == r.bytes) continue;
      ReleasePagesWithin(reinterpret_cast<void*>(r.from + fits), r.bytes - fits);
    } else {
      ReleasePagesWithin(reinterpret_cast<void*>(r.from), r.bytes);
    }
  }
}

void SparePages::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

void SparePages::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  Range taken[16];
  const size_t count = TakeAll(taken);
  for (size_t i = 0; i < count; ++i) {
    ReleasePagesWithin(reinterpret_cast<void*>(taken[i].from), taken[i].bytes);
  }
}

}  // namespace r1k
