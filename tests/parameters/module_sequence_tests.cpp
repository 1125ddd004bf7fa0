// The module editors' read and write sequences against the simulated classic
// controller on a pseudo-terminal, on the engine's virtual clock: each step
// advances the clock by 1 ms, runs the cycle and lets the simulator answer
// what was sent.
#include "parameters/module_sequences.h"
#include "parameters/system_bytes.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "grid_fixture.h"
#include "sim_controller_link.h"

using namespace parameters;
using engine::Job;

namespace {

// Drives the sequences end to end without a real controller or a window. The rig is both the
// SequenceHost that a sequence calls back into and the link to the simulator. A test fills
// simulated memory or the editor image, optionally marks the request log, then calls readMaschine
// or writeMaschine. That call returns only once the sequence has ended, because its waits come
// back here through waitUntil and jobPump and turn the clock with step. Afterwards the test
// compares the logged telegrams, status text, buttons and both copies of the parameters.
struct SeqRig : SequenceHost, SimControllerLink {
  // Must stay declared above seq: members are built in declaration order, and seq's initializer
  // dereferences g.grid and g.data.
  grid_test::GridRig g;
  // Takes the rig itself as its host, so a rig must not be copied or moved; the sequences would
  // keep calling the old one.
  ModuleSequences seq{*g.grid, *g.data, eng, *this};

  std::vector<QString> notices;
  std::vector<QString> questions;
  std::deque<bool> answers;  // answers to the questions; none left: "no"
  // Runs after each step, while a sequence is still inside its wait. Tests use it to interfere at
  // an exact point, for example once JobCode reaches 8.
  std::function<void()> onStep;

  // Puts the rig online in normal mode with an open port, a matching machine type and 32 empty
  // rows. Parameter mode is not set here, so a first transfer starts with the mode request unless
  // the test sets the mode beforehand.
  explicit SeqRig(EditorKind kind = EditorKind::Classic, int module = 2) : g(kind, module) {
    st.Online = 1;
    st.NormalMode = true;
    st.SelectedModule = std::int16_t(module);
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor.
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    g.data->MachineTypeMatches = true;
    g.data->SelectedMachineType = 2;
    // The rows are emptied before open(); a test that needs a real row sets it and calls open()
    // again.
    for (int r = 0; r < 32; ++r) g.set(r, {});
    g.open();
  }
  void select(int module) {
    st.SelectedModule = std::int16_t(module);
    g.ctx.selectedModule = module;
  }

  // The hook comes after the link step, so it sees the request state that this step's engine cycle
  // left behind.
  void step() {
    stepLink();
    if (onStep) onStep();
  }

  // SequenceHost
  QString text(int group, int number) override { return QStringLiteral("T%1/%2").arg(group).arg(number); }
  void notice(int, const QString& message) override { notices.push_back(message); }
  // Records the question before answering, so questions shows the order asked even when the answer
  // is no. With no answers left it returns false, which stands for a closed dialog.
  bool ask(const QString& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool portOpen() override { return line.portOpen(); }
  // Goes through the engine, so the request reaches the simulator's log and shows up in sent() as
  // AA 01 E7 6C.
  void requestParameterMode() override { online::RequestParamode(eng); }
  // Advances the virtual clock by steps instead of sleeping; the result of stepUntil tells the
  // sequence whether its condition was met.
  bool waitUntil(const std::function<bool()>& done) override {
    return stepUntil(done, [this] { step(); });
  }
  // Uses the same step as waitUntil, so onStep fires during engine jobs as well as during the
  // sequence's own waits. The returned function holds the rig's address and must not outlive it.
  std::function<void()> jobPump() override {
    return [this] { step(); };
  }

  // The editor's requests since the last mark, without status polls and fetches.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) {
      const uint8_t c = all[i].command();
      // Command 1 is dropped because its count depends on how many cycles a sequence takes, which
      // would make the expected indexes unstable.
      if (c == 1) continue;
      out.push_back(testsupport::hex(all[i].raw));
    }
    return out;
  }
  // (job, address, length) of the read and write requests since the mark.
  std::vector<Piece> pieces() {
    std::vector<Piece> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) {
      const auto& p = all[i].plain;
      const int c = all[i].command();
      // In the plain telegram, bytes 0 to 3 are AA, the length, the command and the module. These
      // two commands carry a one-byte address, so the address is byte 4 and the block length byte
      // 5.
      if (c == 7 || c == 13) out.push_back({Job(c), p[4], p[5], 0});
      // The two-byte address comes low byte first and pushes the length to byte 6: CD 03 09 gives
      // 0xCD | 0x03 << 8 = 973, length 9.
      if (c == 5 || c == 11) out.push_back({Job(c), p[4] | (p[5] << 8), p[6], 0});
    }
    return out;
  }
  // Loads a module's memory from address 0. Exactly 32 bytes get their checksum appended as byte
  // 32; any other size is stored as given. For a bad checksum the right value is XORed with 0xFF,
  // so it is wrong whatever the data.
  void putModule(int module, std::vector<uint8_t> bytes, bool goodChecksum = true) {
    if (bytes.size() == 32) bytes.push_back(std::uint8_t(crcParameter(bytes, 32) ^ (goodChecksum ? 0 : 0xFF)));
    sim.setMemory(std::uint8_t(module), 0, bytes);
  }
  ParameterGrid& grid() { return *g.grid; }
  ParameterData& data() { return *g.data; }
};

