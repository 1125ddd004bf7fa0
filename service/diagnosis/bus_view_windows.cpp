/*
 * Shows the boxes of a BusView in a Qt window and drives its refresh. A show event defers
 * activation to the event loop; the single-shot timer then calls serviceView, which runs one
 * BusView::service() and starts the timer again with the delay it returned. The view reports back
 * through changed(), which adjusts the height and copies captions, texts and colours into frames
 * and grids, while paintEvent draws the arrows straight from the view. Closing ends the refresh
 * but just hides the window, unless all windows are being closed.
 */
#include "diagnosis/bus_view_windows.h"

#include "core/caption_tables.h"
#include "base/language_apply.h"
#include "core/picture_compose.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "lists/language_table.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace diagnosis {

namespace {

int px(double twips) { return int(twips / svc::kTwipsPerPixel + 0.5); }

// Twips, like the coordinates in boxRect: the grid starts 360 down and has 5 rows of 270, so it
// ends at 1710, within the height of 1950.
constexpr int kBoxW = 2535, kBoxH = 1950;
constexpr int kRowH = 270;

QFont arial(double points, bool bold = false) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QString builtCaption(BusViewKind kind) {
  switch (kind) {
    case BusViewKind::Classic: return QStringLiteral("Modulkonfiguration ");
    case BusViewKind::Stm32Head: return QStringLiteral("Modulbuskonfiguration");
    default: return QStringLiteral("Form1");
  }
}

}  // namespace

BusViewWindow::BusViewWindow(BusViewKind kind, engine::CommEngine* engine, engine::ConverterLibraries* libraries,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), kind_(kind) {
  engine::CommEngine* e = engine ? engine : engine::programEngine();
  view_ = std::make_shared<BusView>(kind, *e, *this, libraries);
  setObjectName(svc::windowName(busViewWindow(kind)));
  setWindowTitle(builtCaption(kind));
  setAutoFillBackground(true);
  for (int i = 0; i < kBusBoxes; ++i) {
    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame_Modul_%1").arg(i));
    frame->setFont(arial(i == 0 ? 12 : 9.75, true));
    frame->setAlignment(Qt::AlignHCenter);
    auto* grid = new QTableWidget(5, 2, frame);
    grid->setObjectName(QStringLiteral("MSFlexGrid_%1").arg(i));
    grid->setFont(arial(8.25));
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFocusPolicy(Qt::NoFocus);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 2; ++c) {
        auto* item = new QTableWidgetItem;
        item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        grid->setItem(r, c, item);
      }
    frame->hide();
    frames_[size_t(i)] = frame;
    grids_[size_t(i)] = grid;
  }
  back_ = new QPushButton(QStringLiteral("zurück"), this);
  back_->setObjectName(QStringLiteral("Abbruch"));
  back_->setFont(arial(9.75, true));
  connect(back_, &QPushButton::clicked, this, &BusViewWindow::Abbruch_Click);
  displayLogo_ = new QLabel(this);
  displayLogo_->setObjectName(QStringLiteral("DisplayLogo"));
  cycle_ = new QTimer(this);
  cycle_->setSingleShot(true);
  connect(cycle_, &QTimer::timeout, this, &BusViewWindow::serviceView);
  // 0.6 matches the height factor a new BusView starts with. Sizing comes after all children
  // exist, because resizeEvent runs layoutForm, which uses the frames, the back button and the
  // logo label without null checks.
  resize(px(svc::kReferenceWidthTwips * 0.75), px(svc::kReferenceHeightTwips * 0.95 * 0.6));
  layoutForm();
}

BusViewWindow::~BusViewWindow() {
  // A refresh loop still waiting on the stack ends at its next look.
  view_->close(false);
}

QString BusViewWindow::text(int group, int number) { return svc::languageTable().text(group, number); }
bool BusViewWindow::minimised() { return isMinimized(); }

void BusViewWindow::Abbruch_Click() {
  close();
}

void BusViewWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window is no new opening.
  if (view_->FormActivated) return;
  // Activation waits for the event loop, so the show event finishes first. The conditions are
  // tested again there, because the window may have been hidden meanwhile or a second show event
  // may have queued another activation. With `this` as context the call lapses if the window is
  // destroyed.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible() || view_->FormActivated) return;
    svc::applyCaptions(this);
    view_->activate();
    cycle_->start(0);
  });
}

