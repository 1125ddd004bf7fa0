// States, roles and sequencers on the lockstep bus: bring-up, delivery rules,
// keep-alive and the silence limits.
#include <gtest/gtest.h>

#include <cstdio>

#include "lockstep.h"

using namespace zelk::stack;
using namespace zelksim;

namespace {
// Merges the sent frames of both stations into one timeline and prints time, sender, destination,
// type and payload. A's frames are collected first and the sort is stable, so frames with equal
// times print A before B.
void dumpTraffic(const LockstepBus& bus) {
  std::vector<std::pair<char, SentFrame>> all;
  for (const auto& f : bus.a.sent) all.push_back({'A', f});
  for (const auto& f : bus.b.sent) all.push_back({'B', f});
  std::stable_sort(all.begin(), all.end(), [](auto& x, auto& y) { return x.second.time < y.second.time; });
  for (const auto& [who, f] : all) {
    std::printf("%6u %c ->%2u type %02X:", f.time, who, f.destination(), f.type());
    for (uint8_t x : f.payload()) std::printf(" %02X", x);
    std::printf("\n");
  }
}
}  // namespace

TEST(ZelkBringUp, PeerWakeUpBringsBothStationsToNormalState) {
  LockstepBus bus;
  const bool up = bus.bringUp();
  // The dump comes before the assertion because a failed ASSERT leaves the test at once, and the
  // trace is wanted most in that case.
  if (!up || getenv("ZELK_TRACE")) dumpTraffic(bus);
  ASSERT_TRUE(up);
}

TEST(ZelkBringUp, KeepAliveHoldsTheLinkForAMinute) {
  LockstepBus bus;
  ASSERT_TRUE(bus.bringUp());
  const uint32_t since = bus.now();
  // Each station's first step already raises a restart event, so the records are emptied here; the
  // zero counts below then cover only the minute under test.
  bus.a.clearRecords();
  bus.b.clearRecords();
  // 6000 steps of 10 ms are the 60000 ms checked at the end. Leaving early on a lost state ends
  // the trace near the failure and also makes that duration check fail.
  for (int i = 0; i < 6000; ++i) {
    bus.step();
    if (bus.a.stack.link().state != ZELK_STATE_NORMAL || bus.b.stack.link().state != ZELK_STATE_NORMAL) break;
  }
  if (getenv("ZELK_TRACE")) dumpTraffic(bus);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_NORMAL);
  EXPECT_EQ(bus.b.stack.link().state, ZELK_STATE_NORMAL);
  EXPECT_EQ(bus.a.count(ZELK_RESTART_EVT), 0);
  EXPECT_EQ(bus.b.count(ZELK_RESTART_EVT), 0);
  EXPECT_GE(bus.now() - since, 60000u);
}

namespace {
// Both stations with the session stand-in, brought up to 0x13.
struct SessionBus : LockstepBus {
  // The sessions are attached in the constructor, before up() runs, so they are in place for the
  // whole bring-up.
  SessionBus() {
    a.useSession();
    b.useSession();
  }
  bool up() { return bringUp(); }
  // Looks through all frames recorded for the station, not just recent ones, so a test that
  // expects an empty result must not have sent data to that address earlier.
  std::vector<SentFrame> dataFrames(const SimStation& s, uint8_t dst) {
    std::vector<SentFrame> out;
    for (const auto& f : s.framesOfType(ZELK_FT_DATA))
      if (f.destination() == dst) out.push_back(f);
    return out;
  }
};
}  // namespace

TEST(ZelkStart, FirstStepRestartsTheLayersAndOpensTheLineAt38400) {
  uint32_t clock = 0;
  // The station is tied to the clock variable of this test, so time moves only where the test adds
  // to it.
  SimStation s(1, clock);
  s.exec();  // before ZELK_Init: only the wake-up output goes low
  EXPECT_EQ(s.wakeUpOut, 0);
  EXPECT_EQ(s.uartInits, 0);
  EXPECT_TRUE(s.sent.empty());

  s.start();
  EXPECT_EQ(s.wakeUpOut, 1);
  EXPECT_TRUE(s.stack.stackFlags() & SF_SETUP_ONLY);
  EXPECT_EQ(s.stack.ZELK_SleepRequest(), ZELK_FAILED_RES) << "no sleep before the link left 0x11";
  clock += 10;
  s.exec();
  EXPECT_EQ(s.count(ZELK_RESTART_EVT, 7), 1);
  EXPECT_EQ(s.uartInits, 1);
  EXPECT_EQ(s.baud, 38400u);
  EXPECT_EQ(s.stack.link().state, ZELK_STATE_SETUP);
  EXPECT_EQ(s.stack.link().role, ZELK_ROLE_LISTEN);
  EXPECT_TRUE(s.has(ZELK_STATE_IND, ZELK_STATE_SETUP));
  EXPECT_TRUE(s.has(ZELK_ROLE_IND, ZELK_ROLE_LISTEN));
  // 100 steps of 10 ms give one second of silence. The restart count stays at the one from the
  // first step.
  for (int i = 0; i < 100; ++i, clock += 10) s.exec();
  EXPECT_EQ(s.count(ZELK_RESTART_EVT), 1) << "a lone listener waits quietly in 0x11";
  EXPECT_TRUE(s.sent.empty());
}

