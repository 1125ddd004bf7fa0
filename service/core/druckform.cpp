#include "druckform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QScreen>
#include <QTimer>

#include "program_state.h"

namespace svc {

namespace {
QString& outputFile() {
  static QString file;
  return file;
}
}  // namespace

void Druckform::setOutputFile(const QString& pdfPath) { outputFile() = pdfPath; }

Druckform::Druckform(QWidget* parent) : QWidget(parent), screenshot_(new QLabel(this)) {
  setObjectName(QStringLiteral("Druckform"));
  setWindowTitle(QStringLiteral("Ausdruck"));
  screenshot_->setObjectName(QStringLiteral("Screenshot"));
  screenshot_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Druckform::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  printOnce();
}

void Druckform::printOnce() {
  // The full screen, the picture at the top left.
  if (QScreen* screen = QGuiApplication::primaryScreen()) resize(screen->geometry().size());
  screenshot_->setGeometry(0, 0, width(), height());
  const QClipboard* clipboard = QGuiApplication::clipboard();
  print({clipboard ? clipboard->image() : QImage()});
  // Hidden once the show is done, so that the caller's modal show returns.
  QTimer::singleShot(0, this, [this] { hide(); });
}

int Druckform::print(const std::vector<QImage>& images) {
  QPrinter printer(QPrinter::HighResolution);
  if (!outputFile().isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(outputFile());
  }
  int sheets = 0;
  QPainter painter;
  if (painter.begin(&printer)) {
    // The window as it stands, fitted to the page.
    const QRect page = painter.viewport();
    const QSize size = this->size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.setViewport(page.x(), page.y(), size.width(), size.height());
    painter.setWindow(rect());
    for (const QImage& image : images) {
      if (sheets > 0 && !printer.newPage()) break;
      screenshot_->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
      if (!image.isNull()) screenshot_->resize(image.size());
      render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
      ++sheets;
    }
    painter.end();
    printed_ += sheets;
  }
  state().messageHidden = true;
  return sheets;
}

int Druckform::printImages(const QList<QImage>& sheets) {
  if (sheets.isEmpty()) return 0;
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  if (!outputFile().isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(outputFile());
  }
  QPainter painter;
  if (!painter.begin(&printer)) return 0;
  int printed = 0;
  for (const QImage& image : sheets) {
    if (printed > 0 && !printer.newPage()) break;
    // The picture as it stands, fitted to the page.
    const QRect page = painter.viewport();
    const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), size), image);
    ++printed;
  }
  painter.end();
  state().messageHidden = true;
  return printed;
}

}  // namespace svc