// Gives n consecutive values that wrap at 256: ramp(264, 3) holds 255 at index 252 and 0 at index
// 253. Neighbouring bytes differ, so a shifted address shows up as a wrong value.
std::vector<uint8_t> ramp(int n, int first) {
  std::vector<uint8_t> v(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) v[std::size_t(i)] = std::uint8_t(first + i);
  return v;
}

}  // namespace

TEST(ModuleSequences, ReadOfABusModuleAsksForTheModeReadsAndChecks) {
  SeqRig rig;
  rig.putModule(2, ramp(32, 10));
  rig.seq.readMaschine();
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "AA 01 E7 6C");
  // Module 2, address 0, length 0x21 = 33: the 32 cells plus the checksum byte that the read
  // verifies.
  EXPECT_EQ(sent[1], "AA 04 07 02 00 21 27");
  EXPECT_EQ(sent[2], "AA 01 08 4C");
  EXPECT_EQ(rig.grid().statusText(), "T6/18");
  EXPECT_TRUE(rig.data().ParameterImageValid[2]);
  EXPECT_TRUE(rig.grid().buttonEnabled(kWriteDatei));
  EXPECT_TRUE(rig.grid().buttonEnabled(kWriteMaschine));
  EXPECT_FALSE(rig.grid().Busy);
  // Status polling has to be back on when the sequence ends, otherwise the engine would stop
  // asking for the status.
  EXPECT_FALSE(rig.eng.req().StatusPollOff);
  // A good read fills both the editor's image and the machine copy. The copy is what a later write
  // compares against to decide whether anything has to be sent.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(rig.data().ParameterImage.at(2, i), 10 + i);
    EXPECT_EQ(rig.data().ModuleParamMachineCopy.at(2, i), 10 + i);
  }
}

