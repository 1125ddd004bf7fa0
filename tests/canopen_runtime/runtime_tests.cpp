// The stack runtime with the converter's dictionary: own node state machine,
// heartbeat producer and consumer, NMT master, node guarding, dictionary
// access, alarms, the executor, driver loading and the path through the driver.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NodrelOD.h"
#include "can_adapter_sim.h"
#include "canopen/canopen.h"
#include "canopen/sdo_stack.h"
#include "pace_check.h"
#include "pty_pair.h"

namespace {

using namespace canopen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One dictionary serves all tests here, so its state outlives each of them. The fixtures reset
// what they depend on, and a test that registers a hook or handler takes it out again.
CO_Data* const d = &NodrelOD_Data;

struct Sent {
  Clock::time_point at;
  Message m;
};

// Gives frames a form that can be compared as text: cob_id 0x70A with the RTR flag and one zero
// byte becomes "70A RTR [00]", and a frame without data ends in "[]". The buffer is reused for
// each piece, so each is copied to s before the next is formatted.
std::string text(const Message& m) {
  std::string s;
  char b[16];
  std::snprintf(b, sizeof b, "%03X%s [", m.cob_id, m.rtr ? " RTR" : "");
  s = b;
  for (int i = 0; i < m.len; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", m.data[i]);
    s += b;
  }
  return s + "]";
}

// The message starts zeroed, so unused data bytes are 0. The vector must fit into m.data, since
// the copy takes its length from the vector alone.
Message frame(UNS16 cob, std::vector<UNS8> data, bool rtr = false) {
  Message m{};
  m.cob_id = cob;
  m.rtr = rtr ? 1 : 0;
  m.len = UNS8(data.size());
  std::memcpy(m.data, data.data(), data.size());
  return m;
}

// Handler calls seen by the tests (the handlers are plain function pointers).
std::atomic<int> g_initialisationCalls{0};
std::atomic<int> g_preOperationalCalls{0};
std::atomic<int> g_operationalCalls{0};
std::atomic<int> g_stoppedCalls{0};
// The value -1 means that no call was seen, as 0 could be taken for a node number.
std::atomic<int> g_bootedNode{-1};
std::atomic<int> g_heartbeatErrorNode{-1};
std::atomic<int> g_heartbeatErrors{0};

// Takes the stack lock itself and writes with the access check on. A failed ASSERT leaves only
// this helper; the calling test goes on, marked as failed.
void writeU32(UNS16 index, UNS8 sub, UNS32 value) {
  StackLock lock;
  UNS32 size = 4;
  ASSERT_EQ(_setODentry(d, index, sub, &value, &size, 1), 0u);
}
void writeU16(UNS16 index, UNS8 sub, UNS16 value) {
  StackLock lock;
  UNS32 size = 2;
  ASSERT_EQ(_setODentry(d, index, sub, &value, &size, 1), 0u);
}

// The node runs on a port whose frames are captured in memory.
class RuntimeTest : public ::testing::Test {
 protected:
  // The timer loop is stopped before the shared dictionary is touched, so alarms of an earlier
  // test cannot run in the middle of the reset.
  void SetUp() override {
    StopTimerLoop(nullptr);
    TimerCleanup();
    TimerInit();
    {
      StackLock lock;
      d->nodeState = Initialisation;
      d->NMTable.fill(Unknown_state);
      d->initialisation = [](CO_Data*) { ++g_initialisationCalls; };
      d->preOperational = [](CO_Data*) { ++g_preOperationalCalls; };
      d->operational = [](CO_Data*) { ++g_operationalCalls; };
      d->stopped = [](CO_Data*) { ++g_stoppedCalls; };
      d->post_SlaveBootup = [](CO_Data*, UNS8 node) { g_bootedNode = node; };
      d->heartbeatError = [](CO_Data*, UNS8 node) {
        g_heartbeatErrorNode = node;
        ++g_heartbeatErrors;
      };
      // Both heartbeat times go to 0, so a test sees heartbeat traffic or timeouts only after
      // setting a time itself. The size changes from 2 to 4 between the writes because the entries
      // are UNSIGNED16 and UNSIGNED32.
      UNS16 zero16 = 0;
      UNS32 zero32 = 0, size = 2;
      _setODentry(d, 0x1017, 0, &zero16, &size, 0);
      size = 4;
      _setODentry(d, 0x1016, 1, &zero32, &size, 0);
      setNodeId(d, 1);
    }
    g_initialisationCalls = g_preOperationalCalls = g_operationalCalls = g_stoppedCalls = 0;
    g_bootedNode = g_heartbeatErrorNode = -1;
    g_heartbeatErrors = 0;
    // Each frame is stored with its moment of sending, and waitSent is woken. Returning 0 reports
    // success to the sender. The lambda holds this fixture's address, so TearDown has to close the
    // port before the fixture is destroyed.
    canOpenSink(d, [this](const Message& m) {
      std::lock_guard<std::mutex> g(mutex_);
      sent_.push_back({Clock::now(), m});
      changed_.notify_all();
      return UNS8(0);
    });
  }
  void TearDown() override {
    StopTimerLoop([](CO_Data*, UNS32) { setState(d, Stopped); });
    canClose(d);
    TimerCleanup();
  }

