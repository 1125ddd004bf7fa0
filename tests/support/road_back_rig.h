#pragma once
// The road back after a fault, for the windows that talk to the machine: the real main window
// online through its serial component to the simulated classic controller on a
// pseudo-terminal (port 5), a second line (port 6) to reach the machine again
// after a hang-up, and a responder that keeps every message's text, confirms
// it after it has shown for a while and counts a message that went by itself.
#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace testsupport {

class RoadBackRig {
 public:
  // Machine type 0: head CPU, drive module, clean module, on both lines.
  RoadBackRig() {
    for (sim::ClassicController* c : {&controller, &spareController}) {
      c->setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
      c->setBusConfiguration(3, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}}, 0, 0x00);
    }
    ::setenv("TX_COM5", pty.slavePath().c_str(), 1);
    ::setenv("TX_COM6", spare.slavePath().c_str(), 1);
    hooks_.converters = &libs_;
    hooks_.endProcess = [] {};
    main = std::make_unique<svc::FrmService>(hooks_);
    binding_ = svc::bindOnline(*main, libs_);
    QObject::connect(&responder_, &QTimer::timeout, [this] {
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
    binding_.reset();
    main.reset();
    ::unsetenv("TX_COM5");
    ::unsetenv("TX_COM6");
  }
  RoadBackRig(const RoadBackRig&) = delete;
  RoadBackRig& operator=(const RoadBackRig&) = delete;

  // Online through the computer picture on the first line, or on the second.
  void goOnline(bool second = false) {
    bool& started = second ? spareStarted_ : started_;
    if (!started) (second ? spareController : controller).start();
    started = true;
    main->MSComm1().setCommPort(second ? 6 : 5);
    main->MSComm1().setSettings(QStringLiteral("38400,N,8,1"));
    main->MSComm1().setInputMode(svc::MSComm::InputModeBinary);
    main->DisplayComputer_Click();
    ASSERT_EQ(svc::machineState().Online, 1);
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
    EXPECT_TRUE(main->FrameToolbox()->isVisibleTo(main.get()));
    EXPECT_TRUE(main->DisplayComputer()->isVisibleTo(main.get()));
  }
  static QStringList greyedWindows() {
    QStringList out;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && !t->isEnabled()) out << t->objectName();
    return out;
  }

  testsupport::PtyPair pty;
  sim::ClassicController controller{pty};
  testsupport::PtyPair spare;
  sim::ClassicController spareController{spare};
  std::unique_ptr<svc::FrmService> main;
  QStringList messages;
  int gone = 0;
  // A message without buttons (a result the user closes) is closed as well.
  bool closeResults = false;

 private:
  engine::ConverterLibraries libs_{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks_;
  std::unique_ptr<svc::OnlineBinding> binding_;
  QTimer responder_;
  int shownFor_ = 0;
  bool started_ = false;
  bool spareStarted_ = false;
};

}  // namespace testsupport
