/*
 * Builds the widgets the download windows share, mirrors the model's state into them and places
 * them by shares of the window's size. A window calls one of the set-up methods, which end by
 * hooking the frame, then connectButtons(). From there clicks go to the model, and the model's
 * change callback runs refresh(), which copies frame and lists back into the widgets. The layout
 * helpers need the widgets made first, and several read positions that an earlier helper has set.
 * Closing normally just hides the window, so a running transfer keeps it.
 */
#include "download/download_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/end_service_function.h"
#include "core/main_window_access.h"
#include "core/picture_compose.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "download/stepped_download.h"
#include "engine/comm_engine.h"
#include "online/online_control.h"
#include "parameters/parameter_blocks.h"

namespace download {

namespace {

// The machine's picture composed with its mask into the picture box; a
// missing picture or mask leaves the box empty.
void showMachinePicture(QLabel* box, const QString& picturePath, const QString& maskPath) {
  // A file that cannot be loaded gives a null image, which is how a missing picture or mask is
  // noticed.
  const QImage picture(svc::localPath(picturePath)), mask(svc::localPath(maskPath));
  if (picture.isNull() || mask.isNull()) {
    box->clear();
    return;
  }
  QImage canvas(picture.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, picture, mask);
  box->setPixmap(QPixmap::fromImage(canvas));
  // The box takes the picture's own size, so the layout helpers only move it.
  box->resize(canvas.size());
}

}  // namespace

DownloadContext& programDownloadContext() {
  static DownloadContext c;
  // Engine and program pointer are fetched again at each call, so an engine created or replaced
  // later is picked up; the callbacks below are installed once, with text as the marker that this
  // has happened.
  c.engine = engine::programEngine();
  c.program = &svc::state();
  if (!c.text) {
    c.text = [](int group, int number) { return svc::languageTable().text(group, number); };
    // Without a main window the port counts as closed.
    c.comOpen = [] {
      svc::MainWindowAccess* w = svc::mainWindowAccess();
      return w ? w->getComOpen() : false;
    };
    c.endServiceFunction = [] {
      // The engine is looked up when the callback runs, not when it is installed; without one
      // there is no service function to end.
      engine::CommEngine* eng = engine::programEngine();
      if (!eng) return;
      svc::EndServiceContext e{svc::machineState(), eng->req(),
                               [] {
                                 if (svc::MainWindowAccess* w = svc::mainWindowAccess())
                                   if (QAction* a = w->menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                               },
                               {}};
      svc::endServiceFunction(e);
    };
    c.clearParameterListLoaded = [] { parameters::clearParameterListLoaded(parameters::parameterData()); };
  }
  return c;
}

// Connects a stepped model to the program's window registry, main window and second counter, so
// the model itself needs none of them.
void reachProgram(SteppedDownload& m) {
  m.callProcedure = [](svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); };
  m.offlineMenu = [] {
    if (auto* w = svc::mainWindowAccess()) w->mnuofflinemode_Click();
  };
  m.seconds = [] { return int(online::secondsCounters().SecondsCounter2); };
}

// True means the abort may go ahead. With no transfer running there is nothing to ask and the
// answer is true at once; otherwise only a click on the yes button counts, as both Enter and
// Escape lead to no.
bool confirmTransferAbort(QWidget* window) {
  const svc::Transfer running = svc::state().RunningTransfer;
  if (running == svc::Transfer::None) return true;
  QMessageBox box(QMessageBox::Question, window ? window->windowTitle() : QString(),
                  svc::transferAbortQuestion(running), QMessageBox::NoButton, window);
  box.setObjectName(QStringLiteral("AbbruchFrage"));
  QPushButton* yes = box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Nein"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  // exec() runs its own event loop, so the transfer goes on behind the question and
  // RunningTransfer has to be read again afterwards.
  box.exec();
  // The transfer may have ended meanwhile (lost connection): nothing left to stop then.
  return box.clickedButton() == yes && svc::state().RunningTransfer != svc::Transfer::None;
}

// The caption is taken as UTF-8 and may hold umlauts; the object name is what button() later
// searches for.
QPushButton* DownloadWindow::makeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial")));
  return b;
}

DownloadWindow::DownloadWindow(QWidget* parent, const QString& objectName, const QString& title,
                               Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  setObjectName(objectName);
  setWindowTitle(title);
  setAutoFillBackground(true);
}

DownloadWindow::~DownloadWindow() = default;