  // Returns once the first frame has been captured, which is the boot-up message. Tests that count
  // frames call clearSent afterwards to leave it out.
  void boot() {
    StartTimerLoop([](CO_Data*, UNS32) { setState(d, Initialisation); });
    ASSERT_TRUE(waitSent([](const std::vector<Sent>& s) { return !s.empty(); }, 1s));
  }
  // The predicate sees all frames since the last clearSent, including those that came before the
  // call. It runs with mutex_ held, so it must work on its argument: calling sent() or clearSent()
  // from it would lock the same mutex twice.
  bool waitSent(const std::function<bool(const std::vector<Sent>&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    return changed_.wait_for(lk, timeout, [&] { return pred(sent_); });
  }
  // Returns a copy, so callers can walk through it while the sink keeps adding frames.
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> g(mutex_);
    return sent_;
  }
  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(text(s.m));
    return out;
  }
  void clearSent() {
    std::lock_guard<std::mutex> g(mutex_);
    sent_.clear();
  }
  std::vector<Sent> sentWith(UNS16 cob) {
    std::vector<Sent> out;
    for (const auto& s : sent())
      if (s.m.cob_id == cob) out.push_back(s);
    return out;
  }
  // As the receive thread does: queued for the executor.
  void receive(const Message& m) { queueReceivedFrame(d, m); }
  // Polls every 5 ms with the stack lock held only during the check; holding it through the sleep
  // would keep out the threads that are to make the condition true. One last check follows the
  // deadline.
  template <typename Pred>
  bool eventually(Pred pred, std::chrono::milliseconds timeout = 1000ms) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      {
        StackLock lock;
        if (pred()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    StackLock lock;
    return pred();
  }

  // Guards sent_ alone and is separate from the stack lock. Sends made under the stack lock reach
  // the sink, which then takes this mutex, so code holding mutex_ must not ask for the stack lock
  // or the two could deadlock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
};

TEST_F(RuntimeTest, InitialisationSendsBootUpAndEntersPreOperational) {
  boot();
  // Comparing the whole list also proves that nothing else was sent: the producer time is 0, so
  // only the boot-up frame of node 1, 0x700 + 1, appears.
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"701 [00]"});
  StackLock lock;
  EXPECT_EQ(getState(d), Pre_operational);
  EXPECT_EQ(g_initialisationCalls, 1);
  EXPECT_EQ(g_preOperationalCalls, 1);
}

TEST_F(RuntimeTest, HeartbeatsFollowTheProducerTime) {
  boot();
  // The boot-up frame uses 0x701 as well, so it has to go before heartbeats are collected under
  // that identifier.
  clearSent();
  writeU16(0x1017, 0, 500);
  ASSERT_TRUE(waitSent([](const std::vector<Sent>& s) { return s.size() >= 5; }, 4000ms));
  auto beats = sentWith(0x701);
  ASSERT_GE(beats.size(), 5u);
  for (const auto& b : beats) EXPECT_EQ(text(b.m), "701 [7F]");
  std::vector<Clock::time_point> moments;
  for (const auto& b : beats) moments.push_back(b.at);
  // Five beats give four gaps. Judging their mean rather than each gap lets a single late wake-up
  // on a busy machine pass.
  EXPECT_TRUE(testsupport::meanGapWithin(moments, 400ms, 800ms)) << "one heartbeat per 500 ms";
  {
    StackLock lock;
    setState(d, Operational);
  }
  // Calling back() needs a non-empty list, which holds because the five beats have not been
  // cleared. The data byte changes from 0x7F to 0x05 with the state.
  ASSERT_TRUE(waitSent([](const std::vector<Sent>& s) { return text(s.back().m) == "701 [05]"; }, 1000ms));
  writeU16(0x1017, 0, 0);
  // Cleared after the write, so a beat sent just before the time became 0 is not counted. The 1200
  // ms wait then covers more than two of the former periods.
  clearSent();
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(sent().empty()) << "no heartbeat after the producer time went to 0";
}

