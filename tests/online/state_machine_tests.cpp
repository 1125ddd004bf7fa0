// The connect state machine (AutoAdressierungSteuerung) on the virtual clock:
// classic connect, the compact attempt after a lost classic one, the node-table
// decisions, the time limits, the give-up and the cancelling click.
#include <gtest/gtest.h>

#include "online_rig.h"
#include "pty_pair.h"
#include "tty_line.h"

using namespace onlinetest;

namespace {

// A controller that speaks only on the compact attempt: the first identify
// (classic) goes unanswered, later ones answer `code`; the node scan answers
// the given node table; a read at address 49 answers `hybridByte`.
ScriptedPort::Responder compactController(std::vector<uint8_t> table, uint8_t code = 1, uint8_t hybridByte = 0) {
  // The counter sits behind a shared_ptr because the lambda captures by value and its call
  // operator is const. Copies of the responder therefore go on counting the same identifies
  // instead of starting again at zero.
  auto identifies = std::make_shared<int>(0);
  auto readAt = std::make_shared<std::pair<uint8_t, uint8_t>>();
  return [=](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
    switch (t[2]) {
      case 230:
        // The post-increment makes only the very first identify go unanswered. That loss is what
        // moves the connect from the classic attempt to the compact one.
        if ((*identifies)++ == 0) return std::nullopt;
        return identify(code);
      case 250: return sim::answer(0xFA, {1});
      case 251: return table;
      case 7:
        *readAt = {t[3], t[4]};
        return sim::answer(7, {1});
      // The answer repeats the two bytes kept from the last command 7, so a read has to be
      // requested before it is fetched. For a request AA 04 07 80 31 02 these are 0x80 (node 128)
      // and 0x31 (address 49), and hybridByte follows as the first data byte.
      case 8: return sim::answer(8, {1, readAt->first, readAt->second, 2, hybridByte, 0, 0});
      default: return std::nullopt;
    }
  };
}

// Counts how often a command was sent in the whole run, whatever its position, for tests that do
// not fix the full command order.
int commandCount(const ScriptedPort& port, uint8_t command) {
  const auto c = port.commands();
  return int(std::count(c.begin(), c.end(), command));
}

}  // namespace

TEST(Connect, ClassicMachineIsIdentifiedAndItsBusConfigurationRead) {
  Rig rig;
  rig.port.respond = [](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
    switch (t[2]) {
      case 230: return identify(1);
      case 15: return sim::answer(15, {1});
      case 16: return busConfiguration(3, {{0x0F, 0x21}, {0x02, 0x13}, {0x08, 0x15}}, 1, 0x00);
      default: return sim::answer(t[2], {1, 0, 0, 0, 0});
    }
  };
  rig.ctl.connectButtonClick();
  EXPECT_FALSE(rig.st.ConnectRunning);
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_EQ(rig.st.MachineType, 1);
  EXPECT_EQ(rig.st.MachineName, "Q332T");
  EXPECT_TRUE(rig.st.BusConfigValid);
  EXPECT_TRUE(rig.st.NormalMode);
  // The entries 0x02 and 0x08 of the bus configuration show up at the indexes 2 and 8, while index
  // 0 is expected beside them. Index 1 matches no entry and has to stay false.
  EXPECT_TRUE(rig.st.TypePresent[0] && rig.st.TypePresent[2] && rig.st.TypePresent[8]);
  EXPECT_FALSE(rig.st.TypePresent[1]);
  EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Classic);
  EXPECT_EQ(rig.ctl.ConnectStep, 0);
  const std::vector<uint8_t> expected{230, 15, 16};
  EXPECT_EQ(rig.port.commands(), expected);
  // The last byte brings the sum of the frame to 0xFF: 0xAA + 0x01 + 0x0F = 0xBA, and 0xBA + 0x45
  // = 0xFF. The next frame has a command one higher, so its last byte is one lower.
  EXPECT_EQ(testsupport::hex(rig.port.sent[1]), "AA 01 0F 45");
  EXPECT_EQ(testsupport::hex(rig.port.sent[2]), "AA 01 10 44");
  // The version of the service module extends the caption.
  ASSERT_EQ(rig.host.appended.size(), 1u);
  EXPECT_TRUE(rig.host.appended[0].endsWith("Version:  1. 5"));
  EXPECT_EQ(rig.win.label, "(1,5)");
  // Comparing with a filled optional also fails when the window was never told to switch the
  // picture, not only when it was switched off.
  EXPECT_EQ(rig.win.pictureOn, std::optional<bool>(true));
  // Identified within one watchdog interval of going online.
  EXPECT_LT(rig.clock - 1000, 2000u);
}

