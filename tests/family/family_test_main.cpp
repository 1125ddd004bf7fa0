// The main-window tests run on Qt's offscreen platform with one 1280 x 1024
// screen at 96 dpi (large enough for the 1024 x 768 reference).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>

int main(int argc, char** argv) {
  const QString config =
      QDir::temp().filePath(QStringLiteral("tx-family-offscreen-%1.json").arg(QCoreApplication::applicationPid()));
  {
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 3;
    f.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
 "screens": [{"name": "screen-1", "x": 0, "y": 0, "width": 1280, "height": 1024,
 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  }
  const QByteArray platform = "offscreen:configfile=" + config.toLocal8Bit();
  ::setenv("QT_QPA_PLATFORM", platform.constData(), 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  QFile::remove(config);
  return result;
}
