// The settings window and the safety-sensor window over the main window, the
// simulated controller on a pseudo-terminal answering in its own thread. Each
// test leaves a picture of its window under the build folder.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>

#include "classic_controller.h"
#include "app/dispatch.h"
#include "app/frm_einstellung.h"
#include "diagnosis/frm_safety.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "gui_fixture.h"
#include "pty_pair.h"

using guitest::CoreFixture;
using guitest::MessageResponder;
using testsupport::hex;

namespace {

// Renders the widget itself, so the picture does not depend on what else covers the screen.
// QPixmap::save makes no folders, hence mkpath first. SCREENSHOT_DIR has to be a string literal,
// as it is joined to the file name pattern at compile time.
void savePicture(QWidget* w, const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  w->grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name)));
}

// The pseudo-terminal exists for the whole test, the controller only after controllerOn. sim is
// declared after pty and so destroyed before it, which matters because the controller is built on
// that pty.
class CoreWindows : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Only the folders are made here. The language file follows with two more records, the words
    // around the port number in "Maschine an COM 16 gefunden."
    makeTree(false);
    writeLanguageFile(guitest::fixtureLanguageFile() +
                      "3;\"M\";4;\"Maschine an COM\"\r\n3;\"M\";5;\"gefunden.\"\r\n");
  }
  void TearDown() override {
    // sim is null when a test never called controllerOn. Its thread is stopped before the base
    // class takes the fixture down.
    if (sim) sim->stop();
    // The environment belongs to the process, so variables left set would reach the next test.
    for (int p = 1; p <= 16; ++p) ::unsetenv(("TX_COM" + std::to_string(p)).c_str());
    CoreFixture::TearDown();
  }
  // The controller on port `port`; every other port a device that is missing.
  void controllerOn(int port) {
    // All sixteen variables are set, so a search cannot reach a real device of the host. With port
    // 4, TX_COM4 is the pseudo-terminal and TX_COM3 is the missing file no-tty3 under the root.
    for (int p = 1; p <= 16; ++p) {
      const std::string device = p == port ? pty.slavePath() : (root() + QStringLiteral("/no-tty%1").arg(p)).toStdString();
      ::setenv(("TX_COM" + std::to_string(p)).c_str(), device.c_str(), 1);
    }
    // Built but not started: a test can set its record first and then calls start itself.
    sim = std::make_unique<sim::ClassicController>(pty);
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& q : sim->requests()) out.push_back(hex(q.raw));
    return out;
  }
  testsupport::PtyPair pty;
  std::unique_ptr<sim::ClassicController> sim;
};

}  // namespace

TEST_F(CoreWindows, SettingsWindowSearchFindsTheControllerOnCom16) {
  controllerOn(16);
  sim->start();
  // The stored port differs from the controller's, so Com16 further down can only come from the
  // search.
  svc::writeSetting(svc::keyComPort(), QStringLiteral("2"));
  auto main = makeWindow();
  ASSERT_TRUE(main->load());
  main->menuClick(QStringLiteral("mnuParaSeriell"));
  auto* w = qobject_cast<svc::FrmEinstellung*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmEinstellung));
  ASSERT_TRUE(w && w->isVisible());
  ASSERT_EQ(w->comPort()->count(), 16);
  EXPECT_EQ(w->comPort()->currentText(), QStringLiteral("Com2"));

  w->autosearch_Click();
  EXPECT_FALSE(w->autosearch()->isEnabled());
  // This OK must leave the window open with the result showing; closing takes a second OK.
  w->ok_Click();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->meldungszeile()->text(), QStringLiteral("Maschine an COM 16 gefunden."));
  EXPECT_EQ(w->comPort()->currentText(), QStringLiteral("Com16"));
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("16"));
  EXPECT_FALSE(main->getComOpen());
  // The whole list is compared: one telegram reaches the controller, and a repeated probe would
  // fail here.
  EXPECT_EQ(sent(), (std::vector<std::string>{"AA 01 01 53"}));
  savePicture(w, "frmEinstellung_after_search");

  // OK confirms the found port and closes the window; it opens again with
  // sixteen entries and the port selected.
  w->ok_Click();
  EXPECT_FALSE(w->isVisible());
  // The same pointer is used after closing, so the window object has to survive being closed.
  // Reopening must drop the old message and enable the search button again.
  main->menuClick(QStringLiteral("mnuParaSeriell"));
  EXPECT_EQ(w->comPort()->count(), 16);
  EXPECT_EQ(w->comPort()->currentText(), QStringLiteral("Com16"));
  EXPECT_TRUE(w->meldungszeile()->text().isEmpty());
  EXPECT_TRUE(w->autosearch()->isEnabled());
  w->Abbruch_Click();
}

