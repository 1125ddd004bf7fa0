// The bus views against the simulated controller on a pseudo-terminal through
// the program's serial-port component and the engine (what goes on the line,
// how the boxes follow the answers, how the loops end), and the revision
// calls through the test converter libraries.
#include "diagnosis/bus_view.h"

#include "archive_machine.h"
#include "bus_view_rig.h"

#include <QElapsedTimer>

using namespace diagnosis;
using archivetest::ArchiveMachine;
using busviewtest::M;

namespace {

// Runs the bus view's poll loop against a simulated controller and compares the telegrams on the
// line with the text and colour in the boxes. A view is opened with activate() and then stays in
// run(), while a timer in the same thread watches a condition and closes it, or raises
// AbortBusConfig to imitate a lost connection. Marks into the list of sent telegrams separate one
// opening from the next. The revision test uses a silent port instead and counts the calls that
// reach the stub libraries.
constexpr const char* kKompaktPoll = "AA 04 07 01 04 01 44";
// Start byte, count, code 07, node, address, length, checksum: one byte from address 4 of node 2.
// The checksum is the inverted sum with any carry added back: AA + 04 + 07 + 02 + 04 + 01 = BC,
// inverted 43.
constexpr const char* kNode2Poll = "AA 04 07 02 04 01 43";
constexpr const char* kHybridPoll = "AA 04 07 80 02 02 C5";
// Fetches the answer to a code 07 poll; the code 05 read of the head block is fetched with 06
// instead.
constexpr const char* kFetch8 = "AA 01 08 4C";

bool bitOfC10(const engine::MachineState& s) { return s.StatusNibblesC[1] & 0x04; }

// Members are destroyed in reverse order: the view first, then the host, and the base with engine
// and libraries last, so what the view was given outlives it.
struct Rig : ArchiveMachine {
  busviewtest::TextHost host;
  std::unique_ptr<BusView> view;

  explicit Rig(BusViewKind kind) { view = std::make_unique<BusView>(kind, eng, host, &libs); }

  // Opens the view and runs its loop until `done` holds (or `limit` passed),
  // then closes it as the back button does.
  bool openAndRunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    // Stays set once the condition has held, so a state seen at a single tick is enough. When the
    // limit passes first, the view is closed too and the result is false.
    bool met = false;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      met = met || done();
      if (met || clock.elapsed() > limit.count()) view->close(true);
    });
    // Started before run(), which returns only when the loop ends; it is this timer that ends it.
    watch.start(10);
    view->activate();
    view->run();
    return met;
  }
  size_t count(const std::vector<std::string>& sent, const std::string& what) {
    return size_t(std::count(sent.begin(), sent.end(), what));
  }
};

}  // namespace

TEST(BusViewMachine, KompaktPollsItsStatusByteAndClosingEndsThePolls) {
  Rig rig(BusViewKind::Kompakt);
  engine::MachineState& s = rig.st();
  s.NodeAddress[0] = 1;
  s.NodeModuleType[0] = 10;
  s.NodeVersion[0] = 0x18;
  s.ControllerNode = 1;
  // Node 1 answers 12 from address 4, which must appear in light red with the number in brackets;
  // the later 0 must appear in light green.
  rig.sim.setMemory(1, 4, {12});
  const size_t from = rig.mark();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.count(rig.sent(from), kKompaktPoll) >= 3; }));
  const qint64 elapsed = clock.elapsed();
  const BusBox& b = rig.view->box(0);
  EXPECT_EQ(b.caption, M(2, 11));
  EXPECT_EQ(b.values[0].text, "1.8");
  EXPECT_EQ(b.values[4], (BusCell{M(4, 1) + "  ( 12)", kBusLightRed}));
  const auto sent = rig.sent(from);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], i % 2 ? kFetch8 : kKompaktPoll) << i;
  // A poll every 500 ms plus the answer: three polls take at least 1 s.
  EXPECT_GE(elapsed, 1000);
  // Closed: no further poll.
  const size_t after = rig.mark();
  // The mark was taken before this wait, so a poll slipping out during it is counted too. The 700
  // ms that follow are longer than the 500 ms between polls.
  ASSERT_TRUE(rig.idle());
  QElapsedTimer quiet;
  quiet.start();
  while (quiet.elapsed() < 700) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(rig.count(rig.sent(after), kKompaktPoll), 0u);

  // Status byte 0 now: light green state text 2.
  rig.sim.setMemory(1, 4, {0});
  const size_t again = rig.mark();
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.view->box(0).values[4].colour == kBusLightGreen; }));
  EXPECT_EQ(rig.view->box(0).values[4].text, M(4, 2));
  EXPECT_GE(rig.count(rig.sent(again), kKompaktPoll), 1u);
}

