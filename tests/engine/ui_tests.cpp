// The main window's side of the engine: status-bar panels, caption and the
// close-all after a lost connection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMap>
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

TEST(StatusPanels, ANewTextRepaintsItsOwnPanelAndAWiderOneLaysTheBarOut) {
  // The job and the blinking machine name change with every exchange: each
  // new text repaints its own panel, not the bar with all its panels.
  QMainWindow main;
  engine::StatusPanels panels(main.statusBar());
  for (const QString& key : engine::StatusPanels::keys()) panels.setText(key, key + QStringLiteral(":00"));
  main.resize(900, 300);
  main.show();
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  settle();
  struct Paints : QObject {
    QMap<QString, int> count;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count[o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                                                          : o->objectName()];
      return false;
    }
  } paints;
  qApp->installEventFilter(&paints);
  panels.setText("StatB4", "Cmd:151");
  panels.setText("Status", "");
  panels.setText("Message", "Kommando:0   Messwert:150");
  settle();
  qApp->removeEventFilter(&paints);
  EXPECT_EQ(panels.text("StatB4"), "Cmd:151");
  const QStringList repainted = paints.count.keys();
  for (const QString& name : repainted)
    EXPECT_TRUE(name == "StatB4" || name == "Status" || name == "Message") << name.toStdString();
  EXPECT_TRUE(paints.count.contains("StatB4"));

  // A wider text widens its panel; a shorter one after it keeps the width.
  QLabel* cmd = panels.panel("StatB4");
  const int narrow = cmd->width();
  panels.setText("StatB4", "Cmd:151 and a good deal wider");
  settle();
  EXPECT_GT(cmd->width(), narrow);
  EXPECT_GE(cmd->width(), cmd->sizeHint().width());
  const int wide = cmd->width();
  panels.setText("StatB4", "Cmd:0");
  settle();
  EXPECT_EQ(cmd->width(), wide);
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
