// Every family's archive read and delete end to end: the telegrams on the
// line or at the converter library, the tables and the status they leave.
#include "archive_machine.h"

#include "lists/name_tables.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace diagnosis;
using archivetest::ArchiveMachine;
using archivetest::StubControl;

namespace {

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// Builds an expected telegram: the head, n zero bytes and the tail. An empty tail suits the
// converter libraries, whose telegrams are compared without a checksum byte.
std::string withZeros(const std::string& head, size_t n, const std::string& tail) {
  std::string s = head;
  for (size_t i = 0; i < n; ++i) s += " 00";
  return tail.empty() ? s : s + " " + tail;
}

// A classic block: write offset 4, entry 0 number `n` at 1 h 2 min.
std::vector<uint8_t> classicBlock(uint8_t n) {
  std::vector<uint8_t> b(25, 0);
  b[0] = 4, b[1] = 2, b[2] = 1, b[4] = n;
  return b;
}

std::vector<QString> column(const ArchiveGrid& g, int c) {
  std::vector<QString> out;
  for (int r = 1; r < g.rows(); ++r) out.push_back(g.text(r, c));
  return out;
}

// Row 0 and column 0 hold captions that outlive a delete, so both loops start at 1. Columns after
// lastColumn are not looked at.
bool allEmpty(const ArchiveGrid& g, int lastColumn) {
  for (int r = 1; r < g.rows(); ++r)
    for (int c = 1; c <= lastColumn; ++c)
      if (!g.text(r, c).isEmpty()) return false;
  return true;
}

// Makes a classic machine with three modules present. All three blocks lie in the memory of module
// 0, the head CPU, 50 bytes apart at 597, 647 and 697, with entry numbers 12, 1 and 3 to tell the
// tables apart.
void classicMachine(ArchiveMachine& m) {
  engine::MachineState& s = m.st();
  s.ControllerFamily = 0;
  s.MachineType = 1;
  s.TypePresent[0] = s.TypePresent[1] = s.TypePresent[2] = true;
  s.TypeVariant[1] = 0;
  m.sim.setMemory(0, 597, classicBlock(12));
  m.sim.setMemory(0, 647, classicBlock(1));
  m.sim.setMemory(0, 697, classicBlock(3));
}

}  // namespace

// Each read is a request (command 05) and a fetch (command 06). In the first request 00 is the
// module, 55 02 the address 597 with its low byte first, and 19 the 25 bytes wanted.
TEST(ArchiveOnTheLine, ClassicReadsEveryPresentModuleFromTheHeadCpu) {
  ArchiveMachine m;
  classicMachine(m);
  // The job before read module 2; the archive is read from the head CPU all the same.
  m.r().ReadModule = 2;
  m.r().ReadAddress = 0;
  m.r().ReadLength = 33;
  ASSERT_EQ(engine::runJob(m.eng, m.r().ReadDone, {5, 6}), engine::JobWaitResult::Done);
  const size_t from = m.mark();

  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  // The last byte is the checksum: in the first telegram the bytes before it add up to 0x124, the
  // carry is added back to give 0x25, and 0xFF - 0x25 = 0xDA.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 05 00 55 02 19 DA", "AA 01 06 4E",
                                                     "AA 05 05 00 87 02 19 A8", "AA 01 06 4E",
                                                     "AA 05 05 00 B9 02 19 76", "AA 01 06 4E"}));
  EXPECT_EQ(a.grid(0).text(1, 1), QStringLiteral("M12.8"));
  EXPECT_EQ(a.grid(0).text(1, 4), QStringLiteral("E109"));
  EXPECT_EQ(a.grid(1).text(1, 1), QStringLiteral("F1/131"));
  EXPECT_EQ(a.grid(2).text(1, 1), QStringLiteral("C1/133"));
  EXPECT_EQ(a.grid(2).text(1, 3), QStringLiteral(" 1h :  2m"));
  EXPECT_EQ(a.status, QStringLiteral("M12.2"));
  EXPECT_EQ(a.statusColour, kGrey);
  EXPECT_TRUE(a.buttonsEnabled);
  EXPECT_FALSE(m.r().StatusPollOff);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.frameVisible(i), i <= 2) << i;
  EXPECT_EQ(a.label(2), QStringLiteral("  M2.3  /-1  "));
  EXPECT_EQ(a.grid(0).text(0, 4), QStringLiteral("H14"));
  EXPECT_EQ(a.grid(0).text(6, 0), QStringLiteral("t- 5"));
}

