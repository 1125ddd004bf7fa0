// The main window online over CAN: a click on the computer picture of the
// Mervo family connects the simulated Q26N behind the simulated CAN adapter
// through the real quenda_dll; the window is rendered to a PNG.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>

#include <cstdlib>
#include <functional>
#include <memory>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "app/layout_by_family.h"
#include "machines/machine_types.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "family_fixture.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "online/online_control.h"
#include "offline_main_window.h"
#include "pty_pair.h"
#include "base/language_apply.h"
#include "base/wait.h"
#include "can_machine.h"

namespace {

class CanOnline : public familytest::MainWindowFixture, protected testsupport::CanMachine {
 protected:
  void SetUp() override {
    prepareTree();
    if (HasFatalFailure()) return;
    // The adapter driver of this build, where the converter looks for it.
    ASSERT_TRUE(QFile::link(QStringLiteral(TX_STAGED_ROOT "/can_dll"), root_ + QStringLiteral("/can_dll")));
    simnode::MachineProfile q26n;
    q26n.swVersion = {0x05, 0x02, 0x01};
    putOnBus(q26n);
    machine.powerOn();
    startOnline(libs, 3);
  }
  void TearDown() override {
    if (svc::machineState().Online) svc::WindowRegistry::instance().call(svc::ProcedureId::GoOffline);
    MainWindowFixture::TearDown();
    bus.reset();
  }

  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", TX_STAGED_ROOT "/can_dll/libquenda_dll.so"};
};


TEST_F(CanOnline, MervoQ26NOnlineOverCanIsRenderedToPng) {
  makePictures();
  engine::MachineState& m = svc::machineState();
  // The family selector on the Mervo family, the cycle running.
  for (int position = 0; position <= window().VScroll()->maximum(); ++position)
    if (machines::familyOfSelectorPosition(position) == engine::Family::Mervo) window().VScroll()->setValue(position);
  ASSERT_EQ(engine::familyOf(m), engine::Family::Mervo);
  window().Timer3().setEnabled(true);
  svc::WindowRegistry::instance().call(svc::ProcedureId::ConnectMervo);
  ASSERT_EQ(m.Online, 1) << messages().join(QStringLiteral(" | ")).toStdString() << " failed "
                         << int(window().commEngine().req().CommFailed) << " error "
                         << int(window().commEngine().req().CommError) << " ids " << adapter.identifiesAnswered()
                         << " garbage " << adapter.garbageBytes() << " offline " << m.OfflineTestMode;
  // One identify normally; on a loaded machine an answer that comes late makes
  // the connect ask once more, which the adapter answers as well.
  EXPECT_GE(adapter.identifiesAnswered(), 1u);
  EXPECT_LE(adapter.identifiesAnswered(), 2u);
  EXPECT_TRUE(m.CanMode);
  EXPECT_EQ(m.MachineType, 34);
  EXPECT_EQ(m.MachineName, "Q26N");
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  const QString file = QStringLiteral(SCREENSHOT_DIR "/main_window_mervo_can_online.png");
  ASSERT_TRUE(window().grab().toImage().save(file));
  EXPECT_GT(QFileInfo(file).size(), 1000);
}

// The machine goes while the window sits idle online: the node falls
// silent (its heartbeat stops), then, after going online again, the adapter
// hangs up. Each is reported at once with the lost-connection message, the
// main window is back offline with its tiles and computer picture, going
// online again works, and the program idles.
TEST_F(CanOnline, MachineLostWhileIdleIsReportedAndTheWindowGoesOnlineAgain) {
  makePictures();
  engine::MachineState& m = svc::machineState();
  engine::CommEngine& eng = window().commEngine();
  for (int position = 0; position <= window().VScroll()->maximum(); ++position)
    if (machines::familyOfSelectorPosition(position) == engine::Family::Mervo) window().VScroll()->setValue(position);
  window().Timer3().setEnabled(true);
  auto goOnline = [&] {
    clearOpened();
    svc::WindowRegistry::instance().call(svc::ProcedureId::ConnectMervo);
    return m.Online == 1 && m.CanActive && m.MachineType == 34;
  };
  ASSERT_TRUE(goOnline()) << messages().join(QStringLiteral(" | ")).toStdString();

  struct Row {
    const char* fault;
    std::function<void()> apply;
    std::function<void()> repair;
  };
  const Row rows[] = {
      {"node_silent", [&] { bus.reset(); },
       [&] {
         bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
         machine.powerOn();
       }},
      {"adapter_hangs_up", [&] { adapter.hangUp(); },
       [&] {
         moveToSecondLine();
         machine.powerOn();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    clearOpened();
    row.apply();
    // Nothing is sent meanwhile: the converter's byte count, asked on every
    // idle run, tells the loss.
    ASSERT_TRUE(svc::waitFor([&] { return eng.req().CommFailed == 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(svc::waitFor([&] { return !messages().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(messages(), QStringList{svc::languageTable().text(1, 37)});
    testsupport::expectOfflineMainWindow(window());
    EXPECT_FALSE(m.CanMode || m.CanActive);
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QString file = QStringLiteral(SCREENSHOT_DIR "/main_window_mervo_can_lost_%1.png").arg(row.fault);
    ASSERT_TRUE(window().grab().toImage().save(file));

    // The program idles: a few runs of the cycle a second.
    const uint64_t runs = eng.runCount();
    (void)svc::waitFor([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_LE(eng.runCount() - runs, 10u);

    row.repair();
    EXPECT_TRUE(goOnline()) << messages().join(QStringLiteral(" | ")).toStdString() << " online " << int(m.Online)
                            << " can " << m.CanMode << m.CanActive << " type " << m.MachineType << " ids "
                            << secondAdapter.identifiesAnswered() << " error " << int(eng.req().CommError);
    EXPECT_TRUE(messages().isEmpty());
  }
}

}  // namespace
