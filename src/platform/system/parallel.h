// Work divided among parallel workers. Each call returns only when every
// item is done; items must be independent of each other.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>

namespace r1k {

// The processors worth dividing work among: those this process may run on,
// less those that other processes' runnable threads take at the moment of
// the first call (at least 1), and at most 8. On a machine kept busy by
// other work, more threads would only take turns on the same processors,
// and each hand-over costs processor time; on an idle one, the work of one
// image stops dividing well before 15 threads. Output never depends on it.
unsigned LogicalProcessorCount();

// The processors worth dividing work among were every allowed one free: at
// least LogicalProcessorCount, at most 8. What a long step may grow to as
// the other work on the machine ends.
unsigned MostProcessorCount();

// Of MostProcessorCount, those free right now, counting as free the
// processors of `ownRunning` threads of this process that are running (the
// caller among them); at least 1. Read anew at each call (a few system
// calls), for a long step that began on fewer processors than it could use.
// Where every allowed processor counts (CountEveryAllowedProcessor), all of
// them.
unsigned ProcessorsFreeNow(unsigned ownRunning);

// For a long step that began on fewer processors than it could use: whether
// processors have become free, looked at every kInterval at most.
class ProcessorsFreeingCheck {
 public:
  ProcessorsFreeingCheck();
  // ProcessorsFreeNow(ownRunning) when kInterval has passed since the last
  // look (or the start), else 0.
  unsigned Due(unsigned ownRunning);

 private:
  // A few system calls each time, against work items of a fraction of a
  // millisecond or more.
  static constexpr std::chrono::milliseconds kInterval{2};
  std::chrono::steady_clock::time_point checked_;
};

// Starts the workers of every later ParallelFor now, up to `most` of them,
// on a thread of their own, so that no parallel step waits for threads to be
// created; the first finds out whether huge pages are cheap (on one
// processor, this call does).
void PrestartWorkers(unsigned most = UINT_MAX);

// Runs body(i) for every i in [0, count) on up to `workers` threads, the
// calling thread among them; workers == 0 means LogicalProcessorCount at the
// start, growing towards MostProcessorCount as processors become free.
// Falls back to the calling thread alone when threads cannot be started.
void ParallelFor(size_t count, unsigned workers,
                 const std::function<void(size_t)>& body);

}  // namespace r1k
