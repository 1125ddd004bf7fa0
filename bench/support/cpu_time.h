#pragma once
// CPU time of the calling thread: the idle benchmarks measure what the
// program's own thread costs, not the simulator threads beside it.
#include <sys/resource.h>

#include <chrono>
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

// What the calling thread spent over spans of real time: CPU seconds,
// wake-ups and the wall seconds the spans took.
struct ThreadSpans {
  double cpu = 0, wall = 0;
  long wakeups = 0;
  // Runs `body`, which lets real time pass, and adds what it cost.
  template <typename Body>
  void add(Body body) {
    const auto start = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    const long w0 = threadWakeups();
    body();
    cpu += threadCpuSeconds() - c0;
    wakeups += threadWakeups() - w0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double cpuPercent() const { return wall > 0 ? 100.0 * cpu / wall : 0.0; }
  double wakeupsPerSecond() const { return wall > 0 ? double(wakeups) / wall : 0.0; }
};
