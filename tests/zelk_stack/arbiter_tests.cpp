// Arbiter decisions and the invalid states, roles and steps that stop the stack.
#include <gtest/gtest.h>

#include <functional>

#include "link_bench.h"

using namespace zelktest;

namespace {

// Brings a station straight into the arbiter role and runs one step, so the first offer or poll is
// already in the sent list when a test begins.
struct ArbiterBench : LinkBench {
  // The station as arbiter in `state` with the given stations in its list.
  ArbiterBench(uint8_t state, std::vector<StationRecord> stations, uint8_t extraStackFlags = 0) {
    for (const auto& r : stations) a.stack.stations().add(r);
    // No address due for a ping, so that standby is not left at once.
    while (a.stack.scan().nextDue(clock) != ZELK_FAILED_RES) {
    }
    // The flags must be in place before the step below, because the arbiter's first decision
    // depends on them.
    a.stack.setStackFlags(extraStackFlags);
    // Setup is not entered again, since the bench already starts there.
    if (state != ZELK_STATE_SETUP) a.stack.ZELK_LinkEnterState(state);
    a.stack.takeRole(ZELK_ROLE_ARBITER);
    // Clearing just before the step leaves nothing but the arbiter's own frames and events in the
    // records.
    a.clearRecords();
    step();
  }
  std::vector<SentFrame> sentOfType(uint8_t type, uint8_t dst) const {
    std::vector<SentFrame> out;
    for (const auto& f : a.sent)
      if (f.type() == type && f.destination() == dst) out.push_back(f);
    return out;
  }
};

struct ArbiterCase {
  const char* name;
  std::vector<uint8_t> reply;  // empty: silence
  int roleAfter;               // -1: not checked
  int stateAfter;
  size_t offers;               // offers sent in all
  std::function<void(ArbiterBench&)> check;
};

// The low digit of the first value is the address the tests look for: 0x22 is station 2, 0x13 is
// station 3.
const StationRecord kPeer22{0x22, 0x13, 32, 15};  // wins the election over the own 0x21
const StationRecord kPeer13{0x13, 0x13, 32, 15};  // loses it

}  // namespace

