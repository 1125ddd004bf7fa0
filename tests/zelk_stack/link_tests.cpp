// Link layer: answers to requests, line quality and the timing step.
#include <gtest/gtest.h>

#include "link_bench.h"

using namespace zelktest;

namespace {

// Starting points for the table. Setup11 is the state right after start; the others first receive
// a station list, and the last two add a sleep permission or a peer of lower rank.
enum Setup { Setup11, Setup13, Setup13Sleep, Setup13OwnWins };

// A request and what the station has to send back. Accepted requests are answered with their type
// without bit 7, 0x84 with 4; refusals can use types of their own, such as 15 for an unknown
// sender.
struct AnswerCase {
  const char* name;
  Setup setup;
  uint8_t src, dst, type;
  std::vector<uint8_t> payload;
  int answer;                     // -1: no answer
  std::vector<uint8_t> expected;  // answer payload
  int stateAfter;                 // -1: not checked
};

constexpr uint8_t S11 = 0x11, S13 = 0x13;

}  // namespace

TEST(ZelkLinkAnswer, AnswerTable) {
  // Records of four bytes, the first of which holds rank and address (0x22 is rank 2, station 2),
  // then two closing bytes: 2 * 4 + 2 = 10. Records run from the highest first byte to the lowest,
  // as toNormal also orders them.
  const std::vector<uint8_t> list2 = {0x22, 0x13, 32, 15, 0x21, 0x13, 32, 15, 32, 15};
  const std::vector<uint8_t> list4 = {0x25, 0x13, 32, 15, 0x24, 0x13, 32, 15, 0x23, 0x13, 32, 15,
                                      0x21, 0x13, 32, 15, 32, 15};
  const std::vector<AnswerCase> cases = {
      // Setup state 0x11, nobody known yet.
      {"ping in 0x11", Setup11, 2, 1, 0x84, {}, 4, {0, 0x21, S11, 32, 15, 0, 0}, S11},
      {"status in 0x11", Setup11, 2, 1, 0x87, {}, 7, {0, 0x21, S11, 32, 15, 0, 0}, S11},
      {"ping to the broadcast address", Setup11, 2, 15, 0x84, {}, 4, {0, 0x21, S11, 32, 15, 0, 0}, S11},
      {"request type 0x80", Setup11, 2, 1, 0x80, {}, 10, {}, S11},
      {"request type 0x8A", Setup11, 2, 1, 0x8A, {}, 10, {}, S11},
      {"request type 0xFF", Setup11, 2, 1, 0xFF, {}, 10, {}, S11},
      {"mode request without payload", Setup11, 2, 1, 0x83, {}, 13, {}, S11},
      {"mode request for the current state", Setup11, 2, 1, 0x83, {0x11}, 3, {0x11}, S11},
      {"mode request 0x15 in 0x11", Setup11, 2, 1, 0x83, {0x15}, 9, {0x11}, S11},
      {"leave update outside 0x15", Setup11, 2, 1, 0x83, {0x16}, 9, {0x11}, S11},
      {"sleep without permission", Setup11, 2, 1, 0x83, {0x14}, 14, {}, S11},
      {"unknown mode", Setup11, 2, 1, 0x83, {0x42}, 11, {}, S11},
      {"link reset", Setup11, 2, 1, 0x88, {}, 8, {0, 0x21, S11, 32, 15, 0, 0}, S11},
      {"poll from an unknown sender", Setup11, 2, 1, 0x82, {}, 15, {}, S11},
      {"offer from an unknown sender", Setup11, 2, 1, 0x81, {}, 15, {}, S11},
      {"data from an unknown sender", Setup11, 2, 1, 0x86, {2, 1}, 15, {}, S11},
      {"station list accepted", Setup11, 2, 1, 0x85, list2, 5, {1, 0x21, S13, 32, 15, 0, 0}, S13},
      {"station list of four records refused", Setup11, 2, 1, 0x85, list4, 5, {2, 0x21, S13, 32, 15, 0, 0}, -1},
      {"station list of odd length refused", Setup11, 2, 1, 0x85, {0x22, 0x13, 32}, 5, {2, 0x21, S13, 32, 15, 0, 0}, -1},
      {"sender address 0", Setup11, 0, 1, 0x84, {}, -1, {}, S11},
      {"frame for another station", Setup11, 2, 3, 0x84, {}, -1, {}, S11},
      {"answer addressed to us", Setup11, 2, 1, 0x04, {0, 0x22, S11, 32, 15, 0, 0}, -1, {}, S11},
      {"wake-up broadcast in 0x11", Setup11, 2, 15, 0x89, {}, -1, {}, S11},
      // Normal state 0x13 with station 2 (0x22) in the list: it wins elections.
      {"ping in 0x13", Setup13, 2, 1, 0x84, {}, 4, {0, 0x21, S13, 32, 15, 0, 0}, S13},
      {"mode request for the current state in 0x13", Setup13, 2, 1, 0x83, {0x13}, 3, {0x13}, S13},
      {"mode request 0x11", Setup13, 2, 1, 0x83, {0x11}, 3, {0x11}, S11},
      {"mode request 0x15", Setup13, 2, 1, 0x83, {0x15}, 3, {0x15}, 0x15},
      {"leave update in 0x13", Setup13, 2, 1, 0x83, {0x16}, 9, {0x13}, S13},
      {"sleep without permission in 0x13", Setup13, 2, 1, 0x83, {0x14}, 14, {}, S13},
      {"poll, nothing to send", Setup13, 2, 1, 0x82, {}, 2, {2, S13}, S13},
      {"offer to a station that is not the winner", Setup13, 2, 1, 0x81, {}, 1, {4, S13}, S13},
      {"poll from an unknown sender in 0x13", Setup13, 3, 1, 0x82, {}, 15, {}, S13},
      {"wake-up broadcast in 0x13", Setup13, 2, 15, 0x89, {}, 10, {}, S13},
      {"link reset in 0x13", Setup13, 2, 1, 0x88, {}, 8, {0, 0x21, S11, 32, 15, 0, 0}, S11},
      {"station list in 0x13", Setup13, 2, 1, 0x85, list2, 5, {1, 0x21, S13, 32, 15, 0, 0}, S13},
      // Sleep permitted by the application.
      {"sleep with permission", Setup13Sleep, 2, 1, 0x83, {0x14}, 3, {0x14}, 0x14},
      {"poll, wants to sleep", Setup13Sleep, 2, 1, 0x82, {}, 2, {1, S13}, S13},
      {"status shows the sleep permission", Setup13Sleep, 2, 1, 0x87, {}, 7, {0, 0x21, S13, 32, 15, 0, 0x10}, S13},
      // Station 2 with rank 1 (0x12): the own station 0x21 wins elections.
      {"poll when the own station is the winner", Setup13OwnWins, 2, 1, 0x82, {}, 2, {4, S13}, S13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh station per row, because a request can change state, station list and flags that the
    // next row would inherit.
    LinkBench bench;
    if (c.setup != Setup11) {
      // The first byte of a record decides the election. Rank 1 makes station 2 0x12, below the
      // own 0x21, and rank 2 makes it 0x22, above it.
      bench.toNormal(c.setup == Setup13OwnWins ? 1 : 2);
      ASSERT_EQ(bench.link().state, S13);
      if (c.setup == Setup13Sleep) {
        ASSERT_EQ(bench.a.stack.ZELK_SleepRequest(), ZELK_OK_RES);
      }
    }
    const auto out = bench.request(c.src, c.dst, c.type, c.payload);
    if (c.answer < 0) {
      EXPECT_TRUE(out.empty()) << "answered with type " << int(out.empty() ? 0 : out[0].type());
    } else {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].type(), c.answer);
      // Requests to the broadcast address are also answered to the sender alone.
      EXPECT_EQ(out[0].destination(), c.src);
      EXPECT_EQ(out[0].payload(), c.expected);
    }
    if (c.stateAfter >= 0) {
      // A state change may come after the answer, so the station gets three more steps of 10 ms.
      bench.run(30);
      EXPECT_EQ(bench.link().state, c.stateAfter);
    }
  }
}

