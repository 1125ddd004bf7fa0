// The main window online over CAN: a click on the computer picture of the
// Mervo family connects the simulated Q26N behind the simulated CAN adapter
// through the real quenda_dll; the window is rendered to a PNG.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>

#include <cstdlib>
#include <memory>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "core/layout_by_family.h"
#include "core/machines/machine_types.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "online/online_binding.h"
#include "family_fixture.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "online/online_control.h"
#include "pty_pair.h"

namespace {

class CanOnline : public familytest::MainWindowFixture {
 protected:
  void SetUp() override {
    prepareTree();
    if (HasFatalFailure()) return;
    // The adapter driver of this build, where the converter looks for it.
    ASSERT_TRUE(QFile::link(QStringLiteral(TX_STAGED_ROOT "/can_dll"), root_ + QStringLiteral("/can_dll")));
    ::setenv("TX_COM3", pty.slavePath().c_str(), 1);
    machine.setHeartbeatPeriod(50);
    simnode::MachineProfile q26n;
    q26n.swVersion = {0x05, 0x02, 0x01};
    simnode::fillMachineProfile(machine, q26n);
    bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
    machine.powerOn();
    converters_ = &libs;
    startWindow();
    if (HasFatalFailure()) return;
    binding = svc::bindOnline(window(), libs);
    window().show();
    // The port the start-up opened closes; the click opens it again on COM3.
    window().MSComm1().setPortOpen(false);
    window().MSComm1().setCommPort(3);
  }
  void TearDown() override {
    if (svc::machineState().Online) svc::WindowRegistry::instance().call(QStringLiteral("uniSub.GoOffline"));
    binding.reset();
    MainWindowFixture::TearDown();
    bus.reset();
  }

  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", TX_STAGED_ROOT "/can_dll/libquenda_dll.so"};
  std::unique_ptr<svc::OnlineBinding> binding;
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode machine{10};
  std::unique_ptr<simnode::AdapterNode> bus;
};

TEST_F(CanOnline, MervoQ26NOnlineOverCanIsRenderedToPng) {
  makePictures();
  engine::MachineState& m = svc::machineState();
  // The family selector on the Mervo family, the cycle running.
  for (int position = 0; position <= window().VScroll()->maximum(); ++position)
    if (machines::familyOfSelectorPosition(position) == 3) window().VScroll()->setValue(position);
  ASSERT_EQ(m.ControllerFamily, 3);
  window().Timer3().setEnabled(true);
  svc::WindowRegistry::instance().call(QStringLiteral("unikompakt.ConnectMervo"));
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

}  // namespace