// One look of the view's refresh; the next when the view asks for it. A poll
// waits in the event loop, so the window may be unloaded under it (connection
// loss): the look holds the view and leaves the window alone then.
void BusViewWindow::serviceView() {
  const QPointer<BusViewWindow> self(this);
  const std::shared_ptr<BusView> view = view_;
  // A negative result leaves the timer stopped. `self` must be tested after the call and before
  // touching cycle_, which dies with its parent window.
  const int ms = view->service();
  if (self && ms >= 0) cycle_->start(ms);
}

void BusViewWindow::closeEvent(QCloseEvent* event) {
  // The close box ends the refresh like the back button.
  view_->close(true);
  cycle_->stop();
  // Outside a general shutdown the close is refused and the window just hidden, so the same object
  // serves the next opening.
  if (svc::machineState().ClosingAllForms) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  hide();
}

void BusViewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutForm();
}

void BusViewWindow::changed(bool heightChanged) {
  // A maximised or minimised window keeps its size. Otherwise a factor of 0.6 gives 0.95 * 0.6 =
  // 57 percent of the reference height; the resize lays out the form again through resizeEvent.
  if (heightChanged && !isMinimized() && !isMaximized()) {
    const int h = px(svc::kReferenceHeightTwips * 0.95 * view_->heightFactor());
    if (h != height()) resize(width(), h);
  }
  showBoxes();
}

// Shared by layoutForm and paintEvent, so the arrows follow the frames. Box 0 stands alone on top;
// in the larger layouts the others fill rows of three: i = 5 gives column 4 % 3 = 1 and row 4 / 3
// = 1, in the default case left 4320 and top 5160.
QRect BusViewWindow::boxRect(int i) const {
  int left = 0, top = 0;
  switch (kind_) {
    case BusViewKind::HybridModule:
    case BusViewKind::Stm32Head: {
      static const int lefts[] = {120, 4200, 8400}, tops[] = {2520, 4920, 7320};
      if (i == 0) left = 4200, top = 120;
      else left = lefts[(i - 1) % 3], top = tops[(i - 1) / 3];
      break;
    }
    case BusViewKind::Mervo:
    case BusViewKind::Stm32Kompakt: {
      static const int lefts[] = {4320, 2160, 6480};
      // Boxes 3..9 are never shown in these views.
      left = lefts[i % 3];
      top = i == 0 ? 360 : 2760;
      break;
    }
    default: {
      static const int lefts[] = {240, 4320, 8520}, tops[] = {2760, 5160, 7560};
      if (i == 0) left = 4320, top = 360;
      else left = lefts[(i - 1) % 3], top = tops[(i - 1) / 3];
      break;
    }
  }
  return QRect(px(left), px(top), px(kBoxW), px(kBoxH));
}

