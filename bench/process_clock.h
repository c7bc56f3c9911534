#pragma once
// Process figures for the benchmarks, read from /proc: milliseconds since this process started,
// resident memory, and CPU time of a process.

#include <QString>

namespace brimlo::bench {

// Milliseconds since this process was started, from the kernel's start time.
double sinceProcessStart();
// Resident set size in KiB of pid (0 for this process).
long residentKiB(int pid = 0);
// User plus system CPU time of pid in milliseconds; -1 when it cannot be read.
double cpuMilliseconds(int pid);
// The pids whose parent is pid.
QList<int> childProcesses(int pid);

} // namespace brimlo::bench