TEST(ZelkBringUp, BothStationsReportTheChangedStationList) {
  LockstepBus bus;
  ASSERT_TRUE(bus.bringUp());
  EXPECT_TRUE(bus.a.has(ZELK_DEV_LST_CHANGED_EVT, 0));
  EXPECT_TRUE(bus.b.has(ZELK_DEV_LST_CHANGED_EVT, 0));
  ASSERT_EQ(bus.a.stack.stations().count(), 1);
  ASSERT_EQ(bus.b.stack.stations().count(), 1);
  EXPECT_EQ(bus.a.stack.stations().at(0).addressByte, 0x22);
  EXPECT_EQ(bus.b.stack.stations().at(0).addressByte, 0x21);
  EXPECT_EQ(bus.b.stack.stations().at(0).mode, ZELK_STATE_NORMAL);
  EXPECT_FALSE(bus.a.stack.stackFlags() & SF_SETUP_ONLY);
  // The library's station became master in 0x11 400 ms after the wake-up at the earliest.
  const auto pings = bus.a.framesOfType(ZELK_FT_PING);
  ASSERT_FALSE(pings.empty());
  EXPECT_GE(pings.front().time, 400u);
  EXPECT_EQ(pings.front().destination(), 2);
  // The station list went out with the own state 0x13 and both records.
  const auto lists = bus.a.framesOfType(ZELK_FT_STATION_LIST);
  ASSERT_EQ(lists.size(), 1u);
  // 0x22 and 0x21 are the address bytes checked above for stations 2 and 1, each followed by its
  // state 0x13.
  EXPECT_EQ(lists[0].payload(), (std::vector<uint8_t>{0x22, 0x13, 32, 15, 0x21, 0x13, 32, 15, 32, 15}));
}

TEST(ZelkBringUp, WakeUpBroadcastFollowedByTrafficAbortsTheWait) {
  LockstepBus bus;
  // Only starts the stations instead of calling bringUp(), since the test has to step in halfway
  // through the 400 ms wait.
  bus.startBoth();
  bus.wakeUpBroadcast();
  bus.run(200);
  // Bus activity within the 400 ms: a frame for another station.
  const auto f = wireFrame(5, 2, ZELK_FT_STATUS);
  bus.b.outbox.insert(bus.b.outbox.end(), f.begin(), f.end());
  // With the 200 ms before, this reaches 800 ms after the broadcast, well past the point where A
  // would have become master. An empty sent list therefore shows that the wait was dropped, not
  // merely still running.
  bus.run(600);
  EXPECT_TRUE(bus.a.has(ZELK_LINK_EVT, 5));
  EXPECT_EQ(bus.a.stack.link().role, ZELK_ROLE_LISTEN);
  EXPECT_TRUE(bus.a.sent.empty());
}

TEST(ZelkDelivery, MessageAndAnswerTravelOverTheLink) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  bus.a.session.send(2, {2, 0x10, 0x20, 0x30});
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
  ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
  EXPECT_EQ(bus.a.session.outcomes[0].event, 0u);
  // The answer repeats the message with its first byte raised by 128: 2 becomes 130, and the rest
  // comes back unchanged.
  EXPECT_EQ(bus.a.session.outcomes[0].answer, (std::vector<uint8_t>{130, 0x10, 0x20, 0x30}));
  ASSERT_EQ(bus.b.session.served.size(), 1u);
  EXPECT_EQ(bus.b.session.served[0], (std::vector<uint8_t>{2, 0x10, 0x20, 0x30}));
  // The answer went out as frame type 6 within the answer window.
  EXPECT_EQ(bus.b.framesOfType(ZELK_FT_DATA & 0x7F).size(), 1u);
  bus.run(2000);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_NORMAL);
  EXPECT_EQ(bus.b.stack.link().state, ZELK_STATE_NORMAL);
}

