/*
 * Fills closed standard descriptors in ascending order, then has writes to a broken pipe fail with
 * EPIPE.
 */
#include "process_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace r1k {

void GuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // open returns the lowest free number, normally fd itself, as those below are taken.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace r1k