TEST(ZelkLinkAnswer, OfferToTheWinnerMakesTheStationMaster) {
  LinkBench bench;
  bench.toNormal(1);
  // request() would run 60 ms and mix the change of role with the polls that follow; two single
  // steps look at the role first.
  bench.feed(wireFrame(1, 2, ZELK_FT_OFFER));
  bench.step();
  bench.step();
  EXPECT_EQ(bench.link().role, ZELK_ROLE_MASTER);
  // Its first act as master: a status poll of the first station.
  bench.run(30);
  ASSERT_FALSE(bench.a.sent.empty());
  EXPECT_EQ(bench.a.sent.back().type(), ZELK_FT_STATUS);
  EXPECT_EQ(bench.a.sent.back().destination(), 2);
  // Bit 7 cleared gives the type an answer to the offer would have.
  EXPECT_TRUE(bench.a.framesOfType(ZELK_FT_OFFER & 0x7F).empty()) << "the offer itself is not answered";
}

TEST(ZelkLinkAnswer, ResetRequestClearsTheLineQualityCounter) {
  LinkBench bench;
  bench.toNormal();
  for (int i = 0; i < 3; ++i) {
    auto f = wireFrame(1, 2, ZELK_FT_PING);
    // With no payload, index 5 is the low CRC byte, so the frame is complete but fails its check.
    f[5] ^= 0xFF;
    bench.exchange(f, 10);
  }
  ASSERT_EQ(bench.link().errorCount, 30);
  const auto out = bench.request(2, 1, ZELK_FT_RESET);
  ASSERT_EQ(out.size(), 1u);
  // Index 5 of the payload carries the error counter. The reset is done before the answer is
  // built, so it is already 0.
  EXPECT_EQ(out[0].payload()[5], 0) << "the answer reports the cleared counter";
  EXPECT_EQ(bench.link().errorCount, 0);
}

