#pragma once
// A scratch file per fuzzing process for the parsers that take a path: the
// input is written whole, the parser reads it back like a file a technician
// picked.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

#include <cstdlib>

namespace fuzz {

inline QString scratchFolder() {
  static const QString folder = [] {
    const QString f = QDir::tempPath() + QStringLiteral("/tx_fuzz_%1").arg(::getpid());
    QDir().mkpath(f);
    // Gone again when the run ends (a crash leaves it for a look).
    std::atexit([] { QDir(QDir::tempPath() + QStringLiteral("/tx_fuzz_%1").arg(::getpid())).removeRecursively(); });
    return f;
  }();
  return folder;
}

inline QString writeScratch(const QString& name, const QByteArray& bytes) {
  const QString path = scratchFolder() + QLatin1Char('/') + name;
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
  return path;
}

// Writes `bytes` as the whole file at a local path, its folders made first.
inline void writeFileAt(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

inline QByteArray readFileAt(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace fuzz