TEST(ModuleSequences, ReadsAsATableOfRequestsAndOutcomes) {
  struct Case {
    const char* what;
    EditorKind kind;
    int module;
    bool badChecksum;
    bool readDriveCells;
    int byteCount;  // STM32 head
    std::vector<Piece> pieces;
    QString status;
  };
  // Blocks are cut into pieces of at most 64 bytes: 264 gives four of 64 and one of 8, 240 gives
  // three of 64 and one of 48. The piece at 256 needs the 16-bit job because its address does not
  // fit in one byte. In the drive-cell and hybrid head cases the piece at address 0 comes last,
  // while the STM32 cases run upwards from 0.
  const Case cases[] = {
      {"service module refused", EditorKind::Classic, 8, false, false, 0, {}, "T6/45"},
      {"bad checksum", EditorKind::Classic, 2, true, false, 0, {{Job::Read8, 0, 33}}, "T6/48"},
      {"head CPU system bytes", EditorKind::Classic, 0, false, false, 0, {{Job::Read8, 4, 21}}, "T6/18"},
      {"operating data, no check", EditorKind::Classic, 20, true, false, 0, {{Job::Read16, 973, 9}}, "T6/18"},
      {"192 drive cells", EditorKind::Classic, 2, false, true, 0,
       {{Job::Read8, 64, 64}, {Job::Read8, 128, 64}, {Job::Read8, 0, 64}}, "T6/18"},
      {"hybrid-module head CPU", EditorKind::HybridModule, 0, false, false, 0,
       {{Job::Read8, 64, 64}, {Job::Read8, 128, 64}, {Job::Read8, 192, 64}, {Job::Read16, 256, 8}, {Job::Read8, 0, 64}},
       "T6/18"},
      {"hybrid-module module 5", EditorKind::HybridModule, 5, false, false, 0, {{Job::Read8, 0, 33}}, "T6/18"},
      {"STM32 head CPU", EditorKind::Stm32Head, 1, false, false, 264,
       {{Job::Read16, 0, 64}, {Job::Read16, 64, 64}, {Job::Read16, 128, 64}, {Job::Read16, 192, 64},
        {Job::Read16, 256, 8}},
       "T6/18"},
      {"STM32 240-byte module", EditorKind::Stm32Head, 3, false, false, 240,
       {{Job::Read8, 0, 64}, {Job::Read8, 64, 64}, {Job::Read8, 128, 64}, {Job::Read8, 192, 48}}, "T6/18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqRig rig(c.kind, c.module);
    rig.data().ReadDriveCells = c.readDriveCells;
    // Picks the number of pieces in the STM32 cases; the other cases leave it at 0.
    rig.data().ModuleByteCount = c.byteCount;
    rig.data().ParameterCount = 32;
    std::vector<uint8_t> block = ramp(264, 3);
    if (c.kind == EditorKind::HybridModule && c.module == 0) block.push_back(crcParameter(block, 263));
    else block[32] = std::uint8_t(crcParameter(block, 32) ^ (c.badChecksum ? 0x5A : 0));
    // The hybrid head block has its checksum at byte 263, over bytes 0 to 262, which is the last
    // byte of the piece at 256 with length 8.
    if (c.kind == EditorKind::HybridModule && c.module == 0) block[263] = crcParameter(block, 263);
    rig.sim.setMemory(std::uint8_t(c.module), 0, block);
    // The operating data lives at address 973 of module 20, outside the block at address 0, so it
    // gets its own nine bytes, 50 to 58.
    rig.sim.setMemory(20, 973, ramp(9, 50));
    rig.mark();
    rig.seq.readMaschine();
    const auto got = rig.pieces();
    // ASSERT guards the indexing below. It leaves the whole test, so a wrong count in one case
    // also keeps the later cases from running.
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].job, c.pieces[i].job) << i;
      EXPECT_EQ(got[i].address, c.pieces[i].address) << i;
      EXPECT_EQ(got[i].length, c.pieces[i].length) << i;
    }
    EXPECT_EQ(rig.grid().statusText(), c.status);
    EXPECT_FALSE(rig.grid().Busy);
    // The refusal comes before any traffic: not even the request for parameter mode is sent. The
    // checks on notices and validity do not apply, hence the continue.
    if (c.module == 8) {
      EXPECT_TRUE(rig.sent().empty());
      continue;
    }
    // Module 20 is left out because its case sets badChecksum only to show that operating data is
    // accepted without a check. For the others a mismatch raises one notice, marks the image
    // invalid and keeps the file button disabled.
    if (c.badChecksum && c.module != 20) {
      ASSERT_EQ(rig.notices.size(), 1u);
      EXPECT_EQ(rig.notices[0], "T6/48");
      EXPECT_FALSE(rig.grid().buttonEnabled(kWriteDatei));
      EXPECT_FALSE(rig.data().ParameterImageValid[std::size_t(c.module)]);
      EXPECT_EQ(rig.data().ParameterImage.at(c.module, 5), block[5]);  // kept as read
    } else {
      EXPECT_TRUE(rig.notices.empty());
      EXPECT_TRUE(rig.data().ParameterImageValid[std::size_t(c.module)]);
    }
  }
}

TEST(ModuleSequences, HeadCpuCellsAreBuiltFromTheSystemBytes) {
  SeqRig rig(EditorKind::Classic, 0);
  rig.data().SelectedMachineType = 0;
  std::vector<uint8_t> system = ramp(21, 100);
  // The 21 bytes start at address 4, so index 2 is byte 6. 0x15 is 0001 0101 and has bit 2 set,
  // which the flag cell changed further down clears.
  system[2] = 0x15;  // byte 6
  rig.sim.setMemory(0, 4, system);
  // Cells 24 to 29 start at 77, the same value that fills the expected vector, so a cell the
  // conversion leaves alone compares equal only if the read kept its old content.
  for (int i = 24; i < 30; ++i) rig.data().ParameterImage.at(0, i) = 77;
  rig.seq.readMaschine();
  SystemBytes bytes{};
  std::copy(system.begin(), system.end(), bytes.begin());
  std::vector<uint8_t> expected(32, 77);
  convertReadSystemParameter(0, bytes, expected);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rig.data().ParameterImage.at(0, i), expected[std::size_t(i)]) << i;
  EXPECT_EQ(rig.data().ParameterImage.at(0, 2), 1);
  // Written back unchanged: nothing differs, nothing sent.
  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_EQ(rig.grid().statusText(), "T6/22");
  EXPECT_TRUE(rig.pieces().empty());
  // One flag cell changed: the 21 bytes go out with bit 2 of byte 6 cleared.
  rig.data().ParameterImage.at(0, 8) = 0;
  rig.seq.writeMaschine();
  // The mark was set before the unchanged write, so one piece in total confirms that only the
  // second write sent anything. A single changed cell still sends all 21 system bytes, not just
  // byte 6.
  ASSERT_EQ(rig.pieces().size(), 1u);
  EXPECT_EQ(rig.pieces()[0], (Piece{Job::Write8, 4, 21, 0}));
  // 0x15 with bit 2 cleared is 0x11; the other bits of the byte must survive the conversion back
  // from cells.
  EXPECT_EQ(rig.sim.memory(0, 6, 1)[0], 0x11);
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
}

