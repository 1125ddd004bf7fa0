#pragma once
// An image file for the block benchmarks: `size` bytes of `fill` written to
// `name` in `dir`, opened for `target`.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "download/download_image.h"

inline bool openFilledImage(download::ImageFile& image, const QTemporaryDir& dir, const QString& name, qsizetype size,
                            char fill, const download::DownloadTarget& target) {
  const QString path = dir.filePath(name);
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(size, fill)) != size) return false;
  }
  return image.open(path, target) == download::ImageFile::OpenResult::Ok;
}

// The boot loaders' images: every block with job 212 to the first target.
inline download::DownloadTarget bootImageTarget() {
  return download::DownloadTarget{download::TargetKind::HeadCpu, 0, false, 0, 0, 0, engine::Job::FirmwareBlockFirst};
}
