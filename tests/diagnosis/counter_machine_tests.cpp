// The counter archive, its restore and the unit counters end to end: the
// simulated controller behind the program's serial-port component and the
// engine, or the test converter libraries in place of the ZELK and CANopen
// converters; the parameter-mode procedures are the program's own.
#include "archive_machine.h"
#include "diagnosis/operating_hours.h"
#include "parameters/parameter_list_registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace diagnosis;
using archivetest::ArchiveMachine;
using archivetest::StubControl;

namespace {

struct CounterMachine : ArchiveMachine, CounterHost {
  std::map<QString, QString> settings;
  std::vector<QString> messages;
  std::vector<std::string> canCalls;
  QString text(int g, int n) override { return ArchiveMachine::text(g, n); }
  void showMessage(int colour, const QString& t) override {
    EXPECT_EQ(colour, 3);
    messages.push_back(t);
  }
  void waitForMessage() override {}
  void hideMessage() override {}
  QString readSetting(const QString& key) override { return settings.count(key) ? settings[key] : QString(); }
  void writeSetting(const QString& key, const QString& value) override { settings[key] = value; }
  // The base class sees the call first, and then the two STM32 procedures really run. Their
  // telegrams therefore appear on the link, which the CAN restore test relies on when it expects
  // the write that ends parameter mode.
  void callProcedure(svc::ProcedureId id) override {
    ArchiveMachine::callProcedure(id);
    if (id == svc::ProcedureId::ParamodeOnStm32) fam.ParamodeOnStm32();
    if (id == svc::ProcedureId::ParamodeOffStm32) fam.ParamodeOffStm32();
  }
  bool portOpen() override { return ArchiveMachine::portOpen(); }
  void registerCanList(const QString& path) override {
    // The program's registration, into the converter library the engine uses.
    parameters::ConverterLibrarySink sink(libs);
    parameters::registerCanList(sink, path);
  }
  // Machine types 33 and 40 have a parameter list here; for other types the path is empty.
  QString controllerListPath(int machineType) override {
    if (machineType == 33) return QStringLiteral("C:\\Sprache\\Parameterlisten\\Mervo\\Parameter_Q21T_CAN.txt");
    if (machineType == 40) return QStringLiteral("C:\\Sprache\\Parameterlisten\\Kompakt_STM32\\Parameter_QV1408.txt");
    return {};
  }
  std::function<void()> pump() override { return ArchiveMachine::pump(); }
  void changed() override { ArchiveMachine::changed(); }

  // A classic machine whose head CPU holds 1234 h 5 min at address 512 and whose module 2 holds 2
  // h 1 min at 45. A counter is stored as minutes, then hours with the low byte first: 0xD2, 0x04
  // is 0x04D2 = 1234. Module 2's memory is filled even when cleanModule is false, so a skipped
  // read then comes from TypePresent[2] and not from absent data.
  void classic(bool cleanModule) {
    engine::MachineState& s = st();
    s.ControllerFamily = 0;
    s.MachineType = 1;
    s.TypePresent[0] = true;
    s.TypePresent[2] = cleanModule;
    sim.setMemory(0, 512, {5, 0xD2, 0x04});
    sim.setMemory(2, 45, {1, 2, 0});
    // What module 2 keeps at 512 must never reach the head CPU's setting.
    sim.setMemory(2, 512, {9, 9, 9});
  }
  // Type 40 belongs to family 6, and the other type used here, 33, to family 3. The family matters
  // to the restore, which enters and leaves parameter mode through different procedures.
  void mervo(int type) {
    engine::MachineState& s = st();
    s.ControllerFamily = type == 40 ? 6 : 3;
    s.MachineType = type;
    s.CompactProtocol = true;
    s.ControllerNode = 1;
    sim.setNodeStatus(0x00, 0x00);
  }
};

// The full result message with both counters. The language texts come back as their numbers, such
// as M13.2, so the expected string shows which text is used and where. Without a clean module the
// M13.4 part drops out.
const QString kResult = QStringLiteral("    M13.2   1234h 5m    \r\r    M13.4   2h 1m    \r\r    M13.5    ");

}  // namespace