TEST(ModuleSequences, WriteSendsTheChangedBlockAndAReadBackMatches) {
  SeqRig rig;
  rig.putModule(2, ramp(32, 10));
  rig.seq.readMaschine();
  // One changed cell is enough to make the image differ from the machine copy taken by the read;
  // the whole 32-byte block then goes out.
  rig.data().ParameterImage.at(2, 4) = 99;
  rig.mark();
  rig.seq.writeMaschine();
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 2u);
  // One telegram: header, the 32 image bytes and the telegram's checksum.
  const std::vector<uint8_t> telegram = testsupport::bytes(sent[0]);
  // Six header bytes, 32 data bytes and one checksum byte make 39.
  ASSERT_EQ(telegram.size(), 39u);
  // Six bytes in hex with five spaces are 17 characters. The length byte 0x24 = 36 counts the
  // command, module, address and block length plus the 32 data bytes. Block length 0x20 shows that
  // the parameter checksum at byte 32 is not sent.
  EXPECT_EQ(sent[0].substr(0, 17), "AA 24 0D 02 00 20");
  for (int i = 0; i < 32; ++i) EXPECT_EQ(telegram[std::size_t(6 + i)], rig.data().ParameterImage.at(2, i)) << i;
  EXPECT_EQ(sent[1], "AA 01 0E 46");
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
  const auto mem = rig.sim.memory(2, 0, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(mem[std::size_t(i)], rig.data().ParameterImage.at(2, i)) << i;
  // The read back verifies the checksum again. The write left byte 32 out, so this passes only
  // because the simulated module renews it after a write.
  rig.seq.readMaschine();
  EXPECT_EQ(rig.grid().statusText(), "T6/18");
  EXPECT_TRUE(rig.notices.empty());
}

TEST(ModuleSequences, WriteQuestionsAndRefusalsSendNothing) {
  struct Case {
    const char* what;
    bool typeMatches;
    bool valid;
    std::deque<bool> answers;
    std::vector<QString> questions;
    QString status;
    bool sends;
  };
  // The machine-type question comes before the validity question, and a no ends the write with
  // T6/29. An empty answer list behaves like a no. With both doubts present, both questions need a
  // yes before anything is sent.
  const Case cases[] = {
      {"other machine type, no", false, true, {false}, {"T6/41"}, "T6/29", false},
      {"other machine type, closed", false, true, {}, {"T6/41"}, "T6/29", false},
      {"other machine type, yes", false, true, {true}, {"T6/41"}, "T6/21", true},
      {"not valid, no", true, false, {false}, {"T6/42"}, "T6/29", false},
      {"both, yes yes", false, false, {true, true}, {"T6/41", "T6/42"}, "T6/21", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqRig rig;
    rig.putModule(2, ramp(32, 10));
    rig.data().MachineTypeMatches = c.typeMatches;
    rig.data().ParameterImageValid[2] = c.valid;
    // Makes the image differ from the machine copy, so an approved write has something to send and
    // does not end as unchanged.
    rig.data().ParameterImage.at(2, 3) = 1;
    rig.answers = c.answers;
    rig.mark();
    rig.seq.writeMaschine();
    EXPECT_EQ(rig.questions, c.questions);
    EXPECT_EQ(rig.grid().statusText(), c.status);
    EXPECT_EQ(!rig.pieces().empty(), c.sends);
    // A refused write must hand back the buttons just as a finished one does.
    for (int b = 0; b < kButtonCount; ++b) EXPECT_TRUE(rig.grid().buttonEnabled(b)) << b;
  }
}

TEST(ModuleSequences, HybridHeadWriteNeverSendsByteZeroAndRecomputesTheChecksum) {
  SeqRig rig(EditorKind::HybridModule, 0);
  rig.st.ControllerFamily = 4;
  rig.data().ParameterImageValid[0] = true;
  // The values wrap at 256, for example cell 100 is 700 - 512 = 188. Only cells 0 to 262 are
  // filled, because cell 263 is the checksum the write has to compute.
  for (int i = 0; i < 263; ++i) rig.data().ParameterImage.at(0, i) = std::uint8_t(i * 7);
  rig.data().ParameterImage.at(0, 263) = 0;  // stale
  rig.seq.writeMaschine();
  const auto pieces = rig.pieces();
  // The first piece starts at address 1 with 63 bytes, which leaves out byte 0 and keeps the
  // following pieces on multiples of 64. The last one covers 256 to 263 and so carries the new
  // checksum.
  const std::vector<Piece> expected = {{Job::Write16, 1, 63},    {Job::Write16, 64, 64}, {Job::Write16, 128, 64},
                                       {Job::Write16, 192, 64}, {Job::Write16, 256, 8}};
  ASSERT_EQ(pieces.size(), expected.size());
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], expected[i]) << i;
  auto image = rig.data().ParameterImage.module(0);
  const std::uint8_t crc = crcParameter(image, 263);
  EXPECT_EQ(image[263], crc);
  EXPECT_EQ(rig.sim.memory(0, 263, 1)[0], crc);
  EXPECT_EQ(rig.sim.memory(0, 0, 1)[0], 0);  // never written
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
}