TEST(ZelkLinkAnswer, WakeUpBroadcastMakesTheStationMasterAfter400msOfSilence) {
  LinkBench bench;
  const uint32_t t0 = bench.clock;
  // Stops 20 ms short of the 400 ms, so the station must still be a listener. updatePartner
  // already holds the sender, to which the later ping is addressed.
  const auto none = bench.request(2, 15, ZELK_FT_WAKE_UP, {}, 380);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(bench.link().role, ZELK_ROLE_LISTEN);
  EXPECT_EQ(bench.link().updatePartner, 2);
  bench.run(60);
  EXPECT_EQ(bench.link().role, ZELK_ROLE_MASTER);
  ASSERT_FALSE(bench.a.sent.empty());
  const SentFrame& first = bench.a.sent.front();
  EXPECT_EQ(first.type(), ZELK_FT_PING);
  EXPECT_EQ(first.destination(), 2) << "the master pings the station that woke the bus";
  EXPECT_GE(first.time - t0, 400u);
  EXPECT_LE(first.time - t0, 440u);
}

TEST(ZelkLinkAnswer, MessageNobodyTakesDoesNotBlockTheReceiver) {
  LinkBench bench;  // no session layer above the link
  bench.toNormal();
  EXPECT_TRUE(bench.request(2, 1, ZELK_FT_DATA, {2, 1}).empty());
  // The answer to this ping shows that the data message, which no layer took, no longer occupies
  // the receive buffer.
  const auto out = bench.request(2, 1, ZELK_FT_PING);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type(), 4);
}

// ---- Line quality ----

namespace {
std::vector<uint8_t> badFrame() {
  auto f = wireFrame(1, 2, ZELK_FT_PING);
  f[5] ^= 0x01;  // CRC
  return f;
}
}  // namespace

