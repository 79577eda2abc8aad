// Waiting until a count that other threads raise reaches a value. The
// caller tells the raising thread first that it waits (each in its own way:
// the row it waits for, a count of sleepers), and that thread stores the
// count before it looks at that and wakes the sleepers: with every access
// sequentially consistent, either this sees the new count or the raiser
// sees the waiter, so no wake-up is lost.
#pragma once

#include <atomic>
#include <cstdint>

namespace r1k {

// One turn of a wait that checks a count a few times before it sleeps: tells
// the processor that this is such a loop.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How many times a waiting thread checks (a few microseconds) before it
// sleeps: what it waits for is most often a moment away, and longer
// spinning took processor time from the work where processors are few.
inline constexpr int kSpinsBeforeSleep = 200;

// Checks `ready` up to kSpinsBeforeSleep times, pausing between checks;
// whether it became true.
template <class Ready>
bool SpinBriefly(Ready&& ready) {
  for (int spins = 0; spins < kSpinsBeforeSleep; ++spins) {
    if (ready()) return true;
    SpinPause();
  }
  return ready();
}

// Returns the count once it is at least `target`.
inline uint32_t SleepUntilAtLeast(const std::atomic<uint32_t>& count, uint32_t target) {
  uint32_t seen = count.load(std::memory_order_seq_cst);
  while (seen < target) {
    count.wait(seen, std::memory_order_seq_cst);
    seen = count.load(std::memory_order_seq_cst);
  }
  return seen;
}

}  // namespace r1k