TEST_F(CoreWindows, SafetyWindowShowsTheRecordsAndStopsAskingWhenClosed) {
  controllerOn(4);
  // The first byte shows as Sammelstatus 1. The second, 0x47, shows in two labels: 7 as the value
  // of Sensor1 and 40 as its status.
  sim->setSafetyRecord({0x01, 0x47, 0x10, 0x20, 0x30});
  sim->start();
  svc::writeSetting(svc::keyComPort(), QStringLiteral("4"));
  auto main = makeWindow();
  ASSERT_TRUE(main->load());
  main->menuClick(QStringLiteral("mnusafety"));
  auto* w = qobject_cast<svc::FrmSafety*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmSafety));
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_TRUE(w->openedPort());
  // Waits for a number of answers instead of a fixed time; the ten seconds are only the limit.
  ASSERT_TRUE(svc::waitFor([&] { return w->monitor().answers() >= 3; }, std::chrono::seconds(10)));
  // Only the first telegram is compared, because the window goes on asking and the length of the
  // list depends on timing.
  EXPECT_EQ(sent().front(), "AA 01 29 2B");
  EXPECT_EQ(w->safety(0)->text(), QStringLiteral("Sammelstatus:  1"));
  EXPECT_EQ(w->safety(1)->text(), QStringLiteral("Sensor1: 7 /  60cm"));
  EXPECT_EQ(w->sens_stat(0)->text(), QStringLiteral("Status Sensor1:  40"));
  // The number of answers varies from run to run, so the label is checked against the monitor's
  // own counter.
  EXPECT_EQ(w->Sensorfehler(0)->text(), QStringLiteral("Anzahl Fehler: ") + QStringLiteral(" %1").arg(w->monitor().errorCount(1)));
  EXPECT_EQ(w->monitor().errorCount(1), w->monitor().valueCount(1));
  EXPECT_EQ(w->monitor().valueCount(2), 0u);
  EXPECT_EQ(w->Sens1Arch(0)->text(), QStringLiteral(" 60"));
  savePicture(w, "frmSafety_after_answers");

  w->AbbruchButton_Click();
  // A reference, not a copy: the failure counters read after the pause below are the engine's
  // current ones.
  const engine::RequestInterface& r = main->commEngine().req();
  EXPECT_EQ(r.JobCode, 0);
  EXPECT_FALSE(r.TelegramSent);
  EXPECT_FALSE(main->commEngine().watchdog().enabled());
  const size_t before = sim->requests().size();
  // The condition is never true, so this waits the full 300 ms, time in which a request still
  // being repeated would raise the count.
  svc::waitFor([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(sim->requests().size(), before);
  EXPECT_EQ(r.FailureCount, 0);
  EXPECT_EQ(r.CommFailed, 0);
  EXPECT_FALSE(main->getComOpen());
}

TEST_F(CoreWindows, SafetyMenuRefusedOnlineAndClearsTheOfflineTestMode) {
  controllerOn(4);
  auto main = makeWindow();
  ASSERT_TRUE(main->load());
  {
    // Must exist before the menu click, since its timer answers the message before menuClick
    // returns. The block ends it, so it clicks nothing in the second half.
    MessageResponder ok(MessageResponder::Action::Click0);
    svc::machineState().Online = 1;
    main->menuClick(QStringLiteral("mnusafety"));
    ASSERT_EQ(ok.seen().size(), 1u);
    EXPECT_EQ(ok.seen()[0].text, QStringLiteral("Test mit Safety-Sensormodul nur im Offline-Zustand möglich"));
    EXPECT_TRUE(ok.seen()[0].visible[0]);
    EXPECT_FALSE(svc::WindowRegistry::instance().existing(svc::WindowId::frmSafety));
  }
  // The test does not set Online back after the block above; the click has to leave both values
  // cleared and open the window.
  svc::machineState().OfflineTestMode = true;
  main->menuClick(QStringLiteral("mnusafety"));
  EXPECT_FALSE(svc::machineState().OfflineTestMode);
  EXPECT_EQ(svc::machineState().Online, 0);
  auto* w = svc::WindowRegistry::instance().existing(svc::WindowId::frmSafety);
  ASSERT_TRUE(w && w->isVisible());
  w->close();
}
