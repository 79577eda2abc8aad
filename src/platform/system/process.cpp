/*
 * Sends text straight to descriptors 1 and 2, without stdio buffering, and ends the process
 * through std::exit.
 */
#include "process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace r1k {
namespace {

void WriteOnce(int fd, const std::string& text) {
  ssize_t n;
  // Repeated only when a signal interrupted the call before any byte was written.
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace

void WriteStandardOutput(const std::string& text) { WriteOnce(1, text); }
void WriteStandardError(const std::string& text) { WriteOnce(2, text); }
[[noreturn]] void ExitProcess(int status) { std::exit(status); }

}  // namespace r1k