TEST(ModuleSequences, DriveModuleOfTheAsynchronousDriveCopiesByteSixToSeven) {
  SeqRig rig(EditorKind::Classic, 1);
  // Variant 2 on a drive module makes the write copy cell 6 over cell 7. The 1 in cell 7 must be
  // replaced both on the machine and in the editor's own image.
  rig.st.TypeVariant[1] = 2;
  rig.data().ParameterImageValid[1] = true;
  rig.data().ParameterImage.at(1, 6) = 42;
  rig.data().ParameterImage.at(1, 7) = 1;
  rig.seq.writeMaschine();
  EXPECT_EQ(rig.sim.memory(1, 6, 2), (std::vector<uint8_t>{42, 42}));
  EXPECT_EQ(rig.data().ParameterImage.at(1, 7), 42);
}

TEST(ModuleSequences, RefusedPendingEntrySendsNothing) {
  SeqRig rig;
  // The row accepts 0 to 50, so the typed 99 is refused when the write tries to take over the
  // pending entry, and the write stops there.
  rig.g.set(0, {grid_test::Row{kUChar, "1", 0, 50}});
  rig.g.open();
  rig.data().ParameterImageValid[2] = true;
  // The engine state and the simulator each hold this mode, so a test that skips the mode request
  // has to set both.
  rig.st.ParameterMode = true;
  rig.sim.setParameterMode(true);
  rig.g.type("99");
  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_TRUE(rig.pieces().empty());
  EXPECT_EQ(rig.grid().statusText(), "T6/19");
  EXPECT_FALSE(rig.grid().Busy);
  for (int b = 0; b < kButtonCount; ++b) EXPECT_TRUE(rig.grid().buttonEnabled(b)) << b;
}

TEST(ModuleSequences, ReplacedJobEndsWith107AndTheSameWriteIsSentAgainLater) {
  SeqRig rig;
  rig.data().ParameterImageValid[2] = true;
  rig.data().ParameterImage.at(2, 0) = 5;
  rig.st.ParameterMode = true;
  rig.sim.setParameterMode(true);
  bool replaced = false;
  rig.onStep = [&] {
    // JobCode 14 is the 0E telegram that follows the block, so the block is already out but its
    // write is not yet confirmed. Changing the code here acts like another request taking the
    // engine's place. The flag limits it to one time.
    if (!replaced && rig.eng.req().JobCode == 14) {
      rig.eng.req().JobCode = 99;
      replaced = true;
    }
  };
  rig.seq.writeMaschine();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(rig.eng.req().CommError, 107);
  EXPECT_FALSE(rig.grid().Busy);
  for (int b = 0; b < kButtonCount; ++b) EXPECT_TRUE(rig.grid().buttonEnabled(b)) << b;
  // The copy is updated only on confirmation. It still holds 0 against the image's 5, and that
  // difference is what makes the repeated write send the block.
  EXPECT_EQ(rig.data().ModuleParamMachineCopy.at(2, 0), 0);  // not confirmed

  // Offline and online again: the same write sends the block.
  rig.onStep = nullptr;
  rig.eng.req().CommFailed = 0;
  rig.eng.req().CommError = 0;
  rig.eng.req().JobCode = 0;
  rig.st.Online = 1;
  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_EQ(rig.pieces().size(), 1u);
  EXPECT_EQ(rig.grid().statusText(), "T6/21");
}

