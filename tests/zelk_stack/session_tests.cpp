// Session layer on the lockstep bus against the simulated head unit: the exact
// frames of the main exchanges and the diagnostic access.
#include <functional>
#include <random>

#include "layers_fixture.h"

using namespace layerstest;
using zelksim::Misbehaviour;

namespace {
using Bytes = std::vector<uint8_t>;
bool LayersTest_contains(const std::vector<zelksim::SentFrame>& sent, const Bytes& frame) {
  for (const auto& f : sent)
    if (f.bytes == frame) return true;
  return false;
}
}  // namespace

TEST_F(LayersTest, ExactFramesOfAccessReadWriteNotReadyAndUpdate) {
  up(false);
  ASSERT_EQ(lib.ZELK_ClnReqStartDiagnostic(3), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(1));
  EXPECT_TRUE(sentByA({0xAA, 0x31, 0x09, 0x00, 0x86, 0x03, 0x43, 0x66, 0x77, 0x73, 0x72, 0x33, 0x0A, 0x85, 0x3E, 0x02}));
  EXPECT_TRUE(sentByB({0xAA, 0x13, 0x03, 0x00, 0x06, 0x83, 0x01, 0xFC, 0xD6, 0x02}));
  EXPECT_EQ(client.calls[0].name, "StartDiagnostic");
  EXPECT_EQ(client.calls[0].address, 3);
  EXPECT_EQ(client.calls[0].ints, std::vector<uint32_t>{1});
  EXPECT_EQ(client.calls[0].result, ZELK_OK_RES);

  ASSERT_EQ(lib.ZELK_ClnReqReadParameter(3, 0x10001, 4), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(2));
  EXPECT_TRUE(sentByA({0xAA, 0x31, 0x0B, 0x00, 0x86, 0x02, 0x0C, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0xE0,
                       0x3F, 0x02}));
  EXPECT_EQ(client.calls[1].name, "ReadParameter");
  EXPECT_EQ(client.calls[1].result, ZELK_OK_RES);
  EXPECT_EQ(client.calls[1].ints, (std::vector<uint32_t>{0x10001, 0x10001, 4, 101, 102, 103, 104}));

  ASSERT_EQ(lib.ZELK_ClnReqWriteSerialNr(3, "ABC"), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(3));
  EXPECT_TRUE(sentByA({0xAA, 0x31, 0x08, 0x00, 0x86, 0x02, 0x17, 0x00, 0x41, 0x42, 0x43, 0x00, 0x53, 0x91, 0x02}));
  EXPECT_EQ(client.calls[2].name, "WriteSerialNr");
  EXPECT_EQ(unit.fixture.serialNumber, "ABC");

  // Not ready until the second fetch: 140 to the request and to the first fetch.
  unit.setSwitch(12, {Misbehaviour::NotReady, 2});
  const size_t sentBefore = bus.a.sent.size();
  ASSERT_EQ(lib.ZELK_ClnReqReadParameter(3, 0x10005, 2), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(4));
  const Bytes notReady{0xAA, 0x13, 0x02, 0x00, 0x06, 0x8C, 0x42, 0xFD, 0x02};
  const Bytes fetch{0xAA, 0x31, 0x02, 0x00, 0x86, 0x01, 0xC8, 0xEA, 0x02};
  EXPECT_TRUE(sentByB(notReady));
  int fetches = 0;
  for (size_t i = sentBefore; i < bus.a.sent.size(); ++i) fetches += bus.a.sent[i].bytes == fetch;
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(client.calls[3].ints, (std::vector<uint32_t>{0x10005, 0x10005, 2, 105, 106}));
  unit.clearSwitches();

  // An update start asked in 0x13 first switches the head unit to 0x15.
  bus.a.clearRecords();
  ASSERT_EQ(lib.ZELK_ClnReqStartFirmwareUpdate(3, 1), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(5));
  const Bytes toUpdate{0xAA, 0x31, 0x02, 0x00, 0x83, 0x15, 0x88, 0x47, 0x02};
  ASSERT_FALSE(bus.a.sent.empty());
  EXPECT_EQ(bus.a.sent.front().bytes, toUpdate);
  EXPECT_EQ(client.calls[4].name, "StartFirmwareUpdate");
  EXPECT_EQ(client.calls[4].result, ZELK_OK_RES);
  EXPECT_EQ(lib.session().state, ZELK_STATE_UPDATE);
  EXPECT_TRUE(bus.a.has(ZELK_RESTART_EVT, 3));

  // After the finish answer (133) the client asks the head unit to leave 0x15.
  ASSERT_EQ(lib.ZELK_ClnReqFinishFirmwareUpdate(3, 0), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(6));
  EXPECT_EQ(client.calls[5].name, "FinishFirmwareUpdate");
  EXPECT_EQ(client.calls[5].result, ZELK_OK_RES);
  const Bytes leave{0xAA, 0x31, 0x02, 0x00, 0x83, 0x16, 0xEB, 0x77, 0x02};
  EXPECT_TRUE(bus.runUntil([&] { return sentByA(leave); }, 500));
  EXPECT_TRUE(bus.runUntil([&] { return lib.session().state == ZELK_STATE_NORMAL; }, 3000));
}