TEST_F(RuntimeTest, HeartbeatConsumerMarksASilentNodeDisconnected) {
  boot();
  // The node id sits above bit 16 and the time in milliseconds in the low 16 bits: 10 << 16 is
  // 655360, plus 1000 gives 656360, or node 10 within 1000 ms.
  writeU32(0x1016, 1, (10u << 16) + 1000);
  Clock::time_point lastBeat;
  for (int i = 0; i < 3; ++i) {
    if (i) std::this_thread::sleep_for(200ms);
    receive(frame(0x70A, {0x05}));
    lastBeat = Clock::now();
  }
  std::this_thread::sleep_for(100ms);
  {
    StackLock lock;
    EXPECT_EQ(getNodeState(d, 10), Operational);
  }
  std::this_thread::sleep_until(lastBeat + 500ms);
  {
    StackLock lock;
    EXPECT_EQ(getNodeState(d, 10), Operational) << "marked before its time ran out";
  }
  ASSERT_TRUE(eventually([] { return getNodeState(d, 10) == Disconnected; }, 2000ms));
  // Shows that each beat restarts the time. Counted from the first beat, about 400 ms before the
  // last, it would run out only some 600 ms after lastBeat. The limit is 990 instead of 1000
  // because lastBeat is read just after the frame is queued.
  EXPECT_GE(Clock::now() - lastBeat, 990ms);
  EXPECT_EQ(g_heartbeatErrorNode, 10);
  EXPECT_EQ(g_heartbeatErrors, 1);
  // A node the consumer does not watch is never marked.
  receive(frame(0x70B, {0x05}));
  // Longer than the 1000 ms set for node 10, so a wrongly watched node 11 would have run out by
  // now. The error count staying at 1 also shows that node 10 is reported once, not repeatedly.
  std::this_thread::sleep_for(1200ms);
  StackLock lock;
  EXPECT_EQ(getNodeState(d, 11), Operational);
  EXPECT_EQ(g_heartbeatErrors, 1);
}

TEST_F(RuntimeTest, MasterCommandsAndTheNodeStateTable) {
  boot();
  clearSent();
  {
    StackLock lock;
    EXPECT_EQ(masterSendNMTstateChange(d, 10, NMT_Start_Node), 0);
    EXPECT_EQ(masterSendNMTstateChange(d, 0, NMT_Stop_Node), 0);
    EXPECT_EQ(getState(d), Pre_operational) << "own commands do not loop back";
  }
  // Byte 0 is the command and byte 1 the target node, 0 meaning all nodes. The frames are checked
  // without waiting, as the sink has stored them by the time the send returns.
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"000 [01 0A]", "000 [02 00]"}));

  receive(frame(0x70A, {0x05}));
  receive(frame(0x705, {0x7F}));
  ASSERT_TRUE(eventually([] { return getNodeState(d, 10) == Operational && getNodeState(d, 5) == Pre_operational; }));
  clearSent();
  {
    StackLock lock;
    EXPECT_EQ(masterRequestNodeState(d, 10), 0);
    EXPECT_EQ(getNodeState(d, 10), Unknown_state);
    EXPECT_EQ(getNodeState(d, 5), Pre_operational) << "only the asked node is reset";
    EXPECT_EQ(masterRequestNodeState(d, 0), 0);
    // A request to node 0 asks all nodes, so the whole table is reset, including node 5, which the
    // request to node 10 had left alone. Id 200 lies beyond the node range and reads as unknown.
    for (int n = 0; n < 128; ++n) EXPECT_EQ(getNodeState(d, UNS8(n)), Unknown_state) << n;
    EXPECT_EQ(getNodeState(d, 200), Unknown_state);
  }
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"70A RTR [00]", "700 RTR [00]"}));

  // A node-guard reply carries the toggle bit; the state is the low 7 bits.
  receive(frame(0x70A, {0x85}));
  // 0x85 & 0x7F = 0x05, which is Operational. The entry was reset to Unknown_state above, so the
  // wait cannot succeed on an old value.
  ASSERT_TRUE(eventually([] { return getNodeState(d, 10) == Operational; }));
  // Boot-up of another node.
  receive(frame(0x70A, {0x00}));
  ASSERT_TRUE(eventually([] { return g_bootedNode == 10; }));
  StackLock lock;
  EXPECT_EQ(getNodeState(d, 10), Initialisation);
}