TEST(ModuleSequences, AbbruchDuringAReadGivesTheButtonsBackAtOnceAndTheEndClearsTheStatus) {
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "Abbruch");
    SeqRig rig;
    rig.putModule(2, ramp(32, 10));
    rig.st.ParameterMode = true;
    rig.sim.setParameterMode(true);
    bool pressed = false;
    rig.onStep = [&] {
      // JobCode 8 follows the read request, so the interruption lands in the middle of the read,
      // with readMaschine still waiting further up the call stack.
      if (!pressed && rig.eng.req().JobCode == 8) {
        pressed = true;
        if (closing) {
          rig.grid().Closing = true;
        } else {
          // False means that a sequence is still running and the window must stay open. The
          // buttons and Busy are released inside this call, before the interrupted read has
          // returned; the status text is cleared only when it does.
          EXPECT_FALSE(rig.seq.abbruch());
          for (int b = 0; b < kButtonCount; ++b) EXPECT_TRUE(rig.grid().buttonEnabled(b)) << b;
          EXPECT_FALSE(rig.grid().Busy);
        }
      }
    };
    rig.seq.readMaschine();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(rig.grid().statusText(), "");
    EXPECT_EQ(rig.grid().statusColour(), StatusColour::Grey);
    EXPECT_FALSE(rig.grid().Busy);
    EXPECT_FALSE(rig.eng.req().StatusPollOff);
    // An interrupted read must not count as a valid image, even though part of the exchange had
    // already taken place.
    EXPECT_FALSE(rig.data().ParameterImageValid[2]);
    // With no sequence running, Abbruch asks the window to close.
    EXPECT_TRUE(rig.seq.abbruch());
  }
}

TEST(ModuleSequences, OfflineTestModeSendsNothingAndALostLineEndsTheRead) {
  SeqRig rig;
  rig.st.OfflineTestMode = true;
  rig.seq.readMaschine();
  rig.seq.writeMaschine();
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_FALSE(rig.grid().Busy);

  // The second rig has a controller that does not answer the read. The sequence must still return
  // by itself, with the failure flagged, polling on and the buttons released.
  SeqRig silent;
  silent.st.ParameterMode = true;
  silent.sim.setParameterMode(true);
  silent.sim.queueFault(sim::Fault::Silence, 100, 7);
  silent.seq.readMaschine();
  EXPECT_EQ(silent.eng.req().CommFailed, 1);
  EXPECT_FALSE(silent.grid().Busy);
  EXPECT_FALSE(silent.eng.req().StatusPollOff);
  for (int b = 0; b < kButtonCount; ++b) EXPECT_TRUE(silent.grid().buttonEnabled(b)) << b;
}

TEST(ModuleSequences, ExactRequestsOfTheHeadCpuAndTheOperatingData) {
  SeqRig head(EditorKind::Classic, 0);
  head.mark();
  head.seq.readMaschine();
  ASSERT_GE(head.sent().size(), 3u);
  // Index 0 is the request for parameter mode. The read names module 0, address 4 and length 0x15
  // = 21.
  EXPECT_EQ(head.sent()[1], "AA 04 07 00 04 15 31");
  SeqRig data(EditorKind::Classic, 20);
  data.mark();
  data.seq.readMaschine();
  ASSERT_GE(data.sent().size(), 3u);
  // Module 0x14 = 20, address CD 03 low byte first = 973, length 9.
  EXPECT_EQ(data.sent()[1], "AA 05 05 14 CD 03 09 5D");
}

TEST(ModuleSequences, HybridModuleWordsOfTheExtendedRangeAreDisplayOnly) {
  SeqRig rig(EditorKind::HybridModule, 1);
  rig.st.SupervisorMode = true;
  rig.g.ctx.supervisorMode = true;
  std::vector<uint8_t> block = ramp(33, 1);
  block[32] = crcParameter(block, 32);
  rig.sim.setMemory(1, 0, block);
  // These 128 bytes become 64 words, low byte first. Word 0 is 100 | 101 << 8 = 25956, and word 63
  // takes the bytes 226 and 227 from addresses 190 and 191.
  rig.sim.setMemory(1, 64, ramp(128, 100));
  rig.mark();
  rig.seq.readMaschine();
  // The three upper reads overlap: 64 to 127, 96 to 159 and 128 to 191. The block at address 0
  // comes last, and its answer is the one that fills the image.
  const std::vector<Piece> expected = {
      {Job::Read8, 64, 64}, {Job::Read8, 96, 64}, {Job::Read8, 128, 64}, {Job::Read8, 0, 64}};
  const auto got = rig.pieces();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  for (int k = 0; k < 64; ++k)
    EXPECT_EQ(rig.data().ParameterWords[std::size_t(k)], std::uint16_t((100 + 2 * k) | ((101 + 2 * k) << 8))) << k;
  // The block keeps only bytes 0..63 of the last answer; the word bytes never reach it.
  EXPECT_EQ(rig.data().ParameterImage.at(1, 64), 0);
  EXPECT_EQ(rig.grid().statusText(), "T6/18");
}

