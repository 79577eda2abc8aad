#include "parallel.h"

#include "mapped_regions.h"
#include "processors.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace r1k {
namespace {

// Worker threads started on first use (or ahead of it, PrestartWorkers) and
// kept for the life of the process, so that each parallel step costs a
// wake-up rather than thread creation. One job runs at a time; a
// ParallelFor that finds the pool busy (a nested call, or a second thread
// of the caller's own) runs on its own thread.
//
// Starting a thread costs its creator some 0.1 ms, and more in a virtual
// machine, so threads are never started while a job waits for them: the
// missing ones are started by one new thread, which then works too, and
// each joins the job under way as soon as it runs.
class Pool {
 public:
  // Runs the job with up to `helpers` pool threads besides the caller, and
  // up to `most` if processors become free while it runs; false when the
  // pool is busy.
  bool TryRun(size_t count, size_t helpers, size_t most, const std::function<void(size_t)>& body) {
    std::unique_lock<std::mutex> busy(jobMutex_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    size_t missing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = &body;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      open_ = helpers;
      joined_ = 0;
      finished_ = 0;
      missing = Reserve(helpers);
    }
    // Only as many as may join: waking every idle thread for a job that
    // takes a few of them costs each a context switch for nothing.
    for (size_t i = missing; i < helpers; ++i) wake_.notify_one();
    Start(missing);
    if (most > helpers) {
      DrainGrowing(body, count, helpers, most);
    } else {
      Drain(body, count);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = 0;  // no thread joins this job any more
    done_.wait(lock, [&] { return finished_ == joined_; });
    body_ = nullptr;
    return true;
  }

  // Starts threads up to `helpers` in all, without waiting for them.
  void Prestart(size_t helpers) {
    size_t missing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      missing = Reserve(helpers);
    }
    Start(missing);
  }

 private:
  void Drain(const std::function<void(size_t)>& body, size_t count) {
    for (size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) body(i);
  }

  // The caller's Drain, which between its items looks now and then whether
  // processors have become free (other work on the machine ending) and
  // opens the job to more threads while items are left.
  void DrainGrowing(const std::function<void(size_t)>& body, size_t count, size_t helpers,
                    size_t most) {
    ProcessorsFreeingCheck check;
    for (size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
      body(i);
      if (helpers >= most) continue;
      const unsigned free = check.Due(static_cast<unsigned>(helpers + 1));
      const size_t left = count - std::min(count, next_.load(std::memory_order_relaxed));
      const size_t wanted = std::min({most, size_t{free} - 1, left});
      if (free == 0 || wanted <= helpers) continue;
      size_t missing;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = wanted;
        missing = Reserve(wanted);
      }
      for (size_t k = helpers + missing; k < wanted; ++k) wake_.notify_one();
      Start(missing);
      helpers = wanted;
    }
  }

  // Counts `wanted` threads as started; returns how many more that is.
  // Called with mutex_ held.
  size_t Reserve(size_t wanted) {
    if (started_ >= wanted) return 0;
    const size_t missing = wanted - started_;
    started_ = wanted;
    return missing;
  }

  // Starts `count` threads: one here, which starts the others, finds out
  // whether huge pages are cheap (the first time; off the caller's way)
  // and then works like them.
  void Start(size_t count) {
    if (count == 0) return;
    if (!Spawn([this, count] {
          for (size_t i = 1; i < count; ++i) {
            if (!Spawn([this] { WorkerLoop(); })) {
              Unreserve(count - i);
              break;
            }
          }
          ProbeHugePages();
          WorkerLoop();
        })) {
      Unreserve(count);
    }
  }

  template <typename F>
  static bool Spawn(F&& f) {
    try {
      std::thread(std::forward<F>(f)).detach();
      return true;
    } catch (...) {
      return false;  // run with the threads there are
    }
  }

  void Unreserve(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ -= count;
  }

  // A thread joins whichever job has room for it; one that has finished
  // its share of a job may join it again, and finds nothing left.
  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return body_ != nullptr && joined_ < open_; });
      ++joined_;
      const std::function<void(size_t)>* body = body_;
      const size_t count = count_;
      lock.unlock();
      Drain(*body, count);
      lock.lock();
      if (++finished_ == joined_) done_.notify_one();
    }
  }

  std::mutex jobMutex_;  // held by the caller for the whole job
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  size_t started_ = 0;  // threads started or being started
  const std::function<void(size_t)>* body_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t open_ = 0;  // how many threads may still join the current job
  size_t joined_ = 0;
  size_t finished_ = 0;
};

// No more threads than this, however many processors are free. The work of
// one image, whose result is 1000 pixels wide, stops dividing well before
// that on the machine measured (15 cores): from 8 to 15 threads no input
// of the benchmark ran faster (12 to 24 MP JPEGs, 8 to 12 MP PNGs), while
// the processor time grew by 10 to 30 %, most of it the system's (thread
// starts, wake-ups, page-table flushes sent to every core a thread runs on).
// 8 keeps the paths that want 8 (the parallel inflate).
constexpr unsigned kMostWorthwhileThreads = 8;

Pool& ThePool() {
  // Never destroyed: its threads wait for work until the process ends.
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

unsigned LogicalProcessorCount() {
  // Taken once, before this process starts threads of its own, so that every
  // step of a run divides its work the same way.
  static const unsigned count = ProcessorsFreeNow(1);
  return count;
}

unsigned MostProcessorCount() {
  static const unsigned count = std::min(AllowedProcessorCount(), kMostWorthwhileThreads);
  return count;
}

unsigned ProcessorsFreeNow(unsigned ownRunning) {
  const unsigned allowed = AllowedProcessorCount();
  unsigned free = allowed;
  if (!EveryAllowedProcessorCounts()) {
    char buffer[128];
    const unsigned runnable = OtherRunnableThreads(ReadLoadAverage(buffer));
    // The reading thread is not in that count; this process's others are.
    const unsigned own = ownRunning > 0 ? ownRunning - 1 : 0;
    free = FreeProcessors(allowed, runnable > own ? runnable - own : 0);
  }
  return std::min(free, kMostWorthwhileThreads);
}

void PrestartWorkers(unsigned most) {
  const unsigned processors = LogicalProcessorCount();
  if (processors > 1) {
    ThePool().Prestart(std::min(processors - 1, std::max(most, 1u)));
  } else {
    ProbeHugePages();  // no thread of its own: here, before the work
  }
}

void ParallelFor(size_t count, unsigned workers,
                 const std::function<void(size_t)>& body) {
  // Workers chosen here start on the processors free and grow to those the
  // process could have, as they become free.
  const size_t most = std::min<size_t>(workers != 0 ? workers : MostProcessorCount(), count);
  if (workers == 0) workers = LogicalProcessorCount();
  const size_t threads = std::min<size_t>(workers, count);
  if (most > 1 && ThePool().TryRun(count, threads - 1, most - 1, body)) return;
  for (size_t i = 0; i < count; ++i) body(i);
}

ProcessorsFreeingCheck::ProcessorsFreeingCheck() : checked_(std::chrono::steady_clock::now()) {}

unsigned ProcessorsFreeingCheck::Due(unsigned ownRunning) {
  const auto now = std::chrono::steady_clock::now();
  if (now - checked_ < kInterval) return 0;
  checked_ = now;
  return ProcessorsFreeNow(ownRunning);
}

}  // namespace r1k