TEST(Connect, ZelkAnswerEndsTheConnectAtOnceWhileTheMachineTypeIsUnknown) {
  Rig rig;
  // The same identification answers whatever is sent, so the single request expected below shows
  // that the connect stopped there and did not go on to the bus configuration.
  rig.port.respond = [](const std::vector<uint8_t>&) { return identify(50); };
  rig.ctl.AutoAdressierungSteuerung();
  EXPECT_FALSE(rig.st.ConnectRunning);
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_EQ(rig.st.MachineType, -1);
  EXPECT_EQ(rig.port.sent.size(), 1u);
}

TEST(Connect, ControllerInItsUpdateModeConnectsWithoutNormalMode) {
  struct Case {
    uint8_t code;
    int16_t family, machineType;
    const char* name;
  } cases[] = {{11, 4, 50, "HybridmodulFestadresse-Maschine 1"}, {12, 5, 100, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    Rig rig;
    const uint8_t code = c.code;
    // The local copy is captured by value, so the responder holds its own code and does not depend
    // on the loop's reference.
    rig.port.respond = [code](const std::vector<uint8_t>&) { return identify(code); };
    rig.ctl.connectButtonClick();
    EXPECT_FALSE(rig.st.ConnectRunning);
    EXPECT_EQ(rig.st.Online, 1);
    EXPECT_EQ(rig.st.ControllerFamily, c.family);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    EXPECT_EQ(rig.st.MachineName, c.name);
    EXPECT_TRUE(rig.st.SoftwareUpdateMode);
    EXPECT_FALSE(rig.st.NormalMode);
    // One request means that the bus configuration (commands 15 and 16) was not asked for, unlike
    // in a normal classic connect.
    EXPECT_EQ(rig.port.sent.size(), 1u);
  }
}

TEST(Connect, GivesUpAfterTheCompactAttemptWithinItsLimits) {
  Rig rig;
  // Node 1 of module type 10, variant 5: no machine type, so the connect
  // waits until its time limit, sends the final identify and gives up.
  rig.port.respond = compactController(nodeTable({1, 10, 5, 0x21}));
  // Zero stands for "not seen yet" in both time stamps. The first step that meets the condition
  // fixes the value and later steps leave it alone.
  uint32_t lostAt = 0, compactAt = 0, pauseOpenSeen = 0;
  bool portClosedDuringPause = true;
  rig.onStep = [&] {
    if (rig.st.Stm32KompaktConnecting) {
      if (!lostAt) lostAt = rig.clock;
      // Counts the steps on which the port is open while the pause flag is set. The check for zero
      // below thus covers the whole pause, and the flag has to be cleared before the port opens
      // again.
      if (rig.port.open) ++pauseOpenSeen;
    }
    if (!compactAt && rig.port.sent.size() == 2) compactAt = rig.clock;
  };
  rig.ctl.AutoAdressierungSteuerung();
  (void)portClosedDuringPause;
  EXPECT_FALSE(rig.st.ConnectRunning);
  EXPECT_TRUE(rig.st.ConnectGaveUp);
  EXPECT_EQ(rig.r().CommFailed, 1);
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Classic);
  EXPECT_EQ(rig.win.familySelectorPosition(), 0);
  EXPECT_FALSE(rig.port.open);
  EXPECT_FALSE(rig.eng.watchdog().enabled());
  // Classic identify, compact identify, node scan, final identify.
  const std::vector<uint8_t> expected{230, 230, 250, 251, 230};
  EXPECT_EQ(rig.port.commands(), expected);
  // The pause with the port closed lasts 10 s; the give-up follows 30 s
  // after the loss of the classic attempt (SecondsCounter1 starts again there).
  ASSERT_NE(lostAt, 0u);
  EXPECT_EQ(pauseOpenSeen, 0u);
  EXPECT_GE(compactAt - lostAt, 9000u);
  EXPECT_LE(compactAt - lostAt, 11500u);
  // A seconds counter that is reset between two ticks runs up to one second short. Reset 400 ms
  // after a tick, it reaches 1 after 600 ms and 30 after 29600 ms, hence 29000 as the lower bound.
  // The upper bound leaves room for the final identify.
  EXPECT_GE(rig.clock - lostAt, 29000u);
  EXPECT_LE(rig.clock - lostAt, 36000u);
  // The error state of the time limit was cleared before the final identify.
  EXPECT_NE(rig.r().CommError, engine::kErrConnectGaveUp);
}