TEST(ModuleSequences, Stm32HeadWritesByModuleLineAndMode) {
  struct Case {
    const char* what;
    int line, module, machineType;
    bool supervisor, compact;
    std::vector<Piece> pieces;  // (job, address, length) of the block
  };
  // Supervisor mode adds a second piece only for some modules, starting at 33 or 63 so that the
  // checksum at byte 32 is not overwritten. The compact cases write the same 32 cells at address
  // 16 and get no extra piece.
  const Case cases[] = {
      {"line-1 module", 1, 5, 150, false, false, {{Job::Write8, 0, 32}}},
      {"hub module 7, supervisor", 1, 7, 150, true, false, {{Job::Write8, 0, 32}, {Job::Write8, 63, 2}}},
      {"clean module 5, supervisor", 1, 5, 150, true, false, {{Job::Write8, 0, 32}, {Job::Write8, 33, 31}}},
      {"drive module 3, supervisor", 1, 3, 150, true, false, {{Job::Write8, 0, 32}, {Job::Write8, 33, 31}}},
      {"line-3 module, supervisor", 3, 4, 105, true, false, {{Job::Write8, 0, 32}}},
      {"Mervo charger at base 16", 0, 2, 35, false, true, {{Job::Write8, 16, 32}}},
      {"Mervo charger at base 16, supervisor", 0, 2, 35, true, true, {{Job::Write8, 16, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqRig rig(EditorKind::Stm32Head, c.module);
    rig.st.SubFamily = std::uint8_t(c.line);
    rig.st.MachineType = std::int16_t(c.machineType);
    rig.st.SupervisorMode = c.supervisor;
    rig.st.CompactProtocol = c.compact;
    rig.st.ParameterMode = true;
    rig.sim.setParameterMode(true);
    rig.data().ParameterImageValid[std::size_t(c.module)] = true;
    // Values run from 1 to 193 without a zero, so each cell differs from an empty machine copy. 65
    // cells are needed because the piece at 63 with length 2 reaches cell 64.
    for (int i = 0; i < 65; ++i) rig.data().ParameterImage.at(c.module, i) = std::uint8_t(3 * i + 1);
    rig.mark();
    rig.seq.writeMaschine();
    const auto got = rig.pieces();
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].job, c.pieces[i].job) << i;
      EXPECT_EQ(got[i].address, c.pieces[i].address) << i;
      EXPECT_EQ(got[i].length, c.pieces[i].length) << i;
    }
    EXPECT_EQ(rig.grid().statusText(), "T6/21");
    // What was sent is on the machine (the pieces above never cover the checksum byte 32).
    const int base = c.compact ? 16 : 0;
    for (const Piece& p : c.pieces)
      for (int i = 0; i < p.length; ++i)
        if (p.address + i != 32) {  // the simulated bus module keeps its own checksum there
          EXPECT_EQ(rig.sim.memory(std::uint8_t(c.module), std::uint16_t(p.address + i), 1)[0],
                    rig.data().ParameterImage.at(c.module, p.address - base + i));
        }

    // Unchanged against the machine copy: nothing is sent.
    rig.mark();
    // The first write must have updated the machine copy, including the second piece where there
    // was one, or this write would send again.
    rig.seq.writeMaschine();
    EXPECT_TRUE(rig.pieces().empty());
    EXPECT_EQ(rig.grid().statusText(), "T6/22");
  }
}