TEST(ZelkLineQuality, BadFramesCountOnlyInNormalStateUpToTheDisturbedThreshold) {
  LinkBench bench;
  for (int i = 0; i < 5; ++i) bench.exchange(badFrame(), 10);
  EXPECT_EQ(bench.link().errorCount, 0) << "not counted in 0x11";

  bench.toNormal();
  ASSERT_EQ(bench.link().state, 0x13);
  // A bad frame adds 10 and a good one takes away 1; the flag is set once the count is above 100.
  // In the last two steps 98 falls to 97 and then rises to 107.
  struct Step {
    bool bad;
    int count;
    bool disturbed;
  } steps[] = {
      {true, 10, false}, {true, 20, false}, {false, 19, false}, {false, 18, false},
      {true, 28, false}, {true, 38, false}, {true, 48, false}, {true, 58, false},
      {true, 68, false}, {true, 78, false}, {true, 88, false}, {true, 98, false},
      {false, 97, false}, {true, 107, true},
  };
  for (const auto& s : steps) {
    // The good frame is addressed to station 3, so it counts for line quality but draws no answer.
    bench.exchange(s.bad ? badFrame() : wireFrame(3, 2, ZELK_FT_STATUS), 10);
    EXPECT_EQ(bench.link().errorCount, s.count);
    EXPECT_EQ((bench.link().flags & LF_DISTURBED) != 0, s.disturbed);
    if (s.disturbed) break;
  }
  // Disturbed: 0x12 at the next step, then back to 0x11.
  bench.run(20);
  EXPECT_TRUE(bench.a.has(ZELK_STATE_EVT, 1));
  EXPECT_TRUE(bench.a.has(ZELK_STATE_EVT, 2));
  EXPECT_EQ(bench.link().state, 0x11);
  // Good frames no longer lower the counter while the flag is set.
  bench.exchange(wireFrame(3, 2, ZELK_FT_STATUS), 10);
  EXPECT_EQ(bench.link().errorCount, 107);
  // A station list now reports the disturbed line: the station goes to 0x12.
  bench.toNormal();
  EXPECT_NE(bench.link().state, 0x13);
}

TEST(ZelkLineQuality, EleventhBadFrameInARowSetsTheFlagAndARestartClearsIt) {
  LinkBench bench;
  bench.toNormal();
  for (int i = 0; i < 10; ++i) bench.exchange(badFrame(), 10);
  EXPECT_EQ(bench.link().errorCount, 100);
  EXPECT_FALSE(bench.link().flags & LF_DISTURBED) << "100 is not above the threshold";
  bench.exchange(badFrame(), 10);
  EXPECT_EQ(bench.link().errorCount, 110);
  EXPECT_TRUE(bench.link().flags & LF_DISTURBED);
  // The flag only asks for a restart; the next step carries it out.
  bench.a.stack.setStackFlags(SF_RESTART);
  bench.step();
  EXPECT_EQ(bench.link().errorCount, 0);
  EXPECT_FALSE(bench.link().flags & LF_DISTURBED);
}

TEST(ZelkLineQuality, ClearIndicationResetsTheCounter) {
  LinkBench bench;
  bench.toNormal();
  for (int i = 0; i < 11; ++i) bench.exchange(badFrame(), 10);
  ASSERT_TRUE(bench.link().flags & LF_DISTURBED);
  bench.a.stack.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 3);
  EXPECT_EQ(bench.link().errorCount, 0);
  EXPECT_FALSE(bench.link().flags & LF_DISTURBED);
}

// ---- Timing step ----