TEST_F(RuntimeTest, NmtCommandsDriveTheOwnNode) {
  boot();
  // The rows build on each other: each starts in the state the previous one left. The command for
  // node 5 expects Pre_operational only because the row before it put the own node there.
  struct Case {
    std::vector<UNS8> command;
    e_nodeState expected;
    bool bootUp;
  } cases[] = {
      {{0x01, 0x01}, Operational, false},     {{0x02, 0x00}, Stopped, false},
      {{0x80, 0x01}, Pre_operational, false}, {{0x01, 0x05}, Pre_operational, false},  // another node
      {{0x01, 0x00}, Operational, false},     {{0x82, 0x01}, Pre_operational, true},
      {{0x02, 0x01}, Stopped, false},         {{0x81, 0x00}, Pre_operational, true},
      {{0x77, 0x01}, Pre_operational, false},  // unknown command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(frame(0x000, c.command)));
    clearSent();
    receive(frame(0x000, c.command));
    receive(frame(0x70B, {0x05}));  // marks the command as processed
    // Frames are handled in the order they were queued, so once node 11 shows as Operational the
    // command before it has been carried out. This also works for commands that change nothing,
    // where there would be no other event to wait for.
    ASSERT_TRUE(eventually([] { return getNodeState(d, 11) == Operational; }));
    {
      StackLock lock;
      EXPECT_EQ(getState(d), c.expected);
      // The marker is reset, otherwise the next row would find node 11 Operational at once and
      // check too early.
      d->NMTable[11] = Unknown_state;
    }
    // Only the two reset commands, 0x81 and 0x82, are to put out a new boot-up frame.
    EXPECT_EQ(sentTexts() == std::vector<std::string>{"701 [00]"}, c.bootUp);
  }
  // Operational is entered in the first and fifth rows, Stopped in the second and seventh. The
  // command meant for node 5 must not add a call.
  EXPECT_EQ(g_operationalCalls, 2);
  EXPECT_EQ(g_stoppedCalls, 2);
}

TEST_F(RuntimeTest, NodeGuardIsAnsweredWithStateAndToggleBit) {
  boot();
  clearSent();
  for (int i = 0; i < 3; ++i) receive(frame(0x701, {}, true));
  receive(frame(0x702, {}, true));  // another node's guard: not ours to answer
  ASSERT_TRUE(waitSent([](const std::vector<Sent>& s) { return s.size() >= 3; }, 1000ms));
  // Leaves time for a wrong answer to the request for node 2 to show up as a fourth frame.
  std::this_thread::sleep_for(50ms);
  // The toggle bit is bit 7 and flips with each answer: 0x7F, then 0x7F | 0x80 = 0xFF, then 0x7F
  // again.
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"701 [7F]", "701 [FF]", "701 [7F]"}));
}

UNS32 g_handlerSub = 0xFFFF;
UNS32 g_handlerResult = 0;
// Packs index and sub-index into one number, so 0x5406 sub 2 is recorded as 0x540602. The result
// is set by the test, which lets it play a handler that accepts or refuses the write.
UNS32 recordingHandler(CO_Data*, const indextable* entry, UNS8 sub) {
  g_handlerSub = (UNS32(entry->index) << 8) | sub;
  return g_handlerResult;
}

