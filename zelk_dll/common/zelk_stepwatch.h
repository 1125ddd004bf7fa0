#pragma once
// How punctual the stack thread's 10 ms steps are, and what the thread waited
// for. The head unit leaves the session after about half a second without a
// frame, so a step that comes late costs the link; these counters say why it
// came late. Cheap on purpose: atomics only, no log line and no allocation on
// the way, because the step itself calls them.
//
// Measured on the monotonic clock, in wall time (the stack's own tick counts
// steps and never sees a late one):
//   - every gap between the starts of two steps; gaps above 20, 35 and 255 ms
//     are counted, the longest is kept with how late the thread woke after its
//     deadline and how long it was ready to run but got no CPU meanwhile;
//   - every wait of the stack thread at a site that can block (the log, the
//     converter lock, the package cache lock, the serial write), counted when
//     longer than 20 ms;
//   - how long another thread held the converter lock (the stack thread's
//     callbacks need it), counted when longer than 20 ms;
//   - how long the receive thread, which hands the head unit's answers to the
//     stack, was ready to run but without a CPU (counted above 20 ms);
//   - the longest time between two frames the library sent: its silence on
//     the line as the head unit sees it, which leaves the session after about
//     half a second;
//   - how long after a request frame of the master went out the first byte
//     of the answer came in (counted above 75 ms, the stack's answer
//     time-out): the line and the peer, which the library does not control;
//   - the stack's link events by code (1, 2 and 3 are the late steps), its
//     update-link events (the update partner lost), unanswered requests (3 tries
//     each, in and out of the update state), device-list changes and restarts;
//   - log lines dropped because the log queue was full.
#include <pthread.h>

#include <cstdint>
#include <string>

namespace zelk::watch {

inline constexpr int64_t kLongNs = 20'000'000;  // a wait or gap worth counting

enum class Site : int { Log, ConvLock, CacheLock, SerialWrite, Count };

// Marks the calling thread as the stack thread (true) or not.
void setStackThread(bool isStackThread);
bool onStackThread();

// The monotonic clock in ns.
int64_t nowNs();

// One step of the stack thread. gap: since the start of the previous step;
// late: how long after its deadline the thread woke; runDelay: how long it
// was ready to run but not running since the previous step (-1 unknown);
// busy: how long the previous step took.
void recordStep(int64_t gapNs, int64_t lateNs, int64_t runDelayNs, int64_t busyNs);

void recordWait(Site site, int64_t ns);
void recordForeignHold(int64_t ns);
// The receive thread was ready to run but without a CPU for this long.
void recordReceiveDelay(int64_t ns);
void countLinkEvent(int code);
void countUpdateLinkEvent(int code);
void countNoAnswer();
// A frame went out (stack thread); `request`: one the peer answers.
void frameSent(bool request);
// Bytes came in (receive thread).
void bytesReceived();
void countDeviceListChange();
void countRestart();
void countLogDrop();

// Times a wait at `site` when it runs on the stack thread.
class WaitProbe {
 public:
  explicit WaitProbe(Site site) : site_(site), start_(onStackThread() ? nowNs() : 0) {}
  ~WaitProbe() {
    if (start_) recordWait(site_, nowNs() - start_);
  }
  WaitProbe(const WaitProbe&) = delete;
  WaitProbe& operator=(const WaitProbe&) = delete;

 private:
  Site site_;
  int64_t start_;
};

struct SiteFigures {
  uint64_t longWaits = 0;  // above 20 ms
  int64_t longestNs = 0;   // longest wait at all
};

struct Figures {
  uint64_t steps = 0;
  uint64_t gapsOver20 = 0, gapsOver35 = 0, gapsOver255 = 0;
  int64_t longestGapNs = 0;
  int64_t longestGapLateNs = 0;      // of the longest gap: woke this late after its deadline
  int64_t longestGapRunDelayNs = -1;  // of the longest gap: ready but without a CPU (-1 unknown)
  int64_t longestLateNs = 0;
  int64_t longestBusyNs = 0;
  static constexpr int kLinkCodes = 19;    // ZELK_LINK_EVT codes 1..18
  static constexpr int kUpdateCodes = 5;   // ZELK_UPDATE_LINK_EVT codes 1..4
  uint64_t linkEvents[kLinkCodes] = {};    // by code (0 unused)
  uint64_t updateLinkEvents[kUpdateCodes] = {};
  uint64_t noAnswers = 0;
  uint64_t deviceListChanges = 0, restarts = 0;
  int64_t longestSilenceNs = 0;  // between two frames sent
  uint64_t lateAnswers = 0;  // first answer byte more than 75 ms after the frame
  int64_t longestAnswerNs = 0;
  SiteFigures sites[int(Site::Count)];
  uint64_t foreignHolds = 0;  // converter lock held above 20 ms by another thread
  int64_t longestForeignHoldNs = 0;
  uint64_t receiveDelays = 0;  // receive thread without a CPU above 20 ms
  int64_t longestReceiveDelayNs = 0;
  uint64_t logDrops = 0;
};

Figures figures();
void reset();
// The figures in one line, for the log.
std::string summary(const Figures& f);

// The converter lock: recursive, and priority-inheriting, because the stack
// thread's callbacks need it while it runs real-time and the caller's thread,
// which holds it between two of the stack's steps, does not: a caller's thread
// preempted while holding it runs at the stack thread's priority until it
// lets go, instead of waiting for a CPU behind the whole machine. It also
// times, on the stack thread, a lock that has to wait, and, on every other
// thread, how long the outermost hold lasted; that bookkeeping is done by the
// holder only, under the mutex itself.
class WatchedRecursiveMutex {
 public:
  WatchedRecursiveMutex();
  ~WatchedRecursiveMutex();
  WatchedRecursiveMutex(const WatchedRecursiveMutex&) = delete;
  WatchedRecursiveMutex& operator=(const WatchedRecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  void entered();
  pthread_mutex_t mutex_;
  int depth_ = 0;
  int64_t holdStart_ = 0;
};

}  // namespace zelk::watch
