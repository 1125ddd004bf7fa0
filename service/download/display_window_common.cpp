/*
 * Formats status text and colours and sets up the labels and drop-down lists of the download
 * windows. The functions keep no state of their own: setList leaves its memory of the last entries
 * with the caller.
 */
#include "download/display_window_common.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QWidget>

namespace download {

QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

QLabel* boxLabel(QWidget* parent, const char* name, const char* caption, const QFont& font) {
  auto* l = named(new QLabel(QString::fromUtf8(caption), parent), name);
  styleBoxLabel(l, font);
  return l;
}

void styleBoxLabel(QLabel* label, const QFont& font) {
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Box);
}

void setList(QComboBox* box, QStringList& shown, const QStringList& entries, int index) {
  // Signals stay blocked until return, so refilling the list or moving its index does not look
  // like a user's choice.
  const QSignalBlocker block(box);
  if (shown != entries) {
    box->clear();
    box->addItems(entries);
    shown = entries;
  }
  if (box->currentIndex() != index) box->setCurrentIndex(index);
}

}  // namespace download