TEST_F(LayersTest, AccessStringsGrantTheirLevelsAndNothingElse) {
  up(false);
  struct Case {
    Bytes payload;
    uint32_t level;
  };
  const std::vector<Case> cases = {
      {{'C', 'f', 'w', 's', 'r', '3', '\n'}, 1},
      {{'I', 'o', 'u', 'e', 'f', '5', '\n'}, 2},
      {{'X', 'e', 'd', 'l', 'i', '9', '\n'}, 3},
      {{'C', 'f', 'w', 's', 'r', '3', '\n', 'x'}, 0},
      {{'C', 'f', 'w', 's', 'r', '3'}, 0},
      {{'C', 'f', 'w', 's', 'r', '4', '\n'}, 0},
  };
  for (const auto& c : cases) {
    client.calls.clear();
    ASSERT_EQ(lib.ZELK_ClnReqData(3, c.payload.data(), uint16_t(c.payload.size()), ZELK_KIND_ACCESS, 0), ZELK_OK_RES);
    ASSERT_TRUE(waitCalls(1));
    EXPECT_EQ(client.calls[0].ints, std::vector<uint32_t>{c.level}) << c.payload.size();
    EXPECT_EQ(bus.b.stack.stations().securityLevel(1), c.level);
  }
}

TEST_F(LayersTest, RequestWithoutSessionIsAnswered135AndFailsWith252) {
  up(false);
  ASSERT_EQ(lib.ZELK_ClnReqReadSwVersion(3), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(1));
  EXPECT_TRUE(sentByB({0xAA, 0x13, 0x02, 0x00, 0x06, 0x87, 0x29, 0x4C, 0x02}));
  EXPECT_TRUE(unit.requests.empty());
  EXPECT_EQ(client.calls[0].name, "ReadSwVersion");
  EXPECT_EQ(client.calls[0].result, ZELK_NO_SESSION_RES);
  EXPECT_TRUE(bus.a.has(ZELK_NO_SESSION_EVT, 3));
  // The buffer is free again: the session opens and the request goes through.
  client.calls.clear();
  ASSERT_EQ(lib.ZELK_ClnReqStartDiagnostic(3), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(1));
  ASSERT_EQ(lib.ZELK_ClnReqReadSwVersion(3), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(2));
  EXPECT_EQ(client.calls[1].ints, (std::vector<uint32_t>{2, 7, 1}));
  EXPECT_EQ(client.calls[1].result, ZELK_OK_RES);
}

TEST_F(LayersTest, AnotherLevelOneStringIsWhatTheClientSends) {
  ASSERT_TRUE(lib.setAccessString(1, "Abc12Z"));
  EXPECT_FALSE(lib.setAccessString(1, "short"));
  EXPECT_FALSE(lib.setAccessString(4, "Abc12Z"));
  EXPECT_FALSE(lib.setAccessString(2, "Ab c1Z"));
  up(false);
  ASSERT_EQ(lib.ZELK_ClnReqStartDiagnostic(3), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(1));
  bool seen = false;
  for (const auto& f : bus.a.framesOfType(ZELK_FT_DATA))
    seen |= f.payload() == Bytes{3, 'A', 'b', 'c', '1', '2', 'Z', '\n'};
  EXPECT_TRUE(seen);
  // The head unit keeps its own table: the changed string opens no session.
  EXPECT_EQ(client.calls[0].ints, std::vector<uint32_t>{0});
}