// Sets up a window with machine list, file list and log. hookFrame() comes after all the widgets
// are made, because from then on a change in the model runs refresh(), which uses the buttons, the
// message frame and the panels without testing them.
void DownloadWindow::setUpShared(const DownloadView& view, std::function<void(int)> onChooseRow,
                                 std::function<void(int)> onClickFile) {
  setUpMachineList(view, std::move(onChooseRow));
  updateFile_ = new QListWidget(this);
  updateFile_->setObjectName(QStringLiteral("UpdateFile"));
  output_ = new QTextEdit(this);
  output_->setObjectName(QStringLiteral("Outputwindow"));
  output_->setReadOnly(true);
  makeStatusBar(false);
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
  makeMessage(12, QStringLiteral("Quittiieren"), true);
  makeButtons("start");
  hookFrame();
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this, onClickFile = std::move(onClickFile)](int row) {
    // refresh() fills the list and moves the current row itself, which also emits this signal;
    // without the flag the window's own update would reach the model as a click.
    if (!refreshing_ && onClickFile) onClickFile(row);
  });
}

void DownloadWindow::setUpMachineList(const DownloadView& view, std::function<void(int)> onChooseRow) {
  // The view refers to fields of the model and is read again at each refresh, so the model must
  // live as long as the window refreshes.
  view_ = view;
  labelMaschinentyp_ = new QLabel(QStringLiteral("Maschinentyp"), this);
  labelMaschinentyp_->setObjectName(QStringLiteral("LabelMaschinentyp"));
  // A view without entry texts gets no combo box, and refresh() then leaves the list out.
  if (view_.entryTexts) {
    maschinentyp_ = new QComboBox(this);
    maschinentyp_->setObjectName(QStringLiteral("Maschinentyp"));
    // activated comes from the user's choice only, not from a row set by code, so no refreshing_
    // test is needed here.
    connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this,
            [onChooseRow = std::move(onChooseRow)](int row) {
              if (onChooseRow) onChooseRow(row);
            });
  }
}

QFont DownloadWindow::setUpTextMachineList(const DownloadView& view, std::function<void(int)> onChooseRow) {
  setUpMachineList(view, std::move(onChooseRow));
  const QFont font(QStringLiteral("Arial"), 10, QFont::Bold);
  styleBoxLabel(labelMaschinentyp_, font);
  return font;
}

// Sets up a text window. It makes neither file list nor log, which is why refresh() tests for
// both; the frame is again hooked last.
void DownloadWindow::setUpTextFrame(const TextFrameLook& look) {
  makeStatusBar(true);
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
  makeFrameLines();
  makeMessage(look.messagePointSize, look.okCaption, false);
  makeButtons(look.startName);
  for (QPushButton* b : {start_, fertig_, abbruch_}) b->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
  hookFrame();
}

void DownloadWindow::makeStatusBar(bool panelsByStretch) {
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar_->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels_[size_t(i)] = new QLabel(statusBar_);
    panels_[size_t(i)]->setObjectName(QStringLiteral("Spalte%1").arg(i + 1));
    panels_[size_t(i)]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // By their stretch alone, a long progress text cannot push the last
    // panel past the bar's right end.
    if (panelsByStretch) panels_[size_t(i)]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With stretches 1, 1 and 2 the last panel gets about half the bar when the stretch alone
    // decides.
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
}

void DownloadWindow::makeMessage(int pointSize, const QString& okCaption, bool boldOk) {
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
  const QFont bold(QStringLiteral("Arial"), pointSize, QFont::Bold);
  meldungsfenster_->setFont(bold);
  if (boldOk) {
    meldungOk_ = makeButton(meldungsrahmen_, "MeldungOkButton", "");
    meldungOk_->setFont(bold);
  } else {
    meldungOk_ = new QPushButton(meldungsrahmen_);
    meldungOk_->setObjectName(QStringLiteral("MeldungOkButton"));
  }
  meldungOk_->setText(okCaption);
  meldungsrahmen_->hide();
}

void DownloadWindow::makeButtons(const char* startName) {
  start_ = makeButton(this, startName, "Start");
  fertig_ = makeButton(this, "Fertig", "Fertig");
  abbruch_ = makeButton(this, "Abbruch", "Abbruch");
}

void DownloadWindow::hookFrame() {
  DownloadFrame& f = frame();
  // These callbacks hold a bare pointer to the window, so releaseFrame() must run before the
  // window goes if the frame can outlive it.
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  // The timer only delivers ticks; whether it runs is decided by the frame's blinkRunning, which
  // refresh() passes on.
  meldungstimer_.setHandler([this] { frame().blinkTick(); });
}

