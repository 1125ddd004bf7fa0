#include "download/display_window_common.h"
#include "core/twips.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QWidget>

namespace download {

QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

QLabel* boxLabel(QWidget* parent, const char* name, const char* caption, const QFont& font) {
  auto* l = named(new QLabel(QString::fromUtf8(caption), parent), name);
  l->setFont(font);
  l->setAlignment(Qt::AlignCenter);
  l->setFrameStyle(QFrame::Box);
  return l;
}

void setList(QComboBox* box, QStringList& shown, const QStringList& entries, int index) {
  const QSignalBlocker block(box);
  if (shown != entries) {
    box->clear();
    box->addItems(entries);
    shown = entries;
  }
  if (box->currentIndex() != index) box->setCurrentIndex(index);
}

void placeOnFirstShow(QWidget* window, bool firstShow) {
  if (firstShow && !window->isMinimized())
    if (const QScreen* s = window->screen()) {
      const QRect g = s->availableGeometry();
      window->resize(svc::referenceWidthShare(0.6), svc::referenceHeightShare(0.7));
      window->move(g.center() - window->rect().center());
    }
}

void DisplayWindowParts::build(QWidget* window, const char* startName, const QString& okCaption,
                               int messagePointSize, const QFont& buttonFont) {
  statusBar = named(new QStatusBar(window), "StatusBar1");
  statusBar->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels[size_t(i)] = new QLabel(statusBar);
    panels[size_t(i)]->setObjectName(QStringLiteral("Spalte%1").arg(i + 1));
    panels[size_t(i)]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The panels share the bar by their stretch alone: a long progress text
    // must not push the last panel past the bar's right end.
    panels[size_t(i)]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar->addWidget(panels[size_t(i)], i == 2 ? 2 : 1);
  }
  const char* lineNames[] = {"RahmenlinieOben", "RahmenlinieUnten", "RahmenlinieLinks", "RahmenlinieRechts"};
  for (int i = 0; i < 4; ++i) {
    lines[size_t(i)] = named(new QFrame(window), lineNames[i]);
    lines[size_t(i)]->setAutoFillBackground(true);
    QPalette p = lines[size_t(i)]->palette();
    p.setColor(QPalette::Window, QColor(0, 0, 255));
    lines[size_t(i)]->setPalette(p);
  }
  meldungsrahmen = named(new QFrame(window), "Meldungsrahmen");
  meldungsrahmen->setAutoFillBackground(true);
  meldungsfenster = named(new QLabel(meldungsrahmen), "Meldungsfenster");
  meldungsfenster->setWordWrap(true);
  meldungsfenster->setAlignment(Qt::AlignCenter);
  meldungsfenster->setFont(QFont(QStringLiteral("Arial"), messagePointSize, QFont::Bold));
  meldungOk = named(new QPushButton(okCaption, meldungsrahmen), "MeldungOkButton");
  meldungsrahmen->hide();
  start = named(new QPushButton(QStringLiteral("Start"), window), startName);
  fertig = named(new QPushButton(QStringLiteral("Fertig"), window), "Fertig");
  abbruch = named(new QPushButton(QStringLiteral("Abbruch"), window), "Abbruch");
  for (QPushButton* b : {start, fertig, abbruch}) b->setFont(buttonFont);
}

void DisplayWindowParts::showPanels(const DownloadFrame& f) {
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels[size_t(i)]->text() != t) panels[size_t(i)]->setText(t);
  }
}

void DisplayWindowParts::showButtons(const DownloadFrame& f) {
  start->setEnabled(f.startEnabled);
  fertig->setEnabled(f.fertigEnabled);
  abbruch->setEnabled(f.abbruchEnabled);
}

void DisplayWindowParts::showMessage(const DownloadFrame& f) {
  QPalette pal = meldungsrahmen->palette();
  pal.setColor(QPalette::Window, colourOf(f.messageRgb));
  meldungsrahmen->setPalette(pal);
  meldungsfenster->setText(f.messageText);
  meldungsrahmen->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen->raise();
}

void DisplayWindowParts::layoutButtons(int W, int H) {
  const int bw = 83, bh = 40;
  const int top = (H - bh) * 94 / 100;
  start->setGeometry((W - bw) / 10, top, bw, bh);
  fertig->setGeometry((W - bw) / 2, top, bw, bh);
  abbruch->setGeometry((W - bw) * 9 / 10, top, bw, bh);
}

void DisplayWindowParts::layoutEdges(int W, int H, int statusBarHeight) {
  lines[0]->setGeometry(0, 0, W, 1);
  lines[1]->setGeometry(0, H - 1, W, 1);
  lines[2]->setGeometry(0, 0, 1, H);
  lines[3]->setGeometry(W - 1, 0, 1, H);
  statusBar->setGeometry(0, H, W, statusBarHeight);
}

void DisplayWindowParts::layoutMessage() {
  meldungsfenster->setGeometry(0, 0, meldungsrahmen->width(), meldungsrahmen->height() * 55 / 100);
  meldungOk->setGeometry((meldungsrahmen->width() - 133) / 2, meldungsfenster->height(), 133,
                         meldungsrahmen->height() - meldungsfenster->height());
}

}  // namespace download