TEST(BusViewMachine, MervoAlternatesTheTwoNodes) {
  Rig rig(BusViewKind::Mervo);
  engine::MachineState& s = rig.st();
  s.NodeAddress = {1, 2, 3, 0, 0};
  s.NodeModuleType = {10, 7, 9, 0, 0};
  s.ControllerNode = 1;
  rig.sim.setMemory(1, 4, {0});
  rig.sim.setMemory(2, 4, {3});
  const size_t from = rig.mark();
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.count(rig.sent(from), kNode2Poll) >= 2; }));
  EXPECT_EQ(rig.view->boxCount(), 3);
  EXPECT_EQ(rig.view->box(0).values[4], (BusCell{M(4, 2), kBusLightGreen}));
  EXPECT_EQ(rig.view->box(1).values[4], (BusCell{M(4, 1) + "  ( 3)", kBusLightRed}));
  EXPECT_EQ(rig.view->box(2).values[4], BusCell{});  // static data only
  const auto sent = rig.sent(from);
  // Stopping at node 2's second poll guarantees seven telegrams: three pairs of poll and fetch,
  // then that poll. Its own fetch may or may not have gone out yet.
  ASSERT_GE(sent.size(), 7u);
  const std::vector<std::string> first(sent.begin(), sent.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{kKompaktPoll, kFetch8, kNode2Poll, kFetch8, kKompaktPoll, kFetch8,
                                             kNode2Poll}));
}

TEST(BusViewMachine, HybridPollsEveryMarkAndPausesWhileMinimised) {
  Rig rig(BusViewKind::Hybrid);
  engine::MachineState& s = rig.st();
  // Two marks with the same node 128 fill two boxes that are polled separately, so two passes give
  // the four polls waited for.
  s.HybridNodeMarks = {128, 128, 0, 0, 0, 0};
  s.NodeVersion = {0x2A, 0x11, 0, 0, 0};
  rig.sim.setMemory(128, 2, {0, 0});
  const size_t from = rig.mark();
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.view->passes >= 2 && rig.count(rig.sent(from), kHybridPoll) >= 4; }));
  EXPECT_EQ(rig.view->heightFactor(), 0.8);
  EXPECT_EQ(rig.view->box(0).values[0].text, "2.A");
  EXPECT_EQ(rig.view->box(1).values[4], (BusCell{M(4, 2), kBusLightGreen}));
  const auto sent = rig.sent(from);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], i % 2 ? kFetch8 : kHybridPoll) << i;

  // Minimised from the start of the second opening: after the first pass's
  // polls, none until restored.
  size_t minimisedFrom = 0;
  uint64_t passesWhenMinimised = 0;
  bool restored = false;
  rig.host.min = false;
  QElapsedTimer clock;
  // The condition doubles as a script. After a pass it minimises the host, over 300 ms later it
  // marks the line, after 1600 ms it checks that nothing was sent and restores, and it holds once
  // two more polls are out. A minimisedFrom of 0 means no mark yet.
  ASSERT_TRUE(rig.openAndRunUntil([&] {
    if (!clock.isValid() && rig.view->passes >= 1) {
      rig.host.min = true;
      clock.start();
    }
    if (clock.isValid() && !restored && clock.elapsed() > 300 && !minimisedFrom) {
      EXPECT_TRUE(rig.idle());
      minimisedFrom = rig.mark();
      passesWhenMinimised = rig.view->passes;
    }
    if (minimisedFrom && !restored && clock.elapsed() > 1600) {
      EXPECT_EQ(rig.count(rig.sent(minimisedFrom), kHybridPoll), 0u);
      EXPECT_EQ(rig.view->passes, passesWhenMinimised);
      rig.host.min = false;
      restored = true;
    }
    return restored && rig.count(rig.sent(minimisedFrom), kHybridPoll) >= 2;
  }));
}