// The area is the 400 bytes from 572 to 971. They go out as six writes of 64 bytes and one of 16
// (384 + 16), each followed by its confirmation, which makes 14 telegrams.
TEST(ArchiveOnTheLine, ClassicDeleteZeroesTheAreaInPiecesAndReadsNothing) {
  ArchiveMachine m;
  classicMachine(m);
  // A filler other than 0 shows that the delete writes the whole area; the block at 597 is laid
  // over it so that the first table has an entry to lose.
  m.sim.setMemory(0, 572, std::vector<uint8_t>(400, 0x5A));
  m.sim.setMemory(0, 597, classicBlock(12));
  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  ASSERT_FALSE(allEmpty(a.grid(0), 4));

  m.answers = {true};
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  a.deleteArchive();
  const auto s = m.sent(from);
  ASSERT_EQ(s.size(), 14u);
  EXPECT_EQ(s[0], withZeros("AA 45 0B 00 3C 02 40", 64, "86"));
  const int starts[] = {572, 636, 700, 764, 828, 892, 956};
  for (size_t i = 0; i < 7; ++i) {
    char address[8];
    std::snprintf(address, sizeof address, "%02X %02X", starts[i] & 0xFF, starts[i] >> 8);
    // The address follows the first four bytes, which take 12 characters of text: 572 is 0x023C
    // and reads "3C 02".
    EXPECT_EQ(s[2 * i].substr(12, 5), address) << s[2 * i];
    EXPECT_EQ(s[2 * i + 1], "AA 01 0C 48");
  }
  EXPECT_EQ(s[12], withZeros("AA 15 0B 00 BC 03 10", 16, "65"));
  EXPECT_EQ(m.sim.memory(0, 572, 400), zeros(400));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(allEmpty(a.grid(i), 4)) << i;
  EXPECT_EQ(a.status, QStringLiteral("M12.6"));
  EXPECT_EQ(a.statusColour, kGrey);
  EXPECT_TRUE(a.buttonsEnabled);
  EXPECT_FALSE(m.r().StatusPollOff);
  EXPECT_EQ(m.questions, std::vector<QString>{QStringLiteral("M12.4")});
}

// The same setup serves three kinds of archive: the classic blocks, the hybrid ring at address 58
// of node 128 and the head archive at 500. An empty answer list makes ask return false.
TEST(ArchiveOnTheLine, DeleteAnsweredNoSendsNothingAndKeepsTheTables) {
  for (ArchiveKind k : {ArchiveKind::Classic, ArchiveKind::Hybrid, ArchiveKind::HybridModule}) {
    SCOPED_TRACE(svc::windowName(archiveWindow(k)).toStdString());
    ArchiveMachine m;
    classicMachine(m);
    m.st().ControllerNode = 128;
    m.st().CompactProtocol = k == ArchiveKind::Hybrid;
    std::vector<uint8_t> hybrid(24, 0);
    hybrid[0] = 5;
    m.sim.setMemory(128, 58, hybrid);
    std::vector<uint8_t> head(90, 0);
    head[1] = 7;
    m.sim.setMemory(0, 500, head);
    ErrorArchive a(k, m.eng, m, m.counters);
    ASSERT_TRUE(a.activate());
    const ArchiveGrid before = a.grid(0);
    const QString status = a.status;
    // An empty table would make the comparison below pass without proof.
    ASSERT_FALSE(allEmpty(before, 4));
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    a.deleteArchive();  // no scripted answer: the message was closed
    EXPECT_EQ(m.sent(from), std::vector<std::string>{});
    for (int r = 1; r < before.rows(); ++r)
      for (int c = 1; c < before.columns(); ++c) EXPECT_EQ(a.grid(0).text(r, c), before.text(r, c));
    // The classic archive shows M12.6 even when the delete is declined; the other two keep their
    // status line.
    EXPECT_EQ(a.status, k == ArchiveKind::Classic ? QStringLiteral("M12.6") : status);
    EXPECT_TRUE(a.buttonsEnabled);
  }
}

