// Standard streams and the end of the process.
#pragma once

#include <string>

namespace r1k {

// One write request of the whole text to standard output; errors ignored.
void WriteStandardOutput(const std::string& text);
// One write request of the whole text to standard error; errors ignored.
void WriteStandardError(const std::string& text);
// Ends the process at once with the given status.
[[noreturn]] void ExitProcess(int status);

}  // namespace r1k
