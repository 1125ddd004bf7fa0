#pragma once
// What a technician does first in a download window, for the window tests
// that play the user on a timer: with the choices made, Start is pressed;
// a window whose Start stays disabled was left greyed, and the user can only
// close it again. For window tests (they link Qt Widgets).
#include <QPushButton>
#include <QTimer>
#include <QWidget>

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

}  // namespace testsupport
