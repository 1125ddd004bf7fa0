// The master judging answers to session messages, the listener's answers, and
// the update state 0x15 with one partner.
#include <gtest/gtest.h>

#include "link_bench.h"

using namespace zelktest;

namespace {

// The station in 0x13 with station 2 (rank 1) in its list, so that it wins the
// election; an offer from 2 hands it the master role.
struct MasterBench : LinkBench {
  MasterBench() : LinkBench(true) {
    toNormal(1);
    while (a.stack.scan().nextDue(clock) != ZELK_FAILED_RES) {
    }
  }
  // Sends `message` to station 2 and returns the first data frame for it.
  bool deliverTo2(std::vector<uint8_t> message) {
    a.session.send(2, std::move(message));
    feed(wireFrame(1, 2, ZELK_FT_OFFER));
    for (int i = 0; i < 10; ++i) {
      step();
      for (const auto& f : a.sent)
        if (f.type() == ZELK_FT_DATA && f.destination() == 2) return true;
    }
    return false;
  }
  size_t dataFrames() const {
    size_t n = 0;
    for (const auto& f : a.sent) n += f.type() == ZELK_FT_DATA;
    return n;
  }
};

}  // namespace

TEST(ZelkMasterAnswers, JudgingTheAnswerToASessionMessage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    uint32_t outcome;       // event of the session's outcome, 0 answered, 1 still pending
    uint8_t followUpType;   // frame that the master sends next (0: none checked)
  } cases[] = {
      {"answer 6", wireFrame(1, 2, 6, {130, 0x55}), 0, 0},
      {"answer too long", wireFrame(1, 2, 12), ZELK_ANSWER_TOO_LONG_EVT, 0},
      {"wrong state, mode unchanged", wireFrame(1, 2, 9, {0x13}), ZELK_WRONG_STATE_EVT, 0},
      {"wrong state, new mode: the station list first", wireFrame(1, 2, 9, {0x11}), 1, ZELK_FT_STATION_LIST},
      {"peer does not know us: the station list first", wireFrame(1, 2, 15), 1, ZELK_FT_STATION_LIST},
      {"unknown type: sent again", wireFrame(1, 2, 10), 1, ZELK_FT_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MasterBench bench;
    ASSERT_TRUE(bench.deliverTo2({2, 0x01}));
    bench.a.sent.clear();
    bench.feed(c.reply);
    bench.run(20);
    if (c.outcome == 1) {
      EXPECT_TRUE(bench.a.session.outcomes.empty());
    } else {
      ASSERT_EQ(bench.a.session.outcomes.size(), 1u);
      EXPECT_EQ(bench.a.session.outcomes[0].event, c.outcome);
      if (c.outcome != 0) {
        EXPECT_TRUE(bench.a.has(c.outcome, 2));
      }
    }
    if (c.followUpType != 0) {
      ASSERT_FALSE(bench.a.sent.empty());
      EXPECT_EQ(bench.a.sent.front().type(), c.followUpType);
    }
  }
}

TEST(ZelkListener, AnswerTooLongForTheRequesterGoesOutAsAnswer12) {
  LinkBench bench(true);
  // Station 2 announces a smallest buffer of one unit: 33 bytes of payload.
  bench.request(2, 1, ZELK_FT_STATION_LIST, {0x22, 0x13, 1, 15, 0x21, 0x13, 32, 15, 1, 15});
  ASSERT_EQ(bench.link().state, 0x13);
  EXPECT_EQ(bench.a.stack.largestPayload(), 33);
  std::vector<uint8_t> request(40, 0x33);
  request[0] = 2;
  const auto out = bench.request(2, 1, ZELK_FT_DATA, request);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type(), ZELK_FT_TOO_LONG);
  EXPECT_TRUE(out[0].payload().empty());
  // A short one is answered with its data.
  const auto ok = bench.request(2, 1, ZELK_FT_DATA, {2, 7, 8});
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].type(), 6);
  EXPECT_EQ(ok[0].payload(), (std::vector<uint8_t>{130, 7, 8}));
}

TEST(ZelkListener, NoAnswerQueuedInTimeAbortsAndSendsNothing) {
  LinkBench bench(true);
  bench.a.session.answerRequests = false;
  bench.toNormal();
  bench.a.clearRecords();
  const auto out = bench.request(2, 1, ZELK_FT_DATA, {2, 1});
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(bench.a.has(ZELK_LINK_EVT, 5));
  EXPECT_EQ(bench.a.session.served.size(), 1u);
}

