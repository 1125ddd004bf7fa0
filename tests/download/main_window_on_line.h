#pragma once
// The main window online over MSComm1 on a pseudo-terminal to the simulated
// classic controller, with program time virtual and a user who answers
// messages only after ten seconds of it: the rig of the fault rows of the
// download windows. Each row's fixture adds what its user does (act()).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "classic_controller.h"
#include "base/clock.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "download/firmware/frm_software_update.h"
#include "engine/converter_libraries.h"
#include "family_fixture.h"
#include "app/online_binding.h"
#include "going_online_rig.h"
#include "program_line.h"

namespace faultroad {

enum class Fault { HangUp, Silent, Refused, Abbruch, AbbruchRefused, Close };

struct Row {
  const char* name;
  Fault fault;
  // Which machine of the fixture's table the row runs on.
  int machine = 0;
};

inline std::string rowName(const ::testing::TestParamInfo<Row>& i) { return i.param.name; }

inline bool loses(Fault f) { return f == Fault::HangUp || f == Fault::Silent || f == Fault::Refused; }

// A serial line on COM5 with the controller behind it; a hang-up needs a new
// one. `configure` sets up the machine before the controller answers.
struct Line : testsupport::ControllerLine {
  explicit Line(bool updateMode, const std::function<void(sim::ClassicController&)>& configure = {})
      : ControllerLine(5) {
    ctl.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    ctl.setRestart(3000, 0x22);
    if (configure) configure(ctl);
    if (updateMode) ctl.setUpdateMode(true);
    start();
  }
  sim::ClassicController& ctl = controller;
};

// The main window online over MSComm1 on a pseudo-terminal, program time
// virtual, a user answering messages after ten seconds of program time.
class MainWindowOnLine : public familytest::MainWindowFixture, public ::testing::WithParamInterface<Row> {
 protected:
  // The editors wait for their jobs on real time: their rows run on it.
  virtual bool virtualTime() const { return true; }
  // The machine behind the line (default: the controller's own, a classic
  // head CPU of machine type 0) and the type the connect finds.
  virtual void configure(sim::ClassicController&) {}
  virtual int machineType() const { return 0; }
  // What the connect leaves to the row (a family the simulator's connect
  // does not tell apart).
  virtual void afterConnect() {}
  // The controller family the user picks on the main window's selector
  // before the connect (0: the classic line, found by the connect itself).
  virtual int family() const { return 0; }
  // A new line with the row's machine; `updateMode` as after a restart in it.
  void newLine(bool updateMode) {
    line_ = std::make_unique<Line>(updateMode, [this](sim::ClassicController& c) { configure(c); });
  }

  void SetUp() override {
    if (virtualTime()) svc::setProgramClock(&clock_);
    prepareTree();
    if (HasFatalFailure()) return;
    // The shipped German texts: the messages are compared with the user's words.
    useLanguageFile(QStringLiteral(GERMAN_LANGUAGE_FILE));
    if (HasFatalFailure()) return;
    makePictures();
    if (HasFatalFailure()) return;
    download::registerDownloadWindows();
    converters_ = &libs_;
    startWindow();
    if (HasFatalFailure()) return;
    binding_ = svc::bindOnline(window(), libs_);
    testsupport::setUpAsMSComm1(window().MSComm1(), 5);
    window().show();
    newLine(false);
    // The user also looks before each step of program time: a fault meets
    // the run at its block however fast the simulator answers.
    clock_.setBeforeAdvance([this] {
      awaitAnswer();
      act();
    });
    // The user answers a message only after ten seconds of program time:
    // a message that closes by itself is gone by then.
    if (virtualTime()) holdAnswer = [this] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (!m || !m->isVisible()) return true;
      if (!messageSeenAt_) {
        messageSeenAt_ = clock_.now();
        grabMessage(m);
      }
      if (clock_.now() - *messageSeenAt_ < std::chrono::seconds(10)) return true;
      messageSeenAt_.reset();
      return false;
    };
    QObject::connect(&user_, &QTimer::timeout, [this] { act(); });
    user_.start(5);
  }
  void TearDown() override {
    user_.stop();
    clock_.setBeforeAdvance({});
    window().Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    binding_.reset();
    MainWindowFixture::TearDown();
    line_.reset();
    svc::setProgramClock(nullptr);
  }

