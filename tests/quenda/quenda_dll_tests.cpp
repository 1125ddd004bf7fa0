// The converter library as the main program uses it: telegrams in, answers
// out, against the simulated machine behind the simulated CAN adapter.
#include <cstring>

#include "quenda_rig.h"

namespace quendatest {
namespace {

V zeros(size_t n) { return V(n, 0); }
V cat(std::initializer_list<V> parts) {
  V out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(QuendaRig, ExportsAndQueues) {
  uint8_t b = 0;
  uint32_t n = 0;
  const V status{0xAA, 0x01, 0x01};
  // Before the first init the data exports refuse.
  EXPECT_EQ(lib.ReadData(&b), 2);
  EXPECT_EQ(lib.GetByteCount(&n), 2);
  EXPECT_EQ(lib.WriteData(3, status.data()), 2);
  EXPECT_EQ(lib.DllDeInit(), 2);

  EXPECT_EQ(lib.DllInit("\\\\.\\COM4@"), 0);
  EXPECT_EQ(lib.DllInit("\\\\.\\COM7@"), 1);
  EXPECT_EQ(lib.DllDeInit(), 0);
  EXPECT_EQ(lib.DllDeInit(), 2);
  start();
  EXPECT_EQ(lib.ReadData(&b), 3) << "nothing waiting";

  // Two bytes wait for the rest; the rest makes one answer.
  EXPECT_EQ(lib.WriteData(2, status.data()), 4);
  EXPECT_EQ(lib.GetByteCount(&n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(lib.WriteData(1, status.data() + 2), 0);
  EXPECT_EQ(lib.GetByteCount(&n), 0);
  EXPECT_EQ(n, 9u);
  // A second telegram replaces the unread answer.
  EXPECT_EQ(hex(send({0xAA, 0x01, 0x0F, 0x01})), "AA 02 0F 03 41");
  // A 9-byte answer: nine reads, then nothing.
  lib.WriteData(3, status.data());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(lib.ReadData(&b), 0);
  EXPECT_EQ(lib.GetByteCount(&n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(lib.ReadData(&b), 3);

  // Unknown command: no answer at all.
  int32_t r = 0;
  EXPECT_TRUE(send({0xAA, 0x01, 0x22}, &r).empty());
  EXPECT_EQ(r, 4);

  // No machine connected: no revision, nothing written.
  uint8_t rev[3] = {9, 9, 9};
  EXPECT_EQ(lib.GetSWRevision(3, rev), 4);
  EXPECT_EQ(rev[0], 9);
  // A list file that cannot be opened.
  EXPECT_EQ(lib.AddParameterDescription("/nonexistent@", 0), 4);
  EXPECT_EQ(lib.ClearParameterList(), 0);
}

TEST_F(QuendaRig, ConnectsAQ26NInThreeRoundsAndReadsItsIdentity) {
  simnode::MachineProfile q26n;
  q26n.swVersion = {0x05, 0x02, 0x01};
  start(q26n);
  machine.addObject(0x5404, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, false, false);
  const V identify{0xAA, 0x01, 0xE6};
  EXPECT_EQ(hex(send(identify)), "AA 02 E6 02 6A") << "connection started";
  int busy = 0;
  // The connection, then the serial number: each answers 2 once started.
  V a = untilDone(identify, 20s, &busy);
  EXPECT_EQ(hex(a), "AA 02 E6 01 6B");
  EXPECT_GE(busy, 2);
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"1016:1", "2222:1", "5600:1", "5404:1", "5401:1", "2000:1"}));

  EXPECT_EQ(hex(send({0xAA, 0x01, 0xFB})), hex(cat({{0xAA, 0x17, 0xFB, 0x01, 0x00, 0x01, 0x0A, 0x0B, 0x21}, zeros(16), {0x0A}})));
  EXPECT_EQ(hex(send({0xAA, 0x02, 0x0F, 0x01})), "AA 02 0F 01 43");
  EXPECT_EQ(hex(send({0xAA, 0x01, 0x10})), hex(cat({{0xAA, 0x1B, 0x10, 0x01}, zeros(21), {0x10, 0x00, 0x00, 0x00, 0x19}})));
  uint8_t rev[3] = {};
  EXPECT_EQ(lib.GetSWRevision(2, rev), 4);
  EXPECT_EQ(lib.GetSWRevision(3, rev), 0);
  EXPECT_EQ(V(rev, rev + 3), (V{2, 1, 5}));
  // Serial and material numbers as the memory at 645 and 640.
  EXPECT_EQ(hex(send(read16(645, 13))), "AA 02 1D 01 35");
  EXPECT_EQ(hex(untilDone(fetch16())),
            "AA 07 1E 01 01 85 02 0D 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 00 3E");
  machine.addObject(0x5405, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, false, false);
  send(read16(640, 13));
  const V material = untilDone(fetch16());
  ASSERT_EQ(material.size(), 23u);
  EXPECT_EQ(V(material.begin() + 3, material.begin() + 8), (V{1, 1, 0x80, 0x02, 0x0D}));
  EXPECT_EQ(V(material.begin() + 8, material.begin() + 21), (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  // A 6-byte write at 645: the bytes and seven zeros.
  EXPECT_EQ(hex(send(write16(645, {0x51, 0x52, 0x53, 0x54, 0x55, 0x56}))), "AA 02 0B 01 47");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(machine.value(0x5404, 1), (V{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(QuendaRig, NodeTableByMachineProfile) {
  struct Case {
    const char* what;
    simnode::MachineProfile profile;
    V expected;  // [6], [7], [8]
  };
  simnode::MachineProfile boot;
  boot.bootLoader = true;
  simnode::MachineProfile unknown;
  unknown.machineNumber = 7;
  simnode::MachineProfile qv;
  qv.machineNumber = 9;
  qv.swVersion = {0, 3, 7};  // major 3, minor 7: above 5, so 15
  const Case cases[] = {
      {"boot loader", boot, {0x0A, 0x00, 0x00}},
      {"QV14_08", qv, {0x0D, 0x01, 0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connect(c.profile);
    const V a = send({0xAA, 0x01, 0xFB});
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(V(a.begin() + 6, a.begin() + 9), c.expected);
    if (c.profile.bootLoader) {
      EXPECT_EQ(hex(a), hex(cat({{0xAA, 0x17, 0xFB, 0x01, 0x00, 0x01, 0x0A, 0x00, 0x00}, zeros(16), {0x36}})));
    }
    lib.DllDeInit();
    bus.reset();
  }
  // Machine number 7 is no model: the node scan keeps asking for the type;
  // the node table reports no machine.
  start(unknown);
  untilDone({0xAA, 0x01, 0xE6});
  const V poll{0xAA, 0x01, 0x01};
  for (const char* step : {"version", "type", "type again"}) {
    EXPECT_EQ(send({0xAA, 0x01, 0xFA})[3], 2) << step;
    untilDone(poll);
  }
  const V a = send({0xAA, 0x01, 0xFB});
  ASSERT_EQ(a.size(), 26u);
  EXPECT_EQ(a[6], 0);
  EXPECT_EQ(a[7], 0);
}

TEST_F(QuendaRig, ModuleModeMachineReadsTheModuleModeAfterTheAbort) {
  simnode::MachineProfile module;
  module.moduleMode = true;
  connect(module);
  const auto objects = sdoObjects();
  ASSERT_GE(objects.size(), 4u);
  EXPECT_EQ(objects[2], "5600:1");
  EXPECT_EQ(objects[3], "2001:1");
  // Parameter mode on a module: the module's service mode.
  adapter.clearReceived();
  EXPECT_EQ(hex(send(write8(2, {0x02, 0x00}))), "AA 02 0D 01 45");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0E})), "AA 02 0E 01 44");
  const auto req = sdoRequests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(hex(req[1].frame), "23 01 20 01 05 00 00 00");
  EXPECT_EQ(hex(send({0xAA, 0x01, 0x01})), "AA 06 01 00 10 00 00 00 3E");
}

TEST_F(QuendaRig, ParameterModeAndBootStatus) {
  connect();
  adapter.clearReceived();
  EXPECT_EQ(hex(send(write8(2, {0x02, 0x00}))), "AA 02 0D 01 45");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0E})), "AA 02 0E 01 44");
  const auto req = sdoRequests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(hex(req[0].frame.size() ? V(req[0].frame.begin(), req[0].frame.begin() + 4) : V{}), "40 00 56 01");
  EXPECT_EQ(hex(req[1].frame), "23 00 56 01 02 00 00 00");
  EXPECT_EQ(machine.value(0x5600, 1), (V{2, 0, 0, 0}));
  EXPECT_EQ(hex(send({0xAA, 0x01, 0x01})), "AA 06 01 00 10 00 00 00 3E");

  struct Boot {
    V request;  // node, low, high
    uint8_t state;
    uint8_t b7, b8;
  };
  const Boot cases[] = {
      {{1, 0, 0}, 1, 0x10, 0}, {{1, 0, 4}, 1, 0x10, 8}, {{1, 0, 2}, 1, 0x10, 4}, {{1, 0, 8}, 1, 0x10, 4},
      {{2, 0, 4}, 3, 0x10, 4}, {{1, 1, 4}, 3, 0x10, 4}, {{1, 0, 5}, 3, 0x10, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.request));
    EXPECT_EQ(send({0xAA, 0x03, 0x03, c.request[0], c.request[1], c.request[2]})[3], c.state);
    const V a = send({0xAA, 0x01, 0x04});
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(a[7], c.b7);
    EXPECT_EQ(a[8], c.b8);
  }

  // Fixed answers: the download block, the ignored byte at 4, no sensor at 278.
  EXPECT_EQ(hex(send(cat({{0xAA, 0x44, 0xD5}, zeros(66)}))), "AA 02 D5 03 7A");
  EXPECT_EQ(hex(send(read8(4, 1))), "AA 02 07 01 4B");
  EXPECT_EQ(hex(send(fetch8())), "AA 07 08 01 01 04 00 00 01 3F");
  EXPECT_EQ(send(read16(278, 1))[3], 3);
  EXPECT_EQ(send(fetch16())[3], 3) << "a read that was refused never looks complete";
}

TEST_F(QuendaRig, TestCommands) {
  struct Case {
    const char* what;
    uint8_t number;
    uint8_t command;
    uint16_t output;  // object of the output written
    uint8_t sub, value;
    bool accepted;
  };
  const Case cases[] = {
      {"Q12N output 5", 1, 5, 0x5000, 1, 5, true},
      {"QV14_08 output 1 on", 9, 10, 0x5000, 1, 1, true},
      {"no command 19", 4, 19, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    simnode::MachineProfile p;
    p.machineNumber = c.number;
    connect(p);
    adapter.clearReceived();
    EXPECT_EQ(hex(send(write8(2, {0x40, c.command}))), "AA 02 0D 01 45");
    // Busy while the mode changes (the status poll waits it out), then the
    // first confirmation starts the command.
    untilDone({0xAA, 0x01, 0x01});
    EXPECT_EQ(machine.value(0x5600, 1), (V{1, 0, 0, 0}));
    const V first = send({0xAA, 0x01, 0x0E});
    if (c.accepted) {
      EXPECT_EQ(hex(first), "AA 02 0E 02 43");
      EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0E})), "AA 02 0E 01 44");
      EXPECT_EQ(machine.value(c.output, c.sub), V{c.value});
      const auto req = sdoRequests();
      ASSERT_EQ(req.size(), 3u);
      EXPECT_EQ(hex(req[2].frame), hex({0x2F, 0x00, 0x50, c.sub, c.value, 0, 0, 0}));
      EXPECT_EQ(hex(send({0xAA, 0x01, 0x01})), "AA 06 01 00 20 00 00 00 2E") << "test mode";
    } else {
      EXPECT_EQ(hex(first), "AA 02 0E 03 42");
    }
    lib.DllDeInit();
    bus.reset();
  }
}