TEST_F(RuntimeTest, DictionaryWritesCheckEntryAndRunTheWriteHandler) {
  StackLock lock;
  struct Case {
    const char* name;
    UNS16 index;
    UNS8 sub;
    std::vector<UNS8> value;
    UNS8 checkAccess;
    UNS32 result;
  } cases[] = {
      {"missing index", 0x1005, 0, {1, 0, 0, 0}, 1, 0x06020000},
      {"missing sub-index", 0x2222, 2, {1}, 1, 0x06090011},
      {"read-only with access check", 0x1018, 3, {1, 2, 3, 4}, 1, 0x06010002},
      {"read-only without access check", 0x1018, 3, {0, 1, 3, 1}, 0, 0},
      {"too short", 0x3002, 1, {1, 2}, 1, 0x06070010},
      {"too long", 0x3000, 1, {1, 2}, 1, 0x06070010},
      {"domain beyond its capacity", 0x2000, 1, {1}, 1, 0x06070012},
      {"fitting value", 0x3001, 7, {0x34, 0x12}, 1, 0},
  };
  for (const auto& c : cases) {
    // The size carries the number of bytes offered and is passed by pointer, so each row gets its
    // own variable.
    UNS32 size = UNS32(c.value.size());
    EXPECT_EQ(_setODentry(d, c.index, c.sub, c.value.data(), &size, c.checkAccess), c.result) << c.name;
  }
  UNS16 v16 = 0;
  UNS32 size = 2;
  ASSERT_EQ(getODentry(d, 0x3001, 7, &v16, &size, nullptr, 1), 0u);
  // Values are stored low byte first: {0x34, 0x12} reads back as 0x1234, and the bytes {0, 1, 3,
  // 1} written to 0x1018 sub 3 as 0x01030100.
  EXPECT_EQ(v16, 0x1234);
  UNS32 rev = 0;
  size = 4;
  ASSERT_EQ(getODentry(d, 0x1018, 3, &rev, &size, nullptr, 1), 0u);
  EXPECT_EQ(rev, 0x01030100u);
  // A buffer too small is refused and left as it was.
  UNS8 small = 0xAB;
  size = 1;
  EXPECT_EQ(getODentry(d, 0x1018, 3, &small, &size, nullptr, 1), 0x06070012u);
  EXPECT_EQ(small, 0xAB);

  // Write handler: called after the write, its result is the write's result.
  ASSERT_EQ(RegisterSetODentryCallBack(d, 0x5406, 2, recordingHandler), 0u);
  EXPECT_EQ(RegisterSetODentryCallBack(d, 0x1000, 0, recordingHandler), 0x06020000u) << "no handler table";
  UNS8 one = 1;
  size = 1;
  g_handlerResult = 0;
  EXPECT_EQ(_setODentry(d, 0x5406, 2, &one, &size, 1), 0u);
  EXPECT_EQ(g_handlerSub, 0x540602u);
  g_handlerResult = 0x08000020;
  EXPECT_EQ(_setODentry(d, 0x5406, 2, &one, &size, 1), 0x08000020u);
  // The marker is set again, so the check below can tell a skipped call from the calls before it.
  // The write offers 2 bytes to a 1-byte entry and is refused before any handler runs.
  g_handlerSub = 0xFFFF;
  size = 2;
  EXPECT_EQ(_setODentry(d, 0x5406, 2, &v16, &size, 1), 0x06070010u);
  EXPECT_EQ(g_handlerSub, 0xFFFFu) << "no handler call for a refused write";
  // The handler table belongs to the shared dictionary, so without this later writes to the entry
  // would still reach recordingHandler.
  RegisterSetODentryCallBack(d, 0x5406, 2, nullptr);
}

TEST_F(RuntimeTest, AlarmsFireOnTimeAndNeverAfterDeletion) {
  StartTimerLoop(nullptr);
  std::atomic<int> once{0}, periodic{0}, deleted{0};
  TIMER_HANDLE periodicHandle = TIMER_NONE;
  const auto start = Clock::now();
  std::atomic<int64_t> onceAfterMs{-1};
  {
    StackLock lock;
    // A period of 0 makes the alarm fire once, and the id 7 is handed back to the handler. The
    // handlers here use local variables by reference, so none may still be pending when the test
    // ends.
    SetAlarm(d, 7, [&](CO_Data* dd, UNS32 id) {
      EXPECT_EQ(dd, d);
      EXPECT_EQ(id, 7u);
      onceAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      ++once;
    }, ms(100), TIMEVAL(0));
    periodicHandle = SetAlarm(d, 0, [&](CO_Data*, UNS32) { ++periodic; }, ms(50), ms(50));
    // Set and deleted under one hold of the lock, before its 30 ms are up, so even a single call
    // would be an error.
    const TIMER_HANDLE h = SetAlarm(d, 0, [&](CO_Data*, UNS32) { ++deleted; }, ms(30), ms(30));
    EXPECT_EQ(DelAlarm(h), TIMER_NONE);
  }
  std::this_thread::sleep_for(420ms);
  {
    StackLock lock;
    DelAlarm(periodicHandle);
  }
  const int periodicAtDelete = periodic;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(once, 1);
  EXPECT_GE(onceAfterMs, 100);
  EXPECT_LT(onceAfterMs, 400);
  // With a 50 ms period, firings are due at 50, 100 and so on up to 400 ms, 8 within the 420 ms
  // sleep. The range of 5 to 9 leaves room for scheduling delays.
  EXPECT_GE(periodicAtDelete, 5);
  EXPECT_LE(periodicAtDelete, 9);
  EXPECT_EQ(periodic, periodicAtDelete);
  EXPECT_EQ(deleted, 0);
}

// A handler that pauses on a stack thread keeps its pause, but received frames
// are dispatched and heartbeats go out meanwhile; whether the handler runs for
// an alarm or for a received frame (as SDO completions do).
std::function<void(CO_Data*)> g_pausingBody;
// The body is kept in a global so that both this hook and the alarm lambda, which captures
// nothing, can run the same test code.
void pausingFrameHook(CO_Data* dd, const Message*) { g_pausingBody(dd); }

