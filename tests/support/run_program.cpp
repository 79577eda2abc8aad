/*
 * Forks a child, wires its output to two pipes and gathers both streams until each ends, then
 * turns the wait status into a plain number. RunResize builds on this by putting the words from
 * ProgramCommand before the caller's arguments. Set-up failures in the child come back as exit
 * codes 125 to 127.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

extern char** environ;

namespace r1k::test {

RunOutput Run(const std::vector<std::string>& argv, const RunOptions& options) {
  int outPipe[2], errPipe[2];
  RunOutput result;
  // Without pipes nothing is started, and the caller sees empty output with status -1.
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errPipe[1], 2);
    if (options.closeStdout) {
      ::close(1);
    } else {
      ::dup2(outPipe[1], 1);
    }
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    // This precedes execve, so a relative argv[0] is looked up from workingDir.
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) _exit(126);
    if (options.rlimitAsBytes != 0) {
      const struct rlimit limit = {options.rlimitAsBytes, options.rlimitAsBytes};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    if (options.runAsUser >= 0) {
      const auto id = static_cast<uid_t>(options.runAsUser);
      // Groups go first: once setuid has given up root, the process may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) _exit(125);
    }
    if (options.timeLimitSeconds != 0) ::alarm(options.timeLimitSeconds);  // kept by execve
    // putenv keeps the pointer itself; the strings in options outlive it because execve copies
    // them.
    for (const std::string& entry : options.env) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execve(args[0], args.data(), environ);
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are drained together, since a child blocked on a full one would never close the
  // other.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors and reports zero revents for them.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, such as the alarm's SIGALRM, yields -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> ProgramCommand(const std::string& program) {
  std::vector<std::string> argv;
#ifdef R1K_BINARY_EMULATOR
  std::istringstream emulator(R1K_BINARY_EMULATOR);
  for (std::string word; emulator >> word;) argv.push_back(word);
#endif
  argv.push_back(program);
  return argv;
}

RunOutput RunResize(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = ProgramCommand(R1K_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, options);
}

}  // namespace r1k::test
