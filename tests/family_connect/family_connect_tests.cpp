// The family connects, the common disconnect and parameter mode, against a
// scripted compact controller on the virtual clock.
#include <gtest/gtest.h>

#include "online_rig.h"
#include "pty_pair.h"

using namespace onlinetest;

namespace {

// A compact controller: identify `code`, the node scan with `table`, reads
// at address 49 answered with `firstByte`, writes and status queries accepted
// (status byte `status`).
struct CompactScript {
  // Goes out as the answer to identify (230). The serial tests use 1, and the tests with the
  // converter stubs use 51.
  uint8_t code = 1;
  // The complete answer to job 251, framed already by nodeTable(). Each entry there is four bytes:
  // node, module type, variant, version.
  std::vector<uint8_t> table;
  uint8_t firstByte = 0;
  uint8_t status = 0;
  // When false, jobs 13 and 14 get no answer at all, so a write stays pending until something else
  // ends it.
  bool answerWrites = true;
  uint8_t nodeScanState = 1;  // 20: no node table

  // The lambda reads the fields through `this`, so a field changed after this call still takes
  // effect, and the script has to live as long as the port can call the responder.
  ScriptedPort::Responder responder() {
    // A read takes two telegrams: 7 or 3 names node and address, and 8 or 4 fetches the data. The
    // pair is shared between them so that the second answer can repeat what the first one asked
    // for. It sits behind a pointer because the lambda itself is not mutable.
    auto readAt = std::make_shared<std::pair<uint8_t, uint8_t>>();
    return [=, this](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
      switch (t[2]) {
        case 230: return identify(code);
        case 250: return sim::answer(0xFA, {nodeScanState});
        case 251: return table;
        case 7: case 3:
          *readAt = {t[3], t[4]};
          return sim::answer(t[2], {1});
        // The answer repeats node and address, then the length 2 and two data bytes, of which only
        // the first varies. For node 128 and address 49 with firstByte 0x31 the body is 1, 128,
        // 49, 2, 0x31, 0, 0.
        case 8: return sim::answer(8, {1, readAt->first, readAt->second, 2, firstByte, 0, 0});
        case 4: return sim::answer(4, {1, readAt->first, readAt->second, 0, status, 0, 0});
        case 13: case 14: return answerWrites ? std::optional(sim::answer(t[2], {1})) : std::nullopt;
        default: return std::nullopt;
      }
    };
  }
};

// Path of a stub converter library below the root set by the build. A Rig given both stubs can
// take the CAN path without a real adapter.
std::filesystem::path stub(const char* folder, const char* file) {
  return std::filesystem::path(TX_CONVERTER_STUB_ROOT) / folder / file;
}

}  // namespace

// One hybrid node is offered and only the first byte at address 49 changes, so the machine type
// and the adv flag can come from nothing else. The value 0x70 matches no type: the connect still
// succeeds, with machine type -1.
TEST(FamilyConnect, HybridReadsAddress49AndSetsTheMachineType) {
  struct Case {
    uint8_t firstByte;
    int16_t machineType;
    bool adv;
  } cases[] = {{0x31, 12, true}, {0x05, 10, false}, {0x2F, 11, false}, {0x70, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.firstByte));
    Rig rig;
    rig.st.ControllerFamily = 1;
    rig.win.setFamilySelectorPosition(1);
    // Preset to the opposite of the expected value, so the connect has to write the flag in both
    // directions and cannot pass by leaving it alone.
    rig.st.HybridAdvVariant = !c.adv;
    CompactScript script{1, nodeTable({128, 2, 0, 0x13}), c.firstByte};
    rig.port.respond = script.responder();
    rig.fam.ConnectHybrid();
    EXPECT_EQ(rig.st.Online, 1);
    EXPECT_TRUE(rig.st.NormalMode);
    EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Hybrid);
    EXPECT_EQ(rig.st.ControllerNode, 128);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    EXPECT_EQ(rig.st.HybridAdvVariant, c.adv);
    EXPECT_EQ(rig.win.label, "(1,5)");
    // Identify, node scan, node table, then the two halves of the read at address 49. The list is
    // exact, so an additional telegram fails the test as well.
    const std::vector<uint8_t> expected{230, 250, 251, 7, 8};
    EXPECT_EQ(rig.port.commands(), expected);
    // Four bytes follow the length: job 7, node 0x80 (128), address 0x31 (49), 2 bytes. The
    // checksum is the byte sum with the carry added back, inverted: 0xAA + 4 + 7 + 0x80 + 0x31 + 2
    // = 0x168, which becomes 0x69, inverted 0x96.
    EXPECT_EQ(testsupport::hex(rig.port.sent[3]), "AA 04 07 80 31 02 96");
  }
}