TEST_F(QuendaRig, SensorReads) {
  simnode::MachineProfile q12n;
  q12n.machineNumber = 1;
  q12n.entries = 12;
  connect(q12n);
  machine.addObject(0x5200, 9, {1});
  machine.addObject(0x5200, 11, {1});
  adapter.clearReceived();
  EXPECT_EQ(hex(send(read16(272, 1))), "AA 02 1D 01 35");
  EXPECT_EQ(hex(untilDone(fetch16())), "AA 07 1E 01 01 10 01 01 05 00 17");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5200:9", "5200:11"}));

  // The whole sensor memory: fifteen uploads in the order of the model's map.
  adapter.clearReceived();
  send(read16(256, 22));
  const V all = untilDone(fetch16());
  ASSERT_EQ(all.size(), 4u + 22 + 5 + 1);
  EXPECT_EQ(all[3], 1);
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5206:1", "5206:2", "5206:3", "5206:4", "5200:3", "5200:4",
                                                   "5205:1", "5206:5", "5204:1", "5204:2", "5204:3", "5204:4",
                                                   "5200:2", "5200:9", "5200:11"}));

  // REAL32 measurements as whole units, little-endian, sign kept.
  struct Real {
    float value;
    V bytes;
  };
  const Real reals[] = {{12.7f, {0x0C, 0x00}}, {300.5f, {0x2C, 0x01}}, {-12.7f, {0xF4, 0xFF}}};
  for (const auto& r : reals) {
    V raw(4);
    std::memcpy(raw.data(), &r.value, 4);
    machine.addObject(0x5206, 1, raw);
    send(read16(257, 2));
    const V a = untilDone(fetch16());
    ASSERT_EQ(a.size(), 4u + 2 + 5 + 1);
    EXPECT_EQ(V(a.begin() + 8, a.begin() + 10), r.bytes) << r.value;
  }
  // A sensor the machine lacks reads 0 and the read goes on.
  machine.removeObject(0x5200, 9);
  machine.addObject(0x5200, 11, {1});
  send(read16(272, 1));
  EXPECT_EQ(hex(untilDone(fetch16())), "AA 07 1E 01 01 10 01 01 04 00 18");
}

