#include "platform/system/parallel.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace r1k {
namespace {

// Every index runs exactly once, whatever the count and the workers.
TEST(ParallelFor, RunsEveryIndexOnce) {
  for (size_t count : {0, 1, 2, 7, 1000}) {
    for (unsigned workers : {0u, 1u, 2u, 16u}) {
      std::vector<std::atomic<int>> hits(count);
      ParallelFor(count, workers, [&](size_t i) { hits[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(hits[i].load(), 1) << "count " << count << " workers " << workers;
      }
    }
  }
}

// A body that itself divides work, and two threads dividing work at the
// same time, both finish: a busy pool runs the inner or second job inline.
TEST(ParallelFor, NestedAndConcurrentCallsFinish) {
  std::atomic<int> total{0};
  ParallelFor(8, 0, [&](size_t) {
    ParallelFor(8, 0, [&](size_t) { total.fetch_add(1); });
  });
  EXPECT_EQ(total.load(), 64);

  std::atomic<int> concurrent{0};
  auto job = [&] {
    for (int round = 0; round < 50; ++round) {
      ParallelFor(32, 0, [&](size_t) { concurrent.fetch_add(1); });
    }
  };
  std::thread other(job);
  job();
  other.join();
  EXPECT_EQ(concurrent.load(), 2 * 50 * 32);
}

// Threads the job itself has to start join it while it runs: four items
// that each wait for all four to have begun finish only when three helpers
// came up beside the caller.
TEST(ParallelFor, ThreadsStartedForAJobJoinIt) {
  std::atomic<int> arrived{0};
  std::atomic<bool> allMet{true};
  ParallelFor(4, 4, [&](size_t) {
    arrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < 4) {
      if (std::chrono::steady_clock::now() > deadline) {
        allMet = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(allMet.load());
}

// Jobs run right after the workers were asked to start, while they still
// come up, each index once.
TEST(ParallelFor, JobsWhileWorkersStart) {
  PrestartWorkers();
  for (int round = 0; round < 200; ++round) {
    std::vector<std::atomic<int>> hits(64);
    ParallelFor(hits.size(), 0, [&](size_t i) { hits[i].fetch_add(1); });
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "round " << round;
  }
  PrestartWorkers();  // again: nothing more to start
}

// A job long enough for the caller to look for free processors several
// times (items of half a millisecond) runs each index once, whether it
// grows or not: on a loaded machine (the test suite run in parallel) it
// starts on fewer threads than it may grow to.
TEST(ParallelFor, JobThatMayGrowRunsEveryIndexOnce) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::atomic<int>> hits(48);
    ParallelFor(hits.size(), 0, [&](size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      hits[i].fetch_add(1);
    });
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace r1k
