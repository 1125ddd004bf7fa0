// Window tests run on Qt's offscreen platform with one virtual screen of
// 1280 x 1024 at 96 dpi: smaller than the 1024 x 768 reference, start-up would
// stop at its small-screen message. TX_TEST_SCREEN=WxH picks another size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string size = std::getenv("TX_TEST_SCREEN") ? std::getenv("TX_TEST_SCREEN") : "1280x1024";
  const auto x = size.find('x');
  const std::string width = size.substr(0, x), height = size.substr(x + 1);
  const QString config = QDir::temp().filePath(QStringLiteral("tx-offscreen-%1-%2.json").arg(QString::fromStdString(size)).arg(QCoreApplication::applicationPid()));
  {
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 3;
    f.write(QStringLiteral(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
 "screens": [{"name": "screen-1", "x": 0, "y": 0, "width": %1, "height": %2,
 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(QString::fromStdString(width), QString::fromStdString(height))
                .toUtf8());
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
