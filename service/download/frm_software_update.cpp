/*
 * Builds the Qt window that shows a download model and hands user input to it, and supplies the
 * context and window registration it runs with. Clicks go down to the model or its frame; the
 * frame answers through its changed callback, which runs refresh() to copy the state into the
 * widgets. The window keeps what it last showed (log count, file list, entries, picture path), so
 * a refresh touches the costly widgets only on a difference. The first show sizes the window,
 * activates the model and lays it out, while closing merely hides it.
 */
#include "download/frm_software_update.h"
#include "download/frm_hybrid_update.h"
#include "download/frm_servicemodul_update.h"
#include "download/frm_stm32_head_update.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "core/end_service_function.h"
#include "core/frm_meldung.h"
#include "core/frm_service.h"
#include "core/language_apply.h"
#include "core/picture_compose.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "parameters/parameter_blocks.h"

namespace download {

namespace {

// The cast yields null when there is no main window or it is of another class, so callers test the
// result before using it.
svc::FrmService* mainService() { return dynamic_cast<svc::FrmService*>(svc::mainWindow()); }

// The bar's character 127 has no glyph in most fonts: a full block stands in.
QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }

// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFFFF00 gives (255, 255, 0),
// yellow. Higher bits are ignored.
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// The object name matters beyond styling: button() finds the widget by it.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial")));
  return b;
}

}  // namespace

// All callers share one static context, which therefore outlives the windows holding a reference
// to it. Engine and program state are fetched again on every call, so a context first asked for
// before the engine existed picks it up later.
DownloadContext& programDownloadContext() {
  static DownloadContext c;
  c.engine = engine::programEngine();
  c.program = &svc::state();
  // An empty text callback marks the context as not yet equipped; the other callbacks are
  // installed together with it and then stay.
  if (!c.text) {
    c.text = [](int group, int number) { return svc::languageTable().text(group, number); };
    c.comOpen = [] {
      svc::FrmService* w = mainService();
      return w ? w->getComOpen() : false;
    };
    // Engine and main window are looked up when the callback runs, not captured, so neither has to
    // exist when the context is built. Without an engine nothing is done.
    c.endServiceFunction = [] {
      engine::CommEngine* eng = engine::programEngine();
      if (!eng) return;
      svc::EndServiceContext e{svc::machineState(), eng->req(),
                               [] {
                                 if (svc::FrmService* w = mainService())
                                   if (QAction* a = w->menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                               },
                               {}};
      svc::endServiceFunction(e);
    };
    c.clearParameterListLoaded = [] { parameters::clearParameterListLoaded(parameters::parameterData()); };
  }
  return c;
}

// The model is created first because the callbacks and the closing refresh() reach through it. The
// widgets are children of this window or of its inner frames, so Qt deletes them.
FrmSoftwareUpdate::FrmSoftwareUpdate(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<SoftwareUpdate>(context)) {
  setObjectName(QStringLiteral("frmSoftwareUpdate"));
  setWindowTitle(QStringLiteral("neues Kopf-CPU Softwareupdate laden"));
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
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
  displayLogo_ = new QLabel(this);
  displayLogo_->setObjectName(QStringLiteral("DisplayLogo"));
  const char* lineNames[] = {"RahmenlinieOben", "RahmenlinieUnten", "RahmenlinieLinks", "RahmenlinieRechts"};
  for (int i = 0; i < 4; ++i) {
    lines_[size_t(i)] = new QFrame(this);
    lines_[size_t(i)]->setObjectName(QString::fromLatin1(lineNames[i]));
    lines_[size_t(i)]->setAutoFillBackground(true);
    QPalette p = lines_[size_t(i)]->palette();
    p.setColor(QPalette::Window, QColor(0, 0, 255));
    lines_[size_t(i)]->setPalette(p);
  }
  meldungsrahmen_ = new QFrame(this);
  meldungsrahmen_->setObjectName(QStringLiteral("Meldungsrahmen"));
  meldungsrahmen_->setAutoFillBackground(true);
  QPalette yellow = meldungsrahmen_->palette();
  yellow.setColor(QPalette::Window, colourOf(kYellow));
  meldungsrahmen_->setPalette(yellow);
  // Text and button are children of the yellow frame, so hiding or raising the frame takes them
  // along.
  meldungsfenster_ = new QLabel(meldungsrahmen_);
  meldungsfenster_->setObjectName(QStringLiteral("Meldungsfenster"));
  meldungsfenster_->setWordWrap(true);
  meldungsfenster_->setAlignment(Qt::AlignCenter);
  QFont bold(QStringLiteral("Arial"), 12, QFont::Bold);
  meldungsfenster_->setFont(bold);
  meldungOk_ = makeButton(meldungsrahmen_, "MeldungOkButton", "Quittiieren");
  meldungOk_->setFont(bold);
  meldungsrahmen_->hide();
  start_ = makeButton(this, "start", "Start");
  fertig_ = makeButton(this, "Fertig", "Fertig");
  abbruch_ = makeButton(this, "Abbruch", "Abbruch");

  DownloadFrame& f = model_->frame;
  // These callbacks capture this, which is why the destructor has to take them back.
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  meldungstimer_.setHandler([this] { frame().blinkTick(); });

  // activated fires for a user's choice only, so setting the index in refresh() does not come back
  // here as a choice.
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int row) { model_->chooseRow(row); });
  // currentRowChanged also fires when code changes the row, so refreshing_ keeps a refill of the
  // list from reaching the model as a click.
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!refreshing_) model_->clickFile(row);
  });
  connect(start_, &QPushButton::clicked, this, [this] { Start_Click(); });
  connect(fertig_, &QPushButton::clicked, this, [this] { frame().fertigClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] { frame().abbruchClick(); });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { frame().acknowledge(); });
  refresh();
}