void DownloadWindow::connectButtons(ButtonHandlers h) {
  // Handlers left empty fall back to the frame's own. Start has no fallback, so the caller must
  // supply it.
  if (!h.fertig) h.fertig = [this] { frame().fertigClick(); };
  if (!h.abbruch) h.abbruch = [this] { frame().abbruchClick(); };
  if (!h.acknowledge) h.acknowledge = [this] { frame().acknowledge(); };
  connect(start_, &QPushButton::clicked, this, std::move(h.start));
  connect(fertig_, &QPushButton::clicked, this, std::move(h.fertig));
  connect(abbruch_, &QPushButton::clicked, this, [this, abbruch = std::move(h.abbruch)] {
    // Each click on Abbruch passes the question first, whichever handler was given, so a handler
    // need not ask again.
    if (confirmTransferAbort(this)) abbruch();
  });
  connect(meldungOk_, &QPushButton::clicked, this, std::move(h.acknowledge));
}

void DownloadWindow::setCaptions(const std::function<QString(int, const char*)>& caption) {
  labelMaschinentyp_->setText(caption(2, "Maschinentyp"));
  meldungOk_->setText(caption(11, "Quittiieren"));
  start_->setText(caption(100, "Start"));
  fertig_->setText(caption(101, "Fertig"));
  abbruch_->setText(caption(102, "Abbruch"));
  // The fonts are set here too, replacing whatever set-up gave the buttons.
  for (QPushButton* b : {meldungOk_, start_, fertig_, abbruch_}) b->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
}

void DownloadWindow::releaseFrame() {
  // An empty callback is skipped by the model's notify(), so a late change no longer reaches this
  // window.
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

QPushButton* DownloadWindow::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

// Copies the whole state each time instead of tracking what changed. Texts, lists, colour and
// picture are compared with what is shown before they are written, which keeps frequent calls
// cheap and leaves the user's view alone. refreshing_ stays set throughout, so the signals caused
// here are ignored.
void DownloadWindow::refresh() {
  const DownloadFrame& f = frame();
  refreshing_ = true;
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != t) panels_[size_t(i)]->setText(t);
  }
  if (output_) {
    // A log shorter than what is shown was started afresh: with 12 lines shown and 3 in the log,
    // the output is cleared and all 3 are written. Growing from 12 to 14 appends just the last
    // two.
    if (f.logLines.size() < logShown_) {
      output_->clear();
      logShown_ = 0;
    }
    for (; logShown_ < f.logLines.size(); ++logShown_) {
      output_->setTextColor(colourOf(f.logLines[logShown_].rgb));
      output_->append(f.logLines[logShown_].text);
    }
  }
  if (maschinentyp_) setList(maschinentyp_, entriesShown_, *view_.entryTexts, *view_.listIndex);
  if (updateFile_) {
    if (filesShown_ != *view_.files) {
      updateFile_->clear();
      updateFile_->addItems(*view_.files);
      filesShown_ = *view_.files;
    }
    // Refilling the list loses its current row, so the model's choice is set again after it; -1
    // clears the selection.
    if (updateFile_->currentRow() != *view_.fileIndex) updateFile_->setCurrentRow(*view_.fileIndex);
  }
  if (maschinentyp_) maschinentyp_->setEnabled(f.listEnabled);
  if (updateFile_) {
    updateFile_->setEnabled(f.fileListEnabled);
    updateFile_->setVisible(f.fileListVisible);
    // setUpShared() makes the log together with the file list, so one test covers both.
    output_->setVisible(f.outputVisible);
  }
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  // Yellow, but for the warnings a model shows in another colour.
  QPalette pal = meldungsrahmen_->palette();
  if (pal.color(QPalette::Window) != colourOf(f.messageRgb)) {
    pal.setColor(QPalette::Window, colourOf(f.messageRgb));
    meldungsrahmen_->setPalette(pal);
  }
  meldungsfenster_->setText(f.messageText);
  refreshOwn();
  // This follows refreshOwn(), so the message ends up above whatever that step has shown or
  // raised.
  meldungsrahmen_->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen_->raise();
  if (meldungstimer_.isEnabled() != f.blinkRunning) meldungstimer_.setEnabled(f.blinkRunning);
  // Loading and composing read from disk, so they run only when the picture's path changes. The
  // mask is read along with it, so the model must have set both paths before it notifies.
  if (pictureShown_ != *view_.picturePath) showPicture();
  refreshing_ = false;
}