TEST_F(QuendaRig, Q21TReadsItsOwnSensorsInMapOrder) {
  simnode::MachineProfile q21t;
  q21t.machineNumber = 6;
  q21t.entries = 8;
  connect(q21t);
  adapter.clearReceived();
  send(read16(281, 3));
  EXPECT_EQ(untilDone(fetch16())[3], 1);
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5200:7", "5200:6", "5200:8"}));
}

TEST_F(QuendaRig, BusyAnswersHaveTheLengthTheProgramWaitsFor) {
  start();
  // A stored 16-bit read of one byte (refused: not connected) sets the
  // length of the fetch's busy answer.
  EXPECT_EQ(send(read16(272, 1))[3], 3);
  machine.setSdoDelay(300ms);
  EXPECT_EQ(hex(send({0xAA, 0x01, 0xE6})), "AA 02 E6 02 6A");
  const struct {
    V telegram;
    V answer;
  } cases[] = {
      {{0xAA, 0x01, 0x10}, cat({{0xAA, 0x1B, 0x10, 0x02}, zeros(25), {0x28}})},
      {{0xAA, 0x01, 0x01}, {0xAA, 0x06, 0x01, 0x02, 0, 0, 0, 0, 0x4C}},
      {fetch16(), cat({{0xAA, 0x07, 0x1E, 0x02}, zeros(6), {0x2E}})},
      {{0xAA, 0x01, 0x04}, cat({{0xAA, 0x08, 0x04, 0x02}, zeros(6), {0x47}})},
      {{0xAA, 0x01, 0xE6}, {0xAA, 0x02, 0xE6, 0x02, 0x6A}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(send(c.telegram)), hex(c.answer));
}

TEST_F(QuendaRig, DeInitForgetsTheMachineAndTheNextInitConnectsAfresh) {
  connect();
  EXPECT_EQ(lib.DllDeInit(), 0);
  // Another machine on the same line: a Q17N.
  simnode::MachineProfile q17n;
  q17n.machineNumber = 3;
  simnode::fillMachineProfile(machine, q17n);
  adapter.clearReceived();
  ASSERT_EQ(lib.DllInit("\\\\.\\COM7@"), 0);
  EXPECT_EQ(hex(send({0xAA, 0x01, 0xE6})), "AA 02 E6 02 6A") << "a whole new connection";
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"1016:1", "2222:1", "5600:1", "5404:1", "5401:1", "2000:1"}));
  const V a = send({0xAA, 0x01, 0xFB});
  ASSERT_EQ(a.size(), 26u);
  EXPECT_EQ(a[7], 10) << "Q17N";
}

