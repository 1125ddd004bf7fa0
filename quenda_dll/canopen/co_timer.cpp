#include "canopen/co_timer.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "canopen/co_can.h"

namespace canopen {
namespace {

using Clock = StackClock;

std::atomic<bool> g_manualTime{false};
std::atomic<Clock::rep> g_manualNow{0};

// The stack lock. Recursion depth is counted per thread so that stackSleep can
// release every level and take them back.
std::recursive_mutex g_stackMutex;
thread_local int t_lockDepth = 0;

struct Alarm {
  CO_Data* d = nullptr;
  UNS32 id = 0;
  TimerCallback_t callback;
  Clock::time_point due;
  Clock::duration period{};
  uint64_t generation = 0;
};

struct QueuedFrame {
  CO_Data* d;
  Message m;
};

// Executor: a leader/follower group of threads. Exactly one thread (the
// leader) waits for the next alarm or received frame and runs it under the
// stack lock; a leader that pauses in stackSleep gives up the role and a
// follower (started when none is idle) takes over.
struct Executor {
  std::mutex mutex;  // taken inside the stack lock, never the other way round
  std::condition_variable wake;
  std::map<TIMER_HANDLE, Alarm> alarms;
  std::deque<QueuedFrame> frames;
  TIMER_HANDLE nextHandle = 0;
  uint64_t nextGeneration = 1;
  bool running = false;
  bool stopping = false;
  bool hasLeader = false;
  int idleThreads = 0;
  int pausedThreads = 0;
  int liveThreads = 0;       // threads of the current loop that have not ended
  uint64_t loopNumber = 0;   // counts timer-loop stops; threads of an older loop retire
  std::condition_variable threadEnded;
  std::vector<std::thread> threads;
};

// Never destroyed: a thread that a stop had to leave behind may still use it.
Executor& executor() {
  static Executor* ex = new Executor;
  return *ex;
}

thread_local bool t_isExecutor = false;
thread_local bool t_isLeader = false;
thread_local uint64_t t_loopNumber = 0;

void executorThread(uint64_t loopNumber);

// Caller holds ex.mutex.
void spawnThreadLocked(Executor& ex) {
  ++ex.liveThreads;
  ex.threads.emplace_back(executorThread, ex.loopNumber);
}

// Runs one due alarm or one frame; returns false when there was nothing to do.
// Called by the leader without ex.mutex and without the stack lock.
bool runOne(Executor& ex, std::unique_lock<std::mutex>& lk) {
  // Earliest alarm first, so that a flood of frames cannot hold up heartbeats.
  auto best = ex.alarms.end();
  for (auto it = ex.alarms.begin(); it != ex.alarms.end(); ++it)
    if (best == ex.alarms.end() || it->second.due < best->second.due) best = it;
  if (best != ex.alarms.end() && best->second.due <= stackNow()) {
    const TIMER_HANDLE handle = best->first;
    const uint64_t generation = best->second.generation;
    lk.unlock();
    {
      StackLock lock;
      // The alarm may have been deleted or replaced while the lock was free.
      TimerCallback_t callback;
      CO_Data* d = nullptr;
      UNS32 id = 0;
      {
        std::lock_guard<std::mutex> g(ex.mutex);
        auto it = ex.alarms.find(handle);
        if (it != ex.alarms.end() && it->second.generation == generation) {
          Alarm& a = it->second;
          callback = a.callback;
          d = a.d;
          id = a.id;
          if (a.period.count() > 0) {
            a.due += a.period;
            // After a long stall, go on from now instead of firing a burst.
            const auto now = stackNow();
            if (a.due + a.period < now) a.due = now + a.period;
          } else {
            ex.alarms.erase(it);
          }
        }
      }
      if (callback) callback(d, id);
    }
    lk.lock();
    return true;
  }
  if (!ex.frames.empty()) {
    const QueuedFrame f = ex.frames.front();
    ex.frames.pop_front();
    lk.unlock();
    {
      StackLock lock;
      canDispatch(f.d, &f.m);
    }
    lk.lock();
    return true;
  }
  return false;
}

void executorThread(uint64_t loopNumber) {
  t_isExecutor = true;
  t_loopNumber = loopNumber;
  Executor& ex = executor();
  std::unique_lock<std::mutex> lk(ex.mutex);
  const auto retired = [&] { return ex.stopping || ex.loopNumber != loopNumber; };
  for (;;) {
    // Follow until the leader role is free.
    ++ex.idleThreads;
    ex.wake.wait(lk, [&] { return retired() || !ex.hasLeader; });
    --ex.idleThreads;
    if (retired()) break;
    ex.hasLeader = true;
    t_isLeader = true;
    while (t_isLeader && !retired()) {
      if (runOne(ex, lk)) continue;
      if (!t_isLeader) break;  // handed over inside a handler
      Clock::time_point next = Clock::time_point::max();
      for (const auto& [h, a] : ex.alarms) next = std::min(next, a.due);
      // Manual time moves only by advanceManualTime, which wakes the leader.
      if (next == Clock::time_point::max() || g_manualTime.load())
        ex.wake.wait(lk);
      else
        ex.wake.wait_until(lk, next);
    }
    if (t_isLeader) {
      t_isLeader = false;
      if (ex.loopNumber == loopNumber) {
        ex.hasLeader = false;
        ex.wake.notify_all();
      }
    }
  }
  // A thread left behind by a stop does not count against the next loop.
  if (ex.loopNumber == loopNumber) {
    --ex.liveThreads;
    ex.threadEnded.notify_all();
  }
  t_isExecutor = false;
}

}  // namespace

void EnterMutex() {
  g_stackMutex.lock();
  ++t_lockDepth;
}

void LeaveMutex() {
  --t_lockDepth;
  g_stackMutex.unlock();
}

void TimerInit() {
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  ex.stopping = false;
}

void TimerCleanup() {
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  ex.alarms.clear();
  ex.frames.clear();
}

void StartTimerLoop(TimerCallback_t init) {
  Executor& ex = executor();
  {
    std::lock_guard<std::mutex> g(ex.mutex);
    if (!ex.running) {
      ex.running = true;
      ex.stopping = false;
      spawnThreadLocked(ex);
    }
  }
  if (init) {
    // Run as an immediate alarm so that it executes on the executor.
    StackLock lock;
    SetAlarm(nullptr, 0, std::move(init), TIMEVAL(0), TIMEVAL(0));
  }
}

void StopTimerLoop(TimerCallback_t exitfunction) {
  if (exitfunction) {
    StackLock lock;
    exitfunction(nullptr, 0);
  }
  Executor& ex = executor();
  std::vector<std::thread> threads;
  std::unique_lock<std::mutex> lk(ex.mutex);
  if (!ex.running) return;
  ex.stopping = true;
  ex.wake.notify_all();
  threads.swap(ex.threads);
  // Every executor wait is woken by `stopping` and a pausing handler cuts its
  // pause short; a handler that still does not return within 1000 ms is left
  // to finish on its own thread rather than cut off while it may hold the lock.
  const bool allEnded =
      ex.threadEnded.wait_for(lk, std::chrono::milliseconds(1000), [&] { return ex.liveThreads == 0; });
  ++ex.loopNumber;
  ex.running = false;
  ex.stopping = false;
  ex.hasLeader = false;
  ex.idleThreads = 0;
  ex.liveThreads = 0;
  lk.unlock();
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    if (allEnded)
      t.join();
    else
      t.detach();
  }
  if (!allEnded) std::fprintf(stderr, "StopTimerLoop(): a stack thread did not end within 1000 ms\n");
}