// A zero-interval timer looks at the request while events are processed and replaces job 12, the
// confirmation of a write, by job 77. The delete must notice that its job is gone and stop,
// without going on to the second piece.
TEST(ArchiveOnTheLine, ForeignJobUnderADeleteStopsItWithoutReportingItFinished) {
  ArchiveMachine m;
  classicMachine(m);
  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  // Another job takes the request interface while the first piece waits.
  QTimer intruder;
  QObject::connect(&intruder, &QTimer::timeout, [&] {
    if (m.r().JobCode == 12) {  // the first piece was written, its confirmation runs
      m.r().JobCode = 77;
      intruder.stop();
    }
  });
  intruder.start(0);
  m.answers = {true};
  a.deleteArchive();
  EXPECT_EQ(m.r().CommError, 107);
  EXPECT_EQ(m.r().CommFailed, 1);
  const auto s = m.sent(from);
  ASSERT_GE(s.size(), 1u);
  // The confirmation of the first piece may or may not have gone out before the job was replaced,
  // so one or two telegrams are right.
  ASSERT_LE(s.size(), 2u) << "no further piece";
  EXPECT_EQ(s[0], withZeros("AA 45 0B 00 3C 02 40", 64, "86"));
  EXPECT_EQ(a.status, QStringLiteral("M1.9"));
  EXPECT_EQ(a.statusColour, kSalmon);
  EXPECT_TRUE(a.buttonsEnabled);
  EXPECT_FALSE(m.r().StatusPollOff);
}

TEST(ArchiveOnTheLine, LostConnectionLeavesTheTablesAndEndsWithEnabledButtons) {
  ArchiveMachine m;
  classicMachine(m);
  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  const ArchiveGrid before = a.grid(1);
  ASSERT_TRUE(m.idle());
  // The new numbers would change the tables if a read got through, for instance 12 to 13 in the
  // first one.
  m.sim.setMemory(0, 597, classicBlock(13));
  m.sim.setMemory(0, 647, classicBlock(2));
  // The drive module's read is never answered: the cycle gives the connection up.
  m.sim.queueFault(sim::Fault::Silence, 1000, 5);
  const size_t from = m.mark();
  a.refresh();
  EXPECT_EQ(m.r().CommFailed, 1);
  // Two telegrams are the first read and its one repeat; after that the connection is given up,
  // and the reads at 647 and 697 are not tried.
  EXPECT_EQ(m.sent(from).size(), 2u) << "the head CPU's read, sent twice, is never answered";
  EXPECT_EQ(a.grid(1).text(1, 2), before.text(1, 2));
  EXPECT_EQ(a.grid(0).text(1, 2), QStringLiteral(" 12")) << "no module read completed";
  EXPECT_EQ(a.status, QStringLiteral("M1.9"));
  EXPECT_EQ(a.statusColour, kSalmon);
  EXPECT_TRUE(a.buttonsEnabled);
  EXPECT_FALSE(m.r().StatusPollOff);
}

// closeRequest arrives from inside activate, through a timer that fires while the read is waited
// for. The running read is finished, its table is filled, and the next two modules are skipped.
TEST(ArchiveOnTheLine, ClosingDuringARefreshSkipsTheRemainingModules) {
  ArchiveMachine m;
  classicMachine(m);
  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  const size_t from = m.mark();
  bool closed = false, unload = true;
  m.onChanged = [&] {
    // The close arrives while the head CPU's read runs.
    if (!closed && m.r().JobCode == 5) {
      // Set before the call, because closeRequest may process events and so run this function
      // again.
      closed = true;
      unload = a.closeRequest();
    }
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] { m.onChanged(); });
  poll.start(0);
  ASSERT_TRUE(a.activate());
  poll.stop();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(unload) << "the window hides";
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 05 00 55 02 19 DA", "AA 01 06 4E"}));
  EXPECT_EQ(a.grid(0).text(1, 2), QStringLiteral(" 12")) << "the head CPU's read finishes";
  EXPECT_TRUE(a.grid(1).text(1, 2).isEmpty());
  EXPECT_FALSE(a.LayoutDone);
  EXPECT_FALSE(a.FormActivated);
  EXPECT_TRUE(a.buttonsEnabled);
}