TEST_F(RuntimeTest, PausingHandlerDoesNotStopDispatchOrHeartbeats) {
  boot();
  writeU16(0x1017, 0, 100);
  for (const bool onFrame : {false, true}) {
    SCOPED_TRACE(onFrame ? "handler for a received frame" : "alarm handler");
    clearSent();
    {
      StackLock lock;
      d->NMTable[10] = Unknown_state;
    }
    std::atomic<bool> sleeping{false};
    std::atomic<int64_t> pausedMs{-1};
    std::atomic<int> stateSeenAfterPause{-1};
    // Uses locals of the loop by reference, so the test has to wait for sleeping to become false,
    // the last thing the body sets, before they go out of scope.
    g_pausingBody = [&](CO_Data* dd) {
      sleeping = true;
      const auto t0 = Clock::now();
      stackSleep(800ms);
      pausedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      // The table entry was reset before the pause, so reading Operational here shows that the
      // frame was dispatched while this handler slept.
      stateSeenAfterPause = getNodeState(dd, 10);
      sleeping = false;
    };
    FrameHook_t savedHook = nullptr;
    {
      StackLock lock;
      savedHook = d->sdoFrameHook;
      if (onFrame)
        d->sdoFrameHook = pausingFrameHook;
      else
        SetAlarm(d, 0, [](CO_Data* dd, UNS32) { g_pausingBody(dd); }, ms(10), TIMEVAL(0));
    }
    // 0x58A is 0x580 + 10, an SDO answer from node 10, which the stack passes to sdoFrameHook.
    if (onFrame) receive(frame(0x58A, {0x60, 0x00, 0x20, 0x01}));
    ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
    receive(frame(0x70A, {0x05}));
    const auto t0 = Clock::now();
    // The limit of 500 ms is well below the 800 ms pause, so a frame handled only after the
    // handler returned would miss it.
    ASSERT_TRUE(eventually([] { return getNodeState(d, 10) == Operational; }, 500ms));
    EXPECT_TRUE(sleeping) << "the frame was dispatched only after the pause";
    EXPECT_LT(Clock::now() - t0, 500ms);
    ASSERT_TRUE(eventually([&] { return !sleeping.load(); }, 2000ms));
    EXPECT_GE(pausedMs, 800);
    EXPECT_EQ(stateSeenAfterPause, Operational);
    // At one heartbeat per 100 ms, about 8 fall into the pause. Asking for 6 allows for some
    // delay, while a producer held up by the handler would send far fewer.
    EXPECT_GE(sentWith(0x701).size(), 6u) << "heartbeats went on during the pause";
    StackLock lock;
    d->sdoFrameHook = savedHook;
  }
}

// A global, because the blocked handler finishes after StopTimerLoop has returned and so must not
// depend on variables of the test.
std::atomic<int> g_blockedHandlerDone{0};

// Stopping the timer loop ends its threads within 1000 ms: a pausing handler
// has its pause cut short, and a handler that blocks is left to finish alone.
TEST_F(RuntimeTest, StoppingTheTimerLoopIsBounded) {
  StartTimerLoop(nullptr);
  std::atomic<bool> inPause{false};
  std::atomic<int64_t> pausedMs{-1};
  {
    StackLock lock;
    SetAlarm(d, 0, [&](CO_Data*, UNS32) {
      inPause = true;
      const auto t0 = Clock::now();
      // The pause is five times longer than a stop may take, so the stop can meet its limit only
      // by cutting it short. Then pausedMs is no longer -1 but stays under 1000.
      stackSleep(5000ms);
      pausedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }, ms(1), TIMEVAL(0));
  }
  ASSERT_TRUE(eventually([&] { return inPause.load(); }));
  auto t0 = Clock::now();
  StopTimerLoop(nullptr);
  EXPECT_LT(Clock::now() - t0, 1000ms);
  EXPECT_GE(pausedMs, 0) << "the pausing handler returned before the stop did";
  EXPECT_LT(pausedMs, 1000);

  // A handler blocked without the pause helper (it does not hold the lock here).
  StartTimerLoop(nullptr);
  {
    StackLock lock;
    SetAlarm(d, 0, [](CO_Data*, UNS32) {
      // The handler is called with the stack lock held. It gives the lock up while it blocks and
      // takes it back before returning, so that the caller finds it held as before.
      LeaveMutex();
      std::this_thread::sleep_for(1500ms);
      EnterMutex();
      g_blockedHandlerDone = 1;
    }, ms(1), TIMEVAL(0));
  }
  // Gives the 1 ms alarm time to start its handler, which then has about 1500 - 50 = 1450 ms left
  // to block. A stop that waited for it would therefore exceed the 1400 ms limit checked below.
  std::this_thread::sleep_for(50ms);
  t0 = Clock::now();
  StopTimerLoop(nullptr);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 1400ms);
  EXPECT_EQ(g_blockedHandlerDone, 0);
  // The loop starts again at once; the old thread ends on its own.
  StartTimerLoop(nullptr);
  std::atomic<int> fired{0};
  {
    StackLock lock;
    SetAlarm(d, 0, [&](CO_Data*, UNS32) { ++fired; }, ms(10), TIMEVAL(0));
  }
  EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
  // Also keeps the test from ending while the old handler is still running.
  EXPECT_TRUE(eventually([] { return g_blockedHandlerDone.load() == 1; }, 2000ms));
}