TEST_F(LayersTest, CyclicRangeRequestGoesOutEvery200MsUntilPeriodZero) {
  up();
  ASSERT_EQ(lib.ZELK_ClnReqRange(3, 0x10001, 2, 200, 1, 12), ZELK_OK_RES);
  EXPECT_EQ(lib.ZELK_ClnReqRange(9, 0x10001, 2, 200, 1, 12), ZELK_ERROR_RES);  // unknown station
  const uint32_t start = bus.now();
  bus.run(1500);
  std::vector<uint32_t> times;
  for (const auto& f : bus.a.framesOfType(ZELK_FT_DATA)) {
    const Bytes p = f.payload();
    if (p.size() == 10 && p[0] == ZELK_KIND_REQUEST && p[1] == 12) times.push_back(f.time);
  }
  ASSERT_GE(times.size(), 5u);
  EXPECT_LE(times[0] - start, 400u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 200u);
    EXPECT_LE(times[i] - times[i - 1], 260u);
  }
  EXPECT_GE(client.count("ReadParameter"), int(times.size()) - 1);
  for (const auto& c : client.calls) EXPECT_EQ(c.ints, (std::vector<uint32_t>{0x10001, 0x10001, 2, 101, 102}));
  // Period 0 ends it.
  ASSERT_EQ(lib.ZELK_ClnReqRange(3, 0x10001, 2, 0, 1, 12), ZELK_OK_RES);
  bus.run(100);
  const size_t served = unit.requests.size();
  bus.run(1000);
  EXPECT_EQ(unit.requests.size(), served);
}

TEST_F(LayersTest, NothingToFetchSendsTheRequestAgain) {
  up();
  bool rewritten = false;
  bus.filterBtoA = [&](Bytes& f) {
    if (!rewritten && f.size() > 6 && f[4] == 0x06 && f[5] == ZELK_KIND_ANSWER) {
      f = zelksim::wireFrame(1, 3, 0x06, {ZELK_KIND_NOTHING});
      rewritten = true;
    }
    return unit.outgoing(f);
  };
  ASSERT_EQ(lib.ZELK_ClnReqReadOpHr(3), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(1));
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(unit.requests.size(), 2u);
  EXPECT_EQ(client.calls[0].name, "ReadOpHr");
  EXPECT_EQ(client.calls[0].result, ZELK_OK_RES);
  EXPECT_EQ(client.calls[0].ints, std::vector<uint32_t>{3600u * 1234});
}

TEST_F(LayersTest, HeadUnitSwitchesEndInTheirEventsOrFailureCalls) {
  up();
  struct Case {
    const char* what;
    zelksim::Switch sw;
    std::function<uint8_t()> request;
    std::string callback;  // "" when no callback is expected
    uint8_t result;
    uint32_t event;
    int info;
  };
  const std::vector<Case> cases = {
      {"wrong service id", {Misbehaviour::WrongServiceId, 0}, [&] { return lib.ZELK_ClnReqReadOpHr(3); }, "", 0,
       ZELK_NET_EVT, 6},
      {"0xF7", {Misbehaviour::NegUnknown, 0}, [&] { return lib.ZELK_ClnReqReadOpHr(3); }, "", 0,
       ZELK_SID_UNKNOWN_EVT, 3},
      {"0xFA", {Misbehaviour::NegNotAllowed, 0}, [&] { return lib.ZELK_ClnReqReadOpHr(3); }, "", 0,
       ZELK_SID_NOT_ALLOWED_EVT, 3},
      {"malformed count", {Misbehaviour::MalformedCount, 0},
       [&] { return lib.ZELK_ClnReqReadParameter(3, 0x10001, 3); }, "ReadParameter", ZELK_LENGTH_RES, 0, 0},
      {"malformed identification", {Misbehaviour::MalformedCount, 0},
       [&] { return lib.ZELK_ClnReqReadMachineIdentification(3); }, "ReadMachineIdentification", ZELK_LENGTH_RES, 0,
       0},
      {"result 1", {Misbehaviour::Result, 1}, [&] { return lib.ZELK_ClnReqReadSwVersion(3); }, "ReadSwVersion", 1, 0,
       0},
      {"result 0", {Misbehaviour::Result, 0}, [&] { return lib.ZELK_ClnReqReadSwVersion(3); }, "ReadSwVersion", 0, 0,
       0},
      {"result 255", {Misbehaviour::Result, 255}, [&] { return lib.ZELK_ClnReqReadSwVersion(3); }, "ReadSwVersion",
       255, 0, 0},
  };
  for (const auto& c : cases) {
    unit.clearSwitches();
    client.calls.clear();
    bus.a.clearRecords();
    // The switch holds for the service the request uses.
    const size_t before = unit.requests.size();
    for (uint8_t sid : {3, 12, 16, 21, 28}) unit.setSwitch(sid, c.sw);
    ASSERT_EQ(c.request(), ZELK_OK_RES) << c.what;
    if (!c.callback.empty()) {
      ASSERT_TRUE(waitCalls(1)) << c.what;
      EXPECT_EQ(client.calls[0].name, c.callback) << c.what;
      EXPECT_EQ(client.calls[0].result, c.result) << c.what;
    } else {
      ASSERT_TRUE(bus.runUntil([&] { return bus.a.has(c.event, c.info); }, 3000)) << c.what;
    }
    bus.run(500);
    EXPECT_EQ(client.calls.size(), c.callback.empty() ? 0u : 1u) << c.what;
    if (c.event != 0) {
      EXPECT_TRUE(bus.a.has(c.event, c.info)) << c.what;
    }
    if (c.event == ZELK_NET_EVT) {
      EXPECT_TRUE(bus.a.has(ZELK_REQ_FAILED_EVT, 3)) << c.what;
    }
    EXPECT_GT(unit.requests.size(), before) << c.what;
    // The buffer is free again.
    EXPECT_EQ(lib.buffers().client.flags.load() & AB_OCCUPIED, 0) << c.what;
  }
}

