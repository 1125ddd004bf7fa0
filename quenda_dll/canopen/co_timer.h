#pragma once
// The stack lock and the stack's executor threads.
//
// One recursive lock guards the whole stack. The timer loop runs alarms and
// dispatches received frames on executor threads, each time with the lock held.
// A handler that must pause (stackSleep) releases the lock for the pause and
// hands the executor role to another thread, so that received frames and
// heartbeats go on while it waits.
#include <chrono>
#include <cstdint>
#include <functional>

#include "canopen/co_types.h"

namespace canopen {

using TIMER_HANDLE = int32_t;
inline constexpr TIMER_HANDLE TIMER_NONE = -1;

using TIMEVAL = std::chrono::microseconds;
inline constexpr TIMEVAL ms(int64_t v) { return std::chrono::milliseconds(v); }

// Alarm callback: the node data and the id given to SetAlarm. Runs on an
// executor thread with the stack lock held.
using TimerCallback_t = std::function<void(CO_Data* d, UNS32 id)>;

// ---- lock ----
void EnterMutex();
void LeaveMutex();
// RAII form of EnterMutex/LeaveMutex.
class StackLock {
 public:
  StackLock() { EnterMutex(); }
  ~StackLock() { LeaveMutex(); }
  StackLock(const StackLock&) = delete;
  StackLock& operator=(const StackLock&) = delete;
};

// ---- timer support ----
// TimerInit prepares the executor; TimerCleanup drops every alarm and queued frame.
void TimerInit();
void TimerCleanup();
// Starts the executor and runs `init(nullptr, 0)` on it with the lock held.
void StartTimerLoop(TimerCallback_t init);
// Runs `exitfunction(nullptr, 0)` with the lock held, then ends the executor
// threads (each ends cooperatively; the wait is bounded by the longest running
// handler).
void StopTimerLoop(TimerCallback_t exitfunction);
bool TimerLoopRunning();

// Alarms. `value` is the delay of the first call, `period` the period after it
// (0: once). Call with the stack lock held. A deleted alarm is never called
// after DelAlarm returns.
TIMER_HANDLE SetAlarm(CO_Data* d, UNS32 id, TimerCallback_t callback, TIMEVAL value, TIMEVAL period);
TIMER_HANDLE DelAlarm(TIMER_HANDLE handle);  // always returns TIMER_NONE

// Pauses the calling thread for `duration` with the stack lock released (all
// recursion levels), then takes it again. On an executor thread another thread
// takes over alarms and frame dispatch for the pause.
void stackSleep(std::chrono::milliseconds duration);

// ---- stack time ----
// The one clock of alarms, pauses and SDO time-outs. It is the steady clock,
// unless a test switched it to manual time: then it stands still until the
// test advances it, so that waits of minutes run in no real time at all.
using StackClock = std::chrono::steady_clock;
StackClock::time_point stackNow();
// Switching on starts manual time at the present steady time; switch it on
// once for the life of a client, as switching back and on again would turn
// the stack's time back.
void setManualTime(bool manual);
void advanceManualTime(std::chrono::milliseconds step);
// Threads that are inside stackSleep at this moment.
int pausedThreads();

// Queues a received frame for dispatch on the executor (what the receive
// thread does with every frame). Safe from any thread, lock not needed.
void queueReceivedFrame(CO_Data* d, const Message& m);

}  // namespace canopen