// Another node reading the own dictionary through the own SDO server.
TEST_F(RuntimeTest, OwnDictionaryAnswersUploadsFromOtherNodes) {
  {
    StackLock lock;
    sdoAttach(d, SdoConfig{});
  }
  boot();
  // The index is sent low byte first: 0x02, 0x30 is 0x3002, and 0xFE is sub-index 254. Answer byte
  // 0x43 carries 4 data bytes and 0x80 an abort code, also low byte first, so 11 00 09 06 is
  // 0x06090011. In the last row 0A 06 00 00 is 0x60A.
  struct Case {
    std::vector<UNS8> request;
    const char* answer;
  } cases[] = {
      {{0x40, 0x02, 0x30, 0xFE, 0, 0, 0, 0}, "581 [43 02 30 FE 00 00 00 00]"},  // 4-byte 0
      {{0x40, 0x02, 0x30, 0xFF, 0, 0, 0, 0}, "581 [80 02 30 FF 11 00 09 06]"},  // no such sub-index
      {{0x40, 0x05, 0x10, 0x00, 0, 0, 0, 0}, "581 [80 05 10 00 00 00 02 06]"},  // no such object
      {{0x40, 0x8A, 0x12, 0x01, 0, 0, 0, 0}, "581 [43 8A 12 01 0A 06 00 00]"},  // client channel of node 10
  };
  for (const auto& c : cases) {
    clearSent();
    // 0x601 is the channel on which node 1 receives requests as a server; its answers go out on
    // 0x581.
    receive(frame(0x601, c.request));
    ASSERT_TRUE(waitSent([](const std::vector<Sent>& s) { return !s.empty(); }, 1000ms)) << c.answer;
    EXPECT_EQ(sentTexts(), std::vector<std::string>{c.answer});
  }
  StackLock lock;
  sdoDetach(d);
}

TEST(DriverLoading, BindsAllFiveFunctionsOrRefusesTheLibrary) {
  LIB_HANDLE lib = LoadCanDriver(CAN_DRIVER_PATH);
  ASSERT_NE(lib, nullptr);
  // Unloaded before the failing loads, so that the attempt to open a board at the end runs with no
  // driver bound.
  EXPECT_EQ(UnLoadCanDriver(lib), 0);
  EXPECT_EQ(LoadCanDriver(INCOMPLETE_DRIVER_PATH), nullptr);
  EXPECT_EQ(LoadCanDriver("/nonexistent/libcan_tarvix_servicemodule.so"), nullptr);
  EXPECT_EQ(LoadCanDriver(nullptr), nullptr);
  // Nothing bound: a board cannot be opened.
  s_BOARD board{"7", "500K"};
  EXPECT_EQ(canOpen(&board, d), nullptr);
}