// The variant byte picks the machine type, and an unknown variant still connects with type -1. A
// module type that does not belong to this family closes the connection instead. The last part
// covers a scan that never finishes.
TEST(FamilyConnect, CompactVariantsAndNoUsableNode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> entries;
    uint8_t online;
    int16_t machineType;
  } cases[] = {
      {"variant 0", {1, 10, 0, 0x21}, 1, 20},
      {"variant 1", {1, 10, 1, 0x21}, 1, 21},
      {"variant 2: connected without a machine type", {1, 10, 2, 0x21}, 1, -1},
      {"module type 11: disconnected", {1, 11, 0, 0x21}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.st.ControllerFamily = 2;
    rig.win.setFamilySelectorPosition(2);
    CompactScript script{1, nodeTable(c.entries)};
    rig.port.respond = script.responder();
    rig.fam.ConnectKompakt();
    EXPECT_EQ(rig.st.Online, c.online);
    // Not drawn while the connect ran, drawn again after it.
    EXPECT_EQ(rig.win.drawingSuspensions, 1);
    EXPECT_EQ(rig.win.drawingSuspended, 0);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    // Port and online state have to agree: a refused node must not leave the port open behind an
    // offline program.
    EXPECT_EQ(rig.port.open, c.online == 1);
    // Holds for the refused module type too, because a disconnect does not change the selected
    // family.
    EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Compact);
  }
  // A node scan that never brings a node table ends the wait after more than
  // 5 s, and the connect disconnects.
  Rig rig;
  rig.st.ControllerFamily = 2;
  rig.win.setFamilySelectorPosition(2);
  CompactScript script{1, nodeTable({1, 10, 0, 0x21})};
  script.nodeScanState = 20;
  rig.port.respond = script.responder();
  // Both bounds below count from here. The lower one shows that the connect really waited for the
  // scan, the upper one that the wait ended soon after its 5 s.
  const uint32_t t0 = rig.clock;
  rig.fam.ConnectKompakt();
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_FALSE(rig.port.open);
  EXPECT_GE(rig.clock - t0, 5000u);
  EXPECT_LE(rig.clock - t0, 8000u);
}

// The connect procedures work as toggles: called with the port open they disconnect, and no
// telegram goes out.
TEST(FamilyConnect, ConnectWithThePortOpenOnlyDisconnects) {
  Rig rig;
  // The fields are filled as if a connection existed, each with a value that differs from its
  // reset value, so every reset checked below is visible. Family 6 belongs to selector position 4;
  // the two numberings differ from there on.
  rig.st.ControllerFamily = 6;
  rig.win.setFamilySelectorPosition(4);
  rig.port.setComOpen(true);
  rig.st.Online = 1;
  rig.st.MachineType = 40;
  rig.st.CompactProtocol = true;
  rig.st.ControllerNode = 1;
  rig.fam.ConnectStm32Kompakt();
  EXPECT_FALSE(rig.port.open);
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_EQ(rig.st.MachineType, -1);
  EXPECT_FALSE(rig.st.CompactProtocol);
  EXPECT_EQ(rig.st.ControllerNode, 0);
  EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Stm32Compact);  // the selector's family
  EXPECT_EQ(rig.win.label, "(1,7)");
  EXPECT_TRUE(rig.port.sent.empty());
  // Only the port is opened again. Online is still 0 from the disconnect above, so the open port
  // alone has to be enough to take the disconnect branch.
  for (auto connect : {&online::FamilyConnect::ConnectHybrid, &online::FamilyConnect::ConnectKompakt,
                       &online::FamilyConnect::ConnectMervo}) {
    rig.port.setComOpen(true);
    (rig.fam.*connect)();
    EXPECT_FALSE(rig.port.open);
    EXPECT_TRUE(rig.port.sent.empty());
  }
}