TEST(ModuleSequences, Stm32HeadCpuWritesFivePiecesEndingInTheNewChecksum) {
  SeqRig rig(EditorKind::Stm32Head, 1);
  rig.st.SubFamily = 1;
  rig.st.MachineType = 150;
  rig.data().ParameterCount = 263;
  rig.data().ParameterImageValid[1] = true;
  rig.st.ParameterMode = true;
  rig.sim.setParameterMode(true);
  // Image and machine copy start out equal, so the one cell flipped below is the only difference.
  for (int i = 0; i < 263; ++i) rig.data().ParameterImage.at(1, i) = rig.data().ModuleParamMachineCopy.at(1, i) = std::uint8_t(i * 5);
  // This is a view of the live image, not a copy: assigning image[263] sets the cell, and the
  // checks after the write see the newly computed checksum.
  auto image = rig.data().ParameterImage.module(1);
  rig.data().ModuleParamMachineCopy.at(1, 263) = image[263] = crcParameter(image, 263);
  // Cell 100 goes from 500 - 256 = 0xF4 to 0x0B. The checksum in cell 263 is now out of date, and
  // the write has to renew it. One changed cell sends all five pieces.
  rig.data().ParameterImage.at(1, 100) ^= 0xFF;
  rig.mark();
  rig.seq.writeMaschine();
  const std::vector<Piece> expected = {{Job::Write16, 1, 63},    {Job::Write16, 64, 64}, {Job::Write16, 128, 64},
                                       {Job::Write16, 192, 64}, {Job::Write16, 256, 8}};
  EXPECT_EQ(rig.pieces(), expected);
  const std::uint8_t crc = crcParameter(image, 263);
  EXPECT_EQ(image[263], crc);
  // The eighth data byte of the last piece (after AA L 0B module, address, length).
  const auto last = testsupport::bytes(rig.sent()[8]);
  ASSERT_EQ(last.size(), 3u + 5u + 8u);
  EXPECT_EQ(last[7 + 7], crc);
  EXPECT_EQ(rig.sim.memory(1, 0, 1)[0], 0);  // byte 0 never written
  EXPECT_EQ(rig.sim.memory(1, 100, 1)[0], image[100]);
  EXPECT_EQ(rig.grid().statusText(), "T6/21");

  rig.mark();
  rig.seq.writeMaschine();
  EXPECT_TRUE(rig.pieces().empty());
  EXPECT_EQ(rig.grid().statusText(), "T6/22");
}

TEST(ModuleSequences, Stm32HeadChargerModeBytesVuzArazByteSevenAndTheServiceModule) {
  // The charger takes 00 10 at its address 2 after its block, also unchanged.
  for (const auto& [line, module] : {std::pair{1, 12}, std::pair{2, 7}}) {
    SeqRig rig(EditorKind::Stm32Head, module);
    rig.st.SubFamily = std::uint8_t(line);
    rig.st.MachineType = line == 1 ? 150 : 160;
    rig.st.ParameterMode = true;
    rig.sim.setParameterMode(true);
    rig.data().ParameterImageValid[std::size_t(module)] = true;
    rig.data().ParameterImage.at(module, 0) = 9;
    // The first pass writes the changed block. The second finds it unchanged and reports T6/22,
    // yet the mode bytes must still go out once.
    for (int pass = 0; pass < 2; ++pass) {
      rig.mark();
      rig.seq.writeMaschine();
      const auto sent = rig.sent();
      ASSERT_FALSE(sent.empty());
      const std::string modeWrite = line == 1 ? "AA 07 0B 0C 02 00 02 00 10 23" : "AA 07 0B 07 02 00 02 00 10 28";
      EXPECT_EQ(std::count(sent.begin(), sent.end(), modeWrite), 1);
      // The last entry is the telegram that follows the mode write, so the mode write itself is
      // the one before it.
      EXPECT_EQ(sent[sent.size() - 2], modeWrite) << "after the block";
      EXPECT_EQ(rig.grid().statusText(), pass == 0 ? "T6/21" : "T6/22");
    }
  }
  // A VuzAraz drive module of line 1: byte 7 follows byte 6 before the compare.
  {
    SeqRig rig(EditorKind::Stm32Head, 4);
    rig.st.SubFamily = 1;
    rig.st.MachineType = 170;
    rig.st.TypeVariant[4] = 2;
    rig.st.ParameterMode = true;
    rig.sim.setParameterMode(true);
    rig.data().ParameterImageValid[4] = true;
    rig.data().ParameterImage.at(4, 6) = 42;
    rig.seq.writeMaschine();
    EXPECT_EQ(rig.sim.memory(4, 6, 2), (std::vector<uint8_t>{42, 42}));
  }
  // Module 2 is the service module except on the Mervo type 35.
  {
    SeqRig rig(EditorKind::Stm32Head, 2);
    rig.st.SubFamily = 1;
    rig.st.MachineType = 150;
    rig.data().ParameterImage.at(2, 0) = 1;
    rig.mark();
    rig.seq.writeMaschine();
    // Parameter mode was not set here, so an empty log also shows that the refusal comes before
    // the mode request.
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.grid().statusText(), "T6/45");
  }
}