// The wait is measured on SecondsCounter2, which the pump moves on once in ten passes, so no real
// time has to go by. Three seconds are therefore 3 * 10 = 30 passes. Starting at 29998 the counter
// wraps within them, which a plain comparison of start and end would get wrong.
TEST(ArchiveOnTheLine, ClassicCloseWaitsAtMostThreeSecondsOfTheSecondsCounter) {
  ArchiveMachine m;
  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  m.cycle.stop();  // a read that never ends
  m.r().JobCode = 5;
  m.r().ReadDone = false;
  int passes = 0, seconds = 0;
  m.counters.SecondsCounter2 = 29998;  // across the wrap
  m.customPump = [&] {
    ++passes;
    if (passes % 10 == 0) m.counters.tick(), ++seconds;
  };
  EXPECT_FALSE(a.closeRequest());
  EXPECT_EQ(seconds, 3);
  EXPECT_EQ(passes, 30);
  m.r().JobCode = 0;
}

// Four entry numbers lie at bytes 0, 2, 4 and 6, their hours at 10, 14, 18 and 22. Entry 2 has the
// most hours (6) and comes first, followed by 1 (5 h), 4 (3 h) and 3 (2 h).
TEST(ArchiveOnTheLine, HybridReadsTheRingAndDeletesIt) {
  ArchiveMachine m;
  m.st().ControllerFamily = 1;
  m.st().CompactProtocol = true;
  m.st().ControllerNode = 128;
  std::vector<uint8_t> ring(24, 0);
  const int hours[] = {5, 6, 2, 3};
  for (int j = 0; j < 4; ++j) ring[size_t(2 * j)] = uint8_t(j + 1), ring[size_t(10 + 4 * j)] = uint8_t(hours[j]);
  m.sim.setMemory(128, 58, ring);
  ErrorArchive a(ArchiveKind::Hybrid, m.eng, m, m.counters);
  const size_t from = m.mark();
  ASSERT_TRUE(a.activate());
  // Here the address is one byte: 80 is node 128, 3A address 58 and 18 the 24 bytes.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 04 19 80 3A 18 65", "AA 01 1A 3A"}));
  EXPECT_EQ(column(a.grid(0), 2), (std::vector<QString>{" 2", " 1", " 4", " 3"}));
  EXPECT_EQ(a.status, QStringLiteral("M12.2"));

  ASSERT_TRUE(m.idle());
  const size_t del = m.mark();
  m.answers = {true};
  a.deleteArchive();
  EXPECT_EQ(m.sent(del), (std::vector<std::string>{withZeros("AA 1C 1B 80 3A 18", 24, "4B"), "AA 01 1C 38"}));
  EXPECT_EQ(m.sim.memory(128, 58, 24), zeros(24));
  EXPECT_TRUE(allEmpty(a.grid(0), 4));
  EXPECT_EQ(a.status, QStringLiteral("M12.2")) << "the delete leaves the status line";
}

