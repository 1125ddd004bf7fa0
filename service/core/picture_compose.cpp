/*
 * Combines images bit by bit on 32-bit rows, clipped to the destination. Under a black mask pixel
 * merge-paint gives white, so the AND that follows leaves exactly the picture there.
 */
#include "core/picture_compose.h"

namespace svc {

void mergePaint(QImage& dest, const QImage& src, QPoint at) {
  for (int y = 0; y < src.height() && y + at.y() < dest.height(); ++y) {
    // A negative offset puts rows above the destination, where no scan line exists.
    if (y + at.y() < 0) continue;
    auto* d = reinterpret_cast<QRgb*>(dest.scanLine(y + at.y()));
    const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < src.width() && x + at.x() < dest.width(); ++x)
      if (x + at.x() >= 0) d[x + at.x()] = 0xFF000000u | (d[x + at.x()] | ~s[x]);
  }
}

void sourceAnd(QImage& dest, const QImage& src, QPoint at) {
  for (int y = 0; y < src.height() && y + at.y() < dest.height(); ++y) {
    if (y + at.y() < 0) continue;
    auto* d = reinterpret_cast<QRgb*>(dest.scanLine(y + at.y()));
    const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < src.width() && x + at.x() < dest.width(); ++x)
      if (x + at.x() >= 0) d[x + at.x()] = 0xFF000000u | (d[x + at.x()] & s[x]);
  }
}

void composeWithMask(QImage& canvas, const QImage& picture, const QImage& mask) {
  // Both operations read rows as QRgb, so the canvas must have four bytes per pixel before they
  // run.
  canvas = canvas.convertToFormat(QImage::Format_RGB32);
  canvas.fill(Qt::white);
  if (picture.isNull() || mask.isNull()) return;
  mergePaint(canvas, mask.convertToFormat(QImage::Format_RGB32), {0, 0});
  sourceAnd(canvas, picture.convertToFormat(QImage::Format_RGB32), {0, 0});
}

}  // namespace svc
