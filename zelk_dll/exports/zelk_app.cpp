#include "exports/zelk_app.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "common/zelk_log.h"
#include "common/zelk_stepwatch.h"
#include "exports/zelk_stack_binding.h"
#include "stack/zelk_stack.h"
#include "platform/com_ports.h"

namespace zelk {

namespace {
std::atomic<RxObserver> gRxObserver{nullptr};

// Time for a whole frame at 38400 baud (3840 bytes/s) plus a margin: a write
// that takes longer means the line does not drain.
int writeTimeoutMs(size_t length) { return int(length * 1000 / 3840) + 200; }

constexpr int kRxPollTimeoutMs = 200;

// The byte dumps of level 5 must not show an access string in clear: the data
// of a session message of kind 3 (after 0xAA, address, length, type 0x86 and
// the kind byte) is written as "0x**". The receive side sees the bytes one by
// one and follows the frame layout as they come.
constexpr uint8_t kFrameStart = 0xAA;
constexpr uint8_t kDataFrame = 0x86;
constexpr uint8_t kAccessKind = 3;

class AccessMask {
 public:
  // True when this byte is access data.
  bool feed(uint8_t b) {
    if (pos_ < 0) {
      if (b != kFrameStart) return false;
      pos_ = 0;
      length_ = 0;
      access_ = false;
    }
    const int pos = pos_++;
    switch (pos) {
      case 2: length_ = b; break;
      case 3:
        length_ |= uint16_t(b) << 8;
        if (length_ == 0 || length_ > 1029) pos_ = -1;
        break;
      case 4: access_ = b == kDataFrame; break;
      case 5: access_ = access_ && b == kAccessKind; break;
      default: break;
    }
    const bool masked = access_ && pos >= 6 && pos <= 3 + int(length_);
    if (pos_ >= int(length_) + 7) pos_ = -1;
    return masked;
  }

 private:
  int pos_ = -1;
  uint16_t length_ = 0;
  bool access_ = false;
};

void dumpByte(uint8_t b, bool masked) {
  if (masked)
    ZELK_LOG_INFO(5, "0x**");
  else
    ZELK_LOG_INFO(5, "0x%02x", b);
}
}  // namespace

App::App() {
  conv.env.identInterval = &identInterval;
  conv.env.headUnitAddress = &headUnitAddress;
  conv.env.fwUpdateCacheEnabled = &fwUpdateCacheEnabled;
  conv.env.fwUpdateCacheConfigured = &fwUpdateCacheEnabledTemporary;
  conv.env.paramIndex = &paramIndex;
}

App& app() {
  static App instance;
  return instance;
}

void setRxObserver(RxObserver observer) { gRxObserver.store(observer); }

int ZELK_Dll_InitComPort(const char* port) {
  std::string cut = port ? port : "";
  if (const auto at = cut.find('@'); at != std::string::npos) cut.resize(at);
  // Linux device paths are often longer than a COM name, so the text is not
  // truncated to a fixed length.
  ZELK_LOG_INFO(1, "opening port %s", cut.c_str());
  const std::string device = platform::deviceFromPortName(cut);
  if (device.empty()) return 0;
  return app().port.open(device) ? 1 : 0;
}

// ---- thread priorities ----------------------------------------------------

namespace {
// The link lives on two threads being punctual: the stack thread must step
// every 10 ms, and the receive thread must hand the head unit's answer to the
// stack before the stack's answer time-out (counted in steps) runs out. Nice
// values weigh only inside the process's own scheduling group, and a desktop
// gives every session a group of its own, so a build in a terminal beside the
// program is not held back by them: both threads waited tens of ms, now and
// then over 100 ms, for a CPU. Both therefore ask for a real-time policy at a
// low real-time priority, the counterpart of the strict priorities of a
// high-priority process; a real-time thread runs as soon as it is due. Each
// runs for well under a millisecond at a time; should one ever hang, the
// system's real-time throttling still leaves the other threads their share.
constexpr int kStackRealTimePriority = 10;
constexpr int kReceiveRealTimePriority = 9;  // it only feeds the stack

// 0 when the calling thread now runs real-time, else the error code.
int takeRealTimePriority(int priority) {
  sched_param realTime{};
  realTime.sched_priority = priority;
  return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realTime);
}

// The stack thread: the highest priority of normal scheduling (nice -20), the
// counterpart of a time-critical thread, which also stays when the real-time
// policy is refused, and the real-time policy. Only when both are refused does
// the thread run at normal priority; that is logged, once per start.
void raiseThreadPriority() {
  const bool niceSet = ::setpriority(PRIO_PROCESS, id_t(::gettid()), -20) == 0;
  const int niceError = errno;
  const int realTimeError = takeRealTimePriority(kStackRealTimePriority);
  if (realTimeError == 0)
    ZELK_LOG_INFO(4, "thread priority: SCHED_FIFO %d", kStackRealTimePriority);
  else if (niceSet)
    ZELK_LOG_INFO(1, "thread priority: nice -20 (no real-time priority: 0x%x)", unsigned(realTimeError));
  else
    ZELK_LOG_ERROR("Unable to set the thread priority (0x%x)", unsigned(niceError));
}
}  // namespace

