#pragma once
// What the display-text windows (frmLoadTexte and the two LoadDisplay windows)
// share: the status bar with its three columns, the blue frame lines, the
// message frame and the Start/Fertig/Abbruch row, built, filled and laid out
// the same way in each.
#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

#include "download/download_frame.h"

class QComboBox;
class QFont;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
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

// Refills the list only when its entries changed, so an open drop-down keeps its place.
void setList(QComboBox* box, QStringList& shown, const QStringList& entries, int index);

// Sized to 6/10 by 7/10 of the screen and centred, on the first showing only.
void placeOnFirstShow(QWidget* window, bool firstShow);

struct DisplayWindowParts {
  QStatusBar* statusBar = nullptr;
  std::array<QLabel*, 3> panels{};
  std::array<QFrame*, 4> lines{};
  QFrame* meldungsrahmen = nullptr;
  QLabel* meldungsfenster = nullptr;
  QPushButton* meldungOk = nullptr;
  QPushButton* start = nullptr;
  QPushButton* fertig = nullptr;
  QPushButton* abbruch = nullptr;

  // The windows differ only in the Start button's name, the caption of the
  // acknowledge button and the size of the message font.
  void build(QWidget* window, const char* startName, const QString& okCaption, int messagePointSize,
             const QFont& buttonFont);
  void showPanels(const DownloadFrame& f);
  void showButtons(const DownloadFrame& f);
  void showMessage(const DownloadFrame& f);
  // The button row near the bottom of the client area (height H without the status bar).
  void layoutButtons(int W, int H);
  // The frame lines round the client area and the status bar below it.
  void layoutEdges(int W, int H, int statusBarHeight);
  // Text and acknowledge button within the already placed message frame.
  void layoutMessage();
};

}  // namespace download
