// The controller editors' read and write sequences against the simulated
// controller's compact path on a pseudo-terminal, on the engine's virtual
// clock. The parameter-mode procedures are stood in for by the same writes the
// connect code makes (2 or 0 at the node's address 2, gated by the software
// byte as there).
#include "parameters/controller_sequences.h"
#include "engine/requests.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

#include <deque>

#include "grid_fixture.h"
#include "sim_controller_link.h"

using namespace parameters;
using engine::Job;

namespace {

// Plays both the host of the sequences and the far end of the line, so the calls of a sequence
// land here and its waits step the simulated link. The grid rig is declared before seq because seq
// is built with references into it; the engine comes from a base and exists before both.
struct CtrlRig : ControllerSequenceHost, SimControllerLink {
  grid_test::GridRig g;
  ControllerSequences seq{*g.grid, *g.data, eng, *this};
  std::vector<QString> procedures;
  std::vector<QString> messages;  // ok-messages as shown, in order
  std::deque<bool> okAnswers;     // none left: "ok"
  std::vector<QString> questions;
  // One entry for each okMessage call, taken while the message would be on screen.
  std::vector<bool> abortEnabledDuringMessage;

  // Brings the link to an online compact node and opens the grid on a list of plain byte records.
  // Version 40 lies above both limits tested in callProcedure, so a test that wants the older
  // behaviour lowers it afterwards. The machine type goes into the state, the context and the data
  // alike, and the records are set before open() so that the first fill shows them.
  CtrlRig(EditorKind kind, int machineType, int node, int records) : g(kind, 0) {
    st.Online = 1;
    st.NormalMode = true;
    st.CompactProtocol = true;
    st.ControllerNode = std::uint8_t(node);
    st.MachineType = std::int16_t(machineType);
    st.NodeVersion[0] = 40;
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    sim.setNodeStatus(0x00, 0x00);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    g.ctx.selectedMachineType = machineType;
    g.data->SelectedMachineType = machineType;
    g.data->ListRecordsRead = records;
    for (int r = 0; r < records; ++r) set(r, kUChar);
    g.open();
  }
  // Narrows the record to one value kind and its limits; flags and access stay 1. A record changed
  // after the constructor shows in the grid with the next fill.
  void set(int r, int type, const char* factor = "1", int min = 0, int max = 255) {
    ParameterRow& p = g.data->controllerTable.rows()[std::size_t(r)];
    p.name = QStringLiteral("C%1").arg(r);
    p.type = std::uint8_t(type);
    p.factor = QString::fromUtf8(factor);
    p.min = min;
    p.max = max;
    p.flags = 1;
    p.access = 1;
  }

  void step() { stepLink(); }
  // The connect code's parameter-mode write.
  void writeMode(bool on) {
    // Two bytes go to address 2: 2 and 0 switch the mode on, 0 and 0 switch it off. The request
    // must be complete before the chain starts.
    auto& r = eng.req();
    r.WriteModule = st.ControllerNode;
    r.WriteAddress = 2;
    r.WriteLength = 2;
    r.WriteData[0] = on ? 2 : 0;
    r.WriteData[1] = 0;
    engine::JobWaitOptions o;
    // The clock is virtual, so the link moves on only when the pump steps it; without the pump the
    // chain would wait for an answer that cannot arrive.
    o.pump = [this] { step(); };
    engine::runChain(eng, r.WriteDone, {Job::Write8, Job::Write8Confirm}, o);
    // The two flags are kept as opposites, so a test can look at either one.
    st.ParameterMode = on;
    st.NormalMode = !on;
  }