// Both runs begin with module 2 as the last module addressed: the first because of the extra read
// below, the second because the previous archive ended with the clean module. The head CPU's read
// must therefore set module 0 itself, or it would fetch the 9, 9, 9 kept at 512 in module 2.
TEST(CounterArchive, ClassicReadsTheHeadCpuAndTheCleanModuleCopyEvenAfterAModule2Read) {
  CounterMachine m;
  m.classic(true);
  OperatingHours o(CounterKind::Classic, m.eng, m);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 0) {
      m.r().ReadModule = 2;
      m.r().ReadAddress = 0;
      m.r().ReadLength = 3;
      ASSERT_EQ(engine::runJob(m.eng, m.r().ReadDone, {5, 6}), engine::JobWaitResult::Done);
    }
    // Cleared for each run, so that the second cannot pass on the values of the first.
    m.settings.clear();
    m.messages.clear();
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    o.BsZaehlerRead();
    // A telegram is AA, the number of bytes that follow before the checksum, the job code, then
    // its data. Job 5 asks module 0 for 3 bytes at 00 02, low byte first, which is 512, and job 6
    // fetches them. Jobs 7 and 8 do the same with a one-byte address, 2D = 45. The checksum brings
    // the sum of the bytes to FF: AA + 01 + 06 + 4E.
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 05 00 00 02 03 46", "AA 01 06 4E",
                                                       "AA 04 07 02 2D 03 18", "AA 01 08 4C"}));
    EXPECT_EQ(m.settings[QStringLiteral("BS-KopfCpu")], QStringLiteral(" 1234h 5m"));
    EXPECT_EQ(m.settings[QStringLiteral("BS-Cleanmodul")], QStringLiteral(" 2h 1m"));
    EXPECT_EQ(m.messages, (std::vector<QString>{QStringLiteral("M13.1"), kResult}));
    EXPECT_FALSE(m.r().StatusPollOff);
  }
}