TEST(ZelkListener, AnswerWindowClosedBeforeTheAnswerCouldBeSent) {
  LinkBench bench(true);
  bench.toNormal();
  bench.a.txState = 0;  // the transmitter stays busy: the answer cannot leave
  bench.a.clearRecords();
  bench.feed(wireFrame(1, 2, ZELK_FT_PING));
  bench.run(50);
  bench.a.txState = ZELK_OK_RES;
  bench.run(100);
  EXPECT_EQ(bench.a.framesOfType(4).size(), 1u) << "handed over once";
  bench.a.clearRecords();
  // Now the window: the answer is built but the window closes before sending.
  LinkBench late(true);
  late.toNormal();
  late.a.clearRecords();
  late.a.txState = 0;  // the previous transmission is still going on
  late.feed(wireFrame(1, 2, ZELK_FT_DATA, {2, 1}));
  late.step();  // request handed to the session
  late.step();  // answer built
  late.a.stack.frame().clearStatus(FS_ANSWER_WINDOW);  // 70 ms passed meanwhile
  late.a.txState = ZELK_OK_RES;
  late.run(50);
  EXPECT_TRUE(late.a.has(ZELK_LINK_EVT, 8));
  EXPECT_TRUE(late.a.framesOfType(6).empty());
}

TEST(ZelkUpdateState, MasterTakesThePartnerIntoTheUpdateStateAndBack) {
  LockstepBus bus;
  bus.a.useSession();
  bus.b.useSession();
  ASSERT_TRUE(bus.bringUp());
  bus.a.session.send(2, {ZELK_STATE_UPDATE}, 0x83 & 0x7F);
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 3000));
  ASSERT_TRUE(bus.runUntil([&] {
    return bus.a.stack.link().state == ZELK_STATE_UPDATE && bus.b.stack.link().state == ZELK_STATE_UPDATE;
  }, 500));
  EXPECT_EQ(bus.a.stack.link().role, ZELK_ROLE_MASTER);
  EXPECT_EQ(bus.a.stack.link().updatePartner, 2);
  EXPECT_EQ(bus.b.stack.link().role, ZELK_ROLE_LISTEN);
  EXPECT_TRUE(bus.a.has(ZELK_STATE_EVT, 5));
  EXPECT_TRUE(bus.b.has(ZELK_STATE_EVT, 5));

  // The master keeps the partner polled: the update state holds.
  bus.run(3000);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_UPDATE);
  EXPECT_EQ(bus.b.stack.link().state, ZELK_STATE_UPDATE);
  // Messages to the partner travel as in 0x13.
  bus.a.session.outcomes.clear();
  bus.a.session.send(2, {6, 0xAB});
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 1000));
  ASSERT_EQ(bus.a.session.outcomes.size(), 1u);
  EXPECT_EQ(bus.a.session.outcomes[0].answer, (std::vector<uint8_t>{130, 0xAB}));

  // Leaving: the partner goes back to the state it came from, the master follows.
  bus.a.session.send(2, {ZELK_MODE_LEAVE_UPDATE}, 0x83 & 0x7F);
  ASSERT_TRUE(bus.runUntil([&] {
    return bus.a.stack.link().state == ZELK_STATE_NORMAL && bus.b.stack.link().state == ZELK_STATE_NORMAL;
  }, 2000));
  EXPECT_TRUE(bus.a.has(ZELK_STATE_EVT, 4));
  EXPECT_TRUE(bus.b.has(ZELK_STATE_EVT, 4));
  bus.run(2000);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_NORMAL);
  EXPECT_EQ(bus.b.stack.link().state, ZELK_STATE_NORMAL);
}

TEST(ZelkUpdateState, MessageForAnotherStationEndsTheUpdateState) {
  LockstepBus bus;
  bus.a.useSession();
  bus.b.useSession();
  ASSERT_TRUE(bus.bringUp());
  bus.a.session.send(2, {ZELK_STATE_UPDATE}, 0x83 & 0x7F);
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.stack.link().state == ZELK_STATE_UPDATE; }, 3000));
  bus.a.session.send(5, {2, 1});
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.has(ZELK_UPDATE_LINK_EVT, 1); }, 1000));
  bus.run(20);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_NORMAL);
}