bool TimerLoopRunning() {
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  return ex.running && !ex.stopping;
}

TIMER_HANDLE SetAlarm(CO_Data* d, UNS32 id, TimerCallback_t callback, TIMEVAL value, TIMEVAL period) {
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  // Handles count up and wrap; one still in use is never handed out twice.
  TIMER_HANDLE handle = ex.nextHandle;
  while (ex.alarms.count(handle) != 0) handle = handle == INT32_MAX ? 0 : handle + 1;
  ex.nextHandle = handle == INT32_MAX ? 0 : handle + 1;
  Alarm a;
  a.d = d;
  a.id = id;
  a.callback = std::move(callback);
  a.due = stackNow() + value;
  a.period = period;
  a.generation = ex.nextGeneration++;
  ex.alarms[handle] = std::move(a);
  ex.wake.notify_all();
  return handle;
}

TIMER_HANDLE DelAlarm(TIMER_HANDLE handle) {
  if (handle == TIMER_NONE) return TIMER_NONE;
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  ex.alarms.erase(handle);
  return TIMER_NONE;
}

void queueReceivedFrame(CO_Data* d, const Message& m) {
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  ex.frames.push_back({d, m});
  ex.wake.notify_all();
}

void stackSleep(std::chrono::milliseconds duration) {
  Executor& ex = executor();
  if (t_isExecutor && t_isLeader) {
    std::lock_guard<std::mutex> g(ex.mutex);
    t_isLeader = false;
    if (t_loopNumber == ex.loopNumber) {
      ex.hasLeader = false;
      if (ex.idleThreads == 0 && !ex.stopping) spawnThreadLocked(ex);
      ex.wake.notify_all();
    }
  }
  const int depth = t_lockDepth;
  for (int i = 0; i < depth; ++i) LeaveMutex();
  {
    // A stopping timer loop cuts the pause short so that its join stays short.
    std::unique_lock<std::mutex> lk(ex.mutex);
    ++ex.pausedThreads;
    if (g_manualTime.load()) {
      const Clock::time_point until = stackNow() + duration;
      ex.wake.wait(lk, [&] { return ex.stopping || stackNow() >= until; });
    } else {
      ex.wake.wait_for(lk, duration, [&] { return ex.stopping; });
    }
    --ex.pausedThreads;
  }
  for (int i = 0; i < depth; ++i) EnterMutex();
}

Clock::time_point stackNow() {
  if (g_manualTime.load()) return Clock::time_point(Clock::duration(g_manualNow.load()));
  return Clock::now();
}

void setManualTime(bool manual) {
  if (manual) g_manualNow.store(Clock::now().time_since_epoch().count());
  g_manualTime.store(manual);
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  ex.wake.notify_all();
}

void advanceManualTime(std::chrono::milliseconds step) {
  g_manualNow.fetch_add(std::chrono::duration_cast<Clock::duration>(step).count());
  // Taking the executor's mutex orders the change before every waiter's check.
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  ex.wake.notify_all();
}

int pausedThreads() {
  Executor& ex = executor();
  std::lock_guard<std::mutex> g(ex.mutex);
  return ex.pausedThreads;
}

}  // namespace canopen