// Both settings start with old values, so an unwanted write shows up. In the last case the head
// CPU has already answered when the clean module stays silent, yet its old value must remain: the
// settings are stored after the reads have succeeded, not one by one.
TEST(CounterArchive, NothingIsKeptThatWasNotRead) {
  struct Case {
    const char* name;
    bool cleanModule;
    bool offline;
    bool silentCleanModule;
    const char* head;   // "BS-KopfCpu" afterwards
    const char* clean;  // "BS-Cleanmodul" afterwards
  };
  const Case cases[] = {
      {"without clean module", false, false, false, " 1234h 5m", "old clean"},
      {"offline test mode", true, true, false, "old head", "old clean"},
      {"connection lost at the clean module", true, false, true, "old head", "old clean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterMachine m;
    m.classic(c.cleanModule);
    m.st().OfflineTestMode = c.offline;
    m.settings[QStringLiteral("BS-KopfCpu")] = QStringLiteral("old head");
    m.settings[QStringLiteral("BS-Cleanmodul")] = QStringLiteral("old clean");
    // The fault is tied to job 7, the clean module's request, so the head CPU's jobs 5 and 6 still
    // succeed. The count of 1000 is far beyond the retries, so none of them gets an answer.
    if (c.silentCleanModule) m.sim.queueFault(sim::Fault::Silence, 1000, 7);
    ASSERT_TRUE(c.offline || m.idle());
    const size_t from = m.mark();
    OperatingHours o(CounterKind::Classic, m.eng, m);
    o.BsZaehlerRead();
    EXPECT_EQ(m.settings[QStringLiteral("BS-KopfCpu")], QString::fromLatin1(c.head));
    EXPECT_EQ(m.settings[QStringLiteral("BS-Cleanmodul")], QString::fromLatin1(c.clean));
    const auto sent = m.sent(from);
    if (c.offline) { EXPECT_TRUE(sent.empty()); }
    if (!c.cleanModule) {
      EXPECT_EQ(sent, (std::vector<std::string>{"AA 05 05 00 00 02 03 46", "AA 01 06 4E"}));
      ASSERT_EQ(m.messages.size(), 2u);
      EXPECT_EQ(m.messages[1], QStringLiteral("    M13.2   1234h 5m    \r\r    M13.5    "));
    } else {
      EXPECT_EQ(m.messages, std::vector<QString>{QStringLiteral("M13.1")}) << "no result shown";
    }
    if (c.silentCleanModule) { EXPECT_EQ(m.r().CommFailed, 1); }
  }
}

// Row 0 is the manual entry, row 1 the archived head CPU and row 2 the archived clean module. The
// two stored texts differ on purpose: one has a leading blank and a blank before the minutes, the
// other has neither, and both must be split correctly.
TEST(CounterRestore, ClassicWritesTheChosenRowThreeTimesIntoModule0) {
  CounterMachine m;
  m.classic(true);
  m.settings[QStringLiteral("BS-KopfCpu")] = QStringLiteral(" 1234h 5m");
  m.settings[QStringLiteral("BS-Cleanmodul")] = QStringLiteral("1234h56m");
  OperatingHours o(CounterKind::Classic, m.eng, m);
  ASSERT_TRUE(o.activate());
  EXPECT_EQ(o.boxHours, (std::array<QString, 3>{"0", "1234", "1234"}));
  EXPECT_EQ(o.boxMinutes, (std::array<QString, 3>{"0", "5", "56"}));
  EXPECT_FALSE(o.restoreEnabled);
  // 300 h 7 min typed into row 0.
  for (const char* t : {"3", "30", "300"}) {
    // The box text changes first and the key release follows, as when typing; the release is what
    // makes the new text the accepted one. The key code is that of the last digit: 48 + 3 = 51 for
    // "3", then 48 for each "0".
    o.boxHours[0] = QString::fromLatin1(t);
    o.keyUp(Box::Hours, {48 + (t[std::strlen(t) - 1] - '0'), 0});
  }
  o.boxMinutes[0] = QStringLiteral("7");
  o.keyUp(Box::Minutes, {55, 0});
  o.optionClick(0);
  EXPECT_TRUE(o.restoreEnabled);
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  o.restore();
  // Three identical copies of the counter go out in one write of 9 bytes. 300 h is 1 * 256 + 44,
  // so each copy is 07 2C 01. The length byte 0E = 14 covers the job code, the module, two address
  // bytes, the count and the 9 data bytes.
  EXPECT_EQ(m.sent(from),
            (std::vector<std::string>{"AA 0E 0B 00 00 02 09 07 2C 01 07 2C 01 07 2C 01 94", "AA 01 0C 48"}));
  EXPECT_EQ(m.sim.memory(0, 512, 9), (std::vector<uint8_t>{7, 44, 1, 7, 44, 1, 7, 44, 1}));
  EXPECT_EQ(o.status, QStringLiteral("M13.10"));
  EXPECT_EQ(o.statusColour, kGrey);
  EXPECT_FALSE(m.r().StatusPollOff);

  // The hours box emptied: the last accepted hours are written.
  o.boxHours[0].clear();
  o.keyUp(Box::Hours, {8, 0});
  ASSERT_TRUE(m.idle());
  o.restore();
  EXPECT_EQ(m.sim.memory(0, 512, 3), (std::vector<uint8_t>{7, 44, 1}));

  // The write is never answered: no done status.
  m.sim.queueFault(sim::Fault::Silence, 1000, 11);
  ASSERT_TRUE(m.idle());
  o.restore();
  EXPECT_EQ(m.r().CommFailed, 1);
  EXPECT_EQ(o.status, QStringLiteral("M1.9"));
  EXPECT_EQ(o.statusColour, kSalmon);
}

TEST(CounterRestore, StoredTextsOutsideTheCounterNeverReachTheMachine) {
  // The texts are too many hours for two bytes (the highest is 65535), minutes above 59, a number
  // too long to convert, no number, and nothing. One bad part voids the whole row: " 12h 99m"
  // gives 0 hours too, not 12.
  for (const char* stored : {" 70000h 5m", " 12h 99m", "123456789012345678901234567890", "abc", ""}) {
    SCOPED_TRACE(stored);
    CounterMachine m;
    m.classic(true);
    m.st().OfflineTestMode = true;
    m.settings[QStringLiteral("BS-KopfCpu")] = QString::fromLatin1(stored);
    OperatingHours o(CounterKind::Classic, m.eng, m);
    ASSERT_TRUE(o.activate());
    EXPECT_EQ(o.boxHours[1], QStringLiteral("0"));
    EXPECT_EQ(o.boxMinutes[1], QStringLiteral("0"));
    o.optionClick(1);
    o.restore();
    // In offline test mode the bytes are checked in the request's WriteData, where the restore
    // puts them, instead of in the controller's memory.
    EXPECT_EQ(std::vector<uint8_t>(m.r().WriteData.begin(), m.r().WriteData.begin() + 9),
              std::vector<uint8_t>(9, 0));
  }
}

TEST(CounterArchive, Stm32HeadOverTheZelkConverter) {
  CounterMachine m;
  engine::MachineState& s = m.st();
  s.ControllerFamily = 5;
  s.MachineType = 100;
  s.ZelkMode = s.ZelkActive = s.ZelkPortOpen = true;
  m.settings[QStringLiteral("BS-Cleanmodul")] = QStringLiteral("kept");
  StubControl stub{m.libs.zelk(), "ZelkStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.zelkInit(3, "\\\\.\\COM7@"), 0);
  // Keeps status polls out of the stub, where they would mix with the expected telegrams and use
  // up queued answers. It is set again after the read, because the read switches the poll back on
  // when it ends.
  m.r().StatusPollOff = true;
  stub.queue(sim::answer(5, {1}));
  stub.queue(archivetest::fetchAnswer(6, 1, 620, {5, 0xD2, 0x04}));
  OperatingHours o(CounterKind::Stm32Head, m.eng, m);
  o.BsZaehlerRead();
  m.r().StatusPollOff = true;
  // Over the converter the telegrams carry no checksum. Address 6C 02 is 0x026C = 620 in module 1.
  // This controller has no clean module counter, so that setting stays as it was and the message
  // ends after the head CPU's value.
  EXPECT_EQ(stub.telegrams(), (std::vector<std::string>{"AA 05 05 01 6C 02 03", "AA 01 06"}));
  EXPECT_EQ(m.settings[QStringLiteral("BS-KopfCpu")], QStringLiteral(" 1234h 5m"));
  EXPECT_EQ(m.settings[QStringLiteral("BS-Cleanmodul")], QStringLiteral("kept"));
  EXPECT_EQ(m.messages, (std::vector<QString>{QStringLiteral("M13.1"), QStringLiteral("    M13.2   1234h 5m    \r\r")}));

  // Restore of 300 h 7 min into the new head CPU: 3 bytes at 620 of module 1.
  ASSERT_TRUE(o.activate());
  EXPECT_EQ(o.rows(), 2);
  EXPECT_EQ(o.boxHours[1], QStringLiteral("1234"));
  o.boxHours[0] = QStringLiteral("300");
  o.keyUp(Box::Hours, {48, 0});
  o.boxMinutes[0] = QStringLiteral("7");
  o.keyUp(Box::Minutes, {55, 0});
  o.optionClick(0);
  // Starts the stub afresh, so that the telegrams read below are those of the restore alone; the
  // converter is then initialised again before use.
  stub.reset();
  ASSERT_EQ(m.libs.zelkInit(3, "\\\\.\\COM7@"), 0);
  stub.queue(sim::answer(11, {1}));
  stub.queue(sim::answer(12, {1}));
  o.restore();
  m.r().StatusPollOff = true;
  EXPECT_EQ(stub.telegrams(), (std::vector<std::string>{"AA 08 0B 01 6C 02 03 07 2C 01", "AA 01 0C"}));
  EXPECT_EQ(o.status, QStringLiteral("M13.10"));
  EXPECT_TRUE(m.procedures.empty()) << "no parameter mode outside family 6 on CAN";
}

// The compact controller is read with jobs 29 and 30 (1D and 1E) where the other STM32 head uses 5
// and 6, at the same address 620. The line and CAN must carry the same telegrams, apart from the
// checksum that the line adds.
TEST(CounterArchive, Stm32KompaktArchiveEntryOnTheLineAndOverCan) {
  {
    CounterMachine m;
    m.mervo(40);
    OperatingHours o(CounterKind::Stm32Head, m.eng, m);
    m.sim.setMemory(1, 620, {5, 0xD2, 0x04});
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    o.BsZaehlerRead();
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 1D 01 6C 02 03 C0", "AA 01 1E 36"}));
    EXPECT_EQ(m.settings[QStringLiteral("BS-KopfCpu")], QStringLiteral(" 1234h 5m"));
  }
  CounterMachine m;
  m.mervo(40);
  engine::MachineState& s = m.st();
  s.CanMode = s.CanActive = s.CanPortOpen = true;
  StubControl stub{m.libs.quenda(), "QuendaStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  m.r().StatusPollOff = true;
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 1, 620, {5, 0xD2, 0x04}));
  OperatingHours o(CounterKind::Stm32Head, m.eng, m);
  o.BsZaehlerRead();
  m.r().StatusPollOff = true;
  EXPECT_EQ(stub.telegrams(), (std::vector<std::string>{"AA 05 1D 01 6C 02 03", "AA 01 1E"}));
  EXPECT_EQ(m.settings[QStringLiteral("BS-KopfCpu")], QStringLiteral(" 1234h 5m"));

  // The restore over CAN runs inside parameter mode of the compact controller.
  ASSERT_TRUE(o.activate());
  o.optionClick(1);
  // Parameter mode is already on, so the restore does not ask for it again and the procedure that
  // ends it is the one call recorded. The four answers serve the write (11, 12) and the end of
  // parameter mode (13, 14).
  s.ParameterMode = true;
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  for (int code : {11, 12, 13, 14}) stub.queue(sim::answer(uint8_t(code), {1}));
  o.restore();
  m.r().StatusPollOff = true;
  const auto t = stub.telegrams();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], "AA 08 0B 01 6C 02 03 05 D2 04");
  EXPECT_EQ(t[2], "AA 06 0D 01 02 02 00 00") << "parameter mode off after the write";
  EXPECT_EQ(m.procedures, std::vector<QString>{QStringLiteral("unikompakt.ParamodeOffStm32")});
  EXPECT_EQ(o.status, QStringLiteral("M13.10"));
}