// Differs from the give-up above in that the compact identify is lost too, so the node scan (250,
// 251) is not reached either.
TEST(Connect, NothingConnectedGivesUpWithoutAFinalIdentify) {
  Rig rig;
  rig.port.respond = [](const std::vector<uint8_t>&) { return std::nullopt; };
  rig.ctl.AutoAdressierungSteuerung();
  EXPECT_TRUE(rig.st.ConnectGaveUp);
  EXPECT_EQ(rig.r().CommFailed, 1);
  EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Classic);
  // Classic identify and compact identify, both lost; the port is closed by
  // the loss, so the final identify is skipped.
  const std::vector<uint8_t> expected{230, 230};
  EXPECT_EQ(rig.port.commands(), expected);
  EXPECT_LT(rig.clock - 1000, 36000u);
}

TEST(Connect, NodeTableDecidesFamilyAndMachine) {
  struct Case {
    const char* name;
    // Four bytes per node: node number, module type, variant and a fourth byte that is 0 in both
    // boot-loader rows. The charger row holds two such groups, which is why two nodes and two
    // modules are expected for it.
    std::vector<uint8_t> entries;
    bool can;
    int16_t family;
    // The selector position is not the family number: families 2 and 3 stand at 2 and 3, but
    // family 6 stands at 4.
    int position;
    // The boot-loader rows expect -1 and an empty name although the connect succeeds, so being
    // online does not imply a known machine type.
    int16_t machineType;
    const char* machineName;
    bool mervoBoot, stm32Boot, variantL;
  } cases[] = {
      {"compact QV12/09", {1, 10, 0, 0x21}, false, 2, 2, 20, "QV12/09", false, false, false},
      {"compact QV14/12", {1, 10, 1, 0x21}, false, 2, 2, 21, "QV14/12", false, false, false},
      {"Mervo Q12S", {1, 10, 8, 0x21}, false, 3, 3, 30, "Q12S", false, false, false},
      {"Mervo Q17N L", {1, 10, 13, 0x21}, false, 3, 3, 32, "Q17N", false, false, true},
      {"Mervo Q318N with charger", {1, 10, 12, 0x21, 2, 11, 0, 0x10}, false, 3, 3, 35, "Q318N", false, false, false},
      {"STM32 compact", {1, 13, 1, 0x21}, false, 6, 4, 40, "QV14/08S", false, false, false},
      {"Mervo boot loader", {1, 10, 0, 0}, true, 3, 3, -1, "", true, false, false},
      {"STM32 compact boot loader", {1, 13, 0, 0}, true, 6, 4, -1, "", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.port.respond = compactController(nodeTable(c.entries));
    if (c.can) {
      // The CANopen transport stays wanted: the boot-loader decision needs it.
      rig.onStep = [&] {
        // The comma puts both assignments under the one condition, so the two flags are set
        // together. They are set again on each step that meets it, so a reset by the connect in
        // between does not last.
        if (rig.st.CompactProtocol || rig.ctl.ConnectStep == 13) rig.st.CanMode = true, rig.st.CanActive = true;
      };
    }
    rig.ctl.AutoAdressierungSteuerung();
    EXPECT_FALSE(rig.st.ConnectGaveUp);
    EXPECT_EQ(rig.st.Online, 1);
    EXPECT_EQ(rig.st.ControllerFamily, c.family);
    EXPECT_EQ(rig.win.familySelectorPosition(), c.position);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    EXPECT_EQ(rig.st.MachineName, QString::fromUtf8(c.machineName));
    EXPECT_EQ(rig.st.MervoBootloaderMode, c.mervoBoot);
    EXPECT_EQ(rig.st.Stm32KompaktBootloaderMode, c.stm32Boot);
    EXPECT_EQ(rig.st.MervoVariantL, c.variantL);
    EXPECT_EQ(rig.st.ControllerNode, 1);
    EXPECT_TRUE(rig.st.CompactProtocol);
    if (c.machineType == 35) {
      EXPECT_EQ(rig.st.NodeCount, 2);
      EXPECT_EQ(rig.st.ModuleCount, 2);
      EXPECT_TRUE(rig.st.TypePresent[1] && rig.st.TypePresent[2]);
    }
    if (c.mervoBoot) {
      EXPECT_EQ(rig.win.bootCaption, "Bootloadermode\nunknown CAN - Machine");
    }
    if (c.family == 6) {
      EXPECT_TRUE(rig.st.CompactIsStm32Kompakt);
    }
  }
}

TEST(Connect, HybridNodeIsReadAtAddress49) {
  struct Case {
    uint8_t byte;
    int16_t machineType;
    // In these rows the high half of the byte goes with the machine type (1, 2, 3 with 10, 11, 12)
    // while the low half differs, and only the third row sets the variant flag.
    bool adv;
  } cases[] = {{0x15, 10, false}, {0x20, 11, false}, {0x31, 12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    Rig rig;
    // Starts from the opposite of the expected value, so the test passes only if the connect
    // writes the flag in both directions and does not merely leave it as it was.
    rig.st.HybridAdvVariant = !c.adv;
    rig.port.respond = compactController(nodeTable({128, 2, 0, 0x11}), 1, c.byte);
    rig.ctl.AutoAdressierungSteuerung();
    EXPECT_EQ(rig.st.Online, 1);
    EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Hybrid);
    EXPECT_EQ(rig.win.familySelectorPosition(), 1);
    EXPECT_EQ(rig.st.ControllerNode, 128);
    EXPECT_EQ(rig.st.HybridNodeMarks[0], 128);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    EXPECT_EQ(rig.st.HybridAdvVariant, c.adv);
    // Without this check the loop below would pass even if no read had been sent at all.
    ASSERT_GE(commandCount(rig.port, 7), 1);
    for (const auto& t : rig.port.sent)
      if (t[2] == 7) {
        // The 17 characters cover six bytes in hex with their blanks, which leaves out the closing
        // check byte. 80 is node 128 and 31 is address 49.
        EXPECT_EQ(testsupport::hex(t).substr(0, 17), "AA 04 07 80 31 02");
      }
  }
}

TEST(Connect, VersionTextsOfTheNodeTable) {
  struct Case {
    uint8_t display, version;
    const char* suffix;  // after "Version: "
  } cases[] = {{0, 0x1A, "1.A"}, {1, 0x23, "2.3/D"}, {0, 0, nullptr}};
  // The two halves of the version byte appear as hex digits, so 0x1A reads 1.A, and display 1 adds
  // /D. Version 0 expects no caption text at all, marked by the null pointer.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.version));
    Rig rig;
    rig.port.respond = compactController(nodeTable({1, 10, 0, 0x21}, c.display, c.version));
    rig.ctl.AutoAdressierungSteuerung();
    if (!c.suffix) {
      EXPECT_TRUE(rig.host.appended.empty());
      continue;
    }
    const QString expected = QString(16, ' ') + "(2,7)" + "    Version: " + c.suffix;
    EXPECT_EQ(rig.st.CaptionSuffix, expected);
    ASSERT_EQ(rig.host.appended.size(), 1u);
    EXPECT_EQ(rig.host.appended[0], expected);
  }
  // The caption grows only while it is shorter than 100 characters.
  for (int length : {99, 100}) {
    Rig rig;
    rig.host.caption = length;
    rig.port.respond = compactController(nodeTable({1, 10, 0, 0x21}, 0, 0x11));
    rig.ctl.AutoAdressierungSteuerung();
    // 99 is the last length that still grows and 100 the first that does not. The suffix is kept
    // in the state in both cases; only the appending depends on the length.
    EXPECT_EQ(rig.host.appended.size(), length < 100 ? 1u : 0u) << length;
    EXPECT_FALSE(rig.st.CaptionSuffix.isEmpty());
  }
}