// Each case starts as Mervo, family 3 at position 3, and the node table decides what it ends as.
// The module type 13 row must move both the family and the selector to STM32 compact. The two rows
// with version byte 0 expect a boot-loader flag and no machine type.
TEST(FamilyConnect, MervoOverTheCanopenConverter) {
  struct Case {
    const char* name;
    std::vector<uint8_t> entries;
    int16_t family;
    int position;
    int16_t machineType;
    bool mervoBoot, stm32Boot;
    int singleMenu;
  } cases[] = {
      {"Mervo in boot-loader mode", {1, 10, 0, 0}, 3, 3, -1, true, false, 1},
      {"STM32 compact in boot-loader mode", {1, 13, 0, 0}, 6, 4, -1, false, true, 0},
      {"Q12N", {1, 10, 9, 0x21}, 3, 3, 31, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(stub("zelk_dll", "libzelk_lib.so"), stub("can_dll", "libquenda_dll.so"));
    rig.st.ControllerFamily = 3;
    rig.win.setFamilySelectorPosition(3);
    CompactScript script{51, nodeTable(c.entries)};
    rig.port.respond = script.responder();
    // Start value for the bound on the pause. Over a plain serial line the pause lasts 10 s, so
    // staying under 8000 ms shows that it was cut short.
    const uint32_t t0 = rig.clock;
    rig.fam.ConnectMervo();
    EXPECT_TRUE(rig.st.CanMode);
    EXPECT_TRUE(rig.st.CanActive);
    // The CANopen answer ends the pause at once.
    EXPECT_LT(rig.clock - t0, 8000u);
    EXPECT_EQ(rig.st.Online, 1);
    EXPECT_TRUE(rig.st.NormalMode);
    EXPECT_EQ(rig.st.ControllerFamily, c.family);
    EXPECT_EQ(rig.win.familySelectorPosition(), c.position);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    EXPECT_EQ(rig.st.MervoBootloaderMode, c.mervoBoot);
    EXPECT_EQ(rig.st.Stm32KompaktBootloaderMode, c.stm32Boot);
    EXPECT_EQ(rig.win.singleMenu, c.singleMenu);
    // The flag is only for the time of the connect and has to be clear again, also in the row that
    // ends as STM32 compact.
    EXPECT_FALSE(rig.st.Stm32KompaktConnecting);
    // Identify, the repeated identify through the converter, then the node scan.
    const std::vector<uint8_t> expected{230, 230, 250, 251};
    EXPECT_EQ(rig.port.commands(), expected);
  }
}

// A fast adapter answers the identify before the program has seen its
// telegram leave the port; a slow one after. Both connect, with one identify
// on the serial line and the repeat through the converter.
TEST(FamilyConnect, MervoOverCanDoesNotDependOnHowFastTheIdentifyIsAnswered) {
  for (const uint32_t delay : {0u, 10u}) {
    SCOPED_TRACE(delay);
    Rig rig(stub("zelk_dll", "libzelk_lib.so"), stub("can_dll", "libquenda_dll.so"));
    rig.st.ControllerFamily = 3;
    rig.win.setFamilySelectorPosition(3);
    CompactScript script{51, nodeTable({1, 10, 9, 0x21})};
    rig.port.respond = script.responder();
    rig.port.answerDelayMs = delay;
    rig.port.drainQueries = 1;
    rig.fam.ConnectMervo();
    EXPECT_EQ(rig.r().CommFailed, 0);
    EXPECT_EQ(rig.st.Online, 1);
    EXPECT_TRUE(rig.st.CanActive);
    EXPECT_EQ(rig.st.MachineType, 31);
    // The same list for both delays: the second 230 is the repeat through the converter, not a
    // retry, and neither order of events may add another identify.
    EXPECT_EQ(rig.port.commands(), (std::vector<uint8_t>{230, 230, 250, 251}));
  }
}

TEST(FamilyConnect, MervoWithoutAnAnswerEndsOnTheLostConnection) {
  Rig rig;
  rig.st.ControllerFamily = 3;
  rig.win.setFamilySelectorPosition(3);
  // Nothing is answered, not even the identify, so the connect can only end through the lost
  // connection.
  rig.port.respond = [](const std::vector<uint8_t>&) { return std::nullopt; };
  rig.fam.ConnectMervo();
  EXPECT_EQ(rig.r().CommFailed, 1);
  EXPECT_EQ(rig.st.Online, 0);
  // The failure path has to clear this flag as well, or the next connect would start with it set.
  EXPECT_FALSE(rig.st.Stm32KompaktConnecting);
  // The virtual clock starts at 1000, so this is the elapsed time. It ends before the 10 s that
  // the serial pause alone would take.
  EXPECT_LT(rig.clock - 1000, 10000u);
}

TEST(ParameterMode, OnAndOffTelegrams) {
  Rig rig;
  CompactScript script;
  rig.port.respond = script.responder();
  rig.port.setComOpen(true);
  rig.st.Online = 1;
  rig.st.CompactProtocol = true;
  rig.st.ControllerNode = 1;
  // One above version 32, with which the compact procedure sends nothing (see
  // CasesThatSendNothing).
  rig.st.NodeVersion[0] = 33;
  rig.st.NormalMode = true;
  rig.eng.setPacingEnabled(true);
  rig.fam.ParamodeOnKompakt();
  // One write is two telegrams, job 13 and then job 14. The recorded list keeps growing, so the
  // switch-off begins at index 2.
  ASSERT_EQ(rig.port.sent.size(), 2u);
  // Job 13 writes to node 1 at address 2 two bytes, 02 00. Switching off writes 00 00 to the same
  // place, which lowers the sum by 2 and raises the checksum from 3B to 3D.
  EXPECT_EQ(testsupport::hex(rig.port.sent[0]), "AA 06 0D 01 02 02 02 00 3B");
  EXPECT_TRUE(rig.st.ParameterMode);
  EXPECT_FALSE(rig.st.NormalMode);
  // Status polling must not stay switched off once the procedure has returned.
  EXPECT_FALSE(rig.r().StatusPollOff);
  rig.fam.ParamodeOffKompakt();
  ASSERT_EQ(rig.port.sent.size(), 4u);
  EXPECT_EQ(testsupport::hex(rig.port.sent[2]), "AA 06 0D 01 02 02 00 00 3D");
  EXPECT_FALSE(rig.st.ParameterMode);
  EXPECT_TRUE(rig.st.NormalMode);
}

// No telegram goes out in any row, but the flag afterwards differs: in the offline test mode the
// hybrid and Mervo procedures set ParameterMode without a controller, while the compact and STM32
// ones leave it clear. The version rows hold the highest version that is still refused, 18 for
// hybrid and 32 for compact.
TEST(ParameterMode, CasesThatSendNothing) {
  struct Case {
    const char* name;
    void (online::FamilyConnect::*procedure)();
    uint8_t version;
    bool testMode;
    bool parameterModeAfter;
  } cases[] = {
      {"hybrid below version 19", &online::FamilyConnect::ParamodeOnHybrid, 18, false, false},
      {"hybrid in the offline test mode", &online::FamilyConnect::ParamodeOnHybrid, 19, true, true},
      {"compact in the offline test mode", &online::FamilyConnect::ParamodeOnKompakt, 40, true, false},
      {"compact version 32", &online::FamilyConnect::ParamodeOnKompakt, 32, false, false},
      {"Mervo in the offline test mode", &online::FamilyConnect::ParamodeOnMervo, 0, true, true},
      {"STM32 in the offline test mode", &online::FamilyConnect::ParamodeOnStm32, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.port.respond = CompactScript{}.responder();
    rig.st.OfflineTestMode = c.testMode;
    rig.st.NodeVersion[0] = c.version;
    rig.st.ControllerNode = 1;
    rig.st.NormalMode = true;
    (rig.fam.*c.procedure)();
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_EQ(rig.st.ParameterMode, c.parameterModeAfter);
    EXPECT_LT(rig.clock - 1000, 100u);  // no wait
  }
}

// Another job takes the place of the write while it waits for its answer. The procedure has to
// notice this and end with an error instead of waiting for an answer to a job that no longer
// exists.
TEST(ParameterMode, ReplacedJobEndsAs107) {
  Rig rig;
  CompactScript script;
  // Without an answer job 13 stays current long enough to be replaced.
  script.answerWrites = false;
  rig.port.respond = script.responder();
  rig.port.setComOpen(true);
  rig.st.Online = 1;
  rig.st.CompactProtocol = true;
  rig.st.ControllerNode = 128;
  rig.st.NodeVersion[0] = 20;
  rig.eng.setPacingEnabled(true);
  // Waits until the telegram has gone out and job 13 is the current one, then puts job 1 in its
  // place. Replacing it earlier would mean that the write was never sent.
  rig.onStep = [&] {
    if (!rig.port.sent.empty() && rig.r().JobCode == 13) rig.r().JobCode = 1;
  };
  rig.fam.ParamodeOnHybrid();
  EXPECT_EQ(rig.r().CommError, engine::kErrUnknownJob);
  EXPECT_EQ(rig.r().CommFailed, 1);
  EXPECT_LT(rig.clock - 1000, 2000u);
}

TEST(ParameterMode, MervoAsksTheStatusAndTheChargerFirst) {
  // 0x10 reports parameter mode and 0x00 does not. The writes are accepted both times, so only the
  // status answer differs.
  for (uint8_t status : {0x10, 0x00}) {
    Rig rig;
    CompactScript script;
    script.status = status;
    rig.port.respond = script.responder();
    rig.port.setComOpen(true);
    rig.st.Online = 1;
    rig.st.CompactProtocol = true;
    rig.st.ControllerNode = 1;
    rig.st.MachineType = 35;
    rig.st.SelectedModule = 2;
    rig.eng.setPacingEnabled(true);
    rig.fam.ParamodeOnMervo();
    // Write to the charger node, write to the controller, then the status query with 3 and 4. The
    // order matters, because the query can only report the mode after the controller has been
    // told.
    const std::vector<uint8_t> expected{13, 14, 13, 14, 3, 4};
    EXPECT_EQ(rig.port.commands(), expected);
    EXPECT_EQ(rig.port.sent[0][3], 2);  // the charger node first
    EXPECT_EQ(rig.port.sent[2][3], 1);
    // The flag follows the reported status, not the accepted write.
    EXPECT_EQ(rig.st.ParameterMode, status == 0x10);
  }
}

TEST(ParameterMode, Stm32WaitForTheModeIsBounded) {
  // The controller accepts the write but never reports parameter mode.
  Rig rig;
  CompactScript script;
  // Adds job 1 to the script, which does not know it, and passes the rest on. The second status
  // byte stays 0x01, normal mode, however often it is asked.
  rig.port.respond = [base = script.responder()](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
    if (t[2] == 1) return sim::answer(1, {0, 0x01, 0, 0, 0});
    return base(t);
  };
  rig.port.setComOpen(true);
  rig.st.Online = 1;
  rig.st.ControllerNode = 1;
  rig.eng.setPacingEnabled(true);
  // Shortened for the test. The 7000 ms bound below leaves 2 s for the write and the polls around
  // the wait.
  rig.fam.waitLimitMs = 5000;
  rig.fam.ParamodeOnStm32();
  EXPECT_FALSE(rig.st.ParameterMode);
  EXPECT_LT(rig.clock - 1000, 7000u);
  const std::vector<uint8_t> commands = rig.port.commands();
  // At least two status polls show that the procedure kept asking during the wait and did not give
  // up after the first answer.
  EXPECT_GE(std::count(commands.begin(), commands.end(), 1), 2);
}