TEST(UnitCounters, MervoReadsShowsAndWritesTheTickedCountersInsideParameterMode) {
  struct Case {
    int type;
    const char* read;
    int rows;
  };
  for (const Case& c : {Case{33, "AA 04 07 01 6E 0C CE", 3}, Case{40, "AA 04 07 01 6E 10 CA", 4}}) {
    SCOPED_TRACE(c.type);
    CounterMachine m;
    m.mervo(c.type);
    std::vector<uint8_t> counters;
    // Each unit counter takes 4 bytes from address 110: seconds, minutes, hours low, hours high.
    // Row 2 is 12, 59, 2, 1, which is 1 * 256 + 2 = 258 h 59 min 12 s. Type 33 reads 0C = 12 bytes
    // for three rows, type 40 reads 10 = 16 bytes for four.
    for (int i = 0; i < 4; ++i) counters.insert(counters.end(), {uint8_t(10 + i), 59, uint8_t(i), 1});
    m.sim.setMemory(1, 110, counters);
    UnitHours u(m.eng, m);
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    ASSERT_TRUE(u.activate());
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{c.read, "AA 01 08 4C"}));
    EXPECT_EQ(u.count, c.rows);
    EXPECT_EQ(u.boxHours[2], QStringLiteral("258"));
    EXPECT_EQ(u.boxMinutes[2], QStringLiteral("59"));
    EXPECT_EQ(u.boxSeconds[2], QStringLiteral("12"));
    EXPECT_EQ(u.boxHours[3], c.rows == 4 ? QStringLiteral("259") : QString());
    EXPECT_EQ(u.status, QString());
    EXPECT_TRUE(m.canCalls.empty());
    // The read values are the accepted texts: a key released keeps them.
    u.keyUp(1, Box::Minutes, {57, 0});
    EXPECT_EQ(u.boxMinutes[1], QStringLiteral("59"));
    // No key release follows, so 59 stays the accepted text while the box shows 590. The last part
    // of this test writes the row in that state.
    u.boxMinutes[1] = QStringLiteral("590");  // pasted, not yet released
    if (c.type != 33) continue;

    // Rows 0 and 2 with 300 h 7 min 9 s; the controller is not in parameter mode.
    for (int row : {0, 2}) {
      u.boxHours[size_t(row)] = QStringLiteral("300");
      u.keyUp(row, Box::Hours, {48, 0});
      u.boxMinutes[size_t(row)] = QStringLiteral("7");
      u.keyUp(row, Box::Minutes, {55, 0});
      u.boxSeconds[size_t(row)] = QStringLiteral("9");
      u.keyUp(row, Box::Seconds, {57, 0});
      u.tick(row, true);
    }
    // Ticked and unticked again, row 1 must not be written, while the restore stays enabled
    // through rows 0 and 2.
    u.tick(1, true);
    u.tick(1, false);
    EXPECT_TRUE(u.restoreEnabled);
    ASSERT_TRUE(m.idle());
    const size_t w = m.mark();
    u.restore();
    // The order matters: parameter mode on, each ticked row in its own write, parameter mode off.
    // Row 2 lies at 110 + 2 * 4 = 118 = 76 hex, and its data 09 07 2C 01 is 9 s, 7 min, 300 h. Row
    // 1 at 72 hex gets no telegram.
    EXPECT_EQ(m.sent(w), (std::vector<std::string>{
                             "AA 06 0D 01 02 02 02 00 3B", "AA 01 0E 46", "AA 04 03 01 00 00 4D", "AA 01 04 50",
                             "AA 08 0D 01 6E 04 09 07 2C 01 8F", "AA 01 0E 46", "AA 08 0D 01 76 04 09 07 2C 01 87",
                             "AA 01 0E 46", "AA 06 0D 01 02 02 00 00 3D", "AA 01 0E 46"}));
    EXPECT_EQ(m.sim.memory(1, 110, 12), (std::vector<uint8_t>{9, 7, 44, 1, 11, 59, 1, 1, 9, 7, 44, 1}));
    EXPECT_EQ(u.ticked, (std::array<bool, 4>{}));
    EXPECT_FALSE(u.restoreEnabled);
    EXPECT_EQ(u.status, QStringLiteral("M13.10"));
    EXPECT_FALSE(m.st().ParameterMode);
    EXPECT_FALSE(m.r().StatusPollOff);

    // A pasted 590 and an emptied box: 59 (the last accepted) and 0 are written.
    m.st().ParameterMode = true;
    u.boxSeconds[1].clear();
    u.tick(1, true);
    ASSERT_TRUE(m.idle());
    u.restore();
    // Row 1 starts at 110 + 4 = 114. The hours 1, 1 are the 257 that were read. The seconds box
    // was emptied without a key release and counts as 0, unlike the emptied hours box of the
    // classic restore, where the release keeps the last accepted text.
    EXPECT_EQ(m.sim.memory(1, 114, 4), (std::vector<uint8_t>{0, 59, 1, 1}));
  }
}