void DownloadWindow::showPicture() {
  pictureShown_ = *view_.picturePath;
  showMachinePicture(displayMaschine_, *view_.picturePath, *view_.maskPath);
}

void DownloadWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  const bool every = activatesOnEveryShowing();
  // An activated window shown again does nothing here, unless a message was hidden or the window
  // wants activation at every showing. In those two cases the model is activated again, but size
  // and position stay as the user left them.
  if (frame().WindowActivated && !svc::state().messageHidden && !every) return;
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      resize(svc::referenceWidthShare(widthShare()), svc::referenceHeightShare(0.7));
      // The size is set first, since centring uses the new rect().
      move(g.center() - rect().center());
    }
  }
  beforeShowing();
  // The first showing lays out exactly once in this method, before or after the model's activation
  // as the window asks. A repeated showing lays out only for a window that activates every time
  // and does not lay out first.
  const bool layoutFirst = laysOutBeforeActivating();
  if (full && layoutFirst) layoutWindow();
  activateModel();
  if ((full || every) && !layoutFirst) layoutWindow();
  refresh();
}

void DownloadWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void DownloadWindow::closeEvent(QCloseEvent* e) {
  // The model hears of the closing in either case, before it is decided whether the window goes or
  // just hides.
  queryUnload();
  meldungstimer_.setEnabled(false);
  if (unloadsWhenAllClose() && svc::machineState().ClosingAllForms) {
    e->accept();
    return;
  }
  // Hidden, never destroyed: a running loop keeps its window.
  e->ignore();
  hide();
}

// The layout height without the status bar. It uses the size hint, so it is right even before the
// bar has been placed.
int DownloadWindow::innerHeight() const { return height() - statusBar_->sizeHint().height(); }

int DownloadWindow::placeButtons(int W, int H, int percentDown) {
  const int bw = 83, bh = 40;  // 1250 x 600 in the window's units
  // The percentages share out the space left after the button's own size, so no button leaves the
  // window: with W = 1083 the three start at 100, 500 and 900, and with H = 640 and 94 percent
  // their top is 564.
  const int top = (H - bh) * percentDown / 100;
  start_->setGeometry((W - bw) / 10, top, bw, bh);
  fertig_->setGeometry((W - bw) / 2, top, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, top, bw, bh);
  return top;
}

int DownloadWindow::placeMachineList(int listLeft, int listW, int H, int fontSize) {
  // Zero or less keeps the fonts as they are. A positive size also sets the file list's font, so
  // it needs a window set up with one.
  if (fontSize > 0) {
    QFont listFont = maschinentyp_->font();
    listFont.setPointSize(fontSize);
    maschinentyp_->setFont(listFont);
    updateFile_->setFont(listFont);
  }
  labelMaschinentyp_->setFont(QFont(QStringLiteral("Arial"), 12));
  const int labelH = labelMaschinentyp_->sizeHint().height();
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) / 5, listW, labelH);
  maschinentyp_->setGeometry(listLeft, labelMaschinentyp_->geometry().bottom() + 1, listW,
                             maschinentyp_->sizeHint().height());
  // The picture's top, 13 pixels above the label: a label at 100 gives 87. For a label higher than
  // 13 the absolute value keeps the result from going negative.
  return std::abs(labelMaschinentyp_->y() - 13);
}

DownloadWindow::Columns DownloadWindow::placeButtonsAndList(int listPercent, int fontSize) {
  Columns c{};
  c.W = width();
  c.H = innerHeight();
  placeButtons(c.W, c.H);
  c.listW = c.W * listPercent / 100;
  // The list sits near the right edge: W = 1000 and 30 percent give a width of 300 and a left of
  // 665, leaving 35 pixels free.
  c.listLeft = (c.W - c.listW) * 95 / 100;
  c.picTop = placeMachineList(c.listLeft, c.listW, c.H, fontSize);
  return c;
}

void DownloadWindow::makeSkipBox() {
  frameSkipBlock_ = new QGroupBox(this);
  frameSkipBlock_->setObjectName(QStringLiteral("FrameSkipBlock"));
  skip_ = new QCheckBox(QStringLiteral("gesamten Controller überschreiben"), frameSkipBlock_);
  skip_->setObjectName(QStringLiteral("AuswahlSkipBlock"));
}

