// Work divided among parallel workers. Each call returns only when every
// item is done; items must be independent of each other.
#pragma once

#include <cstddef>
#include <functional>

namespace r1k {

// The number of logical processors (at least 1).
unsigned LogicalProcessorCount();

// Starts the workers of every later ParallelFor now, on a thread of their
// own, so that no parallel step waits for threads to be created.
void PrestartWorkers();

// Runs body(i) for every i in [0, count) on up to `workers` threads, the
// calling thread among them; workers == 0 means one per logical processor.
// Falls back to the calling thread alone when threads cannot be started.
void ParallelFor(size_t count, unsigned workers,
                 const std::function<void(size_t)>& body);

}  // namespace r1k
