#include "core/druckform.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QScreen>
#include <QTimer>

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"

namespace svc {

namespace {
QString& outputFile() {
  static QString file;
  return file;
}

// Nothing could be printed (no printer, or it refused the job): the user is
// told, rather than left waiting for a sheet that never comes.
void reportNothingPrinted() {
  const QString text = languageTable().text(1, 52);
  showNotice(1, 4, text.isEmpty() ? QStringLiteral("Kein Drucker verfügbar: es wurde nichts gedruckt.") : text);
}

// Ends the job; false when it did not reach its printer. Qt's PDF output
// tells of a file it could not write only by the missing file.
bool jobDone(QPainter& painter, const QPrinter& printer) {
  const bool ended = painter.end();
  return ended && printer.printerState() != QPrinter::Error &&
         (printer.outputFormat() != QPrinter::PdfFormat || QFileInfo::exists(printer.outputFileName()));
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
  const bool printed = print({clipboard ? clipboard->image() : QImage()}) > 0;
  // Hidden once the show is done, so that the caller's modal show returns.
  QTimer::singleShot(0, this, [this, printed] {
    hide();
    if (!printed) reportNothingPrinted();
  });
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
    if (!jobDone(painter, printer)) sheets = 0;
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
  if (!painter.begin(&printer)) {
    reportNothingPrinted();
    return 0;
  }
  int printed = 0;
  for (const QImage& image : sheets) {
    if (printed > 0 && !printer.newPage()) break;
    // The picture as it stands, fitted to the page.
    const QRect page = painter.viewport();
    const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), size), image);
    ++printed;
  }
  if (!jobDone(painter, printer)) {
    reportNothingPrinted();
    printed = 0;
  }
  state().messageHidden = true;
  return printed;
}

}  // namespace svc