// The logo over the window's own background: its mask (opaque parts black)
// painted with merge-paint, then the picture with source-and.
void BusViewWindow::drawLogo() {
  const QImage logo = QImage(QStringLiteral(":/settings/logo.png")).convertToFormat(QImage::Format_ARGB32);
  if (logo.isNull()) return;
  QImage mask(logo.size(), QImage::Format_RGB32);
  QImage picture(logo.size(), QImage::Format_RGB32);
  for (int y = 0; y < logo.height(); ++y)
    for (int x = 0; x < logo.width(); ++x) {
      const QRgb p = logo.pixel(x, y);
      // Half-transparent pixels are forced to one side at 127, as the mask knows only black and
      // white. White in both images leaves the background untouched; black in the mask first turns
      // the canvas white, so the source-and then leaves just the logo's pixel.
      const bool opaque = qAlpha(p) > 127;
      mask.setPixel(x, y, opaque ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
      picture.setPixel(x, y, opaque ? (p | 0xFF000000u) : qRgb(255, 255, 255));
    }
  QImage canvas(logo.size(), QImage::Format_RGB32);
  canvas.fill(palette().color(QPalette::Window));
  svc::mergePaint(canvas, mask, {0, 0});
  svc::sourceAnd(canvas, picture, {0, 0});
  displayLogo_->setPixmap(QPixmap::fromImage(canvas));
  displayLogo_->resize(canvas.size());
}

void BusViewWindow::layoutForm() {
  if (isMinimized()) return;
  // Drawn once and then kept, with the window background of that moment; a picture that failed to
  // load is tried again at the next layout.
  if (displayLogo_->pixmap().isNull()) drawLogo();
  displayLogo_->move(width() - displayLogo_->width() - px(50), px(200));
  for (int i = 0; i < kBusBoxes; ++i) {
    frames_[size_t(i)]->setGeometry(boxRect(i));
    QTableWidget* g = grids_[size_t(i)];
    const int c0 = px(1500), c1 = px(kBoxW - 120) - c0;
    g->setColumnWidth(0, c0);
    g->setColumnWidth(1, c1);
    for (int r = 0; r < 5; ++r) g->setRowHeight(r, px(kRowH));
    g->setGeometry(px(60), px(360), c0 + c1 + 2, 5 * px(kRowH) + 2);
  }
  const int W = svc::toTwips(width()), H = svc::toTwips(height());
  back_->setGeometry(px((W - 1250) * 90 / 100), px((H - 600) * 96 / 100), px(1250), px(600));
  update();
}

void BusViewWindow::showBoxes() {
  for (int i = 0; i < kBusBoxes; ++i) {
    const BusBox& b = view_->box(i);
    QGroupBox* f = frames_[size_t(i)];
    f->setVisible(b.visible);
    if (!b.visible) continue;
    if (f->title() != b.caption) f->setTitle(b.caption);
    QTableWidget* g = grids_[size_t(i)];
    for (int r = 0; r < 5; ++r) {
      QTableWidgetItem* name = g->item(r, 0);
      if (name->text() != b.names[size_t(r)]) name->setText(b.names[size_t(r)]);
      QTableWidgetItem* value = g->item(r, 1);
      const BusCell& c = b.values[size_t(r)];
      if (value->text() != c.text) value->setText(c.text);
      // QColor::fromRgb ignores the alpha byte, so the colour constants, whose top byte is zero,
      // still give opaque colours.
      const QColor col = QColor::fromRgb(QRgb(c.colour));
      if (value->background().color() != col) value->setBackground(col);
    }
  }
  // The arrows belong to no child widget, so the window itself must be repainted.
  update();
}

// The connector arrows: along a row from box to box, or from below the last
// box of a row down onto the first box of the next.
void BusViewWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  const int arrows = view_->arrowCount();
  // Arrow i joins box i to box i + 1. In the default layout arrow 1 runs along the first row,
  // while arrow 3 leaves box 3 at the right, turns halfway between the rows and comes down on box
  // 4 at the left.
  for (int i = 0; i < arrows && i + 1 < kBusBoxes; ++i) {
    if (!view_->arrowVisible(i)) continue;
    const QRect a = boxRect(i), b = boxRect(i + 1);
    QPoint tip;
    if (a.top() == b.top()) {
      const bool right = b.left() > a.left();
      const QPoint from(right ? a.right() : a.left(), a.center().y());
      tip = QPoint(right ? b.left() : b.right(), b.center().y());
      p.drawLine(from, tip);
      const int d = right ? -8 : 8;
      p.drawLine(tip, tip + QPoint(d, -5));
      p.drawLine(tip, tip + QPoint(d, 5));
      continue;
    }
    const int midY = (a.bottom() + b.top()) / 2;
    QPainterPath path(QPoint(a.center().x(), a.bottom()));
    path.lineTo(a.center().x(), midY);
    path.lineTo(b.center().x(), midY);
    tip = QPoint(b.center().x(), b.top());
    path.lineTo(tip);
    p.drawPath(path);
    p.drawLine(tip, tip + QPoint(-5, -8));
    p.drawLine(tip, tip + QPoint(5, -8));
  }
}

void registerBusViewWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  // k is captured by value, because the factory may run long after the loop has ended.
  for (BusViewKind k : kBusViewKinds)
    r.registerWindow(busViewWindow(k), [k]() -> QWidget* { return new BusViewWindow(k); });
}

}  // namespace diagnosis
