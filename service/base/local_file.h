#pragma once
// The program's side of platform/input_file.h: outside files named by local
// paths, read into a QByteArray or opened into a QFile, under a bound each
// loader chooses from the largest file it can meet.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "platform/input_file.h"

namespace svc {

struct LocalFile {
  platform::InputStatus status = platform::InputStatus::Missing;
  QByteArray bytes;  // the whole file when ok
  QString error;     // why it was refused; empty when ok
  bool ok() const { return status == platform::InputStatus::Ok; }
};

// The whole file when it is a regular file of at most `maxBytes`.
LocalFile readLocalFile(const QString& localFile, qint64 maxBytes);

// Opens `file` (read-only, on its file name) when that is a regular file of at
// most `maxBytes`; the size is then file.size(). Empty on success, else why not.
QString openLocalFile(QFile& file, qint64 maxBytes, QIODevice::OpenMode extra = {});

}  // namespace svc