TEST(UnitCounters, ReplacedJobUnderAWriteSkipsTheRestAndLeavesParameterModeOnlyWithTheLinkOpen) {
  CounterMachine m;
  m.mervo(33);
  m.st().ParameterMode = true;
  UnitHours u(m.eng, m);
  ASSERT_TRUE(u.activate());
  u.tick(0, true);
  u.tick(2, true);
  // A timer of 0 ms fires whenever the job wait lets events run. It waits for job 14, the second
  // half of row 0's write, replaces the job code once and stops. The wait notices the foreign code
  // and reports error 107, so row 2 must be left out.
  QTimer intruder;
  QObject::connect(&intruder, &QTimer::timeout, [&] {
    if (m.r().JobCode == 14) {
      m.r().JobCode = 77;
      intruder.stop();
    }
  });
  intruder.start(0);
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  u.restore();
  EXPECT_EQ(m.r().CommError, 107);
  EXPECT_EQ(m.r().CommFailed, 1);
  const auto s = m.sent(from);
  ASSERT_GE(s.size(), 1u);
  EXPECT_EQ(s[0].substr(0, 14), "AA 08 0D 01 6E");
  for (const std::string& t : s) EXPECT_EQ(t.find("AA 08 0D 01 76"), std::string::npos) << "row 2 skipped";
  EXPECT_EQ(u.status, QStringLiteral("M1.9"));
  EXPECT_EQ(u.statusColour, kSalmon);
  // The link is still open: parameter mode was asked to end.
  EXPECT_EQ(m.procedures.back(), QStringLiteral("unikompakt.ParamodeOffMervo"));
}