TEST(Connect, DecimalVersionForms) {
  struct Case {
    uint8_t version;
    const char* text;
  } cases[] = {{0x15, " 1. 5"}, {0x52, " 5. 2"}, {0x09, " 0. 9"}, {0x5C, " 5. 12"},
               {0x1F, " 1. 15"}, {0xA5, " 0. 0"}, {0xAC, " 0. 3"}};
  // Up to a high half of 9, each half of the byte is written as a decimal number, so 0x5C gives 5
  // and 12 rather than 5.C. The two rows starting with A do not follow that pattern and fix their
  // results as they are.
  for (const Case& c : cases) EXPECT_EQ(engine::decimalVersionText(c.version), c.text) << int(c.version);

  // A busy node-table answer carrying a version above 81 sets the suffix in
  // the decimal form.
  Rig rig;
  auto base = compactController(nodeTable({1, 10, 0, 0x21}));
  auto busyOnce = std::make_shared<bool>(true);
  rig.port.respond = [=](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
    if (t[2] == 251 && *busyOnce) {
      *busyOnce = false;
      // Stands in for the first node table only; the next 251 falls through to the normal table,
      // from which machine type 20 comes. 0x83 is 131, so above 81, and reads 8 and 3.
      return nodeTable({0, 0, 0, 0x83}, 0, 0, 2, 1);
    }
    return base(t);
  };
  rig.ctl.AutoAdressierungSteuerung();
  EXPECT_EQ(rig.st.MachineType, 20);
  ASSERT_FALSE(rig.host.appended.empty());
  EXPECT_EQ(rig.host.appended[0], QString(16, ' ') + "(2,7)    Version:  8. 3");
}