// Runs before the members are destroyed, so the frame cannot call into a half-destroyed window
// while the model goes down.
FrmSoftwareUpdate::~FrmSoftwareUpdate() {
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

// Searches nested children too, so the button inside the message frame is found as well. An
// unknown name gives null.
QPushButton* FrmSoftwareUpdate::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void FrmSoftwareUpdate::Start_Click() { model_->start(); }

void FrmSoftwareUpdate::refresh() {
  const DownloadFrame& f = model_->frame;
  refreshing_ = true;
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != t) panels_[size_t(i)]->setText(t);
  }
  if (f.logLines.size() < logShown_) {
    output_->clear();
    logShown_ = 0;
  }
  for (; logShown_ < f.logLines.size(); ++logShown_) {
    output_->setTextColor(colourOf(f.logLines[logShown_].rgb));
    output_->append(f.logLines[logShown_].text);
  }
  if (entriesShown_ != model_->entryTexts) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->clear();
    maschinentyp_->addItems(model_->entryTexts);
    entriesShown_ = model_->entryTexts;
  }
  // Comes after the refill, because adding items to an emptied box selects the first one by
  // itself.
  if (maschinentyp_->currentIndex() != model_->listIndex) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->setCurrentIndex(model_->listIndex);
  }
  if (filesShown_ != model_->files) {
    updateFile_->clear();
    updateFile_->addItems(model_->files);
    filesShown_ = model_->files;
  }
  // An index of -1 leaves no row selected.
  if (updateFile_->currentRow() != model_->fileIndex) updateFile_->setCurrentRow(model_->fileIndex);
  maschinentyp_->setEnabled(f.listEnabled);
  updateFile_->setEnabled(f.fileListEnabled);
  updateFile_->setVisible(f.fileListVisible);
  output_->setVisible(f.outputVisible);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  meldungsfenster_->setText(f.messageText);
  meldungsrahmen_->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen_->raise();
  // Switched only on a difference, so a refresh leaves a timer that is already in the right state
  // alone.
  if (meldungstimer_.isEnabled() != f.blinkRunning) meldungstimer_.setEnabled(f.blinkRunning);
  if (pictureShown_ != model_->picturePath) showPicture();
  refreshing_ = false;
}

// The box takes the picture's size, which layoutWindow() later reads to place it. A file that
// cannot be loaded gives a null image.
void showMachinePicture(QLabel* box, const QString& picturePath, const QString& maskPath) {
  const QImage picture(svc::localPath(picturePath)), mask(svc::localPath(maskPath));
  if (picture.isNull() || mask.isNull()) {
    box->clear();
    return;
  }
  QImage canvas(picture.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, picture, mask);
  box->setPixmap(QPixmap::fromImage(canvas));
  box->resize(canvas.size());
}

// The path is remembered before loading, so a missing picture is not tried again on each refresh.
void FrmSoftwareUpdate::showPicture() {
  pictureShown_ = model_->picturePath;
  showMachinePicture(displayMaschine_, model_->picturePath, model_->maskPath);
}

