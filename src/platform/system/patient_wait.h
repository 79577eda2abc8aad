// A thread that holds itself back so that another, which frees what it
// made, keeps up (a decoder ahead of its reader, which gives the rows'
// memory back): it waits for the other's progress, but only so long, in
// case that thread is not running at all.
//
// The progressing thread stores its progress and then calls Notify; the
// waiter's condition reads it. With both accesses sequentially consistent,
// either the waiter's check sees the new progress or Notify sees the
// waiter, so no wake-up is lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace r1k {

class PatientWait {
 public:
  // After the progress is stored; cheap while nobody waits.
  void Notify() {
    if (!waiting_.load(std::memory_order_seq_cst)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }

  // Until done() or `patience` has passed; done()'s last answer. One
  // waiter at a time.
  template <class Done>
  bool WaitUntil(const Done& done, std::chrono::microseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.store(true, std::memory_order_seq_cst);
    const bool met = changed_.wait_for(lock, patience, done);
    waiting_.store(false, std::memory_order_relaxed);
    return met;
  }

 private:
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace r1k
