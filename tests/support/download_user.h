#pragma once
// What a technician does first in a download window, for the window tests
// that play the user on a timer: with the choices made, Start is pressed;
// a window whose Start stays disabled was left greyed, and the user can only
// close it again. A user who reads messages slowly, and who answers the
// question before Abbruch first with Nein, then with Ja. For window tests
// (they link Qt Widgets).
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/frm_meldung.h"

namespace testsupport {

// Presses `start` of `window` (from the event loop, as a click arrives);
// false, with `greyed` set and the window closed, when Start is disabled.
inline bool pressStartOrClose(QWidget* window, QPushButton* start, bool& greyed) {
  if (!start->isEnabled()) {
    greyed = true;
    window->close();
    return false;
  }
  QTimer::singleShot(0, start, &QPushButton::click);
  return true;
}

// For a fixture's holdAnswer: holds a shown message for eight seconds of
// real time (a message that goes by itself is gone by then), then lets it be
// answered and counts it in `read`.
inline std::function<bool()> slowMessageReader(int& read) {
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [since, &read] {
    svc::FrmMeldung* m = svc::messageWindow();
    if (!m || !m->isVisible()) {
      since->reset();
      return true;
    }
    if (!*since) *since = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - **since < std::chrono::seconds(8)) return true;
    since->reset();
    ++read;
    return false;
  };
}

// Answers the question before Abbruch when it is shown, collecting its text
// in `questions`: Nein the first time, Ja after. False when it is not shown.
inline bool answerAbbruchQuestion(QStringList& questions) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || box->objectName() != QStringLiteral("AbbruchFrage")) return false;
  questions << box->text();
  const QString answer = questions.size() == 1 ? QStringLiteral("Nein") : QStringLiteral("Ja");
  for (QAbstractButton* b : box->buttons())
    if (b->text() == answer) QTimer::singleShot(0, b, &QAbstractButton::click);
  return true;
}

// Clicks `abbruch` from the event loop, as a click arrives; `clicking` stands
// until the click (and the question it raises) has returned, and `stopped` is
// set once the question has been answered with Ja (its second showing).
inline void clickAbbruch(QPushButton* abbruch, bool& clicking, const QStringList& questions, bool& stopped) {
  clicking = true;
  QTimer::singleShot(0, abbruch, [abbruch, &clicking, &questions, &stopped] {
    abbruch->click();
    clicking = false;
    if (questions.size() >= 2) stopped = true;
  });
}

}  // namespace testsupport
