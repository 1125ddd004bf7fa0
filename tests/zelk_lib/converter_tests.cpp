// The converter entry: telegrams in, answers out byte by byte, and the
// converter state's reaction to stack events.
#include <array>
#include <atomic>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "exports/zelk_app.h"
#include "exports/zelk_exports.h"
#include "common/zelk_log.h"
#include "converter/conv_data.h"
#include "converter/conv_interface.h"
#include "zelk_fixture.h"
#include "zelk_peer.h"

namespace {

using namespace std::chrono_literals;

// Works on the one converter state behind zelk::app(), which outlives a single test; tests that
// change it put it back at their end. Tests that don't call start() place an answer or a state
// there directly, since reading answers and the revision and handling events work without Init.
class ConverterTest : public ZelkLibTest {
 protected:
  // The ASSERT leaves only this helper when Init fails, so the calling test goes on and fails at
  // its own checks.
  void start() {
    writeConfig("dbg_level=5;\n");
    ASSERT_EQ(ZELK_Dll_Init(3, peer_.devicePath().c_str()), 0);
  }
  // Takes bytes until the read function returns something other than 0. This uses the answer up: a
  // second call gives an empty vector, as does a call with no answer waiting.
  std::vector<uint8_t> readAnswer() {
    std::vector<uint8_t> out;
    unsigned char b = 0;
    while (ZELK_Dll_ConvReadData(&b) == 0) out.push_back(b);
    return out;
  }
  zelksim::ZelkPeer peer_;
};

// The telegram is a well-formed status request, the same one that returns 0 in the threading test
// below, so the 4 here comes from the missing start.
TEST_F(ConverterTest, WriteBeforeStartFails) {
  const unsigned char status[] = {0xAA, 0x01, 0x01};
  EXPECT_EQ(ZELK_Dll_ConvWriteData(3, status), 4);
}

TEST_F(ConverterTest, RefusedTelegramsAsTable) {
  start();
  struct Case {
    const char* what;
    std::vector<uint8_t> telegram;
    const char* logged;  // the error line, or nullptr when none is checked
  };
  // 1025 bytes with command 1 in byte 2. The row before it sends command 0, so the check after the
  // loop can tell whether this telegram overwrote the input. Keep the two rows in this order, or
  // that check loses its meaning.
  std::vector<uint8_t> overlong(1025, 0);
  overlong[0] = 0xAA;
  overlong[2] = 1;
  const Case cases[] = {
      {"too short", {0xAA, 0x00}, "package is too short to handle! (len: 2)"},
      {"empty", {}, "package is too short to handle! (len: 0)"},
      {"command 209", {0xAA, 0x01, 209}, "cmd 209 not supported"},
      {"command 212", {0xAA, 0x01, 212}, "cmd 212 not supported"},
      {"command 213", {0xAA, 0x01, 213}, "cmd 213 not supported"},
      {"command 234", {0xAA, 0x01, 234}, "cmd 234 not supported"},
      {"command 0", {0xAA, 0x01, 0}, "cmd 0 not supported"},
      {"over-long", overlong, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZELK_Dll_ConvWriteData(unsigned(c.telegram.size()), c.telegram.data()), 4) << c.what;
    if (c.logged) {
      EXPECT_TRUE(logHas(c.logged)) << c.what;
    }
    // Preset to -1 so that a count of 0 must have been written by the call; a refused telegram
    // leaves no answer behind.
    int count = -1;
    EXPECT_EQ(ZELK_Dll_ConvGetByteCount(&count), 0);
    EXPECT_EQ(count, 0) << c.what;
  }
  // The over-long telegram was not copied: the input still holds command 0.
  EXPECT_EQ(zelk::app().input.data[2], 0);
}

// The checksum is the complement of the byte sum, with carries added back in. Row one: AA + 02 +
// 01 + 01 = AE, complement 51. Row two: the folded 94 gives 6B. The length byte counts command,
// state and data, so a whole answer has length + 3 bytes.
TEST_F(ConverterTest, AnswerChecksumsAsTable) {
  struct Case {
    uint8_t length, command, state;
    std::vector<uint8_t> data;
    std::vector<uint8_t> expected;
  };
  // FF bytes add nothing to a sum whose carries are folded back. AA + 1B + 10 + 01 = D6 stays D6
  // after 25 of them (19BD folds to BD + 19 = D6), and the complement is 29. An answer of this
  // size also carries the sum well past one byte.
  std::vector<uint8_t> ff25(25, 0xFF);
  std::vector<uint8_t> answer16{0xAA, 27, 16, 1};
  answer16.insert(answer16.end(), ff25.begin(), ff25.end());
  answer16.push_back(0x29);
  const Case cases[] = {
      {2, 1, 1, {}, {0xAA, 0x02, 0x01, 0x01, 0x51}},
      {2, 230, 1, {}, {0xAA, 0x02, 230, 0x01, 0x6B}},  // the sum 0x193 folds to 0x94
      {27, 16, 1, ff25, answer16},
  };
  zelk::PackageBuffer& answer = zelk::app().answer;
  for (const Case& c : cases) {
    zelk::old_pkg_begin(answer, c.length, c.command);
    for (size_t i = 0; i < c.data.size(); ++i) answer.data[4 + i] = c.data[i];
    zelk::old_pkg_set_state(answer, c.state);
    // Finishing comes last because the checksum covers the state and the data bytes written before
    // it.
    zelk::old_pkg_finish(answer);
    EXPECT_EQ(testsupport::hex(readAnswer()), testsupport::hex(c.expected));
  }
}

TEST_F(ConverterTest, AnswerIsHandedOutByteByByte) {
  zelk::PackageBuffer& answer = zelk::app().answer;
  zelk::old_pkg_begin(answer, 2, 1);
  zelk::old_pkg_set_state(answer, 1);
  zelk::old_pkg_finish(answer);
  int count = 0;
  ASSERT_EQ(ZELK_Dll_ConvGetByteCount(&count), 0);
  EXPECT_EQ(count, 5);
  const uint8_t expected[] = {0xAA, 0x02, 0x01, 0x01, 0x51};
  for (int i = 0; i < 5; ++i) {
    unsigned char b = 0;
    ASSERT_EQ(ZELK_Dll_ConvReadData(&b), 0);
    EXPECT_EQ(b, expected[i]);
    ASSERT_EQ(ZELK_Dll_ConvGetByteCount(&count), 0);
    // Each read takes one byte off the count: 4 are left after the first (i = 0), 0 after the
    // fifth (i = 4).
    EXPECT_EQ(count, 4 - i);
  }
  // The sixth read finds nothing: it returns 3, leaves the caller's byte alone, and the buffer's
  // size and position are back at 0 for the next answer.
  unsigned char untouched = 0x77;
  EXPECT_EQ(ZELK_Dll_ConvReadData(&untouched), 3);
  EXPECT_EQ(untouched, 0x77);
  EXPECT_EQ(answer.size, 0);
  EXPECT_EQ(answer.position, 0);
}

TEST_F(ConverterTest, NothingWaitingGives3AndLeavesTheTarget) {
  unsigned char b = 0x5C;
  EXPECT_EQ(ZELK_Dll_ConvReadData(&b), 3);
  EXPECT_EQ(b, 0x5C);
  int count = -1;
  EXPECT_EQ(ZELK_Dll_ConvGetByteCount(&count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(ConverterTest, SoftwareRevision) {
  // This test doesn't call start(), so it sets the log level itself for the logHas checks.
  zelk::log::setLevel(2);
  {
    zelk::ConvLock lock(zelk::app().conv.lock);
    zelk::app().conv.swVersion = {1, 2, 3};
  }
  unsigned char buffer[3] = {9, 9, 9};
  // A length of 2 is refused as a whole: no part of the version is copied, so the first two bytes
  // keep their 9.
  EXPECT_EQ(ZELK_Dll_ConvGetSWRevision(2, buffer), 4);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_TRUE(logHas("unable to store software revision - buffer length invalid!"));
  // Not started: the stored version is handed out all the same.
  EXPECT_EQ(ZELK_Dll_ConvGetSWRevision(3, buffer), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(buffer[2], 3);
  // The middle number is logged with two digits, so version {1, 2, 3} reads 1.02.3.
  EXPECT_TRUE(logHas("Device revision: 1.02.3"));
  zelk::app().conv.swVersion = {0, 0, 0};
}

// ---- dispatch ---------------------------------------------------------------

struct Call {
  std::string handler;
  int argument;  // command or sub-command, -1 when none
  // Keeps the pointer, not the bytes. The dispatch test reads through it after ConvWriteData has
  // returned, so it must point to memory that outlives the call. Null for handlers that get no
  // package.
  const uint8_t* package;
};
// The recording lambdas capture nothing, so their calls are collected in this global. It is
// cleared before each telegram, which lets the test demand exactly one call.
std::vector<Call> gCalls;

// Returns 0, which the entry hands on as its own result and logs as the return value.
int record(const char* name, int argument, const uint8_t* package) {
  gCalls.push_back({name, argument, package});
  return 0;
}

// Filled by position, so the order must follow the members of ConvHandlers. Several share a
// signature, such as ServModulStatus and WriteEepromBlockAnswer; swapping those two would still
// compile and would record the wrong name.
const zelk::ConvHandlers kRecording = {
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("ServModulStatus", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&, const uint8_t* p, uint8_t c) { return record("ReadBlock", c, p); },
    [](zelk::PackageBuffer&, zelk::ConvData&, uint8_t c) { return record("ReadBlockAnswer", c, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&, const uint8_t* p) { return record("WriteEepromBlock", -1, p); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("WriteEepromBlockAnswer", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&, const uint8_t* p) { return record("WriteBlock", -1, p); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("WriteBlockAnswer", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("ModulConfigRequest", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("ModulConfigPick", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&, uint8_t s) { return record("CmdAnf", s, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("CmdAnswer", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&, const uint8_t* p, uint8_t c) { return record("WriteBlockFast", c, p); },
    [](zelk::PackageBuffer&, zelk::ConvData&, const uint8_t* p, uint8_t c) { return record("WriteBlockSw", c, p); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("WriteBlockSoftwaredownloadAnswer", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&) { return record("Standardservicemode", -1, nullptr); },
    [](zelk::PackageBuffer&, zelk::ConvData&, uint8_t c) { return record("ModeRequest", c, nullptr); },
};

TEST_F(ConverterTest, EveryCommandReachesItsHandler) {
  start();
  zelk::setConvHandlers(&kRecording);
  struct Case {
    uint8_t command;
    const char* handler;
    // What the handler gets besides the package: the command itself where one handler serves
    // several, or byte 3 of the telegram for command 100 (0x91, logged as 145).
    int argument;
    bool package;
    const char* logged;
  };
  const Case cases[] = {
      {1, "ServModulStatus", -1, false, "found command ServModulStatus"},
      {5, "ReadBlock", 5, true, "found command ReadBlock (5)"},
      {7, "ReadBlock", 7, true, "found command ReadBlock (7)"},
      {6, "ReadBlockAnswer", 6, false, "found command ReadBlockAnswer (6)"},
      {8, "ReadBlockAnswer", 8, false, "found command ReadBlockAnswer (8)"},
      {11, "WriteEepromBlock", -1, true, "found command WriteEepromBlock"},
      {12, "WriteEepromBlockAnswer", -1, false, "found command WriteEepromBlockAnswer"},
      {13, "WriteBlock", -1, true, "found command WriteBlock (13)"},
      {14, "WriteBlockAnswer", -1, false, "found command WriteBlockAnswer"},
      {15, "ModulConfigRequest", -1, false, "found command ModulConfigRequest"},
      {16, "ModulConfigPick", -1, false, "found command ModulConfigPick"},
      {100, "CmdAnf", 0x91, false, "found command CmdAnf (sub cmd: 145)"},
      {101, "CmdAnswer", -1, false, "found command CmdAnswer"},
      {202, "WriteBlockFast", 202, true, "found command write block fast (202)"},
      {208, "WriteBlockFast", 208, true, "found command write block fast (208)"},
      {210, "WriteBlockSw", 210, true, "found command write block (210)"},
      {211, "WriteBlockSoftwaredownloadAnswer", -1, false, "found command WriteBlockSoftwaredownloadAnswer"},
      {214, "WriteBlockFast", 214, true, "found command download command 214"},
      {215, "WriteBlockFast", 215, true, "found command download command 215"},
      {230, "Standardservicemode", -1, false, "found command Standardservicemode"},
      {231, "ModeRequest", 231, false, "found change machine mode request command (231)"},
      {232, "ModeRequest", 232, false, "found change machine mode request command (232)"},
      {233, "ModeRequest", 233, false, "found change machine mode request command (233)"},
      {235, "ModeRequest", 235, false, "found change machine mode request command (235)"},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    std::vector<unsigned char> telegram{0xAA, 0x03, c.command, 0x91, 0x00};
    // Block writes carry their byte count (here 0) before the data.
    if (c.command == 11) telegram = {0xAA, 0x05, c.command, 0x91, 0x00, 0x00, 0x00};
    // Telegrams come without a checksum and are L + 2 bytes long: 6 bytes for L 4 here, 7 for L 5
    // with command 11.
    if (c.command == 13) telegram = {0xAA, 0x04, c.command, 0x91, 0x00, 0x00};
    // Download blocks are passed whole (L 68, L + 2 bytes).
    if ((c.command >= 202 && c.command <= 210) || c.command == 214 || c.command == 215) {
      telegram.assign(70, 0x00);
      telegram[0] = 0xAA;
      telegram[1] = 68;
      telegram[2] = c.command;
      telegram[3] = 0x91;
    }
    EXPECT_EQ(ZELK_Dll_ConvWriteData(unsigned(telegram.size()), telegram.data()), 0) << int(c.command);
    // Must be an ASSERT, since the checks below index gCalls[0].
    ASSERT_EQ(gCalls.size(), 1u) << int(c.command);
    EXPECT_EQ(gCalls[0].handler, c.handler);
    EXPECT_EQ(gCalls[0].argument, c.argument) << int(c.command);
    if (c.package) {
      ASSERT_NE(gCalls[0].package, nullptr);
      EXPECT_EQ(gCalls[0].package[2], c.command);
      EXPECT_EQ(gCalls[0].package[3], 0x91);
    }
    EXPECT_TRUE(logHas(c.logged)) << c.logged;
  }
  EXPECT_TRUE(logHas("return value: 0"));
}

TEST_F(ConverterTest, CommandWithoutDetectedMachineBuildsNoAnswer) {
  start();
  // A block read, which the converter does not serve yet.
  const unsigned char status[] = {0xAA, 0x05, 0x05, 0x00, 0x00, 0x00, 0x04};
  // Command 5 has a handler, unlike the commands in the refusal table. The telegram asks for 4
  // bytes (byte 6) of module 0 (byte 3) at address 0 (bytes 4 and 5, low byte first).
  EXPECT_EQ(ZELK_Dll_ConvWriteData(sizeof status, status), 4);
  int count = -1;
  ZELK_Dll_ConvGetByteCount(&count);
  EXPECT_EQ(count, 0);
}

// A status handler as the converter's handlers work: conv_data lock, then the
// answer lock, one whole answer.
int statusFromState(zelk::PackageBuffer& answer, zelk::ConvData& conv) {
  // Held until the answer is finished, so that the state in byte 4 and the answer's own state byte
  // come from the same moment. Handlers must take the two locks in one order, or two threads could
  // each wait for the other.
  zelk::ConvLock convLock(conv.lock);
  std::lock_guard<std::mutex> answerLock(answer.lock);
  // Length 3 stands for command, state and one data byte; with AA, the length byte and the
  // checksum the reader gets 6 bytes.
  zelk::old_pkg_begin(answer, 3, 1);
  answer.data[4] = uint8_t(conv.state);
  zelk::old_pkg_set_state(answer, conv.state == zelk::kConvBusy ? 2 : 1);
  zelk::old_pkg_finish(answer);
  return 0;
}

TEST_F(ConverterTest, EntryAndStackThreadCallbacksShareTheStateSafely) {
  start();
  zelk::ConvHandlers handlers = zelk::defaultConvHandlers();
  handlers.ServModulStatus = statusFromState;
  zelk::setConvHandlers(&handlers);
  zelk::log::setLevel(255);  // keep the log out of the measurement of locking
  // Atomic because this thread clears it while the other one reads it.
  std::atomic<bool> run{true};
  // Plays the stack thread: events and a response that stores a version.
  std::thread stackSide([&] {
    // The counter wraps from 255 to 0, which keeps odd and even alternating, so the two events
    // still take turns.
    for (uint8_t i = 0; run; ++i) {
      zelk::ZELK_Dll_event_clb(i % 2 ? zelk::kReqFailedEvt : zelk::kDevListChangedEvt, 0);
      zelk::ConvLock lock(zelk::app().conv.lock);
      zelk::app().conv.swVersion = {i, i, i};
      // Set busy again on each pass, so that the next event finds a request running.
      zelk::app().conv.state = zelk::kConvBusy;
    }
  });
  const unsigned char status[] = {0xAA, 0x01, 0x01};
  for (int round = 0; round < 2000; ++round) {
    ASSERT_EQ(ZELK_Dll_ConvWriteData(sizeof status, status), 0);
    const auto answer = readAnswer();
    ASSERT_EQ(answer.size(), 6u);
    EXPECT_EQ(answer[5], zelk::old_pkg_checksum(6, answer.data()));
    unsigned char version[3];
    ASSERT_EQ(ZELK_Dll_ConvGetSWRevision(3, version), 0);
    // The other thread stores three equal bytes under the lock. Unequal bytes would mean that the
    // copy mixed two stores.
    EXPECT_TRUE(version[0] == version[1] && version[1] == version[2]) << "a torn version";
  }
  run = false;
  stackSide.join();
}

// ---- stack events -----------------------------------------------------------

TEST_F(ConverterTest, EventCallbackAsTable) {
  zelk::log::setLevel(2);
  zelk::ConvData& conv = zelk::app().conv;
  struct Case {
    const char* what;
    int event;
    int stateBefore;
    // Decides how an event is taken. Rows one and three differ only here: with 0, state 1 becomes
    // 2 and the machine is dropped; with 3, state 1 becomes 0 and the machine is kept.
    uint32_t modeRequested;
    int stateAfter;
    bool keepsMachine;
    // The state named in a logged line is the one before the event: row three logs state 1 and
    // ends at 0. With nullptr the log must stay empty.
    const char* logged;
  };
  const Case cases[] = {
      {"request failed while a read runs", zelk::kReqFailedEvt, 1, 0, 2, false, "current request was canceled after"},
      {"stack restart", zelk::kRestartEvt, 1, 0, 2, false, "current request was canceled after"},
      {"request failed during update mode change", zelk::kReqFailedEvt, 1, 3, 0, true,
       "fw update mode requested! (state: 1)"},
      {"restart during update mode change", zelk::kRestartEvt, 2, 2, 0, true, "fw update mode requested! (state: 2)"},
      {"device list changed after an error", zelk::kDevListChangedEvt, 2, 0, 0, true, "ZELK_DEV_LST_CHANGED_EVT: 0x00"},
      {"device list changed during update", zelk::kDevListChangedEvt, 2, 4, 2, true,
       "fw update mode requested! (state: 2)"},
      {"other event", 0x400, 1, 0, 1, true, nullptr},
      {"indication", 0x01, 1, 0, 1, true, nullptr},
  };
  for (const Case& c : cases) {
    // Starts each row with a fresh log, so that a line from an earlier row can't satisfy this one
    // and the check for an empty log is possible.
    zelk::log::close();
    std::remove("ZELK_Dll_log.txt");
    {
      zelk::ConvLock lock(conv.lock);
      conv.state = c.stateBefore;
      conv.mode_requested = c.modeRequested;
      conv.machineData = std::make_unique<zelk::MachineData>();
      conv.startTime = zelk::log::processMs();
    }
    // The two settings differ on purpose: the enabled flag turns to 1 if the event restored it,
    // and stays 0 if the machine was kept.
    zelk::app().fwUpdateCacheEnabledTemporary = 1;
    zelk::app().fwUpdateCacheEnabled = 0;
    EXPECT_EQ(zelk::ZELK_Dll_event_clb(c.event, 0), 0) << c.what;
    zelk::ConvLock lock(conv.lock);
    EXPECT_EQ(conv.state, c.stateAfter) << c.what;
    EXPECT_EQ(conv.machineData != nullptr, c.keepsMachine) << c.what;
    // Forgetting the machine puts the configured cache setting back.
    EXPECT_EQ(zelk::app().fwUpdateCacheEnabled.load(), c.keepsMachine ? 0 : 1) << c.what;
    if (c.logged) {
      EXPECT_NE(logText().find(c.logged), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(logText(), "") << c.what;
    }
  }
  // Clears what the last row left, because later tests use the same converter state.
  conv.machineData.reset();
  conv.mode_requested = 0;
  conv.state = 0;
}

// Fills the state as if a request were running, then stops and starts the library. Operating
// hours, serial number and version must survive; the machine, the error records, the requested
// mode and the busy state must not.
TEST_F(ConverterTest, RestartKeepsReadValuesButNotTheRequest) {
  start();
  zelk::ConvData& conv = zelk::app().conv;
  {
    zelk::ConvLock lock(conv.lock);
    conv.opHoursSeconds = 3600;
    conv.serialNumber[0] = 'S';
    conv.serialNumberLength = 1;
    conv.swVersion = {2, 1, 0};
    conv.state = 1;
    conv.mode_requested = 2;
    conv.machineData = std::make_unique<zelk::MachineData>();
    conv.errorCount = 1;
    conv.errorRecords[0] = std::make_unique<zelk::FaultRecord>();
  }
  ASSERT_EQ(ZELK_Dll_DeInit(), 0);
  {
    zelk::ConvLock lock(conv.lock);
    EXPECT_EQ(conv.machineData, nullptr);
    EXPECT_EQ(conv.errorCount, 0);
    // The start sets the request state idle; the stack's first step then
    // reports its restart, which is not checked here.
    zelk::ZELK_Dll_conv_data_init(conv);
    EXPECT_EQ(conv.state, 0);
    // Busy again, so that the check after the second Init shows that the start itself resets the
    // state.
    conv.state = 1;
  }
  ASSERT_EQ(ZELK_Dll_Init(3, peer_.devicePath().c_str()), 0);
  zelk::ConvLock lock(conv.lock);
  EXPECT_EQ(conv.opHoursSeconds, 3600u);
  EXPECT_EQ(conv.serialNumber[0], 'S');
  EXPECT_EQ(conv.swVersion[0], 2);
  // Not compared with 0, since the stack may already have reported its restart and changed the
  // idle state.
  EXPECT_NE(conv.state, 1);
  EXPECT_EQ(conv.mode_requested, 0u);
  EXPECT_EQ(conv.machineData, nullptr);
  EXPECT_EQ(conv.errorCount, 0);
  // The record must be released too, not just the count set to 0.
  EXPECT_EQ(conv.errorRecords[0], nullptr);
  EXPECT_EQ(zelk::app().identInterval, 2500u);
}

}  // namespace