TEST(ZelkLinkTiming, LateStepsRaiseLinkEventsByTheirDelay) {
  // Pairs on either side of each limit: 12 and 13 ms, 35 and 36 ms, 255 and 256 ms. The gap is the
  // time between two calls of the timing step, which the bench normally makes every 10 ms.
  struct Case {
    uint32_t gap;
    int event;  // -1: none
  } cases[] = {{10, -1}, {12, -1}, {13, 2}, {35, 2}, {36, 3}, {255, 3}, {256, 1}, {1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    LinkBench bench;
    bench.run(50);
    // Start-up raises events of its own; they are discarded so that the loop below counts only
    // what the one late step causes.
    bench.a.clearRecords();
    bench.step(c.gap);
    int events = 0;
    for (const auto& e : bench.a.events)
      if (e.flags == ZELK_LINK_EVT) ++events;
    if (c.event < 0) {
      EXPECT_EQ(events, 0);
    } else {
      EXPECT_EQ(events, 1);
      EXPECT_TRUE(bench.a.has(ZELK_LINK_EVT, c.event));
    }
    bench.step();
    // Event 1 is followed by a restart in the next step, while event 2 or 3 must not lead to one.
    EXPECT_EQ(bench.a.has(ZELK_RESTART_EVT, 7), c.event == 1) << "only a gap above 255 ms re-initialises";
  }
}

TEST(ZelkLinkTiming, LateStepDropsTheReceivedRequestOrEndsTheMasterRole) {
  LinkBench bench;
  bench.feed(wireFrame(1, 2, ZELK_FT_PING));
  // 40 ms lies in the range of event 3, from 36 to 255 ms, and the ping is already complete in the
  // buffer when the late step runs.
  bench.step(40);
  bench.run(60);
  EXPECT_TRUE(bench.a.sent.empty()) << "the request was dropped";
  EXPECT_TRUE(bench.a.has(ZELK_LINK_EVT, 3));

  LinkBench master;
  master.request(2, 15, ZELK_FT_WAKE_UP, {}, 450);
  ASSERT_EQ(master.link().role, ZELK_ROLE_MASTER);
  master.step(40);
  EXPECT_EQ(master.link().role, ZELK_ROLE_LISTEN);
}

TEST(ZelkLinkTiming, IdleThresholdsAndTheirConsequences) {
  LinkBench bench;
  bench.run(180);
  EXPECT_FALSE(bench.a.stack.idleReached(TF_IDLE_200));
  bench.run(30);
  EXPECT_TRUE(bench.a.stack.idleReached(TF_IDLE_200));
  EXPECT_FALSE(bench.a.stack.idleReached(TF_IDLE_550));
  bench.run(350);
  EXPECT_TRUE(bench.a.stack.idleReached(TF_IDLE_550));
  EXPECT_FALSE(bench.a.stack.idleReached(TF_IDLE_750));
  bench.run(200);
  EXPECT_TRUE(bench.a.stack.idleReached(TF_IDLE_750));
  bench.run(1000);
  EXPECT_EQ(bench.a.stack.timers().idleTime, 750) << "the idle timer stops at 750";
  // Any byte resets it.
  bench.feed({0x00});
  // 0x00 starts no frame, so the arrival of a byte alone resets the timer; after one step it can
  // show 10 ms at most.
  bench.step();
  EXPECT_FALSE(bench.a.stack.idleReached(TF_IDLE_200));
  EXPECT_LE(bench.a.stack.timers().idleTime, 10);
}

TEST(ZelkLinkTiming, TimeBaseWrapsAround) {
  uint32_t clock = 0;
  SimStation s(1, clock);
  // The time starts 56 ms before the 32-bit overflow, so it passes zero in the sixth of the twenty
  // steps and ends at 200 - 56 = 144 ms.
  s.timeOffset = 0xFFFFFFFFu - 55;
  s.start();
  for (int i = 0; i < 20; ++i) {
    clock += 10;
    s.exec();
  }
  EXPECT_LT(s.ZELK_User_GetTimeMs(), 1000u) << "the time base wrapped";
  EXPECT_FALSE(s.has(ZELK_LINK_EVT)) << "a wrapping time base is not a late step";
  // One restart event comes from the start itself; a second would mean that the jump in time was
  // taken for a gap.
  EXPECT_EQ(s.count(ZELK_RESTART_EVT), 1);
}

TEST(ZelkLinkTiming, TruncatedFrameDoesNotHoldTheReceiverForEver) {
  LinkBench bench;
  bench.toNormal();
  auto f = wireFrame(1, 2, ZELK_FT_PING);
  // Start byte, address, length and type remain. The decoder still waits for CRC and end byte, and
  // without a recovery it would take the next request for the rest of this frame.
  f.resize(5);  // the peer stopped half-way
  bench.feed(f);
  // The link still notices the silence and leaves 0x13 after 550 ms.
  bench.run(700);
  EXPECT_EQ(bench.link().state, 0x11);
  // And the next complete request is answered.
  const auto out = bench.request(2, 1, ZELK_FT_PING);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type(), 4);
}

// ---- Event registration ----

