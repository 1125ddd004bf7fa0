#pragma once
// One offscreen application per benchmark program; each benchmark makes its
// own windows, and closing the last one ends nothing.
#include <QApplication>

inline QApplication& offscreenApp(const char* programName) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(programName), nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    return app;
  }();
  return *a;
}