TEST(UnitCounters, CanReadRegistersTheControllersListEveryTime) {
  CounterMachine m;
  m.mervo(33);
  engine::MachineState& s = m.st();
  s.CanMode = s.CanActive = s.CanPortOpen = true;
  StubControl stub{m.libs.quenda(), "QuendaStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  m.r().StatusPollOff = true;
  std::vector<uint8_t> counters(12, 0);
  // Row 0 is 3 s, 0 min and 0x2710 = 10000 h; the other rows stay zero. The answers are queued
  // twice because activate() reads once and ZaehlerRead() reads again.
  counters[0] = 3, counters[2] = 0x10, counters[3] = 0x27;
  for (int i = 0; i < 2; ++i) {
    stub.queue(sim::answer(7, {1}));
    // The fetch answer of an 8-bit read: state, module, address, 0, data, 0.
    std::vector<uint8_t> body{1, 1, 110, 0};
    body.insert(body.end(), counters.begin(), counters.end());
    body.push_back(0);
    stub.queue(sim::answer(8, body));
  }
  UnitHours u(m.eng, m);
  ASSERT_TRUE(u.activate());
  u.ZaehlerRead();
  auto f = stub.fn<uint32_t (*)(char*, uint32_t)>("Log");
  // The first call, without a buffer, gives the length needed, and the second fills the string.
  std::string log(f(nullptr, 0) + 1, '\0');
  f(log.data(), uint32_t(log.size()));
  const std::string reg = "ConvAddParameterDescription C:\\Sprache\\Parameterlisten\\Mervo\\Parameter_Q21T_CAN.txt 0";
  size_t at = 0;
  int registrations = 0;
  // Each clearing of the list must be followed on the very next log line by the registration of
  // the controller's own list. Two such pairs, one for each read, show that the second read does
  // not rely on the first one's registration.
  while ((at = log.find("ConvClearParameterList", at)) != std::string::npos) {
    const size_t next = log.find('\n', at);
    EXPECT_EQ(log.compare(next + 1, reg.size(), reg), 0) << log.substr(at, 200);
    ++registrations, at = next;
  }
  EXPECT_EQ(registrations, 2);
  EXPECT_EQ(u.listPath, QStringLiteral("C:\\Sprache\\Parameterlisten\\Mervo\\Parameter_Q21T_CAN.txt"));
  EXPECT_EQ(u.boxHours[0], QStringLiteral("10000"));
  EXPECT_EQ(u.boxSeconds[0], QStringLiteral("3"));
  m.r().StatusPollOff = true;
  const auto t = stub.telegrams();
  ASSERT_GE(t.size(), 1u);
  EXPECT_EQ(t[0], "AA 04 07 01 6E 0C");
}

TEST(CounterArchive, Stm32HeadOnTheSerialLine) {
  CounterMachine m;
  m.st().ControllerFamily = 5;
  m.st().MachineType = 100;
  // The highest counter value: 59 min and FF FF = 65535 h must pass through the setting and into
  // the boxes unchanged.
  m.sim.setMemory(1, 620, {59, 0xFF, 0xFF});
  OperatingHours o(CounterKind::Stm32Head, m.eng, m);
  ASSERT_TRUE(m.idle());
  size_t from = m.mark();
  o.BsZaehlerRead();
  // Here the checksum needs the carry added back: AA + 05 + 05 + 01 + 6C + 02 + 03 is 126 hex,
  // which folds to 27, and 27 + D8 = FF.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 05 01 6C 02 03 D8", "AA 01 06 4E"}));
  EXPECT_EQ(m.settings[QStringLiteral("BS-KopfCpu")], QStringLiteral(" 65535h 59m"));
  ASSERT_TRUE(o.activate());
  EXPECT_EQ(o.boxHours[1], QStringLiteral("65535"));
  EXPECT_EQ(o.boxMinutes[1], QStringLiteral("59"));
  o.boxHours[0] = QStringLiteral("300");
  o.keyUp(Box::Hours, {48, 0});
  o.boxMinutes[0] = QStringLiteral("7");
  o.keyUp(Box::Minutes, {55, 0});
  o.optionClick(0);
  ASSERT_TRUE(m.idle());
  from = m.mark();
  o.restore();
  // The STM32 head gets a single copy of 3 bytes, where the classic head CPU gets three copies in
  // 9.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 08 0B 01 6C 02 03 07 2C 01 9B", "AA 01 0C 48"}));
  EXPECT_EQ(m.sim.memory(1, 620, 3), (std::vector<uint8_t>{7, 44, 1}));
  EXPECT_EQ(o.status, QStringLiteral("M13.10"));
}

// laidOut tells whether an activation filled the rows from the settings. That happens at the first
// activation and at the first one after a close; in between the rows and the chosen option stay,
// so a user's choice is not lost when the window regains focus.
TEST(CounterRestore, EveryOpeningAfterACloseReadsTheSettingsAgain) {
  CounterMachine m;
  m.classic(false);
  m.st().OfflineTestMode = true;
  m.settings[QStringLiteral("BS-KopfCpu")] = QStringLiteral(" 10h 1m");
  OperatingHours o(CounterKind::Classic, m.eng, m);
  bool laidOut = false;
  ASSERT_TRUE(o.activate(&laidOut));
  EXPECT_TRUE(laidOut);
  EXPECT_EQ(o.boxHours[1], QStringLiteral("10"));
  EXPECT_EQ(o.boxHours[2], QStringLiteral("0")) << "missing setting";
  o.optionClick(1);
  // A value archived meanwhile: the open window keeps its rows ...
  m.settings[QStringLiteral("BS-KopfCpu")] = QStringLiteral(" 20h 2m");
  ASSERT_TRUE(o.activate(&laidOut));
  EXPECT_FALSE(laidOut);
  EXPECT_EQ(o.boxHours[1], QStringLiteral("10"));
  EXPECT_TRUE(o.restoreEnabled);
  // ... the activation that only follows the hidden message window changes nothing ...
  svc::state().messageHidden = true;
  EXPECT_FALSE(o.activate());
  EXPECT_FALSE(svc::state().messageHidden);
  // ... and the first one after a close shows it, with the restore disabled.
  EXPECT_FALSE(o.closeRequest()) << "hidden, not unloaded";
  ASSERT_TRUE(o.activate(&laidOut));
  EXPECT_TRUE(laidOut);
  EXPECT_EQ(o.boxHours[1], QStringLiteral("20"));
  EXPECT_EQ(o.boxMinutes[1], QStringLiteral("2"));
  EXPECT_FALSE(o.restoreEnabled);
  // When the whole program closes its windows, the request is granted and the window may really be
  // unloaded.
  m.st().ClosingAllForms = true;
  EXPECT_TRUE(o.closeRequest());
}