TEST(Connect, SecondClickCancelsARunningConnect) {
  // While the classic identify is outstanding (port open): the click
  // disconnects, the first connect ends at its next pass.
  {
    Rig rig;
    rig.port.respond = [](const std::vector<uint8_t>&) { return std::nullopt; };
    bool clicked = false;
    rig.onStep = [&] {
      if (!clicked && !rig.port.sent.empty()) {
        clicked = true;
        rig.ctl.connectButtonClick();
      }
    };
    rig.ctl.connectButtonClick();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(rig.st.ConnectRunning);
    EXPECT_FALSE(rig.port.open);
    EXPECT_EQ(rig.st.Online, 0);
    EXPECT_FALSE(rig.st.ConnectGaveUp);
    // A cancelled connect must not look like a lost one, so neither the failure flag nor the
    // give-up flag may be set.
    EXPECT_EQ(rig.r().CommFailed, 0);
    EXPECT_EQ(rig.port.sent.size(), 1u);
    EXPECT_LT(rig.clock - 1000, 2000u);
  }
  // During the pause with the port closed: the click starts a fresh connect,
  // which finds the (now answering) classic controller.
  {
    Rig rig;
    bool answering = false;
    rig.port.respond = [&](const std::vector<uint8_t>& t) -> std::optional<std::vector<uint8_t>> {
      if (!answering) return std::nullopt;
      if (t[2] == 230) return identify(1);
      if (t[2] == 15) return sim::answer(15, {1});
      if (t[2] == 16) return busConfiguration(1, {{0x0F, 0x21}}, 0, 0x00);
      return std::nullopt;
    };
    bool clicked = false;
    rig.onStep = [&] {
      if (!clicked && rig.st.Stm32KompaktConnecting) {
        // Set before the click because the click runs a whole connect inside this callback, and
        // its steps call the callback again. Setting it afterwards would let the clicks nest
        // without end.
        clicked = true;
        answering = true;
        rig.ctl.connectButtonClick();
      }
    };
    rig.ctl.connectButtonClick();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(rig.st.ConnectRunning);
    EXPECT_EQ(rig.st.Online, 1);
    // The identification is the same as in the first classic test, which ended with type 1. The
    // different type therefore comes from the bus configuration answer.
    EXPECT_EQ(rig.st.MachineType, 0);
    EXPECT_FALSE(rig.st.ConnectGaveUp);
  }
}