// Both kinds read 90 bytes (5A) at address 500 (F4 01), from module 0 or 1. The job before left
// module 2 in the request, so the fourth byte of the telegram proves that the archive sets the
// module itself.
TEST(ArchiveOnTheLine, HeadArchivesReadAndDeleteAtTheirHeadCpuWhateverModuleCameBefore) {
  struct Case {
    ArchiveKind kind;
    int family, machineType;
    uint8_t module;
    std::string read, clear;
  } cases[] = {
      {ArchiveKind::HybridModule, 4, 50, 0, "AA 05 05 00 F4 01 5A FA", "AA 07 0B 00 F4 01 02 00 00 4B"},
      {ArchiveKind::Stm32Head, 5, 150, 1, "AA 05 05 01 F4 01 5A F9", "AA 07 0B 01 F4 01 02 00 00 4A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    ArchiveMachine m;
    m.st().ControllerFamily = int16_t(c.family);
    m.st().MachineType = int16_t(c.machineType);
    m.st().SubFamily = 2;
    std::vector<uint8_t> head(90, 0);
    head[0] = 0, head[1] = 111, head[2] = 45;
    m.sim.setMemory(c.module, 500, head);
    // The job before used module 2.
    m.r().ReadModule = 2;
    m.r().WriteModule = 2;
    ErrorArchive a(c.kind, m.eng, m, m.counters);
    const size_t from = m.mark();
    ASSERT_TRUE(a.activate());
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{c.read, "AA 01 06 4E"}));
    EXPECT_EQ(a.grid(0).text(1, 2), QStringLiteral(" 111"));
    EXPECT_EQ(a.grid(0).text(1, 5), c.family == 4 ? QStringLiteral(" 45s") : QStringLiteral("T-DXR: 45°C"));
    EXPECT_EQ(a.status, QStringLiteral("M12.2"));

    ASSERT_TRUE(m.idle());
    const size_t del = m.mark();
    m.answers = {true};
    a.deleteArchive();
    // Two zero bytes at 500 are all the delete writes; the 45 at byte 2 is not overwritten, yet
    // the whole table is emptied.
    EXPECT_EQ(m.sent(del), (std::vector<std::string>{c.clear, "AA 01 0C 48"}));
    EXPECT_EQ(m.sim.memory(c.module, 500, 2), zeros(2));
    EXPECT_TRUE(allEmpty(a.grid(0), 6));
    EXPECT_EQ(a.status, QStringLiteral("M12.6"));
  }
}

// The archive is 31 bytes: byte 0 names the newest of six entries, and entry e starts at byte 5 *
// e - 4 with number, seconds, minutes and two bytes of hours. Entry 2 starts at byte 6; its E8 03
// is 0x03E8, 1000 hours.
TEST(ArchiveOnTheLine, MervoSerialReadsAndDeletesInsideParameterMode) {
  ArchiveMachine m;
  engine::MachineState& s = m.st();
  s.ControllerFamily = 3;
  s.MachineType = 30;
  s.CompactProtocol = true;
  s.ControllerNode = 1;
  m.sim.setNodeStatus(0x00, 0x00);
  std::vector<uint8_t> archive(31, 0);
  archive[0] = 2;
  for (int e = 1; e <= 6; ++e) archive[size_t(5 * e - 4)] = uint8_t(e);
  archive[6] = 7, archive[7] = 9, archive[8] = 5, archive[9] = 0xE8, archive[10] = 0x03;  // entry 2
  m.sim.setMemory(1, 159, archive);
  ErrorArchive a(ArchiveKind::Mervo, m.eng, m, m.counters);
  const size_t from = m.mark();
  ASSERT_TRUE(a.activate());
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 04 07 01 9F 1F 8A", "AA 01 08 4C"}));
  // From entry 2 the rows run backwards through the ring: 2, 1, then 6 down to 3. Entry 2 carries
  // number 7.
  EXPECT_EQ(column(a.grid(0), 1), (std::vector<QString>{" 7", " 1", " 6", " 5", " 4", " 3"}));
  EXPECT_EQ(a.grid(0).text(1, 3), QStringLiteral(" 1000h :  5m : 9s"));
  EXPECT_EQ(a.grid(0).text(1, 2), QStringLiteral("E1407"));
  EXPECT_EQ(a.grid(0).rows(), 7);

  ASSERT_TRUE(m.idle());
  const size_t del = m.mark();
  m.answers = {true};
  a.deleteArchive();
  // The delete is framed by parameter mode: the first telegram writes 02 00 to address 2, the
  // write near the end puts 00 00 there. Between them byte 159 (9F) and the 30 entry bytes from
  // 160 (A0) are zeroed in two writes.
  EXPECT_EQ(m.sent(del), (std::vector<std::string>{"AA 06 0D 01 02 02 02 00 3B", "AA 01 0E 46",
                                                    "AA 04 03 01 00 00 4D", "AA 01 04 50",
                                                    "AA 05 0D 01 9F 01 00 A1", "AA 01 0E 46",
                                                    withZeros("AA 22 0D 01 A0 1E", 30, "66"), "AA 01 0E 46",
                                                    "AA 06 0D 01 02 02 00 00 3D", "AA 01 0E 46"}));
  EXPECT_EQ(m.procedures, (std::vector<QString>{"unikompakt.ParamodeOnMervo", "unikompakt.ParamodeOffMervo"}));
  EXPECT_EQ(m.sim.memory(1, 159, 31), zeros(31));
  EXPECT_TRUE(allEmpty(a.grid(0), 4));
  EXPECT_EQ(a.status, QStringLiteral("M12.6"));
  EXPECT_FALSE(s.ParameterMode);
}