void DownloadWindow::placeSkipBox(int left, int logTop) {
  const int boxH = skip_->sizeHint().height() + 16;
  // The box ends 13 pixels above the log but never starts above the window: a log at 200 and a box
  // 36 high give a top of 151.
  frameSkipBlock_->setGeometry(left, std::max(0, logTop - 13 - boxH), std::max(skip_->sizeHint().width() + 20, 200),
                               boxH);
  skip_->setGeometry(8, 8, frameSkipBlock_->width() - 16, skip_->sizeHint().height());
}

void DownloadWindow::showSkipBox(bool ticked) {
  if (skip_->isChecked() != ticked) skip_->setChecked(ticked);
}

void DownloadWindow::placePicture(int left, int top) {
  displayMaschine_->move(left, top);
  // A box this narrow has had no picture yet and gets a stand-by size; showing a picture later
  // replaces it.
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
}

// Reads the label's position, so the machine list must be placed first.
int DownloadWindow::pictureTopOverLabel() const { return std::abs(labelMaschinentyp_->y() - 27); }

int DownloadWindow::placeFilesAndLog(int fileLeft, int fileTop, int fileW, int fileH) {
  updateFile_->setGeometry(fileLeft, fileTop, fileW, fileH);
  // The log's left margin mirrors the file list's right one: with width 1000, a list at 665 and
  // 300 wide gives 35, and the log becomes 620 wide with a gap of 10. The limits keep it at least
  // 50 wide in a narrow window.
  const int outLeft = std::max(0, width() - fileLeft - fileW);
  output_->setGeometry(outLeft, fileTop, std::max(50, fileLeft - outLeft - 10), fileH);
  return outLeft;
}

// H is the inner height, so the bar fills exactly what innerHeight() left out.
void DownloadWindow::placeStatusBar(int H) { statusBar_->setGeometry(0, H, width(), height() - H); }

DownloadWindow::TextRows DownloadWindow::placeTextMachineList() {
  TextRows r{};
  r.W = width();
  r.H = innerHeight();
  placeButtons(r.W, r.H, 94);
  r.listW = 200;
  r.rowH = maschinentyp_->sizeHint().height();
  r.labelH = labelMaschinentyp_->sizeHint().height() + 4;
  labelMaschinentyp_->setGeometry((r.W - r.listW) / 2, (r.H - r.labelH) / 10, r.listW, r.labelH);
  maschinentyp_->setGeometry((r.W - r.listW) / 2, labelMaschinentyp_->geometry().bottom() + 1, r.listW, r.rowH);
  // The picture's right edge stays 7 pixels left of the label: a label at 400 and a picture 150
  // wide give 243. A narrower picture counts as 40 wide, and the left never goes below 0.
  displayMaschine_->move(std::max(0, labelMaschinentyp_->x() - 7 - std::max(displayMaschine_->width(), 40)),
                         labelMaschinentyp_->y());
  return r;
}

void DownloadWindow::placeTextEdges(int H, const QRect& message) {
  placeFrameLines(H);
  placeStatusBar(H);
  placeMessage(message, 55);
}

void DownloadWindow::makeFrameLines() {
  const char* names[] = {"RahmenlinieOben", "RahmenlinieUnten", "RahmenlinieLinks", "RahmenlinieRechts"};
  for (int i = 0; i < 4; ++i) {
    lines_[size_t(i)] = new QFrame(this);
    lines_[size_t(i)]->setObjectName(QString::fromLatin1(names[i]));
    // Without the automatic fill the palette colour set below would not be painted and the line
    // would stay invisible.
    lines_[size_t(i)]->setAutoFillBackground(true);
    QPalette p = lines_[size_t(i)]->palette();
    p.setColor(QPalette::Window, QColor(0, 0, 255));
    lines_[size_t(i)]->setPalette(p);
  }
}

void DownloadWindow::placeFrameLines(int H) {
  lines_[0]->setGeometry(0, 0, width(), 1);
  // The lower line is the last row above the status bar, not the window's bottom edge.
  lines_[1]->setGeometry(0, H - 1, width(), 1);
  lines_[2]->setGeometry(0, 0, 1, H);
  lines_[3]->setGeometry(width() - 1, 0, 1, H);
}

void DownloadWindow::placeMessage(const QRect& r, int textPercent) {
  meldungsrahmen_->setGeometry(r);
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * textPercent / 100);
  const int okW = 133;
  // The button takes the remaining height instead of its own percentage, so rounding leaves no
  // gap: a height of 101 at 55 percent splits into 55 and 46.
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
}

}  // namespace download