TEST_F(LayersTest, LinkControlRequestsSendModeAndReset) {
  up();
  bus.a.clearRecords();
  ASSERT_EQ(lib.ZELK_Control(3, 4), ZELK_OK_RES);
  ASSERT_TRUE(bus.runUntil([&] { return bus.a.has(ZELK_MODE_SET_EVT, 3); }, 2000));
  const auto modes = bus.a.framesOfType(ZELK_FT_SET_MODE);
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes[0].destination(), 3);
  EXPECT_EQ(modes[0].payload(), Bytes{ZELK_STATE_SETUP});
  ZELK_StatusSnapshot snap;
  lib.ZELK_GetStatus(&snap);
  EXPECT_EQ(snap.control.flags, 0);
  ASSERT_TRUE(bus.runUntil([&] { return lib.ZELK_Control(3, 5) == ZELK_OK_RES; }, 5000));
  ASSERT_TRUE(bus.runUntil([&] { return !bus.a.framesOfType(ZELK_FT_RESET).empty(); }, 3000));
  EXPECT_EQ(bus.a.framesOfType(ZELK_FT_RESET)[0].destination(), 3);
}

namespace {
// The library's station serving a second station that acts as client.
class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.a.useLayers(lib);
    bus.b.useLayers(peer);
    peer.setClientCallbacks(&peerClient);
  }
  zelksim::LockstepBus bus{1, 3};
  ZelkLayers lib{bus.a.stack};
  ZelkLayers peer{bus.b.stack};
  RecordingClient peerClient;
};
}  // namespace

TEST_F(ServingTest, UnknownServiceIsAnsweredWithExactFrame) {
  ASSERT_TRUE(bus.bringUp());
  ASSERT_EQ(peer.ZELK_ClnReqStartDiagnostic(1), ZELK_OK_RES);
  ASSERT_TRUE(bus.runUntil([&] { return !peerClient.calls.empty(); }, 3000));
  EXPECT_EQ(peerClient.calls[0].ints, std::vector<uint32_t>{1});
  const uint8_t req[1] = {40};
  ASSERT_EQ(peer.ZELK_ClnReqData(1, req, 1, ZELK_KIND_REQUEST, 0), ZELK_OK_RES);
  const Bytes answer{0xAA, 0x31, 0x04, 0x00, 0x06, 0x88, 0x01, 0xF7, 0xE6, 0xFE, 0x02};
  EXPECT_TRUE(bus.runUntil([&] { return LayersTest_contains(bus.a.sent, answer); }, 3000));
  EXPECT_TRUE(bus.runUntil([&] { return bus.b.has(ZELK_SID_UNKNOWN_EVT, 1); }, 1000));
}