  // ControllerSequenceHost
  QString text(int group, int number) override { return QStringLiteral("T%1/%2").arg(group).arg(number); }
  // Notices and ok-messages share one list, which keeps their order relative to each other.
  void notice(int, const QString& m) override { messages.push_back(m); }
  bool ask(const QString& q) override {
    questions.push_back(q);
    return true;
  }
  bool portOpen() override { return line.portOpen(); }
  // Steps the link until done() holds, so a sequence that waits here drives the simulator itself.
  bool waitUntil(const std::function<bool()>& done) override {
    return stepUntil(done, [this] { step(); });
  }
  std::function<void()> jobPump() override {
    return [this] { step(); };
  }
  void callProcedure(svc::ProcedureId id) override {
    // The name is noted before the version is tested, so the list shows a call even where no mode
    // write follows.
    procedures.push_back(svc::procedureName(id));
    const int v = st.NodeVersion[0];
    // The limits differ: version 32 sends nothing for Kompakt and 33 does, while Hybrid sends from
    // 19 on. Mervo and Stm32 switch at any version, and an id without a line here is just noted.
    if (id == svc::ProcedureId::ParamodeOnKompakt && v > 32) writeMode(true);
    if (id == svc::ProcedureId::ParamodeOffKompakt && v > 32) writeMode(false);
    if (id == svc::ProcedureId::ParamodeOnHybrid && v >= 19) writeMode(true);
    if (id == svc::ProcedureId::ParamodeOffHybrid && v >= 19) writeMode(false);
    if (id == svc::ProcedureId::ParamodeOnMervo || id == svc::ProcedureId::ParamodeOnStm32) writeMode(true);
    if (id == svc::ProcedureId::ParamodeOffMervo) writeMode(false);
  }
  bool okMessage(const QString& t) override {
    messages.push_back(t);
    abortEnabledDuringMessage.push_back(g.grid->buttonEnabled(kAbbruch));
    // Prepared answers are used up from the front; an empty queue agrees, so tests without answers
    // run through.
    if (okAnswers.empty()) return true;
    const bool a = okAnswers.front();
    okAnswers.pop_front();
    return a;
  }

  // Raw frames as hex text from the mark on. Command 1 is left out, so the expected indexes count
  // the frames of the sequence alone.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  // (job, address, length) of the reads and writes since the mark, without
  // the parameter-mode writes at address 2.
  std::vector<Piece> pieces() {
    std::vector<Piece> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) {
      const auto& p = all[i].plain;
      const int c = all[i].command();
      // These jobs carry a one-byte address with the length behind it. The three below have a
      // two-byte address, low byte first, which moves the length to byte 6. The last field of
      // Piece is not in the frame and stays 0, so expected pieces are written with 0 as well.
      if ((c == 7 || c == 13 || c == 25 || c == 27) && p[4] != 2) out.push_back({Job(c), p[4], p[5], 0});
      if (c == 5 || c == 11 || c == 29) out.push_back({Job(c), p[4] | (p[5] << 8), p[6], 0});
    }
    return out;
  }
  ParameterData& data() { return *g.data; }
  ParameterGrid& grid() { return *g.grid; }
};

// Byte i holds first + i, cut to 8 bits, so a wrong offset shows up as a wrong value.
std::vector<uint8_t> ramp(int n, int first) {
  std::vector<uint8_t> v(std::size_t(n), 0);
  for (int i = 0; i < n; ++i) v[std::size_t(i)] = std::uint8_t(first + i);
  return v;
}

}  // namespace

TEST(ControllerSequences, CompactReadShowsTheBlockAndChecksIt) {
  CtrlRig rig(EditorKind::Compact, 20, 1, 67);
  auto block = ramp(66, 1);
  // Byte 32 is the checksum over bytes 0 to 31. The ramp would leave 33 there and the read would
  // report an error.
  block[32] = crcParameter(block, 32);
  rig.sim.setMemory(1, 16, block);
  rig.seq.readMaschine();
  const auto s = rig.sent();
  ASSERT_GE(s.size(), 2u);
  // Job 7 at node 1: address 0x10 = 16, length 0x42 = 66. Byte i of the block therefore lies at
  // address 16 + i in the node.
  EXPECT_EQ(s[0], "AA 04 07 01 10 42 F6");
  EXPECT_EQ(s[1], "AA 01 08 4C");
  EXPECT_EQ(rig.grid().statusText(), "T6/18");
  EXPECT_EQ(rig.data().ParameterBytes[65], 66);
  EXPECT_EQ(rig.data().ControllerParamMachineCopy[10], 11);
  EXPECT_EQ(rig.grid().sheet().cell(11, 10), "11");
  EXPECT_TRUE(rig.grid().buttonEnabled(kWriteDatei));

  // Flipping the stored checksum leaves the other bytes intact, so the second read differs in its
  // verdict alone.
  block[32] ^= 0xFF;
  rig.sim.setMemory(1, 16, block);
  rig.seq.readMaschine();
  EXPECT_EQ(rig.grid().statusText(), "T6/48");
  ASSERT_FALSE(rig.messages.empty());
  EXPECT_EQ(rig.messages.back(), "T6/48");
}