TEST(ZelkDelivery, UnansweredMessageIsSentThreeTimesThenFailsAndDropsTheStation) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  bus.b.session.answerRequests = false;
  // B hears A's frames but stays mute afterwards.
  bus.a.session.send(2, {2, 0x01});
  // The filter decides for each frame whether it is delivered. B is heard until A's first data
  // frame to station 2 is on record; from then on everything from B is lost, link traffic
  // included.
  bus.filterBtoA = [&](std::vector<uint8_t>&) { return !bus.dataFrames(bus.a, 2).size(); };
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
  const auto sent = bus.dataFrames(bus.a, 2);
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 1; i < sent.size(); ++i) {
    const uint32_t gap = sent[i].time - sent[i - 1].time;
    EXPECT_GE(gap, 75u) << "the 75 ms response timer runs out before a repetition";
    EXPECT_LE(gap, 120u);
  }
  EXPECT_EQ(sent[0].bytes, sent[2].bytes) << "the same frame is repeated";
  ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
  EXPECT_EQ(bus.a.session.outcomes[0].event, ZELK_NO_ANSWER_EVT);
  EXPECT_EQ(bus.a.count(ZELK_NO_ANSWER_EVT, 2), 1);
  EXPECT_FALSE(bus.a.stack.stations().contains(2)) << "a station silent three times leaves the list";
}

TEST(ZelkDelivery, MessageToUnknownStationIsPrecededByAPingAndFailsWithoutRetry) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  // Marks the time after bring-up, so that pings and events from the bring-up are not counted for
  // this message.
  const uint32_t since = bus.now();
  bus.a.session.send(5, {2, 0x01});
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
  ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
  EXPECT_EQ(bus.a.session.outcomes[0].event, ZELK_NO_ANSWER_EVT);
  EXPECT_EQ(bus.a.countSince(since, ZELK_NO_ANSWER_EVT, 5), 1);
  int pings = 0;
  for (const auto& f : bus.a.framesOfType(ZELK_FT_PING))
    if (f.time >= since && f.destination() == 5) ++pings;
  EXPECT_EQ(pings, 1);
  EXPECT_TRUE(bus.dataFrames(bus.a, 5).empty());
}

// The refused cases run first and the accepted message to station 2 last: the check for data
// frames looks at the whole record, which would no longer be empty for station 2 after a success.
TEST(ZelkDelivery, MessagesToNoStationOrTooLongFailAtOnce) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  struct Case {
    uint8_t dst;
    size_t length;
    uint32_t event;
  } cases[] = {
      {2, 1028, ZELK_TOO_LONG_EVT},  // 32 units x 32 + 1, plus 2, is the limit
      {15, 3, ZELK_NO_ANSWER_EVT},
      {1, 3, ZELK_NO_ANSWER_EVT},    // the own address
      {0, 3, ZELK_NO_ANSWER_EVT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dst);
    bus.a.session.outcomes.clear();
    std::vector<uint8_t> m(c.length, 0x11);
    m[0] = 2;
    bus.a.session.send(c.dst, m);
    ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
    ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
    EXPECT_EQ(bus.a.session.outcomes[0].event, c.event);
    EXPECT_TRUE(bus.dataFrames(bus.a, c.dst).empty());
  }
  // The largest message that fits goes through.
  bus.a.session.outcomes.clear();
  std::vector<uint8_t> m(1027, 0x22);
  m[0] = 2;
  bus.a.session.send(2, m);
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
  ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
  EXPECT_EQ(bus.a.session.outcomes[0].event, 0u);
  EXPECT_EQ(bus.a.session.outcomes[0].answer.size(), 1027u);
}

TEST(ZelkSilence, SilentPeerDropsTheLinkToSetupAndRestartsTheStack) {
  LockstepBus bus;
  ASSERT_TRUE(bus.bringUp());
  bus.run(1000);
  bus.a.clearRecords();
  bus.silentB = true;
  // A's idle timer runs from the last frame of B, delivered one step after it was sent.
  const uint32_t lastHeard = bus.b.sent.back().time + 10;
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.stack.link().state == ZELK_STATE_SETUP; }, 2000));
  EXPECT_GE(bus.now() - lastHeard, 550u);
  EXPECT_LE(bus.now() - lastHeard, 570u);
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.has(ZELK_RESTART_EVT, 7); }, 2000));
  // The restart is a second stage, roughly 200 ms after the link has fallen back to 0x11.
  EXPECT_GE(bus.now() - lastHeard, 750u);
  EXPECT_LE(bus.now() - lastHeard, 790u);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_SETUP);
  EXPECT_EQ(bus.a.stack.stations().count(), 0) << "re-initialisation forgets the stations";
  EXPECT_TRUE(bus.a.stack.stackFlags() & SF_SETUP_ONLY);
  // Silence in 0x11 after the restart does not restart again and again.
  bus.run(5000);
  EXPECT_EQ(bus.a.count(ZELK_RESTART_EVT, 7), 1);
}