// The stub's answers are queued before each call, one for the request and one for the fetch or
// confirmation. Commands 29 and 30 (1D and 1E) request and fetch 81 bytes (51) from address 336
// (50 01).
TEST(ArchiveOnTheLine, Stm32KompaktOverCanGoesThroughTheConverterLibrary) {
  ArchiveMachine m;
  engine::MachineState& s = m.st();
  s.ControllerFamily = 6;
  s.MachineType = 40;
  s.CompactProtocol = true;
  s.ControllerNode = 1;
  s.CanMode = s.CanActive = true;
  s.CanPortOpen = true;
  s.ParameterMode = true;  // already in parameter mode: not asked for again
  StubControl stub{m.libs.quenda(), "QuendaStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  m.r().StatusPollOff = true;
  std::vector<uint8_t> data(81, 0);
  data[0] = 1;
  // The sixteenth entry starts at byte 5 * 16 - 4 = 76; its hours 10 27 are 0x2710 = 10000.
  data[76] = 7, data[78] = 3, data[79] = 0x10, data[80] = 0x27;
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 1, 336, data));
  ErrorArchive a(ArchiveKind::Stm32Kompakt, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  // activate may have switched the status poll back on; it is stopped so that no poll mixes with
  // the telegrams compared.
  m.r().StatusPollOff = true;
  EXPECT_EQ(stub.telegrams(), (std::vector<std::string>{"AA 05 1D 01 50 01 51", "AA 01 1E"}));
  EXPECT_EQ(a.grid(0).rows(), 17);
  EXPECT_EQ(a.grid(0).text(16, 1), QStringLiteral(" 7"));
  EXPECT_EQ(a.grid(0).text(16, 3), QStringLiteral(" 10000h :  3m : 0s"));
  EXPECT_EQ(a.grid(0).text(16, 2), QStringLiteral("E5607"));
  EXPECT_EQ(a.status, QStringLiteral("M12.2"));

  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  // Two writes clear the archive and a third leaves parameter mode; each needs an answer to the
  // write and one to its confirmation, which makes six telegrams.
  for (int i = 0; i < 2; ++i) {
    stub.queue(sim::answer(11, {1}));
    stub.queue(sim::answer(12, {1}));
  }
  stub.queue(sim::answer(13, {1}));
  stub.queue(sim::answer(14, {1}));
  m.answers = {true};
  a.deleteArchive();
  m.r().StatusPollOff = true;
  const auto t = stub.telegrams();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], "AA 06 0B 01 50 01 01 00");
  EXPECT_EQ(t[2], withZeros("AA 23 0B 01 51 01 1E", 30, ""));
  EXPECT_EQ(t[4], "AA 06 0D 01 02 02 00 00") << "parameter mode off at the end";
  EXPECT_EQ(a.status, QStringLiteral("M12.6"));
  EXPECT_EQ(m.procedures, std::vector<QString>{QStringLiteral("unikompakt.ParamodeOffMervo")});
}

