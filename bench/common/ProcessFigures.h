#pragma once

// Figures a benchmark reads about its own process.

#include <QByteArray>
#include <QFile>
#include <ctime>
#include <sys/resource.h>

namespace ProcessFigures {

// Processor time used by the whole process so far, in seconds.
inline double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Processor time of the whole process so far in its own code (user) and in
// the kernel on its behalf (system), in seconds.
struct Split {
  double user = 0;
  double system = 0;
};
inline Split cpuSplit() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
}

// Times the process gave up the processor (sleeps, waits) or had it taken.
inline long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Resident memory in kB (VmRSS), -1 when it cannot be read.
inline long residentKb() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

}  // namespace ProcessFigures