// ---- receive thread -------------------------------------------------------

namespace {
// How long this thread has been ready to run without getting a CPU, in ns,
// from the scheduler's own account; -1 when the system does not keep one.
class RunDelay {
 public:
  RunDelay() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~RunDelay() {
    if (fd_ >= 0) ::close(fd_);
  }
  int64_t read() const {
    char text[96];
    const ssize_t n = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return -1;
    text[n] = 0;
    unsigned long long running = 0, waiting = 0;
    return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? int64_t(waiting) : -1;
  }

 private:
  int fd_;
};

void ZELK_Dll_SerialComRx(ThreadControl* control) {
  ZELK_LOG_INFO(5, "++");
  // Refused, it stays at the process's priority; the stack thread says so.
  takeRealTimePriority(kReceiveRealTimePriority);
  SerialPort& port = app().port;
  uint8_t buffer[64];
  AccessMask mask;
  const RunDelay runDelay;
  int64_t previousDelay = runDelay.read(), lastLook = watch::nowNs();
  while (control->running.load(std::memory_order_acquire)) {
    // The scheduler's account at most every 5 ms: bytes may come one by one.
    if (previousDelay >= 0 && watch::nowNs() - lastLook >= 5'000'000) {
      const int64_t delay = runDelay.read();
      if (delay >= 0) watch::recordReceiveDelay(delay - previousDelay);
      previousDelay = delay;
      lastLook = watch::nowNs();
    }
    size_t got = 0;
    int errorCode = 0;
    // A stop ends the wait at once through the port's stop signal; the time-out
    // only bounds the wait should that signal ever be missed, and is kept long
    // enough that an idle line costs next to nothing.
    const auto result = port.read(buffer, sizeof buffer, got, kRxPollTimeoutMs, errorCode);
    if (result == SerialPort::ReadResult::Error && errorCode != EBADF)
      ZELK_LOG_ERROR("ERR: uart_rx_thread: error %ld", long(errorCode));
    if (got > 0) watch::bytesReceived();
    for (size_t i = 0; i < got; ++i) {
      stackRxByte(buffer[i]);
      if (RxObserver observer = gRxObserver.load(std::memory_order_acquire)) observer(buffer[i]);
      const bool masked = mask.feed(buffer[i]);
      if (log::enabled(5)) dumpByte(buffer[i], masked);
    }
  }
  ZELK_LOG_INFO(5, "-- %d", 1);
}
}  // namespace