// An answer that never arrives whole (silence or a broken CRC every time)
// ends the write in exactly one failure call with 251, one step after the
// link gave up.
TEST_F(LayersTest, LostAnswersEndInOneFailureCall) {
  for (Misbehaviour m : {Misbehaviour::Silence, Misbehaviour::BadCrc}) {
    zelksim::LockstepBus b2{1, 3};
    ZelkLayers l2{b2.a.stack};
    zelksim::HeadUnit u2{b2.b.stack};
    RecordingClient c2;
    b2.a.useLayers(l2);
    l2.setClientCallbacks(&c2);
    u2.attach(b2);
    ASSERT_TRUE(b2.bringUp());
    ASSERT_EQ(l2.ZELK_ClnReqStartDiagnostic(3), ZELK_OK_RES);
    ASSERT_TRUE(b2.runUntil([&] { return !c2.calls.empty(); }, 3000));
    c2.calls.clear();
    u2.setSwitch(16, {m, 0});
    ASSERT_EQ(l2.ZELK_ClnReqWriteParameter(3, 0x10002, 7), ZELK_OK_RES);
    uint32_t failedAt = 0;
    ASSERT_TRUE(b2.runUntil([&] {
      for (const auto& e : b2.a.events)
        if (e.flags == ZELK_NO_ANSWER_EVT) failedAt = e.time;
      return failedAt != 0;
    }, 5000));
    b2.step();
    ASSERT_EQ(c2.calls.size(), 1u);
    EXPECT_EQ(c2.calls[0].name, "WriteParameter");
    EXPECT_EQ(c2.calls[0].result, ZELK_NO_ANSWER_RES);
    EXPECT_GE(u2.requests.size(), 2u);  // the link tried again
    b2.run(2000);
    EXPECT_EQ(c2.calls.size(), 1u);
  }
}

// A late answer comes twice: the link sends the request again and the head
// unit serves both. The second copy arrives in the place of the next read's
// answer; taken for it, the reader would count the earlier range twice and
// end one piece early. Here the next read's answer is replaced by the copy
// (the real one is lost with it): the read must be asked again and end with
// its own range, whatever the service's way of carrying the start.
TEST_F(LayersTest, ASecondCopyOfAnEarlierRangeAnswerIsNotTakenForTheNextRead) {
  struct Case {
    uint8_t serviceId;
    std::function<uint8_t(ZelkLayers&, uint32_t)> read;  // one read from a start
    const char* call;
    size_t startAt;  // where the call's numbers carry the start
  };
  const Case cases[] = {
      {12, [](ZelkLayers& l, uint32_t s) { return l.ZELK_ClnReqReadParameter(3, 0x10001 + s, 2); }, "ReadParameter", 1},
      {7, [](ZelkLayers& l, uint32_t s) { return l.ZELK_ClnReqReadErrMem(3, uint8_t(s), 1); }, "ReadErrMem", 0},
      {30, [](ZelkLayers& l, uint32_t s) { return l.ZELK_ClnReqReadModules(3, s, 1); }, "ReadModules", 0},
  };
  up();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto isAnswer = [&](const Bytes& f) { return f.size() > 7 && f[4] == 0x06 && f[5] == 0x82 && f[6] == c.serviceId; };
    Bytes earlier;
    bool swap = false;
    bus.filterBtoA = [&](Bytes& bytes) {
      if (!isAnswer(bytes)) return true;
      if (swap) {
        bytes = earlier;
        swap = false;
      } else if (earlier.empty()) {
        earlier = bytes;
      }
      return true;
    };
    client.calls.clear();
    bus.a.clearRecords();
    ASSERT_EQ(c.read(lib, 0), ZELK_OK_RES);
    ASSERT_TRUE(waitCalls(1));
    ASSERT_FALSE(earlier.empty());
    swap = true;
    ASSERT_TRUE(bus.runUntil([&] { return c.read(lib, 1) == ZELK_OK_RES; }, 1000));
    ASSERT_TRUE(waitCalls(2));
    bus.run(1000);
    EXPECT_FALSE(swap);  // the copy was delivered
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[1].name, c.call);
    EXPECT_EQ(client.calls[1].ints.at(c.startAt), c.serviceId == 12 ? 0x10002u : 1u);
    EXPECT_TRUE(bus.a.has(ZELK_NET_EVT, 5));
    bus.filterBtoA = nullptr;
  }
}

