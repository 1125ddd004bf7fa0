/*
 * Converts between Qt's types and the platform layer's input functions, which decide whether a
 * file is accepted; a refusal comes back as text in the local 8-bit encoding.
 */
#include "base/local_file.h"

#include <unistd.h>

namespace svc {

namespace {
std::filesystem::path nativePath(const QString& localFile) {
  return std::filesystem::path(QFile::encodeName(localFile).toStdString());
}
}  // namespace

LocalFile readLocalFile(const QString& localFile, qint64 maxBytes) {
  platform::InputFile in = platform::readInputFile(nativePath(localFile), maxBytes);
  LocalFile out;
  out.status = in.status;
  out.bytes = QByteArray(in.bytes.data(), qsizetype(in.bytes.size()));
  out.error = QString::fromLocal8Bit(in.error);
  return out;
}

QString openLocalFile(QFile& file, qint64 maxBytes, QIODevice::OpenMode extra) {
  if (file.isOpen()) file.close();
  platform::InputFd in = platform::openInputFile(nativePath(file.fileName()), maxBytes);
  if (!in.ok()) return QString::fromLocal8Bit(in.error);
  const int fd = in.release();
  // After release() the descriptor needs exactly one new owner: the QFile through AutoCloseHandle,
  // or the explicit close when open() fails.
  if (!file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return file.errorString();
  }
  return {};
}

}  // namespace svc
