// How many processors this process may use, and how many of them are free
// for it right now. A program run once per image is often one of many
// copies (xargs -P, GNU parallel, a job queue) that already keep every core
// busy; its threads then only take turns with the other copies', and every
// hand-over between them costs processor time that a busy machine does not
// have to spare.
#pragma once

#include <string_view>

namespace r1k {

// The processors this process may run on (taskset, cgroup cpusets), not all
// those the machine has; at least 1.
unsigned AllowedProcessorCount();

// The threads of other processes that are running or waiting to run, as
// counted in /proc/loadavg's fourth field ("runnable/total", which counts
// the reading thread too); 0 when it cannot be read.
unsigned OtherRunnableThreads(std::string_view loadavg);

// Of `allowed` processors, those not taken by `others` runnable threads;
// at least 1.
unsigned FreeProcessors(unsigned allowed, unsigned others);

// The text of /proc/loadavg; empty where there is none.
std::string_view ReadLoadAverage(char (&buffer)[128]);

// From now on, other processes' load is not taken into account: every
// allowed processor counts as free (LogicalProcessorCount, parallel.h). For
// test programs, which run many at once and must still take the paths that
// every core takes; to be called before the first LogicalProcessorCount.
void CountEveryAllowedProcessor();

// Whether CountEveryAllowedProcessor was called.
bool EveryAllowedProcessorCounts();

}  // namespace r1k
