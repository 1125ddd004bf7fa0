#pragma once
// The road back after a fault, for the windows that talk to the machine: the real main window
// online through its serial component to the simulated classic controller on a
// pseudo-terminal (port 5), a second line (port 6) to reach the machine again
// after a hang-up, and a responder that keeps every message's text, confirms
// it after it has shown for a while and counts a message that went by itself.
#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "machines/machine_types.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "going_online_rig.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// The fault of a row: the device hangs up, the controller falls silent or
// refuses a confirmation, the user presses Abbruch or closes the window.
enum class RoadFault { HangUp, Silence, Refused, Abbruch, Close };

inline bool losesLine(RoadFault f) {
  return f == RoadFault::HangUp || f == RoadFault::Silence || f == RoadFault::Refused;
}

inline std::string roadFaultName(RoadFault f) {
  static const char* const names[] = {"hangup", "silence", "refused", "abbruch", "close"};
  return names[int(f)];
}
// Row names of a table over RoadFault.
inline std::string roadFaultRow(const ::testing::TestParamInfo<RoadFault>& info) { return roadFaultName(info.param); }

class RoadBackRig {
 private:
  // Declared first: the lines outlive the window that talks to them.
  ControllerLine spareLine_{6};
  MainWindowOnLine online_;

 public:
  // Machine type 0: head CPU, drive module, clean module, on both lines.
  RoadBackRig() {
    for (sim::ClassicController* c : {&controller, &spareController}) {
      c->setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
      c->setBusConfiguration(3, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}}, 0, 0x00);
    }
    main = &online_.openWindow();
    QObject::connect(&responder_, &QTimer::timeout, [this] {
      if (onArrival_) fireOnArrival();
      svc::FrmMeldung* m = svc::messageWindow();
      if (!m || !m->isVisible()) {
        if (shownFor_ > 0) ++gone;
        shownFor_ = 0;
        return;
      }
      // A message that takes the place of the one shown counts as a new one.
      if (shownFor_ > 0 && m->label()->text() != messages.value(messages.size() - 1)) shownFor_ = 0;
      if (shownFor_++ == 0) messages.append(m->label()->text());
      if (shownFor_ > 25 && m->button(0)->isVisible()) {
        shownFor_ = 0;
        m->button(0)->click();
      } else if (shownFor_ > 25 && closeResults) {
        shownFor_ = 0;
        m->close();
      }
    });
    responder_.start(20);
  }
  ~RoadBackRig() {
    main->Timer3().setEnabled(false);
    responder_.stop();
    controller.stop();
    spareController.stop();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  RoadBackRig(const RoadBackRig&) = delete;
  RoadBackRig& operator=(const RoadBackRig&) = delete;

  // Online through the computer picture on the first line, or on the second.
  void goOnline(bool second = false) {
    online_.useLine(second ? spareLine_ : online_.line);
    if (family != 0) online_.chooseFamily(family);
    online_.clickConnect();
    ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 1; }, std::chrono::seconds(30)));
  }
  void hangUp() {
    controller.stop();
    pty.closeMaster();
  }
  // The connection is gone, its message was shown, stayed until it was
  // confirmed, and the main window offers its tiles and the computer picture.
  void expectLossConfirmed() {
    ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 0; }, std::chrono::seconds(15)));
    ASSERT_TRUE(svc::waitFor([&] { return !messages.isEmpty() && shownFor_ == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(gone, 0);
    EXPECT_TRUE(main->FrameToolbox()->isVisibleTo(main));
    EXPECT_TRUE(main->DisplayComputer()->isVisibleTo(main));
  }
  // Brings `fault` about at the first write telegram `command` (11, 13, ...)
  // from now on; its confirmation is `command` + 1. The controller's faults
  // are queued: silence takes the write and its repetition, a refusal the
  // confirmation. A hang-up, a click on `abbruch` or closing `window` follow
  // the write's arrival, as the user's hand would; that write goes unanswered
  // once, so the hand meets the work while it still waits for the machine.
  void faultAtWrite(RoadFault fault, uint8_t command, QWidget* window = nullptr, QAbstractButton* abbruch = nullptr) {
    if (fault == RoadFault::Silence) return controller.queueFault(sim::Fault::Silence, 2, command);
    if (fault == RoadFault::Refused) return controller.queueFault(sim::Fault::Refused, 1, uint8_t(command + 1));
    controller.queueFault(sim::Fault::Silence, 1, command);
    arrivalFrom_ = controller.requests().size();
    arrivalCommand_ = command;
    QPointer<QWidget> w = window;
    QPointer<QAbstractButton> b = abbruch;
    onArrival_ = [this, fault, w, b] {
      if (fault == RoadFault::HangUp) hangUp();
      // Queued: the click or the close waits in the event loop on its own.
      else if (fault == RoadFault::Abbruch && b) QTimer::singleShot(0, b.data(), &QAbstractButton::click);
      else if (fault == RoadFault::Close && w) QTimer::singleShot(0, w.data(), &QWidget::close);
    };
  }
  bool faultDone() const { return !onArrival_; }
  // Online again after a loss: the second line after a hang-up (the first
  // one's device is gone), the same one after the controller's faults.
  void goOnlineAfter(RoadFault fault) { goOnline(fault == RoadFault::HangUp); }
  // The controller that answers now.
  sim::ClassicController& machine() { return spareLine_.started() ? spareController : controller; }

  // The main window's picture after `fault` in `window`, for the eye.
  void grab(const QString& window, RoadFault fault) {
#ifdef SCREENSHOT_DIR
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
#else
    const QString dir = QDir::tempPath() + QStringLiteral("/road_back");
#endif
    QDir().mkpath(dir);
    // The rig starts with the main window hidden; it shows at a screen's size
    // for the picture, and the layout requests of the showing are handled first.
    if (!main->isVisible()) {
      main->resize(1024, 700);
      main->show();
      (void)svc::waitFor([] { return false; }, std::chrono::milliseconds(200));
    }
    main->grab().save(dir + QStringLiteral("/main_after_%1_%2.png").arg(window, QString::fromStdString(roadFaultName(fault))));
  }

  // The program idles: no wait open, nothing being transferred, no close-all
  // running, no window shown but the main window and the message.
  void expectIdle() {
    EXPECT_EQ(svc::activeWaits(), 0);
    EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
    EXPECT_FALSE(svc::machineState().ClosingAllForms);
    EXPECT_FALSE(main->commEngine().req().StatusPollOff);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != main && w->isVisible() && w != svc::messageWindow())
        ADD_FAILURE() << "still open: " << w->objectName().toStdString();
    EXPECT_EQ(greyedWindows(), QStringList());
  }

  static QStringList greyedWindows() {
    QStringList out;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && !t->isEnabled()) out << t->objectName();
    return out;
  }

  PtyPair& pty = online_.line.pty;
  sim::ClassicController& controller = online_.line.controller;
  PtyPair& spare = spareLine_.pty;
  sim::ClassicController& spareController = spareLine_.controller;
  svc::FrmService* main = nullptr;
  QStringList messages;
  int gone = 0;
  // A message without buttons (a result the user closes) is closed as well.
  bool closeResults = false;
  // The controller family the computer picture connects; 0: the classic
  // family the selector starts on.
  int family = 0;

 private:
  void fireOnArrival() {
    const auto all = controller.requests();
    for (size_t i = arrivalFrom_; i < all.size(); ++i)
      if (all[i].command() == arrivalCommand_) {
        const auto act = std::move(onArrival_);
        onArrival_ = nullptr;
        return act();
      }
  }

  QTimer responder_;
  std::function<void()> onArrival_;
  size_t arrivalFrom_ = 0;
  uint8_t arrivalCommand_ = 0;
  int shownFor_ = 0;
};

}  // namespace testsupport