  // Before the virtual time moves on, an exchange that is out gets the real
  // time its answer needs (once per telegram: a silent controller costs one
  // bounded wait, then the watchdog runs on virtual time).
  void awaitAnswer() {
    engine::RequestInterface& r = window().commEngine().req();
    if (!r.TelegramSent) {
      awaited_ = false;
      return;
    }
    if (awaited_) return;
    awaited_ = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (window().MSComm1().inBufferCount() >= 0 && window().MSComm1().inBufferCount() < r.AnswerLength + 3 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  // The user's side: what a technician does on what the screen shows.
  virtual void act() = 0;
  // The question before Abbruch, answered as the row says.
  bool answerQuestion() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != QStringLiteral("AbbruchFrage")) return false;
    questions_ << box->text();
    if (questions_.size() == 1 && box->parentWidget())
      grab(QStringLiteral("AbbruchFrage_") + box->parentWidget()->window()->objectName(), box);
    const bool refuse = GetParam().fault == Fault::AbbruchRefused || questions_.size() <= refusedQuestions_;
    const QString answer = refuse ? QStringLiteral("Nein") : QStringLiteral("Ja");
    for (QAbstractButton* b : box->buttons())
      if (b->text() == answer) b->click();
    return true;
  }

  void goOnline() {
    if (family() != 0) {
      testsupport::chooseFamily(window(), family());
      ASSERT_EQ(svc::machineState().ControllerFamily, family());
    }
    window().DisplayComputer_Click();
    // The node connects of the compact path end after the click returned.
    const bool node = family() != 0;
    ASSERT_EQ(svc::waitUntil([node] { return svc::machineState().Online == 1 && (!node || svc::machineState().NormalMode); },
                             {std::chrono::seconds(30), std::chrono::milliseconds(5), nullptr, {}}),
              svc::WaitResult::Done);
    ASSERT_EQ(svc::machineState().MachineType, machineType());
    afterConnect();
  }

  // The message as it stands, with the windows behind it.
  static void grabMessage(QWidget* message) {
    const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                             .replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString suite =
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()).section(u'/', 0, 0);
    QDir().mkpath(QStringLiteral("/tmp/fault_road"));
    message->grab().save(QStringLiteral("/tmp/fault_road/message_%1_%2.png").arg(suite, test));
  }
  // Pictures to look at, under /tmp/fault_road: the main window, or `w`.
  void grab(const QString& name, QWidget* w = nullptr) {
    QDir().mkpath(QStringLiteral("/tmp/fault_road"));
    (w ? w : &window())->grab().save(QStringLiteral("/tmp/fault_road/%1.png").arg(name));
  }

  // The faults the user's side brings about: the device hangs up, or the
  // window `w` is closed. False for the others.
  bool hangUpOrClose(QWidget* w) {
    if (GetParam().fault == Fault::HangUp) {
      line_->ctl.stop();
      line_->pty.closeMaster();
      return true;
    }
    if (GetParam().fault == Fault::Close && w) {
      w->close();
      return true;
    }
    return false;
  }

  // After a lost connection: offline, with the connection panel, the
  // computer picture and the tiles.
  void expectOfflineWithCentre() {
    EXPECT_EQ(svc::machineState().Online, 0);
    EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    EXPECT_TRUE(window().FrameToolbox()->isVisible());
    EXPECT_FALSE(window().DisplayComputer()->pixmap().isNull());
    EXPECT_TRUE(window().DisplayComputer()->isEnabled());
    EXPECT_TRUE(window().Imagetool(7)->isVisible());
  }

  // The program idles: no wait open, no transfer marked, no window but the main one.
  void expectIdle() {
    EXPECT_EQ(svc::activeWaits(), 0);
    EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
    EXPECT_FALSE(svc::machineState().ClosingAllForms);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != &window() && w->isVisible() && w != svc::messageWindow())
        ADD_FAILURE() << "still open: " << w->objectName().toStdString();
  }

  svc::ManualClock clock_;
  engine::ConverterLibraries libs_{"/nonexistent/a.so", "/nonexistent/b.so"};
  std::unique_ptr<svc::OnlineBinding> binding_;
  std::unique_ptr<Line> line_;
  QTimer user_;
  bool awaited_ = false;
  std::optional<svc::Clock::Duration> messageSeenAt_;
  bool faultDone_ = false;
  QStringList questions_;
  // How many questions before Abbruch the user answers "Nein" first.
  int refusedQuestions_ = 0;
};

}  // namespace faultroad
