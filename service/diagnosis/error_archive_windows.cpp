/*
 * Builds the Qt view for one archive kind and keeps its labels, buttons and table items equal to
 * the state in ErrorArchive. Clicks, showing and closing are passed down to the archive, which
 * reaches texts, questions, procedures and the port through the ArchiveHost overrides here.
 * changed() leads to showState(), which copies the archive's state into the widgets;
 * layoutWindow() sets the geometry, worked out in twips and turned into pixels last. The frames
 * have to be placed before showState() runs, because it centres the labels in them, so
 * layoutWindow() ends with that call.
 */
#include "diagnosis/error_archive_windows.h"

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "online/online_control.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cmath>

namespace diagnosis {

namespace {

// Takes 0xRRGGBB: 0xFF8000 becomes red 255, green 128, blue 0. Bits above the lower 24 are masked
// away.
QColor colour(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }

int px(double twips) { return svc::toPixels(int(std::lround(twips))); }

QFont arial(int points, bool bold = false) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// A child widget does not fill its background by default, so the palette colour would not show
// without autoFillBackground.
void paintBack(QWidget* w, uint32_t rgb) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour(rgb));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Height of the window as a share of the screen.
double heightShare(ArchiveKind k) {
  switch (k) {
    case ArchiveKind::Classic: return 0.98;
    case ArchiveKind::Hybrid: return 0.55;
    case ArchiveKind::HybridModule: case ArchiveKind::Stm32Head: return 0.90;
    default: return 0.65;
  }
}

// Column widths in per cent of the frame width.
std::vector<int> columnShares(ArchiveKind k) {
  // layoutWindow() indexes this list by grid column without a check, so it needs at least as many
  // entries as the grid has columns. A share of 0 hides its column, as with the third one of
  // Hybrid. The sums are 99, 99, 97 and 100, which keeps the table within the frame width.
  switch (k) {
    case ArchiveKind::Classic: return {8, 13, 10, 17, 51};
    case ArchiveKind::Hybrid: return {8, 26, 0, 20, 45};
    case ArchiveKind::HybridModule: case ArchiveKind::Stm32Head: return {4, 16, 5, 17, 10, 10, 35};
    default: return {7, 7, 24, 20, 42};
  }
}

// Column of the error text: left-aligned in its entry rows.
int textColumn(ArchiveKind k) {
  // Zero-based, and the last and widest entry of columnShares(): index 6 has 35 per cent, index 4
  // has 51, 45 or 42.
  return (k == ArchiveKind::HybridModule || k == ArchiveKind::Stm32Head) ? 6 : 4;
}

}  // namespace