TEST(Connect, OfflineTestModeSwitchedOnEndsTheConnect) {
  Rig rig;
  rig.port.respond = [](const std::vector<uint8_t>&) { return std::nullopt; };
  rig.onStep = [&] {
    // The mode changes only once a request is out, so the connect is stopped while it waits for an
    // answer and not at its start.
    if (!rig.port.sent.empty()) rig.st.OfflineTestMode = true;
  };
  rig.ctl.AutoAdressierungSteuerung();
  EXPECT_FALSE(rig.st.ConnectRunning);
  EXPECT_FALSE(rig.st.ConnectGaveUp);
  // Far below the time limits, so the connect ended because it noticed the mode and not because
  // the answer timed out.
  EXPECT_LT(rig.clock - 1000, 100u);
}

TEST(Connect, ClickDispatchByFamilyAndSimulationMode) {
  for (int family : {1, 2, 3, 6}) {
    Rig rig;
    rig.st.ControllerFamily = int16_t(family);
    rig.ctl.connectButtonClick();
    EXPECT_EQ(rig.win.familyConnects, family);
    // For these families the click is only handed on to the window; the classic connect must not
    // have opened the port.
    EXPECT_FALSE(rig.port.open);
  }
  Rig rig;
  rig.st.SimulationMode = true;
  rig.ctl.connectButtonClick();
  EXPECT_EQ(rig.win.testModeToggles, 1);
  EXPECT_FALSE(rig.port.open);
  // In the offline test mode the connect returns at once.
  rig.st.SimulationMode = false;
  rig.st.OfflineTestMode = true;
  rig.ctl.connectButtonClick();
  EXPECT_FALSE(rig.port.open);
  EXPECT_TRUE(rig.port.sent.empty());
}

// A port device that does not exist: going online ends as a lost connection
// with its message; the connect gives up within its limits.
TEST(Connect, MissingPortDeviceEndsAsALostConnection) {
  // A rig of its own, because the line here is a real device path and not the scripted port.
  // Members are built in the order of declaration: the engine needs line, libs, st and router
  // before it, and its clock function holds this, so a rig must not be copied or moved.
  struct DeviceRig {
    testsupport::TtyLine line{"/nonexistent/ttyTX", 3};
    engine::MachineState st;
    engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
    engine::PortRouter router{line, libs, st};
    uint32_t clock = 1000;
    online::SecondsCounters counters;
    RecordingHost host;
    engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
    RecordingWindow win;
    online::OnlineControl ctl{eng, router, libs, win, counters};
    // One step is one virtual millisecond. The seconds counters tick on each full thousand, before
    // the engine runs, so the engine sees the new count in the same step.
    void step() {
      ++clock;
      if (clock % 1000 == 0) counters.tick();
      eng.tick();
    }
  };
  {
    DeviceRig rig;
    rig.host.counters = &rig.counters;
    rig.ctl.GoOnline();
    // The bound of 10000 steps, ten virtual seconds, lets the test fail on its checks instead of
    // hanging if the loss is never reported.
    for (int i = 0; i < 10000 && rig.eng.req().CommFailed == 0; ++i) rig.step();
    rig.step();
    EXPECT_EQ(rig.eng.req().CommFailed, 1);
    EXPECT_EQ(rig.st.Online, 0);
    EXPECT_GE(rig.host.portMessages + rig.host.lostMessages, 1);
    EXPECT_EQ(rig.host.lostMessages, 1);
  }
  {
    DeviceRig rig;
    rig.host.counters = &rig.counters;
    // The virtual clock moves only in step(), so the connect has to drive it through the window's
    // yield. Without this hook its time limits would never run out and the call would not return.
    rig.win.onYield = [&] { rig.step(); };
    rig.ctl.AutoAdressierungSteuerung();
    EXPECT_TRUE(rig.st.ConnectGaveUp);
    EXPECT_EQ(rig.eng.req().CommFailed, 1);
    EXPECT_LT(rig.clock - 1000, 40000u);
  }
}
