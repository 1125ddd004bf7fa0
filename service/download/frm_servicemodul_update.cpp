/*
 * Puts a ServicemodulUpdate model on screen in a frameless window, where the user picks a module
 * kind by check box and then a file. Signals from the widgets call the model; the model calls back
 * through frame.changed, and refresh() copies its state into the widgets. The shown-text members
 * and logShown_ remember what is already displayed, so refresh() updates only what differs in the
 * lists, log and picture. Showing the window for the first time sizes it, activates the model and
 * then lays it out, and each layout also resets part of the model's state. The factory at the end
 * adds the two connection callbacks before it hands the window out.
 */
#include "download/frm_servicemodul_update.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/frm_service.h"
#include "core/picture_compose.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "download/frm_software_update.h"
#include "online/online_control.h"

namespace download {

namespace {

// Works on its own copy, so the model's text keeps character 127 and only the label shows the
// block.
QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }
// The result is fully opaque, which lets refresh() compare it directly with a palette colour. Bits
// 24-31 are ignored.
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// Captions are read as UTF-8 and object names as Latin-1, so names should stay plain ASCII:
// button() converts its argument the same way.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial")));
  return b;
}

// Gives the box the object name by which box() finds it.
QCheckBox* makeBox(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QCheckBox(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

// Creates the widgets before the callbacks and signals are connected, because refresh() uses them
// without null tests. The closing refresh() replaces the design state with the model's.
FrmServicemodulUpdate::FrmServicemodulUpdate(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<ServicemodulUpdate>(context)) {
  setObjectName(QStringLiteral("frmServicemodulUpdate"));
  setWindowTitle(QStringLiteral("neues Servicemodulupdate laden"));
  setAutoFillBackground(true);

  labelMaschinentyp_ = new QLabel(this);
  labelMaschinentyp_->setObjectName(QStringLiteral("LabelMaschinentyp"));
  // Stays hidden: maschinentyp_ is laid out on the same rectangle and shows the machine text.
  labelMaschinentyp_->hide();
  maschinentyp_ = new QLabel(this);
  maschinentyp_->setObjectName(QStringLiteral("Maschinentyp"));
  maschinentyp_->setFont(QFont(QStringLiteral("Arial"), 12));
  hinweis_ = new QLabel(QString::fromUtf8("bitte Servicemodul auswählen"), this);
  hinweis_->setObjectName(QStringLiteral("Hinweisbox"));
  hinweis_->setAlignment(Qt::AlignCenter);
  hinweis_->setWordWrap(true);
  hinweis_->setFrameStyle(QFrame::Box | QFrame::Plain);
  hinweis_->setAutoFillBackground(true);
  hinweis_->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  QPalette yellow = hinweis_->palette();
  yellow.setColor(QPalette::Window, colourOf(kYellow));
  hinweis_->setPalette(yellow);
  noCan_ = makeBox(this, "TypServmodulNoCan", "7.329-517.0");
  can_ = makeBox(this, "TypServmodulCan", "2.410-166.0");
  for (QCheckBox* b : {noCan_, can_}) b->setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
  bootloader_ = makeBox(this, "UpdateBootloader", "Bootloader update?");
  bootloader_->setChecked(true);
  bootloader_->setEnabled(false);
  bootloader_->hide();
  updateFile_ = new QListWidget(this);
  updateFile_->setObjectName(QStringLiteral("UpdateFile"));
  updateFile_->setFont(QFont(QStringLiteral("Arial"), 12));
  output_ = new QTextEdit(this);
  output_->setObjectName(QStringLiteral("Outputwindow"));
  output_->setReadOnly(true);
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar_->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels_[size_t(i)] = new QLabel(statusBar_);
    panels_[size_t(i)]->setObjectName(QStringLiteral("Spalte%1").arg(i + 1));
    panels_[size_t(i)]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
  meldungsrahmen_ = new QFrame(this);
  meldungsrahmen_->setObjectName(QStringLiteral("Meldungsrahmen"));
  meldungsrahmen_->setAutoFillBackground(true);
  meldungsfenster_ = new QLabel(meldungsrahmen_);
  meldungsfenster_->setObjectName(QStringLiteral("Meldungsfenster"));
  meldungsfenster_->setWordWrap(true);
  meldungsfenster_->setAlignment(Qt::AlignCenter);
  const QFont bold(QStringLiteral("Arial"), 12, QFont::Bold);
  meldungsfenster_->setFont(bold);
  meldungOk_ = makeButton(meldungsrahmen_, "MeldungOkButton", "Quittiieren");
  // Replaces the plain font set by makeButton(), so this button matches the bold message above it.
  meldungOk_->setFont(bold);
  meldungsrahmen_->hide();
  start_ = makeButton(this, "start", "Start");
  fertig_ = makeButton(this, "Fertig", "Fertig");
  abbruch_ = makeButton(this, "Abbruch", "Abbruch");

  DownloadFrame& f = model_->frame;
  // Both callbacks hold this and are cleared in the destructor, since the model is still alive
  // while that runs.
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };

  // The argument is the state after the click. Check boxes don't exclude each other by themselves;
  // which ticks remain is held in the model's two flags, and refresh() copies them back.
  connect(noCan_, &QCheckBox::clicked, this, [this](bool on) { model_->clickKind(false, on); });
  connect(can_, &QCheckBox::clicked, this, [this](bool on) { model_->clickKind(true, on); });
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Rows changed by refresh() itself also raise this signal; without the test they would count
    // as file choices by the user.
    if (!refreshing_) model_->clickFile(row);
  });
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(fertig_, &QPushButton::clicked, this, [this] { model_->fertigClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] { model_->abbruchClick(); });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { model_->acknowledge(); });
  refresh();
}