TEST(ArchiveOnTheLine, Stm32HeadGoesThroughTheZelkConverter) {
  ArchiveMachine m;
  engine::MachineState& s = m.st();
  s.ControllerFamily = 5;
  s.MachineType = 150;
  s.SubFamily = 1;
  s.ZelkMode = s.ZelkActive = s.ZelkPortOpen = true;
  StubControl stub{m.libs.zelk(), "ZelkStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.zelkInit(3, "\\\\.\\COM7@"), 0);
  m.r().StatusPollOff = true;
  std::vector<uint8_t> data(90, 0);
  data[0] = 1, data[1] = 5;
  stub.queue(sim::answer(5, {1}));
  stub.queue(archivetest::fetchAnswer(6, 1, 500, data));
  ErrorArchive a(ArchiveKind::Stm32Head, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  m.r().StatusPollOff = true;
  EXPECT_EQ(stub.telegrams(), (std::vector<std::string>{"AA 05 05 01 F4 01 5A", "AA 01 06"}));
  EXPECT_EQ(a.grid(0).text(1, 3), QStringLiteral("K1/ 105"));
  EXPECT_EQ(a.grid(0).text(1, 6), QStringLiteral("E3305"));

  stub.queue(sim::answer(11, {1}));
  stub.queue(sim::answer(12, {1}));
  m.answers = {true};
  a.deleteArchive();
  const auto t = stub.telegrams();
  // The stub was not reset, so the first two telegrams are those of the read and the delete starts
  // at index 2.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2], "AA 07 0B 01 F4 01 02 00 00");
  EXPECT_EQ(a.status, QStringLiteral("M12.6"));
}

// Offline the tables are filled with running numbers instead of data from the controller. Mervo,
// with six rows, shows 1 to 6 after the first activation and 7 to 12 after a refresh; closing the
// window starts the count afresh.
TEST(ArchiveOnTheLine, OfflineTestModeSendsNothingAndCountsOn) {
  for (ArchiveKind k : kArchiveKinds) {
    SCOPED_TRACE(svc::windowName(archiveWindow(k)).toStdString());
    ArchiveMachine m;
    classicMachine(m);
    m.st().OfflineTestMode = true;
    m.st().MachineType = k == ArchiveKind::Stm32Kompakt ? 40 : k == ArchiveKind::Mervo ? 30 : 1;
    m.st().SubFamily = 1;
    m.r().StatusPollOff = true;
    const size_t from = m.mark();
    ErrorArchive a(k, m.eng, m, m.counters);
    ASSERT_TRUE(a.activate());
    const int firstNumberColumn = (k == ArchiveKind::Mervo || k == ArchiveKind::Stm32Kompakt) ? 1 : 2;
    const int rows = a.entryRows();
    auto numbers = [&](int first) {
      std::vector<QString> out;
      for (int i = 0; i < rows; ++i) out.push_back(QStringLiteral(" %1").arg(first + i));
      return out;
    };
    if (k == ArchiveKind::Hybrid) {
      EXPECT_EQ(column(a.grid(0), 2), (std::vector<QString>{" 1", " 2", " 3", " 4"}));
    } else {
      EXPECT_EQ(column(a.grid(0), firstNumberColumn), numbers(1));
    }
    a.refresh();
    if (k == ArchiveKind::Hybrid) {
      EXPECT_EQ(column(a.grid(0), 2), (std::vector<QString>{" 5", " 6", " 7", " 8"}));
    } else {
      EXPECT_EQ(column(a.grid(0), firstNumberColumn), numbers(rows + 1));
    }
    m.answers = {true};
    a.deleteArchive();
    EXPECT_TRUE(allEmpty(a.grid(0), 4));
    // A new activation starts at 1 again.
    EXPECT_FALSE(a.closeRequest());
    ASSERT_TRUE(a.activate());
    if (k != ArchiveKind::Hybrid) {
      EXPECT_EQ(column(a.grid(0), firstNumberColumn), numbers(1));
    }
    m.r().StatusPollOff = true;
    EXPECT_EQ(m.sent(from), std::vector<std::string>{});
  }
}

// The flag is used up by one call: activate returns false, clears it and sends nothing, so one
// hidden message window holds back a single activation.
TEST(ArchiveOnTheLine, ActivationAfterTheMessageWindowWasHiddenDoesNothing) {
  ArchiveMachine m;
  classicMachine(m);
  ErrorArchive a(ArchiveKind::Classic, m.eng, m, m.counters);
  ASSERT_TRUE(a.activate());
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  svc::state().messageHidden = true;
  EXPECT_FALSE(a.activate());
  EXPECT_FALSE(svc::state().messageHidden);
  EXPECT_EQ(m.sent(from), std::vector<std::string>{});
}