TEST(BusViewMachine, FailedPollEndsItsWaitAndKeepsTheErrorLine) {
  Rig rig(BusViewKind::Kompakt);
  engine::MachineState& s = rig.st();
  s.NodeAddress[0] = 1;
  s.ControllerNode = 1;
  rig.sim.setMemory(1, 4, {7});
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.view->passes >= 1 && rig.view->box(0).values[4].colour == kBusLightRed; }));
  const BusCell before = rig.view->box(0).values[4];
  // Waits out what the first opening may have left, so that the queued fault meets the next poll
  // and not a leftover one.
  ASSERT_TRUE(rig.idle());
  // The next poll's answer comes with a bad checksum; another job's byte
  // waits in ReadData meanwhile.
  rig.sim.setMemory(1, 4, {0});
  rig.sim.queueFault(sim::Fault::BadChecksum, 1, 7);
  // A view that drew ReadData without checking the outcome would show 99, and one that accepted
  // the damaged answer would turn green. The line must keep its 7.
  rig.r().ReadData[0] = 99;
  // Opening draws once, then each poll shows its box.
  const int changesAtOpen = rig.host.changes + 1;
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.host.changes > changesAtOpen; }));
  EXPECT_EQ(rig.view->passes, 1u);
  EXPECT_EQ(rig.view->box(0).values[4], before);
  // The next poll is answered: the line follows it.
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.view->box(0).values[4].colour == kBusLightGreen; }));
}

TEST(BusViewMachine, LostConnectionEndsEveryLoop) {
  for (BusViewKind kind : {BusViewKind::Classic, BusViewKind::Kompakt, BusViewKind::Hybrid}) {
    Rig rig(kind);
    engine::MachineState& s = rig.st();
    s.SlotModuleType[0] = 15;
    s.NodeAddress[0] = 1;
    s.ControllerNode = 1;
    s.HybridNodeMarks[0] = 128;
    QTimer abort;
    abort.setSingleShot(true);
    // The view is not closed here: raising AbortBusConfig after 1.2 s must be enough to make run()
    // return, within 6 s in all.
    QObject::connect(&abort, &QTimer::timeout, [&] { s.AbortBusConfig = 1; });
    abort.start(1200);
    QElapsedTimer clock;
    clock.start();
    rig.view->activate();
    rig.view->run();
    EXPECT_LT(clock.elapsed(), 6000) << int(kind);
    EXPECT_GE(rig.view->passes, 1u) << int(kind);
  }
}

