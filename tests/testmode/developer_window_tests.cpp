// The developer windows on the offscreen platform beside an offline main
// window: their controls, the focus rewrite of the Mervo entry boxes and the
// screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "app/frm_service.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "online/service_procedures.h"
#include "testmode/developer_windows.h"

using namespace std::chrono_literals;

namespace {

// The condition never comes true, so the wait lasts its full 200 ms and gives the window time to
// paint before it is grabbed. SCREENSHOT_DIR must be a string literal set by the build, because it
// is joined to the file name pattern at compile time.
void screenshot(QWidget* w, const char* file) {
  (void)svc::waitFor([] { return false; }, 200ms);
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  const QString path = QStringLiteral(SCREENSHOT_DIR "/%1").arg(QLatin1String(file));
  EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
}

}  // namespace

// The windows hang on state that outlives a test: the machine state, the window registry and the
// maintenance value. SetUp clears them before it registers the developer windows, since a later
// registry reset would undo the registration. The empty endProcess hook keeps a closing main
// window from ending the test program.
class DeveloperWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc::resetState();
    hooks.converters = &libs;
    hooks.endProcess = [] {};
    svc::WindowRegistry::instance().reset();
    testmode::registerDeveloperWindows();
    online::maintenanceReset() = {};
  }
  void TearDown() override {
    // Windows still open are closed before the registry is reset and forgets them.
    svc::WindowRegistry::instance().closeAndForgetWindows();
    svc::WindowRegistry::instance().reset();
    online::maintenanceReset() = {};
  }
  // The paths lead to no file, so no converter library is loaded. The hooks keep a pointer to this
  // member, which is therefore declared before them and destroyed after them.
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks;
};

TEST_F(DeveloperWindowTest, DeveloperInputsShowTheAbsoluteAccessOfTheHybridFamilyAndKeepTheValue) {
  svc::FrmService window(hooks);
  // The family is set before the window is shown, as it decides whether the absolute access
  // appears.
  svc::machineState().ControllerFamily = 1;
  auto* w = qobject_cast<testmode::DeveloperInputsWindow*>(
      svc::WindowRegistry::instance().show(svc::WindowId::frmEntwickler, false));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Entwickler - Testeingaben");
  EXPECT_TRUE(w->FrameReadAbsolut()->isVisible());
  EXPECT_TRUE(w->WertReadAbsolut(1)->isVisible());
  EXPECT_EQ(w->Bias(3)->text(), "BIAS_8");
  EXPECT_EQ(w->Resistor(7)->text(), "Rb/Ra: 7.2 (7)");
  EXPECT_EQ(w->Start(3)->text(), "Ende zyklisches Lesen");
  w->Std()->setText(QStringLiteral("2"));
  w->Min()->setText(QStringLiteral("75"));
  // 2 h 75 min is 195 minutes and comes back as 3 h 15 min, with a leading blank after OK and
  // without one in the window opened later.
  w->ok1()->click();
  EXPECT_EQ(w->Std()->text(), " 3");
  EXPECT_EQ(w->Min()->text(), " 15");
  screenshot(w, "frmEntwickler.png");
  w->close();
  EXPECT_FALSE(w->isVisible());
  auto* again = qobject_cast<testmode::DeveloperInputsWindow*>(
      svc::WindowRegistry::instance().show(svc::WindowId::frmEntwickler, false));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Std()->text(), "3");
  EXPECT_EQ(again->Min()->text(), "15");
  EXPECT_EQ(online::maintenanceReset().MaintenanceValueLow, 195);
}

TEST_F(DeveloperWindowTest, MervoDeveloperTestRewritesEntriesAndClearsTheRunningFlagWhenUnloaded) {
  svc::FrmService window(hooks);
  svc::machineState().ControllerFamily = 3;
  auto* w = qobject_cast<testmode::MervoDeveloperWindow*>(
      svc::WindowRegistry::instance().show(svc::WindowId::MervoEntwicklerTest, false));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Entwicklungsbegleitende Test Q12/Q17/Q26");
  EXPECT_TRUE(w->Start()->isEnabled());
  EXPECT_FALSE(w->Pause()->isEnabled());
  EXPECT_FALSE(w->ReadStop()->isEnabled());
  EXPECT_FALSE(w->RandomZyklus()->isEnabled());
  EXPECT_EQ(w->AnzWriteDaten()->text(), "2");
  w->AbsAdr()->setText(QStringLiteral("&H20"));
  QFocusEvent out(QEvent::FocusOut);
  // The focus event is sent by hand, so the rewrite does not depend on the offscreen platform
  // moving the focus. sendEvent delivers it at once, which allows the event to live on the stack.
  QApplication::sendEvent(w->AbsAdr(), &out);
  EXPECT_EQ(w->AbsAdr()->text(), "32");
  w->ZyklusOn()->click();
  EXPECT_TRUE(w->RandomZyklus()->isEnabled());
  screenshot(w, "MervoEntwicklerTest.png");
  // No test runs here, so the flag is set by hand to give the closing window something to clear.
  svc::machineState().SingleControllerTestRunning = true;
  QPointer<QWidget> guard(w);
  w->close();
  EXPECT_FALSE(svc::machineState().SingleControllerTestRunning);
}
