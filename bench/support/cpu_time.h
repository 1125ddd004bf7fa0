#pragma once
// CPU time of the calling thread: the idle benchmarks measure what the
// program's own thread costs, not the simulator threads beside it.
#include <sys/resource.h>

#include <ctime>

inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times the calling thread gave up the processor to wait (its voluntary
// context switches): each is one sleep, so one wake-up after it.
inline long threadWakeups() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}