// The frame belongs to the model, which is destroyed only after this body and after the caches
// refresh() reads. Clearing the callbacks first keeps a late notification from touching them.
FrmServicemodulUpdate::~FrmServicemodulUpdate() {
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

QPushButton* FrmServicemodulUpdate::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

// Hidden boxes are found as well, so the bootloader box can be fetched by name although it isn't
// displayed. An unknown name gives null.
QCheckBox* FrmServicemodulUpdate::box(const char* name) const {
  return findChild<QCheckBox*>(QString::fromLatin1(name));
}

// Copies model to widgets, never the other way. refreshing_ is set for the whole run and must be
// cleared on each way out; an early return added here would leave the file list deaf to clicks.
void FrmServicemodulUpdate::refresh() {
  const ServicemodulUpdate& m = *model_;
  const DownloadFrame& f = m.frame;
  refreshing_ = true;
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != t) panels_[size_t(i)]->setText(t);
  }
  // Fewer lines in the model than on screen means a new log. If 8 are shown and 2 remain, the
  // output is cleared and both are written again.
  if (f.logLines.size() < logShown_) {
    output_->clear();
    logShown_ = 0;
  }
  for (; logShown_ < f.logLines.size(); ++logShown_) {
    output_->setTextColor(colourOf(f.logLines[logShown_].rgb));
    output_->append(f.logLines[logShown_].text);
  }
  if (filesShown_ != m.files) {
    updateFile_->clear();
    updateFile_->addItems(m.files);
    filesShown_ = m.files;
  }
  // Compared after the refill, since clear() has just removed the current row. A fileIndex of -1
  // leaves no file selected.
  if (updateFile_->currentRow() != m.fileIndex) updateFile_->setCurrentRow(m.fileIndex);
  // A clicked box toggles itself before the model hears of it. Setting it from the flag puts it
  // right if the model decided otherwise, and setChecked() emits no clicked signal that could
  // start a loop.
  if (noCan_->isChecked() != m.TypServmodulNoCan) noCan_->setChecked(m.TypServmodulNoCan);
  if (can_->isChecked() != m.TypServmodulCan) can_->setChecked(m.TypServmodulCan);
  // An empty hint means no change: the previous text stays instead of leaving a blank yellow box.
  if (!m.hint.isEmpty() && hinweis_->text() != m.hint) hinweis_->setText(m.hint);
  if (maschinentyp_->text() != m.machineLabel) maschinentyp_->setText(m.machineLabel);
  maschinentyp_->setEnabled(m.machineLabelEnabled);
  updateFile_->setEnabled(f.fileListEnabled);
  updateFile_->setVisible(f.fileListVisible);
  output_->setVisible(f.outputVisible);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  QPalette pal = meldungsrahmen_->palette();
  // The frame's colour comes from the model with each message. Setting a palette makes Qt update
  // the widget, so it is done only when the colour differs.
  if (pal.color(QPalette::Window) != colourOf(f.messageRgb)) {
    pal.setColor(QPalette::Window, colourOf(f.messageRgb));
    meldungsrahmen_->setPalette(pal);
  }
  meldungsfenster_->setText(f.messageText);
  meldungOk_->setVisible(m.messageButtonVisible);
  meldungsrahmen_->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen_->raise();
  // Only a new path loads a picture; the mask is passed along but does not trigger a reload.
  if (pictureShown_ != m.picturePath) showPicture();
  refreshing_ = false;
}

// Notes the path before drawing, so the next refresh() sees no difference and skips the work.
void FrmServicemodulUpdate::showPicture() {
  pictureShown_ = model_->picturePath;
  showMachinePicture(displayMaschine_, model_->picturePath, model_->maskPath);
}

