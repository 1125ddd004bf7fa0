// Session layer on the lockstep bus against the simulated head unit: the exact
// frames of the main exchanges and the diagnostic access.
#include "layers_fixture.h"

using namespace layerstest;
using zelksim::Misbehaviour;

namespace {
using Bytes = std::vector<uint8_t>;
}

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
