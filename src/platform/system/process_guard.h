// Process set-up that keeps the standard streams safe to use.
#pragma once

namespace r1k {

// Makes descriptors 0, 1 and 2 refer to something (/dev/null when closed),
// so that no file opened later takes their place, and ignores SIGPIPE, so
// that a vanished reader of standard output cannot kill the process.
void GuardStandardStreams();

}  // namespace r1k
