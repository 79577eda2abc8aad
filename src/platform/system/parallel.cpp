#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace r1k {

unsigned LogicalProcessorCount() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

void ParallelFor(size_t count, unsigned workers,
                 const std::function<void(size_t)>& body) {
  if (workers == 0) workers = LogicalProcessorCount();
  const size_t threads = std::min<size_t>(workers, count);
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    try {
      pool.reserve(threads - 1);
      for (size_t t = 1; t < threads; ++t) pool.emplace_back(drain);
    } catch (...) {
      // Fewer threads than asked for: the ones running and this one finish.
    }
  }
  drain();
  for (std::thread& t : pool) t.join();
}

}  // namespace r1k
