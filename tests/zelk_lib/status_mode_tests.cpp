// Status poll, identify and mode commands on one converter against the
// simulated head unit in virtual time.
#include <algorithm>
#include <functional>
#include <memory>

#include "conv_commands.h"

namespace {

using convtest::CommandRig;
using convtest::machine;
using zelk::stack::ZELK_OK_RES;
using zelksim::Misbehaviour;

class StatusTest : public ::testing::Test, public CommandRig {};

const zelk::MachineRow* rowOf(int typeCode) {
  for (const auto& r : zelk::machineTable)
    if (r.typeCode == typeCode) return &r;
  return nullptr;
}

TEST_F(StatusTest, FirstPollsWithoutAMachine) {
  ASSERT_TRUE(up(machine(150)));
  ASSERT_LT(bus.now(), 10000u);
  // Within the first 10 s nothing was ever reported: B0 is 0, not "no machine".
  EXPECT_EQ(zelk::gen_srv_mod_state(conv), 0x00);
  bus.run(10001 - bus.now());
  identInterval = 2500;
  EXPECT_EQ(poll(), (std::vector<uint8_t>{0xAA, 0x06, 0x01, 0x40, 0x00, 0x0F, 0x00, 0x00, 0xFE}));
  EXPECT_EQ(conv.state, zelk::kConvBusy);  // the identification read runs
  EXPECT_EQ(conv.identTime, long(bus.now()));
  std::vector<uint8_t> b2{0x0F};
  for (int i = 0; i < 10; ++i) b2.push_back(poll()[5]);
  EXPECT_EQ(b2, (std::vector<uint8_t>{0x0F, 0x1F, 0x2F, 0x3F, 0x4F, 0x60, 0x70, 0xA0, 0xC0, 0xD0, 0x0F}));
}

TEST_F(StatusTest, DetectedMachineInNormalModeAndItsReIdentification) {
  ASSERT_TRUE(detect(machine(150)));
  conv.current_pos = 0;
  poll();
  EXPECT_EQ(poll(), (std::vector<uint8_t>{0xAA, 0x06, 0x01, 0x01, 0x01, 0x1F, 0x00, 0x00, 0x2D}));
  const int reads = served(28);
  bus.run(2501);
  EXPECT_EQ(poll()[3], 0x03);  // the re-identification starts: no override
  ASSERT_TRUE(settle());
  EXPECT_EQ(served(28), reads + 1);
  EXPECT_EQ(poll()[3], 0x01);
}

TEST_F(StatusTest, ModeBitsOfTheHeadUnit) {
  struct Case {
    uint8_t mode;
    int typeCode;  // 0: no machine detected
    uint8_t dstModule, dstModuleModeReq;
    uint32_t requested, real;
    uint8_t b1;
  };
  const Case cases[] = {
      {1, 150, 0, 1, 0, 1, 0x01},   {2, 150, 0, 1, 2, 2, 0x04},   {2, 150, 0, 1, 2, 0, 0x04},
      {4, 150, 0, 1, 4, 4, 0x08},   {5, 150, 0, 1, 5, 5, 0x10},   {6, 150, 0, 1, 0, 6, 0x20},
      {7, 150, 0, 1, 0, 7, 0x40},   {9, 150, 0, 1, 0, 0, 0x00},   {3, 150, 12, 12, 3, 3, 0x88},
      {3, 100, 3, 3, 3, 3, 0x12},   {3, 110, 7, 7, 3, 3, 0x88},   {3, 150, 3, 3, 3, 3, 0x80},
      {3, 150, 5, 5, 3, 3, 0x02},   {3, 150, 5, 1, 3, 0, 0x00},   {3, 0, 5, 5, 3, 3, 0x00},
      // A bus module's own update mode counts as confirmed.
      {3, 150, 5, 5, 3, 0, 0x02},
  };
  for (const Case& c : cases) {
    conv.machineData = std::make_unique<zelk::MachineData>();
    conv.machineData->modules.push_back({});
    conv.machineData->modules[0][19] = c.mode;
    conv.curMachine = c.typeCode ? rowOf(c.typeCode) : nullptr;
    conv.dstModule = c.dstModule;
    conv.dstModuleModeReq = c.dstModuleModeReq;
    conv.mode_requested = c.requested;
    conv.real_mode = c.real;
    EXPECT_EQ(zelk::gen_kcpu_state(conv), c.b1) << "mode " << int(c.mode) << " type " << c.typeCode;
  }
  conv.machineData->modules.clear();
  conv.real_mode = 2;
  EXPECT_EQ(zelk::gen_kcpu_state(conv), 0x04);
  conv.machineData.reset();
  EXPECT_EQ(zelk::gen_kcpu_state(conv), 0x00);
}

TEST_F(StatusTest, AMachineThatDisappearsKeepsItsStateForTheHoldTime) {
  long now = 50000;
  conv.env.now = [&] { return now; };
  struct Case {
    uint32_t realMode;
    long after;
    uint8_t b0;
  };
  const Case cases[] = {{0, 9999, 0x03}, {0, 10000, 0x40}, {4, 4999, 0x03}, {4, 5000, 0x40}, {2, 9999, 0x03}};
  for (const Case& c : cases) {
    conv.curMachine = rowOf(150);
    conv.real_mode = 0;
    now = 50000;
    EXPECT_EQ(zelk::gen_srv_mod_state(conv), 0x03);
    conv.curMachine = nullptr;
    conv.real_mode = c.realMode;
    now += c.after;
    EXPECT_EQ(zelk::gen_srv_mod_state(conv), c.b0) << c.realMode << " " << c.after;
  }
}

// A head unit that goes is forgotten by the stack's restart, and the status
// poll then keeps the last B0 for the hold time and says "no machine" (0x40)
// from then on: neither the error state of the failed request nor an idle
// converter may hide it, or the main program would stay online.
TEST_F(StatusTest, AHeadUnitThatGoesIsReportedMissingAfterTheHoldTime) {
  struct Case {
    const char* fault;
    std::function<void(CommandRig&)> apply;
  };
  const Case cases[] = {
      {"falls silent", [](CommandRig& r) { r.bus.silentB = true; }},
      {"line dead at the next identification", [](CommandRig& r) { r.unit.setSwitch(28, {Misbehaviour::PullCable}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto rig = std::make_unique<CommandRig>();
    ASSERT_TRUE(rig->detect(machine(150)));
    rig->forwardEvents();
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(rig->poll()[3], 0x40);
      rig->bus.run(500);
    }
    const uint32_t faultAt = rig->bus.now();
    c.apply(*rig);
    // The main program's status poll every 500 ms, for 25 s.
    std::vector<std::pair<uint32_t, uint8_t>> b0;
    for (int i = 0; i < 50; ++i) {
      b0.emplace_back(rig->bus.now(), rig->poll()[3]);
      rig->bus.run(500);
    }
    uint32_t forgotAt = 0;
    for (const auto& e : rig->bus.a.events)
      if (e.time >= faultAt && (e.flags & (zelk::kRestartEvt | zelk::kReqFailedEvt))) {
        forgotAt = e.time;
        break;
      }
    ASSERT_NE(forgotAt, 0u) << "the stack never gave the head unit up";
    EXPECT_EQ(rig->conv.curMachine, nullptr);
    const auto missing = std::find_if(b0.begin(), b0.end(), [](const auto& p) { return p.second == 0x40; });
    ASSERT_NE(missing, b0.end()) << "B0 never said no machine";
    EXPECT_LE(missing->first - forgotAt, 10000u);
    EXPECT_GE(missing->first - faultAt, 9000u);  // the hold bridges a restarting head unit
    for (auto p = missing; p != b0.end(); ++p) EXPECT_EQ(p->second, 0x40) << "at " << p->first - faultAt;
  }
}

// Past the hold time without a detected machine: "no machine" stands only
// while nothing answers the identification. A head unit in its update
// program answers it without being a detected machine and keeps the
// converter's own state (idle 1, error 3).
TEST_F(StatusTest, NoMachineOnlyWhileNothingIdentifies) {
  long now = 50000;
  conv.env.now = [&] { return now; };
  struct Case {
    bool updateProgram;
    int state;
    uint8_t b0;
  };
  const Case cases[] = {{false, zelk::kConvIdle, 0x40}, {false, zelk::kConvError, 0x40},
                        {true, zelk::kConvIdle, 0x01},  {true, zelk::kConvError, 0x03}};
  for (const Case& c : cases) {
    conv.curMachine = nullptr;
    conv.machineData.reset();
    if (c.updateProgram) {
      conv.machineData = std::make_unique<zelk::MachineData>();
      conv.machineData->idLength = 11;
      conv.machineData->idBytes.assign(zelk::kFwUpdateIdentification, zelk::kFwUpdateIdentification + 11);
    }
    conv.state = c.state;
    conv.lastServiceState = 0x03;
    conv.lastServiceStateTime = now - 20000;
    conv.identTime = now;  // no identification read due
    EXPECT_EQ(poll()[3], c.b0) << "update program " << c.updateProgram << " state " << c.state;
  }
}

// The head unit goes in the middle of an update (its firmware, or the display
// data, whose end command 230 sends), the library is stopped and started
// again, and a head unit that runs its normal program answers on the new
// line: the new start knows nothing of the old update. Command 230 opens the
// diagnostic session (state 2: no download request 12, no finish sent), the
// machine is detected and the status poll never says "no machine" for it.
TEST_F(StatusTest, ANewStartAfterAHeadUnitLostInItsUpdateDetectsTheNextMachine) {
  struct Case {
    const char* update;
    uint32_t modeRequested;
  };
  const Case cases[] = {{"head unit firmware", zelk::ZELK_MMODE_UPDATE}, {"display data", zelk::ZELK_MMODE_UPDATE_DISPLAY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    auto rig = std::make_unique<CommandRig>();
    CommandRig& r = *rig;
    ASSERT_TRUE(r.detect(machine(150)));
    r.conv.mode_requested = c.modeRequested;
    ASSERT_TRUE(r.updating(1));
    ASSERT_EQ(r.conv.real_mode, c.modeRequested);
    r.forwardEvents();
    r.bus.silentB = true;
    for (int i = 0; i < 50; ++i) {
      r.poll();
      r.bus.run(500);
    }
    // The library's stop and start on the same converter record.
    zelk::ZELK_Dll_conv_data_free(r.conv);
    zelk::ZELK_Dll_conv_data_init(r.conv);
    r.identInterval = 2500;
    r.bus.silentB = false;
    r.unit.updateStarts.clear();
    ASSERT_TRUE(r.up(machine(150)));
    r.forwardEvents();
    const size_t sessions = r.unit.sessionsOpened.size();
    EXPECT_EQ(r.stateOf({0xAA, 0x01, 0xE6}), 2) << "command 230 opens the session";
    ASSERT_TRUE(r.settle());
    EXPECT_GT(r.unit.sessionsOpened.size(), sessions);
    // The main program's status poll every 500 ms, for 15 s.
    std::vector<uint8_t> b0;
    for (int i = 0; i < 30; ++i) {
      b0.push_back(r.poll()[3]);
      r.bus.run(500);
    }
    EXPECT_EQ(r.conv.curMachine, rowOf(150)) << "real_mode " << r.conv.real_mode << " state " << r.conv.state;
    ASSERT_NE(r.conv.machineData, nullptr);
    EXPECT_TRUE(r.unit.updateStarts.empty()) << "no update started on the new machine";
    EXPECT_TRUE(r.unit.finishes.empty()) << "no update finished on the new machine";
    EXPECT_EQ(std::count(b0.begin(), b0.end(), uint8_t(0x40)), 0) << "never \"no machine\" for the new head unit";
    EXPECT_EQ(r.poll()[4] & 0x0C, 0) << "no update mode reported";
  }
}

TEST_F(StatusTest, ErrorStateIsReportedUntilCleared) {
  ASSERT_TRUE(detect(machine(150)));
  struct Case {
    std::vector<uint8_t> clearing;
    std::vector<uint8_t> answer;  // of the clearing telegram
  };
  const Case cases[] = {
      // The confirmation reports the failure once, then the converter is idle.
      {{0xAA, 0x01, 0x65}, {0xAA, 0x02, 0x65, 0x03, 0xEA}},
      {{0xAA, 0x01, 0xE7}, {0xAA, 0x02, 0xE7, 0x01, 0x6A}},
  };
  for (const Case& c : cases) {
    conv.state = zelk::kConvError;
    EXPECT_EQ(poll()[3], 0x03);
    EXPECT_EQ(poll()[3], 0x03);
    EXPECT_EQ(conv.state, zelk::kConvError);
    send(c.clearing);
    EXPECT_EQ(answerBytes(), c.answer);
    ASSERT_TRUE(settle());
    EXPECT_NE(conv.state, zelk::kConvError);
  }
  conv.state = zelk::kConvError;
  EXPECT_EQ(send({0xAA, 0x01, 0x65}), 4);
  EXPECT_EQ(send({0xAA, 0x01, 0x65}), 0);
  EXPECT_EQ(answer.data[3], 1);
}

TEST_F(StatusTest, ParameterModeIsConfirmedAndShownAfterTheNextIdentification) {
  ASSERT_TRUE(detect(machine(150)));
  bus.a.clearRecords();
  send({0xAA, 0x01, 0xE7});
  EXPECT_EQ(answerBytes(), (std::vector<uint8_t>{0xAA, 0x02, 0xE7, 0x01, 0x6A}));
  ASSERT_TRUE(settle());
  std::vector<uint8_t> frame;
  for (const auto& f : bus.a.sent)
    if (f.bytes.size() > 8 && f.bytes[6] == 0x1D) frame = f.bytes;
  EXPECT_EQ(frame, (std::vector<uint8_t>{0xAA, 0x31, 0x05, 0x00, 0x86, 0x02, 0x1D, 0x01, 0x05, 0x33, 0x18, 0x02}));
  EXPECT_EQ(conv.real_mode, 5u);
  EXPECT_EQ(identInterval, 1000u);
  EXPECT_EQ(unit.headMode(), 5);
  bus.run(1001);
  poll();
  ASSERT_TRUE(settle());
  EXPECT_EQ(poll()[4], 0x10);
}

TEST_F(StatusTest, ModeRequestsAndTesterCommands) {
  struct Case {
    const char* what;
    int typeCode;                                 // 0: no identification at all
    std::function<void(CommandRig&)> before;      // on the detected machine
    std::vector<uint8_t> telegram;
    int state;                                    // of the answer
    std::vector<std::vector<uint8_t>> modeSent;   // service 29 after the telegram
    uint32_t modeRequested;                       // afterwards
  };
  const Case cases[] = {
      {"233 in the update program", 150,
       [](CommandRig& r) { r.conv.machineData->idBytes.assign({'9', '.', '9', '9', '9', '-', '9', '9', '9', '.', '9'}); },
       {0xAA, 0x01, 0xE9}, 1, {}, 0},
      {"233 before any identification", 0, nullptr, {0xAA, 0x01, 0xE9}, 1, {{1, 2}}, 2},
      {"235 test mode", 150, nullptr, {0xAA, 0x01, 0xEB}, 1, {{1, 6}}, 6},
      {"231 after the DXR module went into its update", 110,
       [](CommandRig& r) {
         r.send({0xAA, 0x02, 0x64, 146});
         r.settle();
         r.unit.requests.clear();
       },
       {0xAA, 0x01, 0xE7}, 1, {}, 3},
      {"100/147 on family 1", 100, nullptr, {0xAA, 0x02, 0x64, 147}, 3, {}, 0},
      {"100 with an unknown sub-command", 150, nullptr, {0xAA, 0x02, 0x64, 150}, 3, {}, 0},
      {"100/147 on family 0", 150, nullptr, {0xAA, 0x02, 0x64, 147}, 2, {{12, 3}}, 3},
      {"100/148 on family 2", 110, nullptr, {0xAA, 0x02, 0x64, 148}, 2, {{5, 3}}, 3},
      {"230 in update mode", 150, [](CommandRig& r) { r.conv.real_mode = 2; }, {0xAA, 0x01, 0xE6}, 12, {}, 0},
      {"230 in parameter mode", 150, [](CommandRig& r) { r.conv.real_mode = 5; }, {0xAA, 0x01, 0xE6}, 1, {{1, 1}}, 1},
      {"230 in normal mode", 150, nullptr, {0xAA, 0x01, 0xE6}, 1, {}, 0},
      {"101 while busy", 150, [](CommandRig& r) { r.conv.state = zelk::kConvBusy; }, {0xAA, 0x01, 0x65}, 2, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandRig r;
    if (c.typeCode) {
      ASSERT_TRUE(r.detect(machine(uint32_t(c.typeCode))));
    } else {
      ASSERT_TRUE(r.upWithSession());
    }
    if (c.before) c.before(r);
    r.unit.requests.clear();
    EXPECT_EQ(r.stateOf(c.telegram), c.state);
    EXPECT_EQ(r.conv.mode_requested, c.modeRequested);
    r.settle(3000);
    EXPECT_EQ(r.args(29), c.modeSent);
  }
}

TEST_F(StatusTest, BusyAndRefusingHeadUnit) {
  ASSERT_TRUE(detect(machine(150)));
  // Busy: the next status poll repeats the request.
  unit.setSwitch(29, {Misbehaviour::Result, 0});
  EXPECT_EQ(stateOf({0xAA, 0x01, 0xE7}), 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(conv.real_mode, 0u);
  unit.clearSwitches();
  poll();
  ASSERT_TRUE(settle());
  EXPECT_EQ(args(29), (std::vector<std::vector<uint8_t>>{{1, 5}, {1, 5}}));
  EXPECT_EQ(conv.real_mode, 5u);

  // A refused module update: told in exactly one status answer.
  unit.requests.clear();
  conv.real_mode = 0;
  unit.setSwitch(29, {Misbehaviour::Result, 255});
  EXPECT_EQ(stateOf({0xAA, 0x02, 0x64, 148}), 2);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(conv.moduleUpdateAborted);
  EXPECT_EQ(conv.mode_requested, 0u);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_EQ(poll()[3], 0x23);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(poll()[3] & 0x20, 0);
}

TEST_F(StatusTest, ModeResponses) {
  struct Case {
    uint32_t requested, realBefore;
    uint8_t result;
    uint32_t real, requestedAfter;
    int state;
    bool aborted, notice;
    uint32_t interval;
  };
  const Case cases[] = {
      {5, 0, ZELK_OK_RES, 5, 5, 0, false, false, 1000}, {2, 0, ZELK_OK_RES, 2, 2, 0, false, false, 2500},
      {5, 0, 0, 0, 5, 0, false, false, 2500},           {3, 0, 255, 0, 0, 0, true, true, 2500},
      {2, 1, 255, 1, 1, 0, false, true, 2500},          {5, 0, 255, 0, 5, 0, false, false, 2500},
      {5, 0, 250, 0, 5, 0, false, false, 2500},         {5, 0, 251, 0, 5, 2, false, false, 2500},
  };
  for (const Case& c : cases) {
    conv.mode_requested = c.requested;
    conv.real_mode = c.realBefore;
    conv.moduleUpdateAborted = conv.fwAbortNotice = false;
    conv.state = zelk::kConvBusy;
    identInterval = 2500;
    client.ZELK_ClnRespSetModuleMode(3, c.result);
    EXPECT_EQ(conv.real_mode, c.real) << int(c.result);
    EXPECT_EQ(conv.mode_requested, c.requestedAfter);
    EXPECT_EQ(conv.state, c.state);
    EXPECT_EQ(conv.moduleUpdateAborted, c.aborted);
    EXPECT_EQ(conv.fwAbortNotice, c.notice);
    EXPECT_EQ(identInterval, c.interval);
  }
}

}  // namespace