void FrmServicemodulUpdate::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // An activated window that is merely shown again keeps its state. With messageHidden set it goes
  // on, but without sizing or layout, as full is then false.
  if (frame().WindowActivated && !svc::state().messageHidden) return;
  // Read before activate() and used again after it, so sizing and layout follow the same answer
  // even if activate() changes WindowActivated.
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      resize(g.width() * 7 / 10, g.height() * 7 / 10);
      // rect().center() is relative to the window, so the difference is the top left corner that
      // centres it. It must follow resize() to use the new size.
      move(g.center() - rect().center());
    }
  }
  model_->activate();
  // Runs after activate() because the layout ends with layoutReset() and layoutPass(), which are
  // meant to act on the activated model. The refresh() below then shows the result of both.
  if (full) layoutWindow();
  refresh();
}

void FrmServicemodulUpdate::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

// Computes positions from the window size alone, so it can be repeated at any size. A minimized
// window is skipped, which also leaves the model's layout state untouched.
void FrmServicemodulUpdate::layoutWindow() {
  if (isMinimized()) return;
  const int W = width(), H = height() - statusBar_->sizeHint().height();
  const int bw = 83, bh = 40;
  // Shares are taken of the free height: H = 700 gives 660 * 9 / 10 = 594, leaving 66 pixels below
  // the buttons.
  const int buttonTop = (H - bh) * 9 / 10;
  start_->setGeometry((W - bw) / 10, buttonTop, bw, bh);
  fertig_->setGeometry((W - bw) / 2, buttonTop, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, buttonTop, bw, bh);
  // The two kind boxes stand above the buttons, their bottom about 13 pixels over them.
  const int boxW = std::max(167, can_->sizeHint().width());
  noCan_->setGeometry(W / 5, buttonTop - 13 - bh, boxW, bh);
  // Centred on 70 percent of the width, whereas the other box has its left edge at 20 percent.
  // With W = 1000 and boxW = 167 the lefts are 617 and 200.
  can_->setGeometry(W * 7 / 10 - boxW / 2, buttonTop - 13 - bh, boxW, bh);
  hinweis_->setGeometry(W * 5 / 100, H * 3 / 100, W * 45 / 100, H * 12 / 100);
  const int listW = W * 47 / 100;
  // With W = 1000 the list is 470 wide and starts at 503, just clear of the hint box, which ends
  // at 500.
  const int listLeft = (W - listW) * 95 / 100;
  const int labelH = std::max(20, maschinentyp_->sizeHint().height());
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) * 15 / 100, listW, labelH);
  maschinentyp_->setGeometry(listLeft, (H - labelH) * 15 / 100, listW, labelH);
  // Hangs below the hint box, so hinweis_ must have its geometry by now.
  displayMaschine_->move(std::max(20, W * 5 / 100), hinweis_->geometry().bottom() + 10);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  const int fh = H * 22 / 100;
  const int fileTop = (H - fh) * 60 / 100;
  updateFile_->setGeometry(listLeft, fileTop, listW, fh);
  // Mirrors the list's right margin: 1000 - 503 - 470 = 27. The log is then 466 wide, with a gap
  // of 10 before the list.
  const int outLeft = std::max(0, W - listLeft - listW);
  output_->setGeometry(outLeft, fileTop, std::max(50, listLeft - outLeft - 10), fh);
  statusBar_->setGeometry(0, H, width(), height() - H);
  // Covers the left column down to 10 pixels above the file list: fileTop 327 gives a height of
  // 307 from top 10, ending at 317. Lower limits keep it from collapsing in a small window.
  meldungsrahmen_->setGeometry(14, 10, std::max(100, listLeft - 24), std::max(80, fileTop - 20));
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  const int okW = 133;
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
  frame().layoutReset();
  // Called after layoutReset() on each layout, resizes included, so whatever these two set must
  // tolerate being repeated.
  model_->layoutPass();
}

// The model's frame is asked first in both cases. While all forms are being closed the event is
// accepted, so this window doesn't hold up the program's exit; otherwise it is only hidden and
// keeps its model and log for the next show.
void FrmServicemodulUpdate::closeEvent(QCloseEvent* e) {
  frame().queryUnload();
  if (svc::machineState().ClosingAllForms) {
    e->accept();
    return;
  }
  e->ignore();
  hide();
}

void registerServicemodulUpdateWindow() {
  svc::WindowRegistry::instance().registerWindow(QStringLiteral("frmServicemodulUpdate"), [] {
    auto* w = new FrmServicemodulUpdate(programDownloadContext(), svc::mainWindow());
    // Both callbacks are set before the window is returned, so they are in place before the
    // registry can show it. The main window is looked up at each call; if it is absent or of
    // another class, nothing happens.
    w->model().setComOpen = [](bool open) {
      if (auto* m = dynamic_cast<svc::FrmService*>(svc::mainWindow())) m->setComOpen(open);
    };
    w->model().goOnline = [] { online::GoOnline(); };
    return w;
  });
}

}  // namespace download