TEST(ControllerSequences, CompactType21ReadsItsLongerBlock) {
  CtrlRig rig(EditorKind::Compact, 21, 1, 86);
  rig.seq.readMaschine();
  const auto s = rig.sent();
  ASSERT_GE(s.size(), 1u);
  // 0x55 = 85 bytes, one fewer than the 86 records of the list.
  EXPECT_EQ(s[0], "AA 04 07 01 10 55 E3");
}

TEST(ControllerSequences, CompactWriteSendsTheChangedSegmentsWithTheOkMessages) {
  CtrlRig rig(EditorKind::Compact, 20, 1, 67);
  auto block = ramp(66, 1);
  block[32] = crcParameter(block, 32);
  rig.sim.setMemory(1, 16, block);
  rig.st.NodeVersion[0] = 32;  // older software: no parameter-mode switch, ok-messages instead
  rig.seq.readMaschine();

  // Unchanged: nothing sent, (6, 22).
  rig.mark();
  rig.seq.writeMaschine();
  // The bytes still equal what was read, so no piece counts as changed.
  EXPECT_TRUE(rig.pieces().empty());
  EXPECT_EQ(rig.grid().statusText(), "T6/22");
  EXPECT_TRUE(rig.messages.empty() || rig.messages.back() == "T6/17");

  // Only segment 2 changed: one job 13 of 10 bytes at 60, asked before and after.
  rig.data().ParameterBytes[47] = 0x99;
  rig.mark();
  // The first three answers belong to T14/2 and the last two to T14/1: a message answered with
  // false comes back until it gets true.
  rig.okAnswers = {false, false, true, false, true};  // closing the message shows it again
  rig.messages.clear();
  rig.seq.writeMaschine();
  const std::vector<Piece> want{{Job::Write8, 60, 10, 0}};
  EXPECT_EQ(rig.pieces(), want);
  // 0x3C = 60 and 0x0A = 10. The second byte, 0x0E = 14, counts the job, node, address and length
  // bytes plus the 10 data bytes.
  EXPECT_EQ(rig.sent()[0].substr(0, 17), "AA 0E 0D 01 3C 0A");
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
  const std::vector<QString> shown{"T14/2", "T14/2", "T14/2", "T14/1", "T14/1"};
  EXPECT_EQ(rig.messages, shown);
  // Abbruch is locked while a message stands and must be free again once the write has ended.
  for (bool on : rig.abortEnabledDuringMessage) EXPECT_FALSE(on);
  EXPECT_TRUE(rig.grid().buttonEnabled(kAbbruch));
  // Address 60 is byte 44 of the block, so byte 47 is found at offset 3.
  EXPECT_EQ(rig.sim.memory(1, 60, 10)[3], 0x99);

  // A changed main block goes first, 32 bytes at 16; the checksum row follows.
  rig.data().ParameterBytes[0] = 0x42;
  // Byte 60 lies at address 76, inside the piece from 74 to 81.
  rig.data().ParameterBytes[60] = 0x43;
  rig.mark();
  rig.seq.writeMaschine();
  const std::vector<Piece> want2{{Job::Write8, 16, 32, 0}, {Job::Write8, 74, 8, 0}};
  EXPECT_EQ(rig.pieces(), want2);
}

