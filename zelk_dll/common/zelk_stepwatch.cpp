/*
 * Gathers timing figures and event counts from several threads in one process-wide set of atomics.
 * The recording functions add to a count or raise a maximum without taking a lock, so a stack step
 * can call them. figures() copies the set, summary() turns such a copy into text, and reset()
 * starts afresh. The recursive mutex at the end feeds the same set with the stack thread's waits
 * and the other threads' holds, told apart by the per-thread flag that setStackThread() sets.
 */
#include "common/zelk_stepwatch.h"

#include <time.h>

#include <atomic>
#include <cstdio>

namespace zelk::watch {

namespace {

// Each thread has its own copy, so the stack thread must set it itself; a thread that never does
// counts as a foreign one.
thread_local bool tStackThread = false;

struct SiteCounters {
  std::atomic<uint64_t> longWaits{0};
  std::atomic<int64_t> longestNs{0};
};

struct Counters {
  std::atomic<uint64_t> steps{0};
  std::atomic<uint64_t> gapsOver20{0}, gapsOver35{0}, gapsOver255{0};
  // The longest gap and its two companions are written by the stack thread
  // only; readers may see them a step apart, which is good enough for figures.
  std::atomic<int64_t> longestGapNs{0}, longestGapLateNs{0}, longestGapRunDelayNs{-1};
  std::atomic<int64_t> longestLateNs{0}, longestBusyNs{0};
  std::atomic<uint64_t> linkEvents[Figures::kLinkCodes]{};
  std::atomic<uint64_t> updateLinkEvents[Figures::kUpdateCodes]{};
  std::atomic<uint64_t> noAnswers{0};
  std::atomic<uint64_t> deviceListChanges{0}, restarts{0};
  std::atomic<int64_t> lastSentNs{0};    // the last request, until its answer came
  std::atomic<int64_t> lastFrameNs{0};   // the last frame at all
  std::atomic<int64_t> longestSilenceNs{0};
  std::atomic<uint64_t> lateAnswers{0};
  std::atomic<int64_t> longestAnswerNs{0};
  SiteCounters sites[int(Site::Count)];
  std::atomic<uint64_t> foreignHolds{0};
  std::atomic<int64_t> longestForeignHoldNs{0};
  std::atomic<uint64_t> receiveDelays{0};
  std::atomic<int64_t> longestReceiveDelayNs{0};
  std::atomic<uint64_t> logDrops{0};
};

Counters& counters() {
  static Counters c;
  return c;
}

// Raises a maximum that several threads may write. A failed exchange reloads `seen`, so the test
// runs again on the newer value: with 30 stored and 50 offered, a rival's 40 leads to another try,
// a rival's 60 ends the loop.
void raiseTo(std::atomic<int64_t>& at, int64_t value) {
  int64_t seen = at.load(std::memory_order_relaxed);
  while (value > seen && !at.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void bump(std::atomic<uint64_t>& at) { at.fetch_add(1, std::memory_order_relaxed); }

double ms(int64_t ns) { return double(ns) / 1e6; }

// In the order of Site, which is the index. A new site without a name here would leave a null
// pointer for the %s in summary().
const char* const kSiteNames[int(Site::Count)] = {"log", "conv lock", "cache lock", "serial write"};

}  // namespace

void setStackThread(bool isStackThread) { tStackThread = isStackThread; }
bool onStackThread() { return tStackThread; }

int64_t nowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // The seconds are widened before the multiplication, which would overflow a 32-bit time_t.
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void recordStep(int64_t gapNs, int64_t lateNs, int64_t runDelayNs, int64_t busyNs) {
  Counters& c = counters();
  bump(c.steps);
  // The limits are exclusive and the counts nested: a gap of 40 ms adds to the first two, one of
  // 300 ms to all three, one of exactly 20 ms to none.
  if (gapNs > kLongNs) bump(c.gapsOver20);
  if (gapNs > 35'000'000) bump(c.gapsOver35);
  if (gapNs > 255'000'000) bump(c.gapsOver255);
  if (gapNs > c.longestGapNs.load(std::memory_order_relaxed)) {
    // The two companions describe this gap and are no maxima of their own. A gap of 50 ms that
    // woke 5 ms late replaces one of 40 ms that woke 30 ms late: longestGapLateNs falls to 5 ms,
    // while longestLateNs stays at 30 ms.
    c.longestGapNs.store(gapNs, std::memory_order_relaxed);
    c.longestGapLateNs.store(lateNs, std::memory_order_relaxed);
    c.longestGapRunDelayNs.store(runDelayNs, std::memory_order_relaxed);
  }
  raiseTo(c.longestLateNs, lateNs);
  raiseTo(c.longestBusyNs, busyNs);
}

void recordWait(Site site, int64_t ns) {
  // `site` must be a real site: Count would index past the array.
  SiteCounters& s = counters().sites[int(site)];
  if (ns > kLongNs) bump(s.longWaits);
  raiseTo(s.longestNs, ns);
}

void recordForeignHold(int64_t ns) {
  Counters& c = counters();
  if (ns > kLongNs) bump(c.foreignHolds);
  raiseTo(c.longestForeignHoldNs, ns);
}

void recordReceiveDelay(int64_t ns) {
  Counters& c = counters();
  if (ns > kLongNs) bump(c.receiveDelays);
  raiseTo(c.longestReceiveDelayNs, ns);
}

void countLinkEvent(int code) {
  // The check keeps the index inside the array; other codes are dropped without a trace, and slot
  // 0 stays 0.
  if (code >= 1 && code < Figures::kLinkCodes) bump(counters().linkEvents[code]);
}
void countNoAnswer() { bump(counters().noAnswers); }

void frameSent(bool request) {
  Counters& c = counters();
  const int64_t now = nowNs();
  const int64_t previous = c.lastFrameNs.exchange(now, std::memory_order_relaxed);
  // 0 means no frame since the start or the last reset, so there is no silence to measure yet.
  if (previous != 0) raiseTo(c.longestSilenceNs, now - previous);
  // A frame that expects no answer clears the mark; otherwise the next bytes would be timed
  // against an older request.
  c.lastSentNs.store(request ? now : 0, std::memory_order_relaxed);
}

void bytesReceived() {
  Counters& c = counters();
  // Taking the mark and clearing it in one step lets only the first bytes after a request count.
  // For a request at 1000 ms and bytes at 1080 and 1085 ms, the answer took 80 ms and is late; the
  // second call finds 0 and returns.
  const int64_t sent = c.lastSentNs.exchange(0, std::memory_order_relaxed);
  if (sent == 0) return;
  const int64_t took = nowNs() - sent;
  if (took > 75'000'000) bump(c.lateAnswers);
  raiseTo(c.longestAnswerNs, took);
}

void countUpdateLinkEvent(int code) {
  if (code >= 1 && code < Figures::kUpdateCodes) bump(counters().updateLinkEvents[code]);
}

void countDeviceListChange() { bump(counters().deviceListChanges); }
void countRestart() { bump(counters().restarts); }
void countLogDrop() { bump(counters().logDrops); }

Figures figures() {
  // Each value is loaded on its own, so figures taken while other threads record need not belong
  // to the same moment.
  const Counters& c = counters();
  Figures f;
  f.steps = c.steps.load();
  f.gapsOver20 = c.gapsOver20.load();
  f.gapsOver35 = c.gapsOver35.load();
  f.gapsOver255 = c.gapsOver255.load();
  f.longestGapNs = c.longestGapNs.load();
  f.longestGapLateNs = c.longestGapLateNs.load();
  f.longestGapRunDelayNs = c.longestGapRunDelayNs.load();
  f.longestLateNs = c.longestLateNs.load();
  f.longestBusyNs = c.longestBusyNs.load();
  for (int k = 0; k < Figures::kLinkCodes; ++k) f.linkEvents[k] = c.linkEvents[k].load();
  for (int k = 0; k < Figures::kUpdateCodes; ++k) f.updateLinkEvents[k] = c.updateLinkEvents[k].load();
  f.noAnswers = c.noAnswers.load();
  f.longestSilenceNs = c.longestSilenceNs.load();
  f.lateAnswers = c.lateAnswers.load();
  f.longestAnswerNs = c.longestAnswerNs.load();
  f.deviceListChanges = c.deviceListChanges.load();
  f.restarts = c.restarts.load();
  for (int s = 0; s < int(Site::Count); ++s) {
    f.sites[s].longWaits = c.sites[s].longWaits.load();
    f.sites[s].longestNs = c.sites[s].longestNs.load();
  }
  f.foreignHolds = c.foreignHolds.load();
  f.longestForeignHoldNs = c.longestForeignHoldNs.load();
  f.receiveDelays = c.receiveDelays.load();
  f.longestReceiveDelayNs = c.longestReceiveDelayNs.load();
  f.logDrops = c.logDrops.load();
  return f;
}

void reset() {
  Counters& c = counters();
  for (auto* a : {&c.steps, &c.gapsOver20, &c.gapsOver35, &c.gapsOver255, &c.noAnswers, &c.lateAnswers,
                  &c.deviceListChanges, &c.restarts,
                  &c.foreignHolds, &c.receiveDelays, &c.logDrops})
    a->store(0);
  for (auto& e : c.linkEvents) e.store(0);
  for (auto& e : c.updateLinkEvents) e.store(0);
  // Clearing the two time marks keeps the pause around the reset out of the new figures. A counter
  // added to Counters needs a place in this function and in figures() as well.
  for (auto* a : {&c.longestGapNs, &c.longestGapLateNs, &c.longestLateNs, &c.longestBusyNs, &c.longestForeignHoldNs,
                  &c.longestReceiveDelayNs, &c.longestAnswerNs, &c.lastSentNs, &c.lastFrameNs,
                  &c.longestSilenceNs})
    a->store(0);
  // Kept out of the list above because its empty value is -1, for unknown; 0 would claim that the
  // thread never lacked a CPU.
  c.longestGapRunDelayNs.store(-1);
  for (auto& s : c.sites) {
    s.longWaits.store(0);
    s.longestNs.store(0);
  }
}

std::string summary(const Figures& f) {
  char text[1536];
  // snprintf returns the length the text would have had, so `n` can pass the buffer size, and each
  // later append checks it first. With 1500 characters in place, a piece of 60 is cut to 35 and
  // the closing 0, `n` becomes 1560, and the rest is skipped.
  int n = std::snprintf(text, sizeof text,
                        "stack steps: %llu; gaps >20 ms: %llu, >35 ms: %llu, >255 ms: %llu; longest gap %.1f ms "
                        "(woke %.1f ms late, without a CPU %.1f ms); longest late wake %.1f ms; longest step %.1f ms; "
                        "ZELK_LINK_EVT 1: %llu, 2: %llu, 3: %llu; unanswered requests: %llu; longest time between "
                        "two frames sent %.1f ms; answers >75 ms after the request: %llu (longest %.1f ms); "
                        "device-list changes: %llu; restarts: %llu;",
                        (unsigned long long)f.steps, (unsigned long long)f.gapsOver20,
                        (unsigned long long)f.gapsOver35, (unsigned long long)f.gapsOver255, ms(f.longestGapNs),
                        ms(f.longestGapLateNs), f.longestGapRunDelayNs < 0 ? -1.0 : ms(f.longestGapRunDelayNs),
                        ms(f.longestLateNs), ms(f.longestBusyNs), (unsigned long long)f.linkEvents[1],
                        (unsigned long long)f.linkEvents[2], (unsigned long long)f.linkEvents[3],
                        (unsigned long long)f.noAnswers, ms(f.longestSilenceNs), (unsigned long long)f.lateAnswers,
                        ms(f.longestAnswerNs),
                        (unsigned long long)f.deviceListChanges, (unsigned long long)f.restarts);
  // The other link events and the update-link events, those that came.
  for (int k = 4; k < Figures::kLinkCodes && n > 0 && size_t(n) < sizeof text; ++k)
    if (f.linkEvents[k])
      n += std::snprintf(text + n, sizeof text - size_t(n), " ZELK_LINK_EVT %d: %llu;", k,
                         (unsigned long long)f.linkEvents[k]);
  for (int k = 1; k < Figures::kUpdateCodes && n > 0 && size_t(n) < sizeof text; ++k)
    if (f.updateLinkEvents[k])
      n += std::snprintf(text + n, sizeof text - size_t(n), " ZELK_UPDATE_LINK_EVT %d: %llu;", k,
                         (unsigned long long)f.updateLinkEvents[k]);
  for (int s = 0; s < int(Site::Count) && n > 0 && size_t(n) < sizeof text; ++s)
    n += std::snprintf(text + n, sizeof text - size_t(n), " waits >20 ms at %s: %llu (longest %.1f ms);",
                       kSiteNames[s], (unsigned long long)f.sites[s].longWaits, ms(f.sites[s].longestNs));
  if (n > 0 && size_t(n) < sizeof text)
    n += std::snprintf(text + n, sizeof text - size_t(n),
                       " conv lock held >20 ms by other threads: %llu (longest %.1f ms); receive thread without "
                       "a CPU >20 ms: %llu (longest %.1f ms); log lines dropped: %llu",
                       (unsigned long long)f.foreignHolds, ms(f.longestForeignHoldNs),
                       (unsigned long long)f.receiveDelays, ms(f.longestReceiveDelayNs),
                       (unsigned long long)f.logDrops);
  return text;
}

WatchedRecursiveMutex::WatchedRecursiveMutex() {
  pthread_mutexattr_t attributes;
  ::pthread_mutexattr_init(&attributes);
  ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  // Where the system has no priority inheritance the mutex stays a plain one.
  ::pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  // The second attempt reuses the attributes, so the mutex is still recursive and loses only the
  // priority inheritance.
  if (::pthread_mutex_init(&mutex_, &attributes) != 0) {
    ::pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
    ::pthread_mutex_init(&mutex_, &attributes);
  }
  ::pthread_mutexattr_destroy(&attributes);
}

WatchedRecursiveMutex::~WatchedRecursiveMutex() { ::pthread_mutex_destroy(&mutex_); }

void WatchedRecursiveMutex::lock() {
  // A free mutex, or one this thread already holds, is taken here without reading the clock for a
  // wait. Otherwise the probe's scope ends once the mutex is held, which records the wait if this
  // is the stack thread.
  if (::pthread_mutex_trylock(&mutex_) != 0) {
    WaitProbe probe(Site::ConvLock);
    ::pthread_mutex_lock(&mutex_);
  }
  entered();
}

bool WatchedRecursiveMutex::try_lock() {
  if (::pthread_mutex_trylock(&mutex_) != 0) return false;
  entered();
  return true;
}

void WatchedRecursiveMutex::unlock() {
  // Both fields belong to the holder, so they are settled before the mutex is released. Only the
  // outermost unlock records: after two locks the depth goes 2, 1, 0. holdStart_ must return to 0,
  // because the stack thread never sets it and would otherwise report the previous holder's start
  // as its own.
  if (--depth_ == 0 && holdStart_ != 0) {
    recordForeignHold(nowNs() - holdStart_);
    holdStart_ = 0;
  }
  ::pthread_mutex_unlock(&mutex_);
}

void WatchedRecursiveMutex::entered() {
  // Called with the mutex held, so the time spent waiting for it is not part of the hold.
  if (depth_++ == 0 && !onStackThread()) holdStart_ = nowNs();
}

}  // namespace zelk::watch