TEST_F(QuendaRig, LineLostDuringASensorReadEndsInTheErrorState) {
  simnode::MachineProfile q12n;
  q12n.machineNumber = 1;
  connect(q12n);
  machine.setSilent(true);
  send(read16(256, 22));
  adapter.hangUp();
  const V a = untilDone(fetch16(), 30s);
  ASSERT_GT(a.size(), 3u);
  EXPECT_EQ(a[3], 3);
  EXPECT_EQ(lib.DllDeInit(), 0);
}

}  // namespace
}  // namespace quendatest

namespace quendatest {
namespace {

// An idle connection whose machine goes: the byte count the main program asks
// for on every idle run reports the failure, whether the adapter's line hung
// up or the machine's heartbeat stopped, and only once the machine has gone.
enum class Loss { AdapterHangsUp, NodeFallsSilent };

class QuendaLoss : public QuendaRig, public ::testing::WithParamInterface<Loss> {};

TEST_P(QuendaLoss, IdleConnectionReportsTheLostMachineThroughTheByteCount) {
  connect();
  uint32_t count = 0;
  // Heartbeats keep coming for longer than the consumer time: no alarm.
  const auto quiet = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < quiet) {
    ASSERT_EQ(lib.GetByteCount(&count), 0);
    std::this_thread::sleep_for(50ms);
  }
  if (GetParam() == Loss::AdapterHangsUp)
    adapter.hangUp();
  else
    bus.reset();  // no frame of the node any more, heartbeats included
  const auto end = std::chrono::steady_clock::now() + 5s;
  int32_t rc = 0;
  while ((rc = lib.GetByteCount(&count)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lib.GetByteCount(&count), 4) << "the loss stays until the converter is stopped";
  EXPECT_EQ(lib.DllDeInit(), 0);
  EXPECT_EQ(lib.GetByteCount(&count), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, QuendaLoss, ::testing::Values(Loss::AdapterHangsUp, Loss::NodeFallsSilent),
                         [](const auto& info) {
                           return std::string(info.param == Loss::AdapterHangsUp ? "AdapterHangsUp" : "NodeFallsSilent");
                         });

}  // namespace
}  // namespace quendatest
