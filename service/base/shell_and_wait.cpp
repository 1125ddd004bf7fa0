#include "base/shell_and_wait.h"

#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <limits>

#include "base/clock.h"
#include "base/local_file.h"
#include "base/wait.h"

namespace svc {

int shellAndWait(const QString& program, const QStringList& arguments, int /*windowStyle*/, int eventFlag,
                 const QString& workingFolder) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.setInputChannelMode(QProcess::ForwardedInputChannel);
  bool ended = false;
  QObject::connect(&process, &QProcess::finished, [&ended] { ended = true; });
  process.start();
  if (!process.waitForStarted(-1)) return kShellStartFailed;

  if (eventFlag & 0xFFFF) {
    // A real clock even when a test runs the timers on virtual time: the
    // outside program runs in real time.
    SteadyClock realTime;
    WaitOptions o;
    o.clock = &realTime;
    o.slice = std::chrono::milliseconds(20);
    waitUntil([&] { return ended || process.state() == QProcess::NotRunning; }, o);
    if (process.state() != QProcess::NotRunning) process.waitForFinished(-1);
  } else {
    process.waitForFinished(-1);
  }
  if (process.exitStatus() == QProcess::CrashExit) return kShellCrashed;
  return process.exitCode();
}

int copyFileInProcess(const QString& from, const QString& to) {
  QFile source(from);
  // Copied through a buffer, so only a pipe or a device must be kept out.
  if (!openLocalFile(source, std::numeric_limits<qint64>::max()).isEmpty()) return kShellStartFailed;
  QSaveFile target(to);
  if (!target.open(QIODevice::WriteOnly)) return kShellStartFailed;
  char buffer[64 * 1024];
  for (;;) {
    const qint64 n = source.read(buffer, sizeof buffer);
    if (n < 0) {
      target.cancelWriting();
      return kShellStartFailed;
    }
    if (n == 0) break;
    if (target.write(buffer, n) != n) {
      target.cancelWriting();
      return kShellStartFailed;
    }
  }
  return target.commit() ? 0 : kShellStartFailed;
}

}  // namespace svc