// A peer that answers a range read with another start than asked (every
// time) is still answered: the answer is dropped once, the read asked again,
// and the second such answer taken as it is.
TEST_F(LayersTest, APeerThatDoesNotEchoTheStartIsAnsweredAfterOneRepeat) {
  up();
  bus.filterBtoA = [](Bytes& bytes) {
    if (bytes.size() > 19 && bytes[4] == 0x06 && bytes[5] == 0x82 && bytes[6] == 12) {
      Bytes payload(bytes.begin() + 5, bytes.end() - 3);
      payload[7] = 0x01;  // the start field (after kind, service, result and first) says 0x10001
      bytes = zelksim::wireFrame(1, 3, 0x06, payload);
    }
    return true;
  };
  ASSERT_EQ(lib.ZELK_ClnReqReadParameter(3, 0x10005, 2), ZELK_OK_RES);
  ASSERT_TRUE(waitCalls(1));
  bus.run(1000);
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0].ints, (std::vector<uint32_t>{0x10005, 0x10001, 2, 105, 106}));
  EXPECT_EQ(unit.requests.size(), 2u);
  EXPECT_EQ(bus.a.count(ZELK_NET_EVT, 5), 1);
}

// Random session messages from the head unit's address, to the library's
// station while its requests run and to the head unit from the library's
// address: unknown and negative kinds, empty messages, stray answers. Nothing
// may crash or write past a buffer, and afterwards the pair works again.
TEST_F(LayersTest, RandomSessionMessagesInBothDirections) {
  up();
  std::mt19937 rng(4711);
  for (int round = 0; round < 400; ++round) {
    if (round % 7 == 0) lib.ZELK_ClnReqReadParameter(3, 0x10001, uint32_t(rng() % 12));
    Bytes payload;
    const int n = int(rng() % 12);
    if (n > 0) {
      const uint8_t kinds[] = {0, 1, 2, 3, 7, 130, 131, 132, 135, 136, 137, 138, 139, 140, 141, 142, 200, 255};
      payload.push_back(kinds[rng() % sizeof kinds]);
      for (int i = 1; i < n; ++i) payload.push_back(uint8_t(rng() % 4 == 0 ? rng() % 33 : rng()));
    }
    const uint8_t type = rng() % 2 ? 0x06 : 0x86;
    if (rng() % 2) {
      const auto f = zelksim::wireFrame(1, 3, type, payload);
      bus.b.outbox.insert(bus.b.outbox.end(), f.begin(), f.end());
    } else {
      const auto f = zelksim::wireFrame(3, 1, type, payload);
      bus.a.outbox.insert(bus.a.outbox.end(), f.begin(), f.end());
    }
    bus.run(10 * (1 + rng() % 8));
  }
  // Whatever happened, the stacks still run and a fresh session works.
  EXPECT_TRUE(bus.a.stack.stackFlags() & SF_RUNNING);
  EXPECT_TRUE(bus.b.stack.stackFlags() & SF_RUNNING);
  // A bus that went down entirely is started again by the head unit.
  bus.run(1000);
  if (bus.a.stack.link().state == ZELK_STATE_SETUP && bus.b.stack.link().state == ZELK_STATE_SETUP)
    bus.wakeUpBroadcast();
  ASSERT_TRUE(bus.runUntil([&] {
    return bus.a.stack.link().state == ZELK_STATE_NORMAL && bus.b.stack.link().state == ZELK_STATE_NORMAL &&
           (lib.buffers().client.flags.load() & AB_OCCUPIED) == 0;
  }, 10000));
  client.calls.clear();
  ASSERT_TRUE(bus.runUntil([&] { return lib.ZELK_ClnReqStartDiagnostic(3) == ZELK_OK_RES; }, 5000));
  ASSERT_TRUE(waitCalls(1));
  ASSERT_TRUE(bus.runUntil([&] { return lib.ZELK_ClnReqReadSwVersion(3) == ZELK_OK_RES; }, 5000));
  ASSERT_TRUE(bus.runUntil([&] { return client.count("ReadSwVersion") > 0; }, 5000));
  EXPECT_EQ(client.calls.back().result, ZELK_OK_RES);
}