TEST(ZelkUpdateState, SilenceEndsTheUpdateStateOnBothSides) {
  LockstepBus bus;
  bus.a.useSession();
  bus.b.useSession();
  ASSERT_TRUE(bus.bringUp());
  bus.a.session.send(2, {ZELK_STATE_UPDATE}, 0x83 & 0x7F);
  ASSERT_TRUE(bus.runUntil([&] {
    return bus.a.stack.link().state == ZELK_STATE_UPDATE && bus.b.stack.link().state == ZELK_STATE_UPDATE;
  }, 3000));
  bus.silentB = true;
  // The master's own sending keeps its idle timer short in 0x15: a message to
  // the silent partner fails after three sends without removing it ...
  bus.a.session.outcomes.clear();
  bus.a.session.send(2, {6, 1});
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.session.idle(); }, 2000));
  EXPECT_TRUE(bus.a.has(ZELK_UPDATE_LINK_EVT, 4));
  EXPECT_TRUE(bus.a.stack.stations().contains(2));
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_UPDATE);
  // ... and asking it to leave the update state, unanswered, returns to 0x13,
  // where the silence takes the master back to 0x11.
  bus.a.session.send(2, {ZELK_MODE_LEAVE_UPDATE}, 0x83 & 0x7F);
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.stack.link().state == ZELK_STATE_NORMAL; }, 2000));
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.stack.link().state == ZELK_STATE_SETUP; }, 2000));

  // The partner, a listener in 0x15, leaves after 550 ms without traffic.
  LockstepBus other;
  other.a.useSession();
  other.b.useSession();
  ASSERT_TRUE(other.bringUp());
  other.a.session.send(2, {ZELK_STATE_UPDATE}, 0x83 & 0x7F);
  ASSERT_TRUE(other.runUntil([&] { return other.b.stack.link().state == ZELK_STATE_UPDATE; }, 3000));
  other.silentA = true;
  const uint32_t from = other.now();
  ASSERT_TRUE(other.runUntil([&] { return other.b.stack.link().state == ZELK_STATE_SETUP; }, 2000));
  EXPECT_LE(other.now() - from, 600u);
  EXPECT_TRUE(other.b.has(ZELK_STATE_EVT, 4));
}

TEST(ZelkMasterAnswers, LinkControlRequestsOfTheSessionLayer) {
  struct Case {
    const char* name;
    uint8_t frameKind;
    std::vector<uint8_t> payload;
    uint32_t event;
    uint8_t peerStateAfter;
  } cases[] = {
      {"set the peer to 0x11", 0x83 & 0x7F, {ZELK_STATE_SETUP}, ZELK_MODE_SET_EVT, ZELK_STATE_SETUP},
      {"reset the peer's link", 0x88 & 0x7F, {}, ZELK_RESET_DONE_EVT, ZELK_STATE_SETUP},
      {"mode the peer cannot take", 0x83 & 0x7F, {ZELK_MODE_LEAVE_UPDATE}, ZELK_WRONG_STATE_EVT, ZELK_STATE_NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockstepBus bus;
    bus.a.useSession();
    bus.b.useSession();
    ASSERT_TRUE(bus.bringUp());
    bus.a.session.send(2, c.payload, c.frameKind);
    ASSERT_TRUE(bus.runUntil([&] { return bus.a.has(c.event, 2); }, 3000));
    bus.run(30);
    EXPECT_EQ(bus.b.stack.link().state, c.peerStateAfter);
  }
}

TEST(ZelkMasterAnswers, StationThatFindsTheListFullMakesTheMasterPollEveryStation) {
  // Three peers (2, 3, 4, all of rank 1 so that the own station leads) answer
  // like stations in 0x13; a fourth one (9) answers the master's ping.
  LinkBench bench;
  bench.request(2, 1, ZELK_FT_STATION_LIST, {0x21, 0x13, 32, 15, 0x13, 0x13, 32, 15, 0x12, 0x13, 32, 15, 32, 15});
  bench.a.stack.stations().add({0x14, 0x13, 32, 15});
  ASSERT_EQ(bench.a.stack.stations().count(), 3);
  while (bench.a.stack.scan().nextDue(bench.clock) != ZELK_FAILED_RES) {
  }
  auto status = [](uint8_t address) {
    return std::vector<uint8_t>{0, static_cast<uint8_t>(0x10 | address), 0x13, 32, 15, 0, 0};
  };
  size_t seen = bench.a.sent.size();
  auto respond = [&] {
    for (; seen < bench.a.sent.size(); ++seen) {
      const SentFrame& f = bench.a.sent[seen];
      const uint8_t d = f.destination();
      switch (f.type()) {
        case ZELK_FT_STATUS: bench.feed(wireFrame(1, d, 7, status(d))); break;
        case ZELK_FT_PING:
          if (d == 9) bench.feed(wireFrame(1, d, 4, status(d)));
          break;
        default: break;
      }
    }
  };
  bench.feed(wireFrame(1, 2, ZELK_FT_OFFER));
  bench.a.stack.scan().makeDue(9);
  size_t pingAt = 0;
  for (int i = 0; i < 60; ++i) {
    bench.step();
    respond();
  }
  for (size_t i = 0; i < bench.a.sent.size(); ++i)
    if (bench.a.sent[i].type() == ZELK_FT_PING && bench.a.sent[i].destination() == 9) pingAt = i;
  ASSERT_GT(pingAt, 0u) << "the master pinged the due address";
  EXPECT_FALSE(bench.a.stack.stations().contains(9)) << "no room for a fourth station";
  // Right after the refused station: a status poll of every station in list order.
  std::vector<uint8_t> polled;
  for (size_t i = pingAt + 1; i < bench.a.sent.size() && polled.size() < 3; ++i)
    if (bench.a.sent[i].type() == ZELK_FT_STATUS) polled.push_back(bench.a.sent[i].destination());
  EXPECT_EQ(polled, (std::vector<uint8_t>{4, 3, 2}));
}