namespace {
// Keeps the flags in order of arrival, apart for each layer, and ignores the second argument.
struct CountingUpper : UpperLayers {
  std::vector<uint32_t> session, app;
  std::vector<uint8_t> sessionInd, appInd;
  void sessionEvent(uint32_t f, uint8_t) override { session.push_back(f); }
  void appEvent(uint32_t f, uint8_t) override { app.push_back(f); }
  void sessionIndication(uint8_t f, uint8_t) override { sessionInd.push_back(f); }
  void appIndication(uint8_t f, uint8_t) override { appInd.push_back(f); }
};
}  // namespace

TEST(ZelkEvents, MaskSelectsEventsAndIndicationsForTheCallback) {
  uint32_t clock = 0;
  SimStation s(1, clock);
  CountingUpper upper;
  s.stack.setUpperLayers(&upper);
  s.stack.ZELK_Init(0, 0, 0, 0, 0, 0, 0);
  std::vector<std::pair<int, int>> seen;
  // Bit 21 alone is selected. The return value 77 is arbitrary; it has to come back from
  // ZELK_RaiseEvent unchanged.
  s.stack.ZELK_SetEventCallback(0x200000, [&](int f, int i) {
    seen.push_back({f, i});
    return 77;
  });
  clock += 10;
  s.exec();  // restart: state and role indications, restart event
  EXPECT_TRUE(seen.empty()) << "neither the indications nor the restart event are in the mask";
  EXPECT_EQ(s.stack.ZELK_RaiseEvent(ZELK_DEV_LST_CHANGED_EVT, 0), 77);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, static_cast<int>(ZELK_DEV_LST_CHANGED_EVT));
  EXPECT_EQ(s.stack.ZELK_RaiseEvent(ZELK_LINK_EVT, 2), 0) << "outside the mask";

  // Layer handlers get their events whatever the mask says.
  s.stack.ZELK_RaiseEvent(ZELK_NO_ANSWER_EVT, 2);       // session and application
  s.stack.ZELK_RaiseEvent(ZELK_UPDATE_LINK_EVT, 4);     // session only
  s.stack.ZELK_RaiseEvent(ZELK_NOT_ALLOWED_EVT, 2);     // application only
  // The lists are compared whole, so they also prove that the restart, device list and link events
  // raised before did not reach either layer.
  EXPECT_EQ(upper.session, (std::vector<uint32_t>{ZELK_NO_ANSWER_EVT, ZELK_UPDATE_LINK_EVT}));
  EXPECT_EQ(upper.app, (std::vector<uint32_t>{ZELK_NO_ANSWER_EVT, ZELK_NOT_ALLOWED_EVT}));
  EXPECT_FALSE(upper.sessionInd.empty());
  EXPECT_FALSE(upper.appInd.empty());

  // Without a callback the masked flags come back; indications use the low 8 bits.
  s.stack.ZELK_SetEventCallback(0x100 | ZELK_ROLE_IND, nullptr);
  EXPECT_EQ(s.stack.ZELK_RaiseEvent(ZELK_LINK_EVT, 1), 0x100);
  EXPECT_EQ(s.stack.ZELK_RaiseIndication(ZELK_ROLE_IND, 0x21), ZELK_ROLE_IND);
  EXPECT_EQ(s.stack.ZELK_RaiseIndication(ZELK_STATE_IND, 0x11), 0);
  // ZELK_Init clears the registration.
  s.stack.ZELK_Init(0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(s.stack.ZELK_RaiseEvent(ZELK_LINK_EVT, 1), 0);
}

TEST(ZelkEvents, InitOptionsAndPreAssignedSecurityLevel) {
  uint32_t clock = 0;
  SimStation s(1, clock);
  // The fifth argument is the address known in advance and the sixth its security level. Both are
  // checked further down, the level once station 2 has appeared.
  s.stack.ZELK_Init(1, 9, 9, 9, 2, 3, 1);
  EXPECT_TRUE(s.stack.stackFlags() & SF_RESERVED_OPTION);
  EXPECT_TRUE(s.stack.stackFlags() & SF_UPDATE_OPTION);
  EXPECT_EQ(s.stack.stations().preAssignedAddress(), 2);
  std::vector<std::pair<int, int>> seen;
  s.stack.ZELK_SetEventCallback(-1, [&](int f, int i) {
    seen.push_back({f, i});
    return 0;
  });
  clock += 10;
  s.exec();
  // A station list from station 2 brings it in with the pre-assigned level.
  for (uint8_t b : wireFrame(1, 2, ZELK_FT_STATION_LIST, {0x22, 0x13, 32, 15, 0x21, 0x15, 32, 15, 32, 15}))
    s.stack.ZELK_RxByte(b);
  clock += 10;
  s.exec();
  EXPECT_EQ(s.stack.stations().at(0).securityLevel, 3);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(int(ZELK_SESSION_OPENED_IND), 2)), seen.end());
  // With the update option the accepted list leads to the update state.
  for (int i = 0; i < 5; ++i, clock += 10) s.exec();
  EXPECT_EQ(s.stack.link().state, ZELK_STATE_UPDATE);
}

