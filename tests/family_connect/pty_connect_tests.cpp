// Family connects and parameter mode against the simulated controller on a
// pseudo-terminal (its compact path: identify, node scan, status query,
// reads and writes), on the virtual clock: the simulator answers each
// telegram as soon as the cycle has sent it.
#include <gtest/gtest.h>

#include <thread>

#include "answer_wait.h"
#include "classic_controller.h"
#include "online_rig.h"
#include "pty_pair.h"
#include "tty_line.h"

using namespace onlinetest;

namespace {

// The real serial line, router and engine run here against the simulator, and only time is
// virtual. The members are built in the order they stand in, and later ones hold references to
// earlier ones, so the order must stay: the line needs the terminal's path, the router the line,
// the engine the router.
struct PtyRig {
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  // Paths that do not exist, so no converter can be loaded and each connect stays on the serial
  // line.
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  RecordingHost host;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
  RecordingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};
  sim::ClassicController sim{pty};
  // Number of sent telegrams the simulator has already dealt with.
  uint64_t handled = 0;

  // The connects wait by yielding to the window. Each yield runs one step, and without this hook
  // neither the clock nor the engine would move and a wait would never end.
  PtyRig() {
    host.counters = &counters;
    win.onYield = [this] { step(); };
  }

  // One step is 1 ms. The clock moves first, so the engine sees the new time, and the second
  // counters tick at multiples of 1000. If the engine has sent something, the simulator answers
  // within the same step, so no virtual time passes while real bytes cross the terminal.
  void step() {
    ++clock;
    if (clock % 1000 == 0) counters.tick();
    eng.tick();
    if (eng.sendCount() != handled) {
      handled = eng.sendCount();
      ::sim::answerAndAwait(sim, line);
    }
  }

  // Taken from what the simulator received, so the bytes have really crossed the line.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& q : sim.requests()) out.push_back(testsupport::hex(q.raw));
    return out;
  }
};

}  // namespace

TEST(PtyFamilyConnect, HybridControllerOfTheAdvLine) {
  PtyRig rig;
  rig.st.ControllerFamily = 1;
  rig.win.setFamilySelectorPosition(1);
  rig.sim.setNodeTable({{128, 2, 0, 0x13}});
  // First byte 0x31 at address 49 of node 128: the value that gives type 12 and the adv flag in
  // the scripted test too.
  rig.sim.setMemory(128, 49, {0x31, 0x00});
  rig.fam.ConnectHybrid();
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_TRUE(rig.st.NormalMode);
  EXPECT_EQ(rig.st.MachineType, 12);
  EXPECT_EQ(rig.st.MachineName, "TX29/17TBp adv");
  EXPECT_TRUE(rig.st.HybridAdvVariant);
  const auto sent = rig.sent();
  // Identify, scan, table and the two read telegrams. The list is a copy taken before the second
  // call, which disconnects.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], "AA 01 E6 6D");
  EXPECT_EQ(sent[3], "AA 04 07 80 31 02 96");
  // The second call disconnects.
  rig.fam.ConnectHybrid();
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_FALSE(rig.line.portOpen());
}

TEST(PtyFamilyConnect, CompactControllerAndItsParameterMode) {
  PtyRig rig;
  rig.st.ControllerFamily = 2;
  rig.win.setFamilySelectorPosition(2);
  rig.sim.setNodeTable({{1, 10, 1, 0x35}}, 0, 0x35);
  rig.sim.setNodeStatus(0x00, 0x00);
  rig.fam.ConnectKompakt();
  ASSERT_EQ(rig.st.Online, 1);
  EXPECT_EQ(rig.st.MachineType, 21);
  EXPECT_EQ(rig.st.NodeVersion[0], 0x35);
  ASSERT_EQ(rig.host.appended.size(), 1u);
  // The version byte is shown by its two hex digits: 0x35 becomes 3.5.
  EXPECT_TRUE(rig.host.appended[0].endsWith("Version: 3.5"));

  // The connect has already sent telegrams, so the parameter mode ones are counted from here:
  // switch-on at before, switch-off at before + 2.
  const size_t before = rig.sim.requests().size();
  rig.fam.ParamodeOnKompakt();
  EXPECT_TRUE(rig.st.ParameterMode);
  rig.fam.ParamodeOffKompakt();
  EXPECT_TRUE(rig.st.NormalMode);
  const auto sent = rig.sent();
  ASSERT_GE(sent.size(), before + 4);
  EXPECT_EQ(sent[before], "AA 06 0D 01 02 02 02 00 3B");
  EXPECT_EQ(sent[before + 2], "AA 06 0D 01 02 02 00 00 3D");
  // The simulator's memory at address 2 is back to zero, so the switch-off was not only sent but
  // also carried out.
  EXPECT_EQ(rig.sim.memory(1, 2, 2), (std::vector<uint8_t>{0, 0}));
}

TEST(PtyFamilyConnect, MervoWithItsChargerNode) {
  PtyRig rig;
  rig.st.ControllerFamily = 3;
  rig.win.setFamilySelectorPosition(3);
  // Type 11 is the charger node. It is accepted here as the second node beside a type 10
  // controller, whereas the compact connect refuses it as the only one.
  rig.sim.setNodeTable({{1, 10, 12, 0x21}, {2, 11, 0, 0x10}});
  rig.sim.setNodeStatus(0x00, 0x00);
  rig.fam.ConnectMervo();
  ASSERT_EQ(rig.st.Online, 1);
  EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Mervo);
  EXPECT_EQ(rig.st.MachineType, 35);
  EXPECT_EQ(rig.st.NodeCount, 2);
  EXPECT_EQ(rig.st.ModuleCount, 2);
  EXPECT_EQ(rig.win.singleMenu, 1);
  // Serial controller: the pause with the port closed lasted its 10 s.
  EXPECT_GE(rig.clock - 1000, 10000u);

  // Parameter mode of the charger first, then of the controller; the status
  // query then reports it.
  rig.st.SelectedModule = 2;
  rig.fam.ParamodeOnMervo();
  EXPECT_TRUE(rig.st.ParameterMode);
  EXPECT_EQ(rig.sim.memory(2, 2, 1), std::vector<uint8_t>{2});
  EXPECT_EQ(rig.sim.memory(1, 2, 1), std::vector<uint8_t>{2});
  // Switching off has to reach both nodes again. A charger left at 2 would stay in parameter mode
  // while the program shows normal mode.
  rig.fam.ParamodeOffMervo();
  EXPECT_FALSE(rig.st.ParameterMode);
  EXPECT_EQ(rig.sim.memory(2, 2, 1), std::vector<uint8_t>{0});
  EXPECT_EQ(rig.sim.memory(1, 2, 1), std::vector<uint8_t>{0});
}
