/*
 * Shows the state of a HybridUpdate model and its DownloadFrame in a frameless window and passes
 * the user's clicks back to them. The frame calls changed, which runs refresh(); that compares the
 * costlier controls with the model and rewrites them only where they differ. The refreshing_ flag
 * and signal blockers keep these writes from returning as user input. A layout pass also resets
 * the frame and the model, so a first show must activate, lay out and then refresh.
 */
#include "download/frm_hybrid_update.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/picture_compose.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "download/frm_software_update.h"

namespace download {

namespace {

// Character 127 is a control character without a glyph of its own, so a full block is drawn in its
// place. The text is taken by value, which leaves the frame's string unchanged.
QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }
// Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0xFF8000 becomes 255, 128, 0.
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial")));
  return b;
}

}  // namespace

FrmHybridUpdate::FrmHybridUpdate(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<HybridUpdate>(context)) {
  setObjectName(QStringLiteral("M_Hybridmodul_SoftwareUpdate"));
  setWindowTitle(QStringLiteral("neues Hybridmodul Softwareupdate laden"));
  setAutoFillBackground(true);

  labelMaschinentyp_ = new QLabel(QStringLiteral("Maschinentyp"), this);
  labelMaschinentyp_->setObjectName(QStringLiteral("LabelMaschinentyp"));
  maschinentyp_ = new QComboBox(this);
  maschinentyp_->setObjectName(QStringLiteral("Maschinentyp"));
  updateFile_ = new QListWidget(this);
  updateFile_->setObjectName(QStringLiteral("UpdateFile"));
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
    // Stretch factors 1, 1 and 2 give the last column twice the share of the spare width.
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
  frameSkipBlock_ = new QGroupBox(this);
  frameSkipBlock_->setObjectName(QStringLiteral("FrameSkipBlock"));
  skip_ = new QCheckBox(QStringLiteral("gesamten Controller überschreiben"), frameSkipBlock_);
  skip_->setObjectName(QStringLiteral("AuswahlSkipBlock"));
  meldungsrahmen_ = new QFrame(this);
  meldungsrahmen_->setObjectName(QStringLiteral("Meldungsrahmen"));
  meldungsrahmen_->setAutoFillBackground(true);
  QPalette yellow = meldungsrahmen_->palette();
  yellow.setColor(QPalette::Window, colourOf(kYellow));
  meldungsrahmen_->setPalette(yellow);
  meldungsfenster_ = new QLabel(meldungsrahmen_);
  meldungsfenster_->setObjectName(QStringLiteral("Meldungsfenster"));
  meldungsfenster_->setWordWrap(true);
  meldungsfenster_->setAlignment(Qt::AlignCenter);
  const QFont bold(QStringLiteral("Arial"), 12, QFont::Bold);
  meldungsfenster_->setFont(bold);
  meldungOk_ = makeButton(meldungsrahmen_, "MeldungOkButton", "Quittiieren");
  meldungOk_->setFont(bold);
  meldungsrahmen_->hide();
  start_ = makeButton(this, "start", "Start");
  fertig_ = makeButton(this, "Fertig", "Fertig");
  abbruch_ = makeButton(this, "Abbruch", "Abbruch");

  DownloadFrame& f = model_->frame;
  // Both callbacks capture this window, so the destructor has to clear them.
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  meldungstimer_.setHandler([this] { frame().blinkTick(); });

  // activated comes only from a user's choice, not from setCurrentIndex(), so this handler needs
  // no refreshing_ check.
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int row) { model_->chooseRow(row); });
  // currentRowChanged also fires when refresh() empties the list or sets the row. Without the
  // check the model would take its own update for a click.
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!refreshing_) model_->clickFile(row);
  });
  connect(skip_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_->AuswahlSkipBlock = on;
  });
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(fertig_, &QPushButton::clicked, this, [this] { frame().fertigClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] { frame().abbruchClick(); });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { frame().acknowledge(); });
  refresh();
}

// The callbacks are dropped while the members still exist, so model_ cannot call into a
// half-destroyed window during its own teardown.
FrmHybridUpdate::~FrmHybridUpdate() {
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

// Returns null if no button has that object name; the match is case-sensitive, so "start" and
// "Start" differ.
QPushButton* FrmHybridUpdate::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void FrmHybridUpdate::refresh() {
  const DownloadFrame& f = model_->frame;
  refreshing_ = true;
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != t) panels_[size_t(i)]->setText(t);
  }
  // Fewer lines than already shown means the log was emptied, so the text is cleared and written
  // again from the first line. Otherwise only the new ones are added: with 5 shown and 7 present,
  // the loop appends entries 5 and 6.
  if (f.logLines.size() < logShown_) {
    output_->clear();
    logShown_ = 0;
  }
  for (; logShown_ < f.logLines.size(); ++logShown_) {
    // The colour applies to text added after it, so it must be set before append().
    output_->setTextColor(colourOf(f.logLines[logShown_].rgb));
    output_->append(f.logLines[logShown_].text);
  }
  if (entriesShown_ != model_->entryTexts) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->clear();
    maschinentyp_->addItems(model_->entryTexts);
    entriesShown_ = model_->entryTexts;
  }
  // This follows the refill because addItems() on an empty box selects the first entry by itself.
  // An index of -1 leaves nothing selected.
  if (maschinentyp_->currentIndex() != model_->listIndex) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->setCurrentIndex(model_->listIndex);
  }
  // Emptying the list drops its current row, so the row is compared and set again after the
  // refill.
  if (filesShown_ != model_->files) {
    updateFile_->clear();
    updateFile_->addItems(model_->files);
    filesShown_ = model_->files;
  }
  if (updateFile_->currentRow() != model_->fileIndex) updateFile_->setCurrentRow(model_->fileIndex);
  if (skip_->isChecked() != model_->AuswahlSkipBlock) skip_->setChecked(model_->AuswahlSkipBlock);
  maschinentyp_->setEnabled(f.listEnabled);
  updateFile_->setEnabled(f.fileListEnabled);
  updateFile_->setVisible(f.fileListVisible);
  output_->setVisible(f.outputVisible);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  meldungsfenster_->setText(f.messageText);
  meldungsrahmen_->setVisible(f.messageVisible);
  // The three main buttons were created after this frame and would otherwise be drawn over it.
  if (f.messageVisible) meldungsrahmen_->raise();
  if (meldungstimer_.isEnabled() != f.blinkRunning) meldungstimer_.setEnabled(f.blinkRunning);
  if (pictureShown_ != model_->picturePath) showPicture();
  refreshing_ = false;
}

