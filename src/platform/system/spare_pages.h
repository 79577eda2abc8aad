// Pages of a buffer that its reader has done with, kept for the buffer's
// writer to move ahead of itself (MovePages) rather than given back behind
// and faulted in fresh ahead: on a virtual machine whose host takes freed
// memory back, a fresh page costs far more than one already backed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace r1k {

class SparePages {
 public:
  SparePages() = default;
  SparePages(const SparePages&) = delete;
  SparePages& operator=(const SparePages&) = delete;
  ~SparePages() { Close(); }

  // From now on the pages given are kept (closed at first).
  void Open();
  // The whole pages of [from, from + bytes), read no more, of private
  // anonymous memory: kept while open and room remains (at most kMostKept
  // in all), else given back (ReleasePagesWithin). From any thread.
  void Give(uint8_t* from, size_t bytes);
  // Moves the pages kept to [at, limit), from `at` rounded up to a huge
  // page and past those moved before, in the order given and in whole huge
  // pages; the whole huge pages that find no room below the limit stay kept
  // for the next move (a reader often gives several at once), the parts of
  // one go back. Nothing in [at, limit) may be read before it is written,
  // nor be written while this runs. From the buffer's writer.
  void MoveAhead(uint8_t* at, uint8_t* limit);
  // Gives back the pages kept, and from now on those given.
  void Close();

  static constexpr size_t kMostKept = size_t{8} << 20;

 private:
  struct Range {
    uintptr_t from = 0;
    size_t bytes = 0;
  };
  static constexpr size_t kRanges = 16;
  // Taken out under the mutex; moved or given back outside it.
  size_t TakeAll(Range (&taken)[kRanges]);
  void KeepAgain(const Range* ranges, size_t count);

  std::mutex mutex_;
  Range kept_[kRanges];
  size_t count_ = 0;
  size_t kept_bytes_ = 0;
  bool closed_ = true;
  uintptr_t ahead_ = 0;  // the pages moved before end here (the writer's)
};

}  // namespace r1k
