#pragma once
// The two raster operations the windows compose a picture with its mask by:
// the mask painted with merge-paint, then the picture with source-and; the
// mask's white parts then let the background through.
#include <QImage>
#include <QPoint>

namespace svc {

void mergePaint(QImage& dest, const QImage& src, QPoint at);  // dest | ~src
void sourceAnd(QImage& dest, const QImage& src, QPoint at);   // dest & src
// Clears `canvas` to white and composes `picture` over `mask` at the top left
// (both converted to 32 bits); a null picture or mask leaves the canvas clear.
void composeWithMask(QImage& canvas, const QImage& picture, const QImage& mask);

}  // namespace svc