TEST(ControllerSequences, CompactWriteSwitchesTheModeOnAndOffWithNewerSoftware) {
  CtrlRig rig(EditorKind::Compact, 20, 1, 67);
  rig.seq.readMaschine();
  // Drops whatever the read reported, so that the list below speaks for the write alone.
  rig.messages.clear();
  rig.data().ParameterBytes[3] = 7;
  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_TRUE(rig.messages.empty());
  const std::vector<QString> calls{"unikompakt.ParamodeOnKompakt", "unikompakt.ParamodeOffKompakt"};
  EXPECT_EQ(rig.procedures, calls);
  EXPECT_FALSE(rig.st.ParameterMode);
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
}

TEST(ControllerSequences, HybridReadsWordsAndWritesTwoBytesPerListRecord) {
  CtrlRig rig(EditorKind::HybridController, 10, 128, 79);
  rig.set(10, kUInt, "24", 0, 5000);
  // 78 words of two bytes, low byte first. Word n starts at byte 2 x n: 480 in word 30 is E0 at
  // byte 60 and 01 at byte 61.
  std::vector<uint8_t> words(156, 0);
  words[20] = 50;      // word 10
  words[60] = 480 & 0xFF;  // word 30
  words[61] = 480 >> 8;
  rig.sim.setMemory(128, 16, words);
  rig.seq.readMaschine();
  const auto s = rig.sent();
  ASSERT_GE(s.size(), 2u);
  // 0x80 is node 128 and 0x9C the 156 bytes. Record 10 then shows 50 x 480 / 24 = 1000.
  EXPECT_EQ(s[0], "AA 04 19 80 10 9C 0B");
  EXPECT_EQ(s[1], "AA 01 1A 3A");
  EXPECT_EQ(rig.data().ParameterWords[30], 480);
  EXPECT_EQ(rig.grid().sheet().cell(11, 10), "1000");

  rig.st.NodeVersion[0] = 18;  // no parameter mode below 19
  rig.data().ParameterWords[5] = 0x1234;
  rig.mark();
  rig.seq.writeMaschine();
  // One changed word sends the whole block; there are no segments as in the compact write. Word 5
  // lands at address 16 + 2 x 5 = 26.
  const std::vector<Piece> want{{Job::HybridWrite8, 16, 156, 0}};
  EXPECT_EQ(rig.pieces(), want);
  EXPECT_TRUE(rig.procedures.empty());
  EXPECT_EQ(rig.sim.memory(128, 26, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(rig.data().ControllerParamWordCopy[5], 0x1234);

  rig.st.NodeVersion[0] = 19;
  // The write before brought the copy up to date, so another word has to change before there is
  // something to send.
  rig.data().ParameterWords[6] = 1;
  rig.seq.writeMaschine();
  const std::vector<QString> calls{"unihybrid.ParamodeOnHybrid", "unihybrid.ParamodeOffHybrid"};
  EXPECT_EQ(rig.procedures, calls);
}

TEST(ControllerSequences, MervoSerialAndSupervisorSegments) {
  CtrlRig rig(EditorKind::Mervo, 30, 1, 238);
  rig.seq.readMaschine();
  auto p = rig.pieces();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(rig.sent()[0], "AA 04 07 01 10 40 F8");
  EXPECT_EQ(p[1], (Piece{Job::Read8, 80, 64, 0}));
  // Every byte shown without supervisor mode is changed, so a gap between the pieces comes from
  // the rules for writing and not from equal data.
  for (int i = 0; i < 128; ++i) rig.data().ParameterBytes[std::size_t(i)] ^= 0xFF;
  rig.mark();
  rig.seq.writeMaschine();
  // Minus the start address 16 these are bytes 0, 3 to 31 and 34 to 94. The changed bytes between
  // and behind them are not sent.
  EXPECT_EQ(rig.pieces(),
            (std::vector<Piece>{{Job::Write8, 16, 1, 0}, {Job::Write8, 19, 29, 0}, {Job::Write8, 50, 61, 0}}));

  // The state and the grid's context each hold the mode; both are set so that the sequence and the
  // grid agree on the longer block.
  rig.st.SupervisorMode = true;
  rig.g.ctx.supervisorMode = true;
  rig.mark();
  rig.seq.readMaschine();
  EXPECT_EQ(rig.pieces().size(), 4u);
  for (int i = 0; i < 238; ++i) rig.data().ParameterBytes[std::size_t(i)] ^= 0x0F;
  rig.mark();
  rig.seq.writeMaschine();
  // The last piece ends at address 253, which is byte 237, the last of the 238.
  EXPECT_EQ(rig.pieces(), (std::vector<Piece>{{Job::Write8, 16, 1, 0},
                                              {Job::Write8, 19, 29, 0},
                                              {Job::Write8, 50, 61, 0},
                                              {Job::Write8, 110, 18, 0},
                                              {Job::Write8, 159, 30, 0},
                                              {Job::Write8, 190, 64, 0}}));
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
}

TEST(ControllerSequences, MervoCanPiecesCutAtTheBlockEnd) {
  const auto read = controllerReadPieces(EditorKind::Mervo, 30, true, mervoByteCount(false, true));
  ASSERT_EQ(read.size(), 4u);
  // A full 64 bytes from address 208 would pass the end of the block. The piece starts at byte 208
  // - 16 = 192, so 238 - 192 = 46 bytes remain.
  EXPECT_EQ(read[3], (Piece{Job::Read16, 208, 46, 192}));
  for (const Piece& p : read) EXPECT_EQ(p.job, Job::Read16);
  const auto write = mervoWritePieces(30, true, false, 238);
  ASSERT_EQ(write.size(), 6u);
  EXPECT_EQ(write[5], (Piece{Job::Write16, 208, 46, 192}));
  EXPECT_EQ(mervoWritePieces(33, true, false, 238)[0].length, 5);
}

TEST(ControllerSequences, Stm32CompactWritesBothHalvesOnlyForModule1) {
  CtrlRig rig(EditorKind::Stm32Compact, 40, 1, 129);
  rig.st.SelectedModule = 1;
  rig.seq.readMaschine();
  EXPECT_EQ(rig.pieces(), (std::vector<Piece>{{Job::Read8, 16, 64, 0}, {Job::Read8, 80, 64, 0}}));
  // Byte 100 lies in the second half, yet both halves are sent: one change is enough for the pair.
  rig.data().ParameterBytes[100] = 0x77;
  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_EQ(rig.pieces(), (std::vector<Piece>{{Job::Write8, 16, 64, 0}, {Job::Write8, 80, 64, 0}}));
  EXPECT_EQ(rig.procedures, std::vector<QString>{"unikompakt.ParamodeOnStm32"});
  EXPECT_TRUE(rig.st.ParameterMode);  // left on
  EXPECT_EQ(rig.grid().statusText(), "T6/21");

  rig.st.SelectedModule = 2;
  rig.data().ParameterBytes[101] = 0x78;
  // The line is blanked first, so the empty text afterwards shows that the write for module 2
  // ended without a message.
  rig.grid().setStatus(QString(), StatusColour::Grey);
  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_TRUE(rig.pieces().empty());
  EXPECT_EQ(rig.grid().statusText(), "");
}

TEST(ControllerSequences, LineDroppedDuringAWriteGivesTheButtonsBack) {
  CtrlRig rig(EditorKind::Mervo, 30, 1, 238);
  rig.seq.readMaschine();
  for (int i = 0; i < 128; ++i) rig.data().ParameterBytes[std::size_t(i)] ^= 0xFF;
  // 13 is the job number of Write8, so the reads before are not touched and the writes get no
  // answer.
  rig.sim.queueFault(sim::Fault::Silence, 100, 13);
  rig.seq.writeMaschine();
  // A sequence that fails has to release the grid like one that succeeds, or the editor would stay
  // locked.
  EXPECT_FALSE(rig.grid().Busy);
  EXPECT_TRUE(rig.grid().buttonEnabled(kAbbruch));
  EXPECT_TRUE(rig.grid().buttonEnabled(kReadDatei));
  // Nothing confirmed, so the next write sends again.
  EXPECT_NE(rig.data().ControllerParamMachineCopy[0], rig.data().ParameterBytes[0]);
}
