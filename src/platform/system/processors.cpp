/*
 * Counts the processors this process may run on and works out from the system's load how many are
 * free. The load text is read into the caller's buffer, the runnable count is parsed out of it,
 * and that is subtracted from the allowed count. An atomic flag records the wish to ignore the
 * load; it is only stored and reported here, so the caller must act on it.
 */
#include "processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace r1k {
namespace {

std::atomic<bool> everyAllowedProcessorCounts{false};

}  // namespace

unsigned AllowedProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0) return static_cast<unsigned>(allowed);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned OtherRunnableThreads(std::string_view loadavg) {
  // "0.52 0.58 0.59 3/412 12345": three averages, then runnable/total.
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return 0;
    ++at;
  }
  unsigned runnable = 0;
  size_t digits = 0;
  for (; at < loadavg.size() && loadavg[at] >= '0' && loadavg[at] <= '9'; ++at, ++digits) {
    // Tested before each digit is added, so the value stays below 1000010 and cannot overflow.
    if (runnable > 100000) return 0;  // no such machine: not a count
    runnable = runnable * 10 + static_cast<unsigned>(loadavg[at] - '0');
  }
  // Without the slash the number may have been cut short.
  if (digits == 0 || at >= loadavg.size() || loadavg[at] != '/') return 0;
  return runnable > 0 ? runnable - 1 : 0;  // the reading thread itself runs
}

unsigned FreeProcessors(unsigned allowed, unsigned others) {
  // Comparing first keeps the unsigned subtraction from wrapping: 8 allowed and 3 others leave 5,
  // 8 and 12 leave 1.
  return allowed > others ? allowed - others : 1;
}

// The view points into buffer and is valid only as long as that is.
std::string_view ReadLoadAverage(char (&buffer)[128]) {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  return n > 0 ? std::string_view(buffer, static_cast<size_t>(n)) : std::string_view();
}

void CountEveryAllowedProcessor() { everyAllowedProcessorCounts.store(true); }

bool EveryAllowedProcessorCounts() { return everyAllowedProcessorCounts.load(); }

}  // namespace r1k