int ZELK_Dll_serialCommStart() {
  ZELK_LOG_INFO(3, "++");
  ThreadControl& rx = app().rx;
  app().port.clearStop();
  rx.running = true;
  int result = 1;
  try {
    rx.thread = std::thread(ZELK_Dll_SerialComRx, &rx);
  } catch (const std::system_error&) {
    rx.running = false;
    result = 0;
  }
  ZELK_LOG_INFO(3, "-- %d", result);
  return result;
}

int ZELK_Dll_serialCommStop() {
  ZELK_LOG_INFO(3, "++");
  App& a = app();
  a.rx.running = false;
  a.port.requestStop();
  if (a.rx.thread.joinable()) a.rx.thread.join();
  a.port.close();  // only now: the thread no longer reads it
  a.port.clearStop();
  ZELK_LOG_INFO(3, "--");
  return 0;
}

// ---- stack thread ---------------------------------------------------------

namespace {
constexpr int64_t kStepNs = 10'000'000;

timespec toTimespec(int64_t ns) { return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}; }

// Sleeps until the absolute time `deadlineNs` on the monotonic clock, so that
// the time a step takes and a late wake-up do not push the following steps.
void sleepUntil(int64_t deadlineNs) {
  const timespec at = toTimespec(deadlineNs);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void ZELK_Dll_Exec(ThreadControl* control) {
  ZELK_LOG_INFO(4, "++");
  raiseThreadPriority();
  watch::setStackThread(true);
  const RunDelay runDelay;
  App& a = app();
  int64_t deadline = watch::nowNs();
  int64_t previousStart = 0, previousBusy = 0, previousDelay = runDelay.read();
  while (true) {
    // The next step on the 10 ms grid. After a late step the grid starts anew
    // from now: the steps that were missed are not made up by a burst, since
    // the stack's time is its step count and a burst would let its answer and
    // retry times pass in no real time.
    deadline += kStepNs;
    if (deadline - watch::nowNs() < kStepNs / 2) deadline = watch::nowNs() + kStepNs;
    sleepUntil(deadline);
    if (!control->running.load(std::memory_order_acquire)) break;
    const int64_t start = watch::nowNs();
    const int64_t delay = runDelay.read();
    if (previousStart != 0)
      watch::recordStep(start - previousStart, start - deadline,
                        delay >= 0 && previousDelay >= 0 ? delay - previousDelay : -1, previousBusy);
    previousStart = start;
    previousDelay = delay;
    // Stack time: exactly 10 per step, however long the sleep really took.
    const uint32_t tick = a.tick.load(std::memory_order_relaxed) + 10;
    a.tick.store(tick, std::memory_order_relaxed);
    log::setStackTick(tick);
    stackExec();
    previousBusy = watch::nowNs() - start;
  }
  watch::setStackThread(false);
  ZELK_LOG_INFO(1, "%s", watch::summary(watch::figures()).c_str());
  ZELK_LOG_INFO(4, "-- %d", 1);
}

// A process may end with the library still started (the program quit while
// online, without a DeInit). Its threads must be stopped before the records
// they use are destroyed, or the exit aborts on a joinable thread. A static of
// this library made after the application record and the log exist is torn
// down before both, at exit as at unload.
struct ThreadsStopper {
  ~ThreadsStopper() {
    ZELK_Dll_zelk_exec_stop();
    ZELK_Dll_serialCommStop();
  }
};

}  // namespace

int ZELK_Dll_zelk_exec_start() {
  ZELK_LOG_INFO(4, "++");
  App& a = app();
  log::start();  // before the stopper, so that the log outlives the stop at exit
  static ThreadsStopper stopper;
  a.exec.running = true;
  a.tick = 0;
  watch::reset();
  log::setStackTick(0);
  int result = 1;
  try {
    a.exec.thread = std::thread(ZELK_Dll_Exec, &a.exec);
  } catch (const std::system_error&) {
    a.exec.running = false;
    result = 0;
  }
  ZELK_LOG_INFO(4, "-- %d", result);
  return result;
}

