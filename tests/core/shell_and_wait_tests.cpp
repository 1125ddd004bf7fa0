/*
 * Runs svc::shellAndWait on the small helper program named by SHELL_PROBE, which writes its
 * arguments to a file and ends with a requested exit code. Reading that file back with linesOf
 * shows what really reached the program, next to the code returned. Further cases cover event
 * processing during the wait and the in-process file copy, which returns 0 on success.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>

#include "base/shell_and_wait.h"

namespace {

// Takes off just the last line end, so an empty last argument survives: a line "x" followed by an
// empty line gives two entries. A single empty argument would read as no argument at all, and so
// does a file that cannot be opened.
QStringList linesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(f.readAll());
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

}  // namespace

TEST(ShellAndWait, ExitCodesArgumentsAndStartFailures) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString probe = QStringLiteral(SHELL_PROBE);
  const QString args = tmp.filePath(QStringLiteral("args.txt"));
  // Blanks, quotes, ";" and "&" in one argument: a shell would split or run them.
  const QString tricky = QStringLiteral("C:\\Daten\\mein file;\"x\" & echo boom > %1").arg(tmp.filePath(QStringLiteral("boom")));

  struct Case {
    const char* name;
    QString program;
    QStringList arguments;
    int expected;
    QStringList expectedArgs;
  };
  const Case cases[] = {
      {"success", probe, {QStringLiteral("0"), args}, 0, {}},
      {"exit code 2", probe, {QStringLiteral("2"), args, QStringLiteral("a")}, 2, {QStringLiteral("a")}},
      {"one argument stays one", probe, {QStringLiteral("0"), args, tricky, QString()}, 0, {tricky, QString()}},
      {"crashing program", probe, {QStringLiteral("abort"), args, QStringLiteral("b")}, svc::kShellCrashed,
       {QStringLiteral("b")}},
      {"missing program", tmp.filePath(QStringLiteral("gibt-es-nicht")), {}, svc::kShellStartFailed, {}},
      {"not executable", args, {}, svc::kShellStartFailed, {}},
  };
  for (const Case& c : cases) {
    // Without this a program that wrote nothing could pass on the file of the case before.
    QFile::remove(args);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svc::shellAndWait(c.program, c.arguments, svc::kShowNoActivate, 1), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    if (c.expected != svc::kShellStartFailed) {
      EXPECT_EQ(linesOf(args), c.expectedArgs) << c.name;
    }
  }
  // The file would exist if a shell had run the echo behind the & in the tricky argument.
  EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("boom"))));
}

TEST(ShellAndWait, WindowEventsGoOnWhileWaitingOnlyWhenAsked) {
  QTemporaryDir tmp;
  const QString probe = QStringLiteral(SHELL_PROBE);
  const QStringList arguments{QStringLiteral("3"), tmp.filePath(QStringLiteral("a.txt")), QStringLiteral("--sleep-ms"),
                              QStringLiteral("400")};
  int ticks = 0;
  // The timer fires when events are processed, so its ticks show whether the wait let them
  // through.
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);

  EXPECT_EQ(svc::shellAndWait(probe, arguments, svc::kShowNoActivate, 0x10000), 3);  // high bits only: no events
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(svc::shellAndWait(probe, arguments, svc::kShowNoActivate, 1), 3);
  EXPECT_GE(ticks, 5);  // generous: 400 ms at 10 ms
}

TEST(CopyFileInProcess, CopiesReplacesAndReportsFailures) {
  QTemporaryDir tmp;
  const QString from = tmp.filePath(QStringLiteral("quelle mit blank.hex"));
  const QString to = tmp.filePath(QStringLiteral("ziel.hex"));
  QByteArray data(200'000, '\0');
  // The pattern repeats after 256 bytes and holds every byte value, since 7 is odd, so NUL and
  // line-end bytes are copied too.
  for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  {
    QFile f(from);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    QFile t(to);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("alter, laengerer Inhalt der Zieldatei, der ersetzt werden muss");
  }
  // The block above has closed both files by now, so their contents are written out before the
  // copy starts.
  EXPECT_EQ(svc::copyFileInProcess(from, to), 0);
  QFile t(to);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), data);

  EXPECT_NE(svc::copyFileInProcess(tmp.filePath(QStringLiteral("fehlt")), to), 0);
  EXPECT_NE(svc::copyFileInProcess(from, tmp.filePath(QStringLiteral("kein/ordner/ziel"))), 0);
}
