#pragma once
// Druckform, the screen-print window: its caller puts a picture of a window
// into the clipboard and shows it; at each show it takes the clipboard's
// picture, prints itself on the default printer, sets MessageHidden (so the
// caller, active again, does not redo its set-up) and hides. Every step goes
// on past its own failure; an empty clipboard prints an empty page. When
// nothing could be printed (no printer) a notice says so.
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;

namespace svc {

class Druckform : public QWidget {
  Q_OBJECT

 public:
  explicit Druckform(QWidget* parent = nullptr);

  QLabel* Screenshot() const { return screenshot_; }
  // Pages printed so far.
  int printedPages() const { return printed_; }

  // Prints into this PDF file in place of the default printer (an empty
  // name: the default printer again).
  static void setOutputFile(const QString& pdfPath);

  // Prints pictures of a window handed over directly, one per sheet, in one
  // job, without the clipboard. Goes on past failures like the show does;
  // returns the sheets printed (0 without a printer).
  static int printImages(const QList<QImage>& sheets);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void printOnce();
  int print(const std::vector<QImage>& images);
  QLabel* screenshot_;
  int printed_ = 0;
};

}  // namespace svc