TEST(ZelkArbiter, OfferAnswersInNormalState) {
  // Replies are given as destination, source, type and payload. In an answer to an offer the first
  // payload byte is the status (4 takes the role, 3 declines, 5 is not in 0x13) and the second is
  // the peer's mode. Answers that cannot be used, such as an unknown status, a wrong sender or a
  // flipped bit, lead to a second offer and not to a new role.
  const std::vector<ArbiterCase> cases = {
      {"winner takes the role", wireFrame(1, 2, 1, {4, 0x13}), ZELK_ROLE_MASTER, 0x13, 1,
       [](ArbiterBench& b) { EXPECT_TRUE(b.a.stack.stations().flags(2) & ST_SEND_LIST); }},
      {"declined: served, nobody else, standby", wireFrame(1, 2, 1, {3, 0x13}), ZELK_ROLE_STANDBY, 0x13, 1, nullptr},
      {"not in 0x13 with a changed mode", wireFrame(1, 2, 1, {5, 0x11}), ZELK_ROLE_MASTER, 0x13, 1,
       [](ArbiterBench& b) { EXPECT_EQ(b.a.stack.stations().mode(2), 0x11); }},
      {"not in 0x13, mode unchanged", wireFrame(1, 2, 1, {5, 0x13}), ZELK_ROLE_STANDBY, 0x13, 1, nullptr},
      {"unknown status code: offered again", wireFrame(1, 2, 1, {7, 0x13}), -1, 0x13, 2, nullptr},
      {"peer does not know us", wireFrame(1, 2, 15), ZELK_ROLE_MASTER, 0x13, 1,
       [](ArbiterBench& b) { EXPECT_TRUE(b.a.stack.stations().flags(2) & ST_SEND_LIST); }},
      {"wrong state with a new mode", wireFrame(1, 2, 9, {0x11}), ZELK_ROLE_MASTER, 0x13, 1, nullptr},
      {"request from another master is kept for the listener", wireFrame(1, 2, ZELK_FT_STATUS), ZELK_ROLE_LISTEN, 0x13, 1,
       [](ArbiterBench& b) {
         b.run(40);
         ASSERT_FALSE(b.a.framesOfType(7).empty()) << "the listener answered the kept request";
       }},
      {"frame for another station", wireFrame(3, 2, 1, {4, 0x13}), ZELK_ROLE_LISTEN, 0x13, 1, nullptr},
      {"answer from a station not asked", wireFrame(1, 3, 1, {4, 0x13}), -1, 0x13, 2, nullptr},
      {"corrupted answer", [] { auto f = wireFrame(1, 2, 1, {4, 0x13}); f[6] ^= 1; return f; }(), -1, 0x13, 2, nullptr},
      {"silence: three offers, station removed", {}, -1, 0x13, 3,
       [](ArbiterBench& b) {
         EXPECT_TRUE(b.a.has(ZELK_ROLE_IND, ZELK_ROLE_MASTER));
         EXPECT_FALSE(b.a.stack.stations().contains(2));
         EXPECT_TRUE(b.a.stack.scan().bits(2) & ZELK_ScanTable::kDue);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArbiterBench bench(0x13, {kPeer22});
    ASSERT_EQ(bench.sentOfType(ZELK_FT_OFFER, 2).size(), 1u);
    if (c.reply.empty()) {
      // Silence has to outlast three waits of 75 ms, 225 in all, before the station is removed.
      bench.run(300);
    } else {
      bench.feed(c.reply);
      bench.run(20);
    }
    if (c.roleAfter >= 0) {
      EXPECT_EQ(bench.link().role, c.roleAfter);
    }
    EXPECT_EQ(bench.link().state, c.stateAfter);
    // A repeated offer goes out at once (no wait for the 75 ms timer after an answer).
    if (c.offers > 1 && !c.reply.empty()) bench.run(20);
    EXPECT_EQ(bench.sentOfType(ZELK_FT_OFFER, 2).size(), c.offers);
    // Runs last because a check may move the bench on, as the listener case does by 40.
    if (c.check) c.check(bench);
  }
}

TEST(ZelkArbiter, PollsWhenTheOwnStationWinsAndGoesToStandbyWhenNobodyWantsTheBus) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    int roleAfter;
    uint8_t stationFlags;
  } cases[] = {
      {"wants to sleep", wireFrame(1, 3, 2, {1, 0x13}), ZELK_ROLE_STANDBY, 0},
      {"nothing to send", wireFrame(1, 3, 2, {2, 0x13}), ZELK_ROLE_STANDBY, 0},
      {"should be master", wireFrame(1, 3, 2, {4, 0x13}), ZELK_ROLE_MASTER, ST_SEND_LIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArbiterBench bench(0x13, {kPeer13});
    EXPECT_TRUE(bench.sentOfType(ZELK_FT_OFFER, 3).empty());
    ASSERT_EQ(bench.sentOfType(ZELK_FT_POLL, 3).size(), 1u);
    bench.feed(c.reply);
    bench.run(30);
    EXPECT_EQ(bench.link().role, c.roleAfter);
    EXPECT_EQ(bench.a.stack.stations().flags(3) & ST_SEND_LIST, c.stationFlags);
  }
}

TEST(ZelkArbiter, SleepRoundAsksEveryStationAndStartsOverOnARefusal) {
  // The sleep flag makes the difference: without it, the same reply to the poll ends in standby in
  // the test above.
  ArbiterBench bench(0x13, {kPeer13}, SF_SLEEP_PERMITTED);
  ASSERT_EQ(bench.sentOfType(ZELK_FT_POLL, 3).size(), 1u);
  bench.feed(wireFrame(1, 3, 2, {1, 0x13}));  // station 3 wants to sleep too
  bench.run(30);
  auto sleeps = bench.sentOfType(ZELK_FT_SET_MODE, 3);
  ASSERT_EQ(sleeps.size(), 1u);
  // The mode sent is 0x14, the sleep state that station 3 is asked to enter.
  EXPECT_EQ(sleeps[0].payload(), (std::vector<uint8_t>{0x14}));
  bench.feed(wireFrame(1, 3, 14));  // refused: start over with the first station
  bench.run(30);
  ASSERT_EQ(bench.sentOfType(ZELK_FT_SET_MODE, 3).size(), 2u);
  // Confirming mode 0x14 completes the round; with one station listed, the own station can then
  // enter sleep.
  bench.feed(wireFrame(1, 3, 3, {0x14}));
  bench.run(20);
  EXPECT_EQ(bench.link().state, ZELK_STATE_SLEEP);
  EXPECT_TRUE(bench.a.has(ZELK_STATE_EVT, 3));
  EXPECT_EQ(bench.a.wakeUpOut, 0);
  // The wake-up input is always active here: the station re-initialises instead of sleeping.
  bench.run(500);
  EXPECT_EQ(bench.a.sleeps, 0);
  EXPECT_TRUE(bench.a.has(ZELK_RESTART_EVT, 7));
  EXPECT_EQ(bench.link().state, ZELK_STATE_SETUP);
}

TEST(ZelkArbiter, SleepsWhenTheWakeUpInputIsQuiet) {
  ArbiterBench bench(0x13, {}, SF_SLEEP_PERMITTED);
  // An inactive input lets the station really go to sleep; in the test above the active one forces
  // a restart.
  bench.a.wakeUpIn = 0;
  // With nobody in the list the sleep round finds no station and enters 0x14.
  bench.run(500);
  EXPECT_EQ(bench.a.sleeps, 1);
  EXPECT_TRUE(bench.a.stack.stackFlags() & SF_ASLEEP);
  // A received byte wakes it: re-initialisation and the wake-up callback.
  bench.feed({0x00});
  bench.run(30);
  // One byte is enough to wake the station, although 0x00 alone is no complete frame.
  EXPECT_EQ(bench.a.wakeUps, 1);
  EXPECT_FALSE(bench.a.stack.stackFlags() & SF_ASLEEP);
  EXPECT_EQ(bench.link().state, ZELK_STATE_SETUP);
}

TEST(ZelkArbiter, SetupStateDecisions) {
  {
    SCOPED_TRACE("offer declined, then the own station is the winner");
    ArbiterBench bench(0x11, {kPeer22});
    ASSERT_EQ(bench.sentOfType(ZELK_FT_OFFER, 2).size(), 1u);
    // In setup a declined offer does not end in standby as it does in 0x13: the own station wins
    // next, moves on to 0x13 and becomes master.
    bench.feed(wireFrame(1, 2, 1, {3, 0x11}));
    bench.run(30);
    EXPECT_EQ(bench.link().state, 0x13);
    EXPECT_EQ(bench.link().role, ZELK_ROLE_MASTER);
  }
  {
    SCOPED_TRACE("offer taken");
    ArbiterBench bench(0x11, {kPeer22});
    bench.feed(wireFrame(1, 2, 1, {4, 0x11}));
    bench.run(20);
    // When the peer takes the offer, the own station becomes master but stays in setup.
    EXPECT_EQ(bench.link().state, 0x11);
    EXPECT_EQ(bench.link().role, ZELK_ROLE_MASTER);
  }
  {
    SCOPED_TRACE("with the update option nobody is eligible");
    ArbiterBench bench(0x11, {{0x22, 0x11, 32, 15}}, SF_UPDATE_OPTION);
    // With no eligible station the arbiter reports event 6 and goes back to listening without
    // sending a frame.
    EXPECT_TRUE(bench.a.has(ZELK_LINK_EVT, 6));
    EXPECT_EQ(bench.link().role, ZELK_ROLE_LISTEN);
    EXPECT_TRUE(bench.a.sent.empty());
  }
}

TEST(ZelkInvalid, InvalidStateRoleOrStepStopsTheStack) {
  struct Case {
    const char* name;
    std::function<void(LinkBench&)> corrupt;
    int event;
  } cases[] = {
      {"state", [](LinkBench& b) { b.a.stack.link().state = 0x33; }, 12},
      {"role in 0x11", [](LinkBench& b) { b.a.stack.link().role = 0x29; }, 13},
      {"role in 0x13", [](LinkBench& b) { b.toNormal(); b.a.stack.link().role = 0x29; }, 13},
      {"listener step", [](LinkBench& b) { b.a.stack.link().subState = 0x30; }, 14},
      {"master step", [](LinkBench& b) {
         // The request comes first so that the bad step is met in the master role and not by the
         // listener.
         b.request(2, 15, ZELK_FT_WAKE_UP, {}, 450);
         b.a.stack.link().subState = 'Z';
       }, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkBench bench;
    bench.run(20);
    c.corrupt(bench);
    // Cleared after the corruption, because reaching 0x13 or starting a request leaves records of
    // its own.
    bench.a.clearRecords();
    // A single step must detect the bad value, report it and clear the running flag.
    bench.step();
    EXPECT_TRUE(bench.a.has(ZELK_LINK_EVT, c.event));
    EXPECT_FALSE(bench.a.stack.stackFlags() & SF_RUNNING);
    // Stopped: every later step only drives the wake-up output low.
    bench.feed(wireFrame(1, 2, ZELK_FT_PING));
    bench.run(200);
    EXPECT_TRUE(bench.a.sent.empty());
    EXPECT_EQ(bench.a.wakeUpOut, 0);
    // A new initialisation starts it again.
    bench.a.start();
    bench.step();
    EXPECT_TRUE(bench.a.has(ZELK_RESTART_EVT, 7));
    // The ping that got no reply while the stack was stopped is answered once after the restart.
    const auto out = bench.request(2, 1, ZELK_FT_PING);
    ASSERT_EQ(out.size(), 1u);
  }
}
