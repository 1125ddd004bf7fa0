// The main window's side of the engine: status-bar panels, caption and the
// close-all after a lost connection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QStatusBar>

#include "app/status_panels.h"
#include "app/window_host.h"

namespace {

struct Stubborn : QWidget {
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

}  // namespace

TEST(WindowHost, PanelsCaptionAndCloseAll) {
  QMainWindow main;
  engine::StatusPanels panels(main.statusBar());
  engine::WindowHost host(&main, &panels, {});
  for (const QString& key : engine::StatusPanels::keys()) EXPECT_NE(panels.panel(key), nullptr) << key.toStdString();

  host.setPanelText("StatB0", "B0:40");
  EXPECT_EQ(panels.text("StatB0"), "B0:40");

  main.setWindowTitle("Service");
  host.appendToCaption("  Version:  1. 5");
  EXPECT_EQ(main.windowTitle(), "Service  Version:  1. 5");
  EXPECT_EQ(host.captionLength(), main.windowTitle().size());
  // Each reconnect reports the version again: the caption names it once.
  host.appendToCaption("  Version:  1. 5");
  EXPECT_EQ(main.windowTitle(), "Service  Version:  1. 5");
  host.appendToCaption("  Version:  2. 2");
  EXPECT_EQ(main.windowTitle(), "Service  Version:  2. 2");

  main.show();
  QWidget a, b;
  Stubborn c;
  a.show(), b.show(), c.show();
  int unloads = 0;
  while (host.otherWindowCount() > 0 && unloads < 10) {
    host.unloadNextWindow();
    ++unloads;
  }
  EXPECT_FALSE(a.isVisible());
  EXPECT_FALSE(b.isVisible());
  EXPECT_TRUE(c.isVisible()) << "a window that refuses is skipped, not retried forever";
  EXPECT_TRUE(main.isVisible());
  EXPECT_LE(unloads, 3);
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