ErrorArchiveWindow::ErrorArchiveWindow(ArchiveKind kind, engine::CommEngine* engine, QWidget* parent)
    : QWidget(parent), kind_(kind) {
  setObjectName(svc::windowName(archiveWindow(kind)));
  setWindowTitle(QStringLiteral("Fehlerarchiv"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  engine::CommEngine* e = engine ? engine : engine::programEngine();
  // Has to exist before layoutWindow() and showState(), which read its grids. The window hands
  // itself over as the host.
  archive_ = std::make_unique<ErrorArchive>(kind, *e, *this, online::secondsCounters());
  // Has to agree with the number of grids the archive keeps: frame, table and label i belong to
  // grid(i), and grid() throws past the end.
  const int tables = kind == ArchiveKind::Classic ? 8 : 1;
  for (int i = 0; i < tables; ++i) {
    const QString suffix = tables > 1 ? QStringLiteral("_%1").arg(i) : QString();
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("FrameErrortabelle") + suffix);
    frame->setFrameShape(QFrame::NoFrame);
    paintBack(frame, kYellow);
    auto* table = new QTableWidget(frame);
    table->setObjectName(QStringLiteral("ErrorTabelle") + suffix);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // The rows take the heights of the layout, not the style's minimum.
    table->verticalHeader()->setMinimumSectionSize(1);
    table->horizontalHeader()->setMinimumSectionSize(1);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    // Nothing needs scrolling, because layoutWindow() makes the table as large as the sum of its
    // rows and columns.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setWordWrap(true);
    table->setFont(arial(8, true));
    auto* label = new QLabel(frame);
    label->setObjectName(QStringLiteral("LabelErrorTabelle") + suffix);
    label->setFont(arial(12));
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(lp);
    frames_.push_back(frame);
    tables_.push_back(table);
    labels_.push_back(label);
  }
  const bool classic = kind == ArchiveKind::Classic;
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("Statuszeile"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setFont(arial(classic ? 12 : 16));
  refresh_ = new QPushButton(QStringLiteral("Aktualisieren"), this);
  refresh_->setObjectName(QStringLiteral("RefreshButton"));
  delete_ = new QPushButton(QStringLiteral("Löschen"), this);
  delete_->setObjectName(QStringLiteral("ErrorPuffDelButton"));
  for (QPushButton* b : {refresh_, delete_}) b->setFont(arial(classic ? 12 : 15));
  connect(refresh_, &QPushButton::clicked, this, &ErrorArchiveWindow::RefreshButton_Click);
  connect(delete_, &QPushButton::clicked, this, &ErrorArchiveWindow::ErrorPuffDelButton_Click);
  resize(px(svc::kReferenceWidthTwips), px(svc::kReferenceHeightTwips * heightShare(kind)));
  layoutWindow();
  showState();
}

ErrorArchiveWindow::~ErrorArchiveWindow() = default;

// The method is public, so a call that does not come from the button is held back by the archive's
// flag too.
void ErrorArchiveWindow::RefreshButton_Click() {
  if (archive_->buttonsEnabled) archive_->refresh();
}

void ErrorArchiveWindow::ErrorPuffDelButton_Click() {
  if (archive_->buttonsEnabled) archive_->deleteArchive();
}

QString ErrorArchiveWindow::text(int group, int number) { return svc::languageTable().text(group, number); }
bool ErrorArchiveWindow::ask(const QString& question) { return svc::askQuestion(0, question); }
void ErrorArchiveWindow::callProcedure(svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); }
// Without a main window the port counts as closed.
bool ErrorArchiveWindow::portOpen() {
  auto* main = svc::mainWindowAccess();
  return main && main->getComOpen();
}

void ErrorArchiveWindow::changed() {
  showState();
}

void ErrorArchiveWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Queued: the activation reads from the machine and waits in the event
  // loop; the show itself is done first.
  QTimer::singleShot(0, this, [this] {
    // The window can be hidden again before the queued call runs; then nothing is activated.
    if (!isVisible()) return;
    bool laidOut = false;
    // activate() fills laidOut, so it has to stand left of the &&. Only a run that laid out the
    // tables needs the widgets measured again.
    if (archive_->activate(&laidOut) && laidOut) layoutWindow();
  });
}

void ErrorArchiveWindow::closeEvent(QCloseEvent* event) {
  // When the archive refuses to unload, ignoring the event rejects the close, and hide() still
  // takes the window off the screen. In both cases the object survives, since WA_DeleteOnClose is
  // off, and can be shown again.
  if (archive_->closeRequest()) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  hide();
}

