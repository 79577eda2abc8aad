// Runs a piece of a test in a forked child, so that its peak memory can be
// read (wait4 reports the child's own high-water mark), a crash or a hang is
// seen as such, and nothing it allocates stays in the test process.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace r1k::test {

struct ChildReport {
  bool exited = false;        // ended by _exit, not by a signal
  int status = -1;            // the exit status when exited
  int signal = 0;             // the terminating signal otherwise (SIGALRM: too slow)
  uint64_t maxRssBytes = 0;   // the child's peak resident memory
  double seconds = 0;         // wall-clock time
};

// Forks, runs body in the child and ends it with body's result as status.
// The child is stopped by SIGALRM after timeoutSeconds.
inline ChildReport RunInChild(const std::function<int()>& body, unsigned timeoutSeconds = 60) {
  ChildReport report;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return report;
  if (pid == 0) {
    ::alarm(timeoutSeconds);
    _exit(body());
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return report;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.exited = WIFEXITED(status);
  report.status = report.exited ? WEXITSTATUS(status) : -1;
  report.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  report.maxRssBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
  return report;
}

// The peak memory of a child that does nothing: what every child inherits.
inline uint64_t ChildBaselineRssBytes() {
  static const uint64_t baseline = RunInChild([] { return 0; }).maxRssBytes;
  return baseline;
}

}  // namespace r1k::test