TEST(ZelkSilence, PeerComesBackAfterARestart) {
  LockstepBus bus;
  ASSERT_TRUE(bus.bringUp());
  bus.silentB = true;
  // Three seconds is far beyond the 790 ms within which a station that hears nothing restarts.
  bus.run(3000);
  bus.silentB = false;
  // Both have restarted on their own or are in 0x11: the peer starts over.
  bus.run(100);
  bus.wakeUpBroadcast();
  ASSERT_TRUE(bus.runUntil([&] {
    return bus.a.stack.link().state == ZELK_STATE_NORMAL && bus.b.stack.link().state == ZELK_STATE_NORMAL;
  }, 5000));
}

TEST(ZelkBadInput, NoisyLineIsSurvivedAndTheBusComesBackUp) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  // For a minute every frame in either direction may be corrupted, cut short,
  // doubled, dropped or preceded by noise (deterministic pseudo-random choice).
  uint32_t seed = 12345;
  // Unsigned overflow wraps, so the sequence is the same on every run. Both directions draw from
  // the one seed, so an added or removed draw changes all the noise after it.
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Changes the frame in place and returns whether it is delivered. Two of the eight choices fall
  // to the default and leave the frame intact, so some traffic still gets through.
  auto mangle = [&](std::vector<uint8_t>& bytes) {
    switch (rnd() % 8) {
      // The XOR value is 1 to 255, never 0, so the chosen byte really changes.
      case 0: bytes[rnd() % bytes.size()] ^= static_cast<uint8_t>(1 + rnd() % 255); return true;
      // The new size is at most one less than the old, so at least one byte is cut, and possibly
      // all.
      case 1: bytes.resize(rnd() % bytes.size()); return true;
      case 2: return false;
      // 0xAA is the byte frames begin with, so this noise looks like a frame start with a length
      // of 0xFFFF ahead of the real one.
      case 3: bytes.insert(bytes.begin(), {0xAA, 0x12, 0xFF, 0xFF}); return true;
      // The copy is needed because inserting a vector's own range into itself is not allowed.
      case 4: { auto copy = bytes; bytes.insert(bytes.end(), copy.begin(), copy.end()); return true; }
      // Bytes 2 and 3 hold the length, low byte first, so the frame now claims anything from 0 to
      // 2047.
      case 5: bytes[2] = static_cast<uint8_t>(rnd()); bytes[3] = static_cast<uint8_t>(rnd() % 8); return bytes.size() > 3;
      default: return true;
    }
  };
  bus.filterAtoB = mangle;
  bus.filterBtoA = mangle;
  for (int i = 0; i < 6000; ++i) {
    // A sends every 500 ms and B every 700 ms, but only when the previous message has ended, as
    // noise can keep one pending for longer.
    if (i % 50 == 0 && bus.a.session.idle()) bus.a.session.send(2, {2, static_cast<uint8_t>(i)});
    if (i % 70 == 0 && bus.b.session.idle()) bus.b.session.send(1, {2, static_cast<uint8_t>(i)});
    bus.step();
  }
  EXPECT_GT(bus.a.count(ZELK_NO_ANSWER_EVT) + bus.a.count(ZELK_RESTART_EVT), 0) << "the noise was noticed";
  // Clean line again: the peer brings the bus up once more.
  bus.filterAtoB = nullptr;
  bus.filterBtoA = nullptr;
  bus.run(1500);
  bus.wakeUpBroadcast();
  ASSERT_TRUE(bus.runUntil([&] {
    return bus.a.stack.link().state == ZELK_STATE_NORMAL && bus.b.stack.link().state == ZELK_STATE_NORMAL;
  }, 5000));
  bus.a.session.outcomes.clear();
  bus.run(500);
  while (!bus.a.session.idle()) bus.step();
  // A message left over from the noisy minute may still have ended while the bus settled. Its
  // outcome is discarded so that the single one checked below belongs to the message sent next.
  bus.a.session.outcomes.clear();
  bus.a.session.send(2, {2, 0x42});
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
  ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
  EXPECT_EQ(bus.a.session.outcomes[0].answer, (std::vector<uint8_t>{130, 0x42}));
}