int ZELK_Dll_zelk_exec_stop() {
  ZELK_LOG_INFO(4, "++");
  ThreadControl& exec = app().exec;
  exec.running = false;  // seen after the current sleep, within 10 ms
  if (exec.thread.joinable()) exec.thread.join();
  ZELK_LOG_INFO(4, "--");
  return 0;
}

// ---- porting callbacks ----------------------------------------------------

uint8_t ZELK_User_UartInit(uint32_t) {
  // The port was configured when it was opened.
  ZELK_LOG_INFO(3, "++");
  ZELK_LOG_INFO(3, "--");
  return 0;
}

uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) {
  ZELK_LOG_INFO(5, "++");
  errno = 0;
  size_t written = 0;
  if (length) {
    watch::WaitProbe probe(watch::Site::SerialWrite);
    written = app().port.write(data, length, writeTimeoutMs(length));
    // A request: a frame of the master to one station, which answers it.
    watch::frameSent(length > 1 && (data[1] >> 4) != stack::ZELK_BROADCAST_ADDRESS &&
                     libraryStack().link().role == stack::ZELK_ROLE_MASTER);
  }
  if (written < length) {
    ZELK_LOG_ERROR("overlapped error");
    ZELK_LOG_ERROR("\terror: len: 0x%02x transferred: 0x%ld", unsigned(length), long(written));
  }
  if (log::enabled(5)) {
    AccessMask mask;
    for (uint16_t i = 0; i < length; ++i) {
      const bool masked = mask.feed(data[i]);
      dumpByte(data[i], masked);
    }
  }
  ZELK_LOG_INFO(5, "--");
  // A lost frame is noticed by the stack's own answer time-outs.
  return ZELK_OK_RES;
}

uint8_t ZELK_User_UartTxdState() { return ZELK_OK_RES; }

uint8_t ZELK_User_NeedNewAppBuf(uint16_t words) {
  if (words <= 256) {
    stackSetAppBuf(app().appRxBuffer, 256);
  } else {
    stackSetAppBuf(nullptr, 0);
    ZELK_LOG_ERROR("unable to get memory - %d", int(words));
  }
  return 0;
}

uint32_t ZELK_User_GetTimeMs() { return app().tick.load(std::memory_order_relaxed); }

uint8_t ZELK_User_GetWakeUpInPin() { return 1; }

uint8_t ZELK_User_SetWakeUpOutPin(uint8_t) {
  ZELK_LOG_INFO(3, "++");
  ZELK_LOG_INFO(3, "--");
  return 0;
}

uint8_t ZELK_User_Sleep() {
  ZELK_LOG_INFO(3, "++");
  ZELK_LOG_INFO(3, "--");
  return 0;
}

uint8_t ZELK_User_WakeUp() {
  ZELK_LOG_INFO(3, "++");
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handleOldPkg(unsigned length, const uint8_t* package) {
  App& a = app();
  return handleOldPkg(a.answer, a.conv, length, package);
}

int ZELK_Dll_event_clb(int event, int info) {
  if (event & stack::ZELK_LINK_EVT) watch::countLinkEvent(info);
  if (event & stack::ZELK_UPDATE_LINK_EVT) watch::countUpdateLinkEvent(info);
  // An update partner that stopped answering (update-link code 4) counts too.
  if ((event & stack::ZELK_NO_ANSWER_EVT) || ((event & stack::ZELK_UPDATE_LINK_EVT) && info == 4))
    watch::countNoAnswer();
  if (event & kDevListChangedEvt) watch::countDeviceListChange();
  if (event & kRestartEvt) watch::countRestart();
  return convEvent(app().conv, event, info);
}

int extendParameterIndex(const char* path, int module) { return extendParameterIndex(app().conv, path, module); }

int clearParameterIndex() { return clearParameterIndex(app().conv); }

}  // namespace zelk