TEST(ZelkBadInput, StormOfValidFramesWithRandomContentsIsSurvived) {
  // Frames with a correct CRC but any sender, destination, type and payload,
  // while the station runs through its states and roles; afterwards it still
  // answers a ping. AddressSanitizer watches every buffer on the way.
  for (bool withSession : {false, true}) {
    SCOPED_TRACE(withSession ? "with session" : "link alone");
    LinkBench bench(withSession);
    // Fixed seeds make a failing run repeatable, and different ones give the two variants
    // different traffic.
    uint32_t seed = withSession ? 777u : 4242u;
    auto rnd = [&] {
      seed = seed * 1664525u + 1013904223u;
      // The low bits of such a generator repeat after few steps, and the modulo operations below
      // would show it, so they are dropped.
      return seed >> 8;
    };
    const uint8_t types[] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x80, 0xFF,
                             1,    2,    3,    4,    5,    6,    7,    8,    9,    12,   14, 15};
    // In blocks of 2000 steps a frame comes in about one step of 3, then in about one of 40.
    for (int i = 0; i < 20000; ++i) {
      // Heavy and light traffic by turns, so the sequencers also get time to act.
      if (rnd() % (i % 4000 < 2000 ? 3 : 40) == 0) {
        // About a quarter of the frames go to any address; the rest are split between the station
        // itself and the broadcast address, so that most get past the address check.
        const uint8_t dst = static_cast<uint8_t>(rnd() % 4 == 0 ? rnd() % 16 : (rnd() % 2 ? 1 : 15));
        const uint8_t src = static_cast<uint8_t>(rnd() % 16);
        const uint8_t type = types[rnd() % sizeof types];
        std::vector<uint8_t> payload(rnd() % 24);
        // About a quarter of the bytes fall in 0x11 to 0x16, the values used for states and mode
        // requests, so that payloads often make sense to the receiver.
        for (auto& b : payload) b = static_cast<uint8_t>(rnd() % 4 == 0 ? 0x11 + rnd() % 6 : rnd());
        // About half of the station lists get a length that fits one to three records, 6, 10 or 14
        // bytes; a random length would often be refused at once.
        if (type == 0x85 && rnd() % 2) payload.resize(2 + 4 * (1 + rnd() % 3));
        bench.feed(wireFrame(dst, src, type, payload));
      }
      bench.step();
      if (!(bench.a.stack.stackFlags() & SF_RUNNING)) break;
    }
    EXPECT_TRUE(bench.a.stack.stackFlags() & SF_RUNNING);
    // The storm took the station through its states and into the master role.
    EXPECT_TRUE(bench.a.has(ZELK_STATE_IND, ZELK_STATE_NORMAL));
    EXPECT_TRUE(bench.a.has(ZELK_ROLE_IND, ZELK_ROLE_MASTER));
    EXPECT_FALSE(bench.a.has(ZELK_LINK_EVT, 12));
    EXPECT_FALSE(bench.a.has(ZELK_LINK_EVT, 13));
    EXPECT_FALSE(bench.a.has(ZELK_LINK_EVT, 14));
    // 2000 ms is well beyond the longest idle limit of 750 ms, so whatever state and role the
    // storm left must have been given up.
    bench.run(2000);  // quiet line: back to 0x11 as listener
    EXPECT_EQ(bench.link().state, ZELK_STATE_SETUP);
    const auto out = bench.request(2, 1, ZELK_FT_PING);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type(), 4);
  }
}