void ErrorArchiveWindow::layoutWindow() {
  const bool classic = kind_ == ArchiveKind::Classic;
  const double W = svc::kReferenceWidthTwips;
  const double H = svc::kReferenceHeightTwips * heightShare(kind_);
  resize(px(W), px(H));
  const std::vector<int> shares = columnShares(kind_);
  for (size_t i = 0; i < frames_.size(); ++i) {
    QTableWidget* t = tables_[i];
    const ArchiveGrid& g = archive_->grid(int(i));
    t->setRowCount(g.rows());
    t->setColumnCount(g.columns());
    double frameW = classic ? W * 0.48 : W * (kind_ == ArchiveKind::HybridModule || kind_ == ArchiveKind::Stm32Head ? 0.96 : 0.90);
    double rowH = 240;
    if (kind_ == ArchiveKind::Hybrid) rowH = 600;
    if (kind_ == ArchiveKind::HybridModule || kind_ == ArchiveKind::Stm32Head) rowH = 400;
    // With 8 rows an entry row gets 250 twips and the double first row 500, 2250 in all; with 7
    // rows it is 600 and 1200, 4800 in all.
    if (kind_ == ArchiveKind::Mervo || kind_ == ArchiveKind::Stm32Kompakt) rowH = g.rows() > 7 ? 250 : 600;
    int gridW = 0, gridH = 0;
    for (int c = 0; c < g.columns(); ++c) {
      // Each column is rounded to pixels on its own and gridW adds up the rounded widths, so the
      // table fits its real columns and not the percentages.
      const int w = px(frameW * shares[size_t(c)] / 100.0);
      t->setColumnWidth(c, w);
      t->setColumnHidden(c, w == 0);
      gridW += w;
    }
    for (int r = 0; r < g.rows(); ++r) {
      const int h = px(r == 0 ? rowH * 2 : rowH);
      t->setRowHeight(r, h);
      gridH += h;
    }
    t->resize(gridW + 2, gridH + 2);
    // The eight Classic frames stand in two columns of four, so each gets a quarter of the height
    // left after 1900 twips are set aside.
    double frameH = classic ? (H - 1900) / 4 : 0;
    int frameTopPx = 0;
    if (classic) {
      frameTopPx = px(200);
      // Even indexes form the left column and odd ones the right, so the frame above is i - 2,
      // already placed by this loop. If it is invisible, this frame takes over its top and the
      // column closes up: with frame 2 hidden, frame 4 moves to the place of frame 2.
      if (i >= 2) {
        QFrame* above = frames_[i - 2];
        frameTopPx = above->y() + (archive_->frameVisible(int(i) - 2) ? above->height() + px(300) : 0);
      }
      frames_[i]->setGeometry(i >= 2 ? frames_[i - 2]->x() : px(i == 0 ? W * 0.01 : W * 0.51), frameTopPx, px(frameW),
                              px(frameH));
      // Centred, then pushed down by 80 twips in favour of the label at the top edge of the frame.
      t->move((frames_[i]->width() - t->width()) / 2, (frames_[i]->height() - t->height()) / 2 + px(80));
    } else {
      const int fh = t->height() + px(600);
      // The top lies at 30 per cent of the centred position: with 400 pixels free, 200 * 0.3 = 60
      // stay above the frame.
      frames_[i]->setGeometry((px(W) - px(frameW)) / 2, int((px(H) - fh) / 2 * 0.3), px(frameW), fh);
      t->move((frames_[i]->width() - t->width()) / 2, (fh - t->height()) / 2);
    }
    labels_[i]->raise();
  }
  const int statusH = classic ? 300 : 400;
  const int gap = classic ? 400 : 550;
  const int buttonW = classic ? 1600 : 2000;
  status_->setGeometry(0, px(H - statusH - gap), px(W / 2), px(statusH));
  // Two buttons and three equal gaps fill the right half: 3 * side + 2 * buttonW = W / 2. For W =
  // 12000 and buttonW = 1600, side is 2000 - 1067 = 933.
  const double side = W / 6 - buttonW * 2.0 / 3;
  refresh_->setGeometry(px(W / 2 + side), px(H - 2 * statusH - gap), px(buttonW), px(2 * statusH));
  delete_->setGeometry(px(W / 2 + buttonW + 2 * side), px(H - 2 * statusH - gap), px(buttonW), px(2 * statusH));
  showState();
}

// Brings contents, colours, visibility and button state up to date, but no row heights, column
// widths or frame positions; a frame that appears or vanishes moves its neighbours only at the
// next layoutWindow().
void ErrorArchiveWindow::showState() {
  const int textCol = textColumn(kind_);
  for (size_t i = 0; i < frames_.size(); ++i) {
    const ArchiveGrid& g = archive_->grid(int(i));
    QTableWidget* t = tables_[i];
    if (t->rowCount() != g.rows() || t->columnCount() != g.columns()) {
      t->setRowCount(g.rows());
      t->setColumnCount(g.columns());
    }
    for (int r = 0; r < g.rows(); ++r)
      for (int c = 0; c < g.columns(); ++c) {
        QTableWidgetItem* item = t->item(r, c);
        if (!item) {
          item = new QTableWidgetItem;
          // Set once when the item is made, which is enough because it depends on the row and
          // column alone. Row 0 holds the headings and stays centred.
          item->setTextAlignment(r > 0 && c == textCol ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
          t->setItem(r, c, item);
        }
        const Cell& cell = g.at(r, c);
        if (item->text() != cell.text) item->setText(cell.text);
        if (r > 0) item->setBackground(colour(cell.back));
      }
    frames_[i]->setVisible(archive_->frameVisible(int(i)));
    QLabel* l = labels_[i];
    l->setText(archive_->label(int(i)));
    l->adjustSize();
    // Centring needs the width of the new text, so adjustSize() has to come first.
    l->move((frames_[i]->width() - l->width()) / 2, 0);
  }
  status_->setText(archive_->status);
  paintBack(status_, archive_->statusColour);
  refresh_->setEnabled(archive_->buttonsEnabled);
  delete_->setEnabled(archive_->buttonsEnabled);
}

// Hands over one factory per kind and builds no window itself. k is captured by value because the
// loop variable is gone when a factory runs; the window then takes the program's engine and has no
// parent.
void registerErrorArchiveWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (ArchiveKind k : kArchiveKinds)
    r.registerWindow(archiveWindow(k), [k]() -> QWidget* { return new ErrorArchiveWindow(k); });
}

}  // namespace diagnosis