// Once activated, a further show does nothing unless messageHidden is set; then the model is
// activated again but size and layout stay.
void FrmSoftwareUpdate::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (frame().WindowActivated && !svc::state().messageHidden) return;
  // Read before activate(), so the later layout decision rests on the state at entry.
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      // Seven tenths of the screen, centred: 1920 x 1080 gives 1344 x 756 at (288, 162).
      resize(g.width() * 7 / 10, g.height() * 7 / 10);
      move(g.center() - rect().center());
    }
  }
  model_->activate();
  if (full) layoutWindow();
  refresh();
}

void FrmSoftwareUpdate::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

// H leaves out the status bar, which gets the strip below it. Positions are shares of the free
// space, so controls stay inside at any usual size: with W = 1344 the buttons start at 126, 630
// and 1134.
void FrmSoftwareUpdate::layoutWindow() {
  if (isMinimized()) return;
  const int W = width(), H = height() - statusBar_->sizeHint().height();
  const int bw = 83, bh = 40;  // 1250 x 600 in the window's units
  start_->setGeometry((W - bw) / 10, (H - bh) * 9 / 10, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, (H - bh) * 9 / 10, bw, bh);
  fertig_->setGeometry((W - bw) / 2, (H - bh) * 9 / 10, bw, bh);
  const int listW = W * 47 / 100;
  QFont f12 = maschinentyp_->font();
  f12.setPointSize(12);
  maschinentyp_->setFont(f12);
  labelMaschinentyp_->setFont(QFont(QStringLiteral("Arial"), 12));
  const int listH = maschinentyp_->sizeHint().height();
  // With W = 1344 the list is 631 wide and starts at 677, leaving a narrow margin on the right.
  const int listLeft = (W - listW) * 95 / 100;
  const int labelH = labelMaschinentyp_->sizeHint().height();
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) / 5, listW, labelH);
  maschinentyp_->setGeometry(listLeft, labelMaschinentyp_->geometry().bottom() + 1, listW, listH);
  const int picTop = std::abs(labelMaschinentyp_->y() - 13);
  const int picLeft = std::max(20, listLeft - 150 - 20);
  // Aligns the picture's right edge 20 short of the list: for listLeft 677, picLeft is 507, and a
  // picture 200 wide starts at 457 and ends at 657.
  displayMaschine_->move(std::abs(picLeft - displayMaschine_->width() + 150) , picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  displayLogo_->setGeometry(W - 10 - 150, 13, 150, 60);
  const int fh = H * 22 / 100;
  updateFile_->setFont(f12);
  updateFile_->setGeometry(listLeft, (H - fh) * 65 / 100, listW, fh);
  QFont f10 = output_->font();
  f10.setPointSize(10);
  output_->setFont(f10);
  // The log mirrors the list's right margin: 1344 - 677 - 631 = 36. Its width then ends 10 before
  // the list, with 50 as the least.
  const int outLeft = std::max(0, W - listLeft - listW);
  output_->setGeometry(outLeft, (H - fh) * 65 / 100, std::max(50, listLeft - outLeft - 10), fh);
  lines_[0]->setGeometry(0, 0, width(), 1);
  lines_[2]->setGeometry(0, 0, 1, H);
  lines_[3]->setGeometry(width() - 1, 0, 1, H);
  lines_[1]->setGeometry(0, H - 1, width(), 1);
  statusBar_->setGeometry(0, H, width(), height() - H);
  const int fl = 14, ft = 10;
  // Covers the area left of the list, picture included, which is why refresh() raises it when a
  // message shows.
  meldungsrahmen_->setGeometry(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, picTop - ft + 140));
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  const int okW = 133;
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
  // Laying out empties the log.
  frame().layoutReset();
}

// The frame is told first, while the window is still visible. The timer is stopped here directly;
// a later refresh() starts it again if the frame still wants blinking.
void FrmSoftwareUpdate::closeEvent(QCloseEvent* e) {
  frame().queryUnload();
  meldungstimer_.setEnabled(false);
  // Hidden, never destroyed: a running loop keeps its window.
  e->ignore();
  hide();
}

// The factory creates the window when the registry calls it, with the main window as parent, so Qt
// deletes it together with that one. The three sibling windows are registered here too, so one
// call covers them.
void registerDownloadWindows() {
  svc::WindowRegistry::instance().registerWindow(QStringLiteral("frmSoftwareUpdate"), [] {
    return new FrmSoftwareUpdate(programDownloadContext(), svc::mainWindow());
  });
  registerHybridUpdateWindow();
  registerServicemodulUpdateWindow();
  registerStm32HeadUpdateWindow();
}

}  // namespace download
