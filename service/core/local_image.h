#pragma once
// Pictures and icons of the installation, read through the bounded reader
// like every other outside file: a pipe, a device or an oversized file in a
// picture's place gives no picture instead of holding or filling the program.
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "base/local_file.h"

namespace svc {

// The largest picture of the installation is some hundred kilobytes.
inline constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;

// The picture in a local file; a null image when there is none to show.
inline QImage readLocalImage(const QString& localFile) {
  const LocalFile file = readLocalFile(localFile, kMaxPictureBytes);
  return file.ok() ? QImage::fromData(file.bytes) : QImage();
}

inline QPixmap readLocalPixmap(const QString& localFile) { return QPixmap::fromImage(readLocalImage(localFile)); }

inline QIcon readLocalIcon(const QString& localFile) {
  const QPixmap pixmap = readLocalPixmap(localFile);
  return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace svc