void FrmHybridUpdate::showPicture() {
  // The path is noted before drawing, so a picture that fails to load is not tried again on each
  // refresh.
  pictureShown_ = model_->picturePath;
  showMachinePicture(displayMaschine_, model_->picturePath, model_->maskPath);
}

void FrmHybridUpdate::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Once the frame is activated, another show goes on only while messageHidden is set; otherwise
  // the window reappears as it was left.
  if (frame().WindowActivated && !svc::state().messageHidden) return;
  // Read before activate(), so size and layout depend on the state the window was shown in.
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      // The resize comes first because rect().center() must be half of the new size. A free area
      // of 1920 x 1080 gives a window of 1344 x 756.
      resize(g.width() * 7 / 10, g.height() * 7 / 10);
      move(g.center() - rect().center());
    }
  }
  model_->activate();
  if (full) layoutWindow();
  // Runs after the layout, whose resets change what the controls have to show.
  refresh();
}

void FrmHybridUpdate::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Since the layout resets frame and model, each resize of a window that is not minimized does so
  // too.
  layoutWindow();
}

void FrmHybridUpdate::layoutWindow() {
  if (isMinimized()) return;
  const int W = width(), H = height() - statusBar_->sizeHint().height();
  const int bw = 83, bh = 40;
  // Positions are shares of the space left beside the control, so it cannot leave a window wide
  // enough to hold it. With W = 1000 the buttons start at 91, 458 and 825.
  start_->setGeometry((W - bw) / 10, (H - bh) * 9 / 10, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, (H - bh) * 9 / 10, bw, bh);
  fertig_->setGeometry((W - bw) / 2, (H - bh) * 9 / 10, bw, bh);
  const int listW = W * 47 / 100;
  QFont f12 = maschinentyp_->font();
  f12.setPointSize(12);
  maschinentyp_->setFont(f12);
  labelMaschinentyp_->setFont(QFont(QStringLiteral("Arial"), 12));
  // With W = 1000 the list is 470 wide and starts at 530 * 95 / 100 = 503. The log then starts at
  // 1000 - 503 - 470 = 27, mirroring the right margin, and is 503 - 27 - 10 = 466 wide.
  const int listLeft = (W - listW) * 95 / 100;
  const int labelH = labelMaschinentyp_->sizeHint().height();
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) / 5, listW, labelH);
  maschinentyp_->setGeometry(listLeft, labelMaschinentyp_->geometry().bottom() + 1, listW,
                             maschinentyp_->sizeHint().height());
  const int picTop = std::abs(labelMaschinentyp_->y() - 13);
  displayMaschine_->move(std::max(20, listLeft - 170), picTop);
  // Gives an empty label a default size but keeps the size of a picture already set.
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  const int fh = H * 22 / 100;
  updateFile_->setFont(f12);
  updateFile_->setGeometry(listLeft, (H - fh) * 65 / 100, listW, fh);
  const int outLeft = std::max(0, W - listLeft - listW);
  const int outTop = (H - fh) * 65 / 100;
  output_->setGeometry(outLeft, outTop, std::max(50, listLeft - outLeft - 10), fh);
  // The box sits above the log, its bottom 200 units (about 13 pixels) over it.
  const int boxH = skip_->sizeHint().height() + 16;
  frameSkipBlock_->setGeometry(outLeft, std::max(0, outTop - 13 - boxH), std::max(skip_->sizeHint().width() + 20, 200),
                               boxH);
  skip_->setGeometry(8, 8, frameSkipBlock_->width() - 16, skip_->sizeHint().height());
  statusBar_->setGeometry(0, H, width(), height() - H);
  meldungsrahmen_->setGeometry(14, 10, std::max(100, listLeft - 24), std::max(80, picTop + 130));
  // The text takes the upper 55 percent and the button the rest: a frame 200 high splits into 110
  // and 90.
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  const int okW = 133;
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
  // Laying out empties the log and unticks the box.
  frame().layoutReset();
  model_->layoutPass();
}

// queryUnload() informs the frame before the window disappears. ignore() refuses the close, so Qt
// does not go on with it. The stopped timer starts again with the next refresh if blinkRunning is
// still set.
void FrmHybridUpdate::closeEvent(QCloseEvent* e) {
  frame().queryUnload();
  meldungstimer_.setEnabled(false);
  e->ignore();
  hide();
}

void registerHybridUpdateWindow() {
  // The factory only runs when the registry calls it, so registering builds no window.
  svc::WindowRegistry::instance().registerWindow(QStringLiteral("M_Hybridmodul_SoftwareUpdate"), [] {
    return new FrmHybridUpdate(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
