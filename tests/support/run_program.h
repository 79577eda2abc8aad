// Runs a program as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace r1k::test {

struct RunOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

struct RunOptions {
  std::vector<std::string> env;  // extra NAME=VALUE entries
  bool closeStdout = false;      // start the child with descriptor 1 closed
  std::string workingDir;        // empty: the current directory
  unsigned long long rlimitAsBytes = 0;  // nonzero: the child's address-space limit
  int runAsUser = -1;            // >= 0: the child drops to this user (and group) id
  unsigned timeLimitSeconds = 0; // nonzero: the child is ended by SIGALRM after this long
};

// Runs argv[0] (a path) with the given arguments.
RunOutput Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The command words that run a built program: its path, after those of the
// emulator when the programs were built for another machine.
std::vector<std::string> ProgramCommand(const std::string& program);

// Runs the built resize1000 with the given arguments.
RunOutput RunResize(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace r1k::test
