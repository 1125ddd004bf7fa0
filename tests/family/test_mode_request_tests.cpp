// The machine-test function of the classic head CPU against the simulated
// controller: after normal mode is reported the test-mode request (job 235)
// goes out, and the status answer that reports test mode opens the tester.
#include <QLabel>
#include <QTimer>

#include <cstdlib>

#include "classic_controller.h"
#include "app/dispatch.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "family_fixture.h"
#include "pty_pair.h"

using testsupport::hex;

namespace {

class TestModeRequest : public familytest::MainWindowFixture {
 protected:
  void SetUp() override {
    ::setenv("TX_COM1", pty_.slavePath().c_str(), 1);
    MainWindowFixture::SetUp();
    controller_.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});  // normal mode
    controller_.start();
    window().setComOpen(true);
    ASSERT_TRUE(window().getComOpen());
    engine::MachineState& m = svc::machineState();
    m.Online = 1;
    m.ControllerFamily = 0;
    m.MachineType = 0;
    // What going online leaves running: the cycle and its pacing timer.
    window().Timer2().setEnabled(true);
    window().Timer3().setEnabled(true);
  }
  void TearDown() override {
    window().Timer3().setEnabled(false);
    window().Timer2().setEnabled(false);
    controller_.stop();
    window().setComOpen(false);
    MainWindowFixture::TearDown();
    ::unsetenv("TX_COM1");
  }
  bool sent235() const {
    for (const sim::Request& r : controller_.requests())
      if (r.command() == 235) return true;
    return false;
  }
  testsupport::PtyPair pty_;
  sim::ClassicController controller_{pty_};
};

TEST_F(TestModeRequest, JobGoesOutAndTheReportedTestModeOpensTheTester) {
  // The controller enters test mode once asked.
  QTimer machine;
  QObject::connect(&machine, &QTimer::timeout, [this] {
    if (sent235()) controller_.setStatus({0x00, 0x20, 0x00, 0x00, 0x00});
  });
  machine.start(5);
  window().dispatcher().setTestModeTimeout(std::chrono::seconds(20));
  window().menuClick(QStringLiteral("mnuTestermode"));
  ASSERT_TRUE(sent235());
  for (const sim::Request& r : controller_.requests()) {
    if (r.command() == 235) {
      EXPECT_EQ(hex(r.plain), "AA 01 EB 68");
    }
  }
  EXPECT_TRUE(svc::machineState().TestMode);
  EXPECT_EQ(opened(), QStringList{QStringLiteral("frmtesting")});
  EXPECT_TRUE(window().Imagetool(2)->isEnabled());
}

TEST_F(TestModeRequest, ChoosingAnotherFunctionMeanwhileCancelsIt) {
  // The controller never enters test mode; the error archive is chosen
  // while the request waits.
  QTimer other;
  other.setSingleShot(true);
  QObject::connect(&other, &QTimer::timeout, [this, &other] {
    if (svc::machineState().TestModeRequested) window().menuClick(QStringLiteral("mnuFehlerarchiv"));
    else other.start(5);
  });
  other.start(5);
  window().dispatcher().setTestModeTimeout(std::chrono::seconds(20));
  window().menuClick(QStringLiteral("mnuTestermode"));
  EXPECT_FALSE(svc::machineState().TestModeRequested);
  EXPECT_EQ(opened(), QStringList{QStringLiteral("frmErrorArchiv")});
  EXPECT_TRUE(window().Imagetool(2)->isEnabled());
}

}  // namespace
