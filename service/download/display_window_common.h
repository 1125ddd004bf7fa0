#pragma once
// Small pieces the download windows build their controls from: the status
// text, colours, names, the framed captions of the display-text windows and a
// drop-down list filled from the model.
#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>

class QComboBox;
class QFont;
class QLabel;
class QWidget;

namespace download {

// The status text marks its progress bar with DEL characters; show them as blocks.
QString visibleBar(QString t);
QColor colourOf(uint32_t rgb);

template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// A framed, centred caption above a list.
QLabel* boxLabel(QWidget* parent, const char* name, const char* caption, const QFont& font);
void styleBoxLabel(QLabel* label, const QFont& font);

// Refills the list only when its entries changed, so an open drop-down keeps its place.
void setList(QComboBox* box, QStringList& shown, const QStringList& entries, int index);

}  // namespace download