TEST(BusViewMachine, Stm32SerialLineReadsTheHeadBlock) {
  Rig rig(BusViewKind::Stm32Head);
  engine::MachineState& s = rig.st();
  s.SubFamily = 2;
  s.SlotModuleType[0] = 1;
  s.SlotModuleType[1] = 3;
  // The first two bytes are version and variant of slot 0, shown as 5. 12; the next two are shown
  // as 1. 3. HeadCpuInfo begins at the third byte, so its index 2 is block byte 4, a 9.
  rig.sim.setMemory(1, 630, {5, 12, 1, 3, 9, 9, 9, 9, 9, 9, 9, 9});
  const size_t from = rig.mark();
  ASSERT_TRUE(rig.openAndRunUntil([&] { return rig.view->passes >= 1; }));
  EXPECT_EQ(rig.sent(from), (std::vector<std::string>{"AA 05 05 01 76 02 0C C5", "AA 01 06 4E"}));
  EXPECT_EQ(rig.view->box(0).values[0].text, " 5. 12");
  EXPECT_EQ(rig.view->box(0).names[1], M(4, 10));
  EXPECT_EQ(rig.view->box(0).values[1].text, " 1. 3");
  EXPECT_EQ(rig.view->HeadCpuInfo[2], 9);
  EXPECT_EQ(rig.eng.pacing().interval(), 500u);

  // A read that ends without its answer (the machine keeps silent, the
  // connection is given up meanwhile) leaves the slot and the block as they
  // were, whatever ReadData holds.
  ASSERT_TRUE(rig.idle());
  rig.sim.setMemory(1, 630, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  rig.sim.queueFault(sim::Fault::Silence, 3, 5);
  rig.r().ReadData.fill(0x44);
  QTimer lost;
  lost.setSingleShot(true);
  QObject::connect(&lost, &QTimer::timeout, [&] { s.AbortBusConfig = 1; });
  lost.start(100);
  // Called directly, since openAndRunUntil would close the view itself and hide whether the abort
  // ends the loop.
  rig.view->activate();
  rig.view->run();
  EXPECT_EQ(rig.sent(from).at(2), "AA 05 05 01 76 02 0C C5");
  EXPECT_EQ(s.SlotVersion[0], 5);
  EXPECT_EQ(s.SlotVariant[0], 12);
  EXPECT_EQ(rig.view->HeadCpuInfo[0], 1);
}

TEST(BusViewMachine, Stm32StatusTablesFillWhileTheViewIsOpen) {
  Rig rig(BusViewKind::Stm32Head);
  engine::MachineState& s = rig.st();
  s.ControllerFamily = 5;
  s.SubFamily = 1;
  s.ZelkMode = false;
  s.SlotModuleType[0] = 1;
  s.SlotModuleType[1] = 10;
  s.StatusTablesValid = true;  // from an earlier opening: cleared on opening
  s.StatusAnswerCount = 60;
  rig.sim.setStatus({0x00, 0x01, 0xE4, 0xA5, 0xA2});
  // Differs from the 50 expected while the view is open, so finding 500 again afterwards shows
  // that the view puts the pacing back.
  rig.eng.setPacingInterval(500);
  bool sawEarly = false;
  ASSERT_TRUE(rig.openAndRunUntil(
      [&] {
        EXPECT_EQ(rig.eng.pacing().interval(), 50u);
        // Catches the stage in between: the status bit has arrived but the tables are not yet
        // valid. If opening did not clear the old flag, this stage would be missed.
        if (!s.StatusTablesValid && bitOfC10(s) && rig.view->box(1).values[4] == BusCell{M(4, 1), kBusLightRed})
          sawEarly = true;
        return s.StatusTablesValid && rig.view->box(1).values[4].text == "37";
      },
      std::chrono::seconds(15)));
  EXPECT_TRUE(sawEarly);
  EXPECT_EQ(rig.view->box(1).values[4].colour, kBusLightRed);
  EXPECT_EQ(rig.eng.pacing().interval(), 500u);
}

namespace {

// An engine that sends nothing over the test converter libraries: the views
// call them directly for the revision.
struct RevisionRig {
  busviewtest::SilentPort port;
  engine::MachineState st;
  engine::ConverterLibraries libs{std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "zelk_dll" / "libzelk_lib.so",
                                  std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "can_dll" / "libquenda_dll.so"};
  // Declared after port, libraries and state because it is built from them; it is also destroyed
  // before them.
  engine::CommEngine eng{port, libs, st, [] { return uint32_t(0); }};
  busviewtest::TextHost host;
  template <typename Fn>
  Fn fn(engine::BoundLibrary& lib, const char* name) {
    return reinterpret_cast<Fn>(lib.symbol(name));
  }
  RevisionRig() {
    // Each rig needs call counts that start at zero, because the test compares exact numbers. The
    // revisions are set after the reset so that it cannot undo them.
    fn<void (*)()>(libs.zelk(), "ZelkStub_Reset")();
    fn<void (*)()>(libs.quenda(), "QuendaStub_Reset")();
    fn<void (*)(uint8_t, uint8_t, uint8_t)>(libs.zelk(), "ZelkStub_SetRevision")(4, 4, 0);
    fn<void (*)(uint8_t, uint8_t, uint8_t)>(libs.quenda(), "QuendaStub_SetRevision")(2, 10, 3);
  }
  uint32_t zelkCalls() { return fn<uint32_t (*)()>(libs.zelk(), "ZelkStub_RevisionCalls")(); }
  uint32_t quendaCalls() { return fn<uint32_t (*)()>(libs.quenda(), "QuendaStub_RevisionCalls")(); }
};

}  // namespace

TEST(BusViewRevisions, FromTheConverterLibraries) {
  {
    RevisionRig rig;
    rig.st.ZelkMode = true;
    rig.st.SubFamily = 2;
    rig.st.SlotModuleType = {1, 3};
    rig.st.SlotVariant = {6, 0};
    BusView v(BusViewKind::Stm32Head, rig.eng, rig.host, &rig.libs);
    v.activate();
    EXPECT_EQ(rig.zelkCalls(), 1u);
    EXPECT_EQ(v.box(0).values[0].text, " 4. 4. 0");
    EXPECT_EQ(v.box(0).names[1], M(4, 4));
    EXPECT_EQ(v.box(0).values[1].text, "6");
    EXPECT_EQ(rig.eng.sendCount(), 0u);  // no read at 630
    EXPECT_EQ(rig.eng.req().JobCode, 0);
  }
  for (BusViewKind kind : {BusViewKind::Mervo, BusViewKind::Stm32Kompakt}) {
    RevisionRig rig;
    rig.st.CanActive = true;
    rig.st.NodeModuleType = {10, 7, 0, 0, 0};
    // On their own these would read 2.A and 1.1; the library's 2, 10, 3 must replace both from a
    // single call.
    rig.st.NodeVersion = {0x2A, 0x11, 0, 0, 0};
    BusView v(kind, rig.eng, rig.host, &rig.libs);
    v.firstPass();
    EXPECT_EQ(rig.quendaCalls(), 1u);
    EXPECT_EQ(v.box(0).values[0].text, " 2. 10. 3") << int(kind);
    EXPECT_EQ(v.box(1).values[0].text, " 2. 10. 3") << int(kind);
  }
  // Offline: no library call, no telegram.
  RevisionRig rig;
  // The other switches are set as for a live connection, so the offline flag alone has to hold the
  // calls back. One rig serves all kinds, so the zero counts cover them together.
  rig.st.OfflineTestMode = true;
  rig.st.ZelkMode = true;
  rig.st.CanActive = true;
  rig.st.SubFamily = 1;
  rig.st.SlotModuleType = {1};
  rig.st.NodeModuleType = {10, 7, 0, 0, 0};
  rig.st.NodeAddress = {1, 2, 0, 0, 0};
  for (BusViewKind kind : kBusViewKinds) {
    BusView v(kind, rig.eng, rig.host, &rig.libs);
    v.firstPass();
    v.refreshPass();
  }
  EXPECT_EQ(rig.zelkCalls(), 0u);
  EXPECT_EQ(rig.quendaCalls(), 0u);
  EXPECT_EQ(rig.eng.sendCount(), 0u);
}
