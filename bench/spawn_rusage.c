/* Runs one command and reports its wall time, CPU time and peak RSS.
 *
 * Usage: spawn_rusage TIMEOUT_SECONDS RESULT_FILE COMMAND [ARGS...]
 * Writes "wall_s user_s sys_s maxrss_kib status" to RESULT_FILE, where status
 * is the exit code, "signal N" or "timeout"; its own exit status is 0 when
 * the result was written.
 *
 * Why a launcher of its own: Linux counts a child's peak RSS from the memory
 * image it had before exec, so a child forked by a large process (a Python
 * driver, say) inherits that process's RSS as its floor. This launcher is a
 * small C program, so the floor is about a megabyte for every command alike.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <errno.h>

static volatile pid_t child;
static volatile sig_atomic_t timedOut;

static void OnAlarm(int sig) {
  (void)sig;
  timedOut = 1;
  if (child > 0) kill(child, SIGKILL);
}

static double Seconds(struct timeval tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: spawn_rusage TIMEOUT_SECONDS RESULT_FILE COMMAND [ARGS...]\n");
    return 2;
  }
  unsigned timeout = (unsigned)atoi(argv[1]);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  child = pid;
  signal(SIGALRM, OnAlarm);
  alarm(timeout);
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  alarm(0);
  double wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  FILE* out = fopen(argv[2], "w");
  if (!out) {
    perror(argv[2]);
    return 2;
  }
  fprintf(out, "%.6f %.6f %.6f %ld ", wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime),
          usage.ru_maxrss);
  if (timedOut) fprintf(out, "timeout\n");
  else if (WIFSIGNALED(status)) fprintf(out, "signal %d\n", WTERMSIG(status));
  else fprintf(out, "%d\n", WEXITSTATUS(status));
  return fclose(out) == 0 ? 0 : 2;
}