// Node 1 on the real driver and the simulated adapter, with a simulated
// machine node 10 that follows NMT commands and answers node guarding.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TX_COM7", pty.slavePath().c_str(), 1);
    StopTimerLoop(nullptr);
    TimerCleanup();
    TimerInit();
    {
      StackLock lock;
      d->nodeState = Initialisation;
      d->NMTable.fill(Unknown_state);
      // The handlers set by RuntimeTest stay in the shared dictionary, so they are cleared here.
      d->initialisation = d->preOperational = d->operational = d->stopped = nullptr;
      d->post_SlaveBootup = nullptr;
      d->heartbeatError = nullptr;
      UNS16 zero16 = 0;
      UNS32 size = 2;
      _setODentry(d, 0x1017, 0, &zero16, &size, 0);
      setNodeId(d, 1);
    }
    // Plays machine node 10. A command to node 0 or 10 is answered with its state as a heartbeat,
    // 0x01 first changing that to 0x05 and 0x02 to 0x04; other commands leave it as it was. Guard
    // requests to 0x700 or 0x70A get the same frame.
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim& a) {
      if (f.cob == 0x000 && f.len == 2 && (f.data[1] == 0 || f.data[1] == 10)) {
        if (f.data[0] == 0x01) machineState = 0x05;
        if (f.data[0] == 0x02) machineState = 0x04;
        a.send(sim::CanFrame::make(0x70A, {machineState}));
      }
      if (f.rtr && (f.cob == 0x700 || f.cob == 0x70A)) a.send(sim::CanFrame::make(0x70A, {machineState}));
    });
    lib = LoadCanDriver(CAN_DRIVER_PATH);
    ASSERT_NE(lib, nullptr);
  }
  void TearDown() override {
    // The port is closed while the library is still loaded, since closing calls into the driver.
    StopTimerLoop(nullptr);
    canClose(d);
    UnLoadCanDriver(lib);
    TimerCleanup();
  }
  // The order of declaration matters: adapter is built on pty, so pty has to come first, and it is
  // then destroyed last.
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  LIB_HANDLE lib = nullptr;
  std::atomic<UNS8> machineState{0x7F};
};

// Like the fixture's polling helper, for tests outside RuntimeTest. The condition is checked
// before the time, so it is tried at least once even with a timeout of 0.
bool eventuallyLocked(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    {
      StackLock lock;
      if (pred()) return true;
    }
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

TEST_F(EndToEndTest, NodeComesUpStartsTheMachineAndTracksIt) {
  s_BOARD board{"7", "500K"};
  ASSERT_NE(canOpen(&board, d), nullptr);
  StartTimerLoop([](CO_Data*, UNS32) { setState(d, Initialisation); });
  ASSERT_TRUE(adapter.waitForCan(1, 1000ms));
  EXPECT_EQ(adapter.receivedCan()[0], sim::CanFrame::make(0x701, {0x00}));
  {
    StackLock lock;
    setState(d, Operational);
    UNS16 period = 500;
    UNS32 size = 2;
    _setODentry(d, 0x1017, 0, &period, &size, 1);
    masterSendNMTstateChange(d, 10, NMT_Start_Node);
  }
  EXPECT_TRUE(eventuallyLocked([] { return getNodeState(d, 10) == Operational; }, 1000ms));
  {
    StackLock lock;
    // Resets the table, so the wait below can succeed only through the machine's answer to the
    // guard request, not through its earlier reply to the start command.
    masterRequestNodeState(d, 0);
  }
  EXPECT_TRUE(eventuallyLocked([] { return getNodeState(d, 10) == Operational && getNodeState(d, 11) == Unknown_state; },
                               1000ms));
  EXPECT_TRUE(adapter.waitFor(
      [](const std::vector<sim::LineFrame>& r) {
        for (const auto& l : r)
          if (l.frame == sim::CanFrame::make(0x701, {0x05})) return true;
        return false;
      },
      1500ms))
      << "heartbeat of the operational node";
  StopTimerLoop([](CO_Data*, UNS32) { setState(d, Stopped); });
  // Timed from after the timer loop has stopped, so only the close itself counts. TearDown calls
  // canClose again, which must therefore cope with a port already closed.
  const auto t0 = Clock::now();
  canClose(d);
  EXPECT_LT(Clock::now() - t0, 1000ms) << "the receive thread ends at once on close";
  EXPECT_TRUE(adapter.waitFor([](const std::vector<sim::LineFrame>& r) { return !r.empty() && r.back().type == 0x20; },
                              1000ms))
      << "close frame";
  for (const auto& l : adapter.received()) EXPECT_TRUE(l.checksumOk);
  EXPECT_EQ(adapter.garbageBytes(), 0u);
}

TEST_F(EndToEndTest, HangUpEndsTheReceiveThreadAndCloseStaysQuick) {
  s_BOARD board{"7", "500K"};
  ASSERT_NE(canOpen(&board, d), nullptr);
  StartTimerLoop([](CO_Data*, UNS32) { setState(d, Initialisation); });
  ASSERT_TRUE(adapter.waitForCan(1, 1000ms));
  adapter.hangUp();
  // Gives the receive thread time to notice the lost line before the send is tried.
  std::this_thread::sleep_for(100ms);
  {
    StackLock lock;
    // With the line gone the send reports 1, where a successful one returns 0.
    EXPECT_EQ(masterSendNMTstateChange(d, 10, NMT_Start_Node), 1) << "no line any more";
  }
  const auto t0 = Clock::now();
  canClose(d);
  EXPECT_LT(Clock::now() - t0, 1500ms);
}

}  // namespace
