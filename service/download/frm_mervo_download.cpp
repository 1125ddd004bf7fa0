/*
 * Shows the state of a MervoDownload model in a Qt window and hands the user's clicks to it. The
 * widget owns the model: a click calls a model method, the model reports through the frame.changed
 * callback, and refresh() copies texts, flags and visibility into the widgets. While refresh()
 * runs, refreshing_ keeps the file list's own signals from reaching the model as clicks. The kind
 * given at construction picks the captions, the layout and which of two group boxes exists, so
 * code touching those boxes tests the pointer or the kind first. A factory per window name is put
 * in the window registry at the end.
 */
#include "download/frm_mervo_download.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/frm_service.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "download/frm_software_update.h"
#include "online/online_control.h"

namespace download {

namespace {

// The bar's character 127 has no glyph in most fonts: a full block stands in.
QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }

// Takes red, green and blue from bits 16-23, 8-15 and 0-7 and ignores the top byte: 0xFF8000 gives
// 255, 128, 0.
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// The object name is more than a label: button() finds the widget by it, so renaming one here
// breaks such a lookup.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
  return b;
}

}  // namespace

// Builds the widgets first, then wires the model's callbacks, then the widget signals, and ends
// with refresh(). The order matters because refresh() touches nearly all the widgets and would
// meet unset pointers if a callback reached it earlier.
FrmMervoDownload::FrmMervoDownload(DownloadContext& context, MervoWindow kind, QWidget* parent)
    : QWidget(parent, kind == MervoWindow::Mervo ? Qt::Window | Qt::FramelessWindowHint : Qt::Window),
      model_(std::make_unique<MervoDownload>(context, kind)) {
  const bool mervo = kind == MervoWindow::Mervo;
  setObjectName(model_->frame.config().windowName);
  // The STM32-compact window keeps its design captions; the Mervo window
  // takes them from the language table.
  auto t = [&context, mervo](int n, const char* design) {
    // The design caption is used in three cases: the STM32-compact kind, a context with no text
    // function, and an empty entry in the table. A caption therefore doesn't vanish when a
    // translation is absent.
    const QString s = mervo && context.text ? context.text(7, n) : QString();
    return s.isEmpty() ? QString::fromUtf8(design) : s;
  };
  setWindowTitle(mervo ? t(10, "mervoSoftwaredownload") : QStringLiteral("STM32 Kompakt Software-Update"));
  setAutoFillBackground(true);

  labelMaschinentyp_ = new QLabel(t(2, "Maschinentyp"), this);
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
    // Stretch 1, 1 and 2: the third panel gets half of the spare width, the other two a quarter
    // each.
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
  if (mervo) {
    frameModultyp_ = new QGroupBox(this);
    frameModultyp_->setObjectName(QStringLiteral("FrameModultyp"));
    // Both radio buttons have the group box as parent, which makes them exclusive: Qt unticks one
    // when the other is ticked.
    leistungsmodul_ = new QRadioButton(t(20, "Leistungsmodul"), frameModultyp_);
    leistungsmodul_->setObjectName(QStringLiteral("Leistungsmodul"));
    bedienteil_ = new QRadioButton(t(21, "Bedienteil"), frameModultyp_);
    bedienteil_->setObjectName(QStringLiteral("Bedienteil"));
  } else {
    // Laid out ticked and hidden: every block is sent.
    frameSkipBlock_ = new QGroupBox(this);
    frameSkipBlock_->setObjectName(QStringLiteral("FrameSkipBlock"));
    skip_ = new QCheckBox(QStringLiteral("gesamten Controller überschreiben"), frameSkipBlock_);
    skip_->setObjectName(QStringLiteral("AuswahlSkipBlock"));
    skip_->setChecked(true);
    frameSkipBlock_->hide();
  }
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
  meldungsfenster_->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  meldungOk_ = makeButton(meldungsrahmen_, "MeldungOkButton", t(11, "Quittiieren"));
  meldungsrahmen_->hide();
  start_ = makeButton(this, "start", t(100, "Start"));
  fertig_ = makeButton(this, "Fertig", t(101, "Fertig"));
  abbruch_ = makeButton(this, "Abbruch", t(102, "Abbruch"));

  MervoDownload& m = *model_;
  // These callbacks capture this, so they must not outlive the widget; the destructor clears them.
  m.frame.changed = [this] { refresh(); };
  m.frame.hideWindow = [this] { hide(); };
  m.callProcedure = [](const QString& name) { svc::WindowRegistry::instance().call(name); };
  m.offlineMenu = [] {
    // The main window is looked up at each call. If there is none, or it is of another class, the
    // cast gives null and the call does nothing.
    if (auto* w = dynamic_cast<svc::FrmService*>(svc::mainWindow())) w->mnuofflinemode_Click();
  };
  m.seconds = [] { return int(online::secondsCounters().SecondsCounter2); };
  // The main window's exit stops the converter library and ends the program.
  m.endProgram = [] {
    if (auto* w = dynamic_cast<svc::FrmService*>(svc::mainWindow())) w->fileExit();
  };

  // activated comes only from a choice by the user, not from setCurrentIndex(), so this connection
  // needs no refreshing_ test.
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int row) { model_->chooseRow(row); });
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this](int row) {
    // currentRowChanged also fires when code changes the row. Without the test, clear() and
    // setCurrentRow() in refresh() would reach the model as clicks, with row -1 for an emptied
    // list.
    if (!refreshing_) model_->clickFile(row);
  });
  if (mervo) {
    // clicked is not emitted by setChecked(), so refresh() can set the buttons without calling the
    // model.
    connect(leistungsmodul_, &QRadioButton::clicked, this, [this] { model_->clickLeistungsmodul(); });
    connect(bedienteil_, &QRadioButton::clicked, this, [this] { model_->clickBedienteil(); });
  }
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(fertig_, &QPushButton::clicked, this, [this] { model_->fertigClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] { model_->abbruchClick(); });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { model_->acknowledge(); });
  refresh();
}

// The model is destroyed after this body has run, and after members declared below it, such as the
// shown-text caches. With both callbacks cleared, nothing in its teardown can call refresh() or
// hide() on a half-destroyed widget.
FrmMervoDownload::~FrmMervoDownload() {
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

// Searches the child widgets by object name, hidden ones included, and returns null when no push
// button has that name.
QPushButton* FrmMervoDownload::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

// Brings the widgets in line with the model and changes nothing in the model. It can be called at
// any time after construction; texts, lists and the picture are compared first, so repeated calls
// during a download don't rebuild them.
void FrmMervoDownload::refresh() {
  const MervoDownload& m = *model_;
  const DownloadFrame& f = m.frame;
  refreshing_ = true;
  for (int i = 0; i < 3; ++i) {
    const QString text = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != text) panels_[size_t(i)]->setText(text);
  }
  if (f.logLines.size() < logShown_) {
    output_->clear();
    logShown_ = 0;
  }
  for (; logShown_ < f.logLines.size(); ++logShown_) {
    output_->setTextColor(colourOf(f.logLines[logShown_].rgb));
    output_->append(f.logLines[logShown_].text);
  }
  if (entriesShown_ != m.entryTexts) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->clear();
    maschinentyp_->addItems(m.entryTexts);
    entriesShown_ = m.entryTexts;
  }
  // Filling an empty combo box makes its first entry current. This comparison therefore comes
  // after the refill and puts the model's index back, including -1 for no choice.
  if (maschinentyp_->currentIndex() != m.listIndex) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->setCurrentIndex(m.listIndex);
  }
  if (filesShown_ != m.files) {
    updateFile_->clear();
    updateFile_->addItems(m.files);
    filesShown_ = m.files;
  }
  // Must follow the refill above: clear() drops the current row, and the model's row can only be
  // selected once its entry exists.
  if (updateFile_->currentRow() != m.fileIndex) updateFile_->setCurrentRow(m.fileIndex);
  maschinentyp_->setEnabled(f.listEnabled);
  updateFile_->setEnabled(f.fileListEnabled);
  updateFile_->setVisible(f.fileListVisible);
  output_->setVisible(f.outputVisible);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  // Null in the STM32-compact window, which has no module choice.
  if (frameModultyp_) {
    frameModultyp_->setEnabled(m.frameModultypEnabled);
    leistungsmodul_->setEnabled(m.leistungsmodulEnabled);
    bedienteil_->setEnabled(m.bedienteilEnabled);
    // Qt ignores an untick of the ticked button in an exclusive pair. Changing from the first to
    // the second works because ticking the second clears the first; the other way round, the first
    // line already does both.
    leistungsmodul_->setChecked(m.leistungsmodul);
    bedienteil_->setChecked(m.bedienteil);
  }
  meldungsfenster_->setText(f.messageText);
  meldungOk_->setVisible(m.okButtonVisible);
  meldungsrahmen_->setVisible(f.messageVisible);
  // The message frame shares its area with the machine picture, so it must be brought to the front
  // to be readable.
  if (f.messageVisible) meldungsrahmen_->raise();
  // The picture path alone is the key: as long as it stays the same, the picture is not loaded
  // again.
  if (pictureShown_ != m.picturePath) {
    pictureShown_ = m.picturePath;
    showMachinePicture(displayMaschine_, m.picturePath, m.maskPath);
  }
  refreshing_ = false;
}

// Runs the full start, with size and layout, while WindowActivated is not set. Once it is set, a
// later show either calls activate() again, if messageHidden is set, or leaves the window as it
// was.
void FrmMervoDownload::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (frame().WindowActivated && !svc::state().messageHidden) return;
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized() && model_->kind == MervoWindow::Mervo) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      // Seventy percent of the usable screen, then centred: 1920 by 1040 gives 1344 by 728. Only
      // the frameless Mervo window is sized here.
      resize(g.width() * 7 / 10, g.height() * 7 / 10);
      move(g.center() - rect().center());
    }
  }
  // The layout comes before activate() because it ends by resetting frame state; in the reverse
  // order it would act on what activate() has just set up.
  if (full) layoutWindow();
  model_->activate();
  refresh();
}

void FrmMervoDownload::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

// Places the widgets by integer shares of the window, without a Qt layout. H leaves out the status
// bar. It also resets model state at its end, so a resize is not purely visual.
void FrmMervoDownload::layoutWindow() {
  if (isMinimized()) return;
  const bool mervo = model_->kind == MervoWindow::Mervo;
  const int W = width(), H = height() - statusBar_->sizeHint().height();
  const int bw = 83, bh = 40;
  // The shares apply to the space left after the button's own size. With W = 1000 the lefts are
  // 91, 825 and 458, so the buttons stay inside the window at both ends.
  start_->setGeometry((W - bw) / 10, (H - bh) * 9 / 10, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, (H - bh) * 9 / 10, bw, bh);
  fertig_->setGeometry((W - bw) / 2, (H - bh) * 9 / 10, bw, bh);
  labelMaschinentyp_->setFont(QFont(QStringLiteral("Arial"), 12));
  const int labelH = labelMaschinentyp_->sizeHint().height();
  const int fh = H * 22 / 100;
  const int fileTop = (H - fh) * 65 / 100;
  int listW, listLeft, fileLeft, fileW;
  if (mervo) {
    // With W = 1000, the Mervo list is 470 wide and starts at 503, leaving 27 on the right. The
    // compact branch gives 550 from 427, with the file list apart from it at 500, 480 wide.
    listW = W * 47 / 100;
    listLeft = (W - listW) * 95 / 100;
    fileLeft = listLeft;
    fileW = listW;
  } else {
    // The layout of the STM32 head-CPU window.
    listW = W * 55 / 100;
    listLeft = (W - listW) * 95 / 100;
    fileLeft = W / 2;
    fileW = W * 48 / 100;
    QFont f10 = maschinentyp_->font();
    f10.setPointSize(10);
    // Has to precede the sizeHint() call below, which takes the combo box height from this font.
    maschinentyp_->setFont(f10);
    updateFile_->setFont(f10);
  }
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) / 5, listW, labelH);
  maschinentyp_->setGeometry(listLeft, labelMaschinentyp_->geometry().bottom() + 1, listW,
                             maschinentyp_->sizeHint().height());
  // The absolute value keeps the top from going negative in a low window: a label at 20 gives 7
  // for the Mervo window.
  const int picTop = std::abs(labelMaschinentyp_->y() - (mervo ? 27 : 13));
  displayMaschine_->move(mervo ? 20 : std::max(20, listLeft - 170), picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  updateFile_->setGeometry(fileLeft, fileTop, fileW, fh);
  // Repeats the file list's right margin on the left. In the Mervo window at W = 1000 that is 27,
  // and the log gets 503 - 27 - 10 = 466, ending 10 pixels before the list.
  const int outLeft = std::max(0, W - fileLeft - fileW);
  output_->setGeometry(outLeft, fileTop, std::max(50, fileLeft - outLeft - 10), fh);
  if (frameModultyp_) {
    // Left at the log's left edge, its bottom about 7 pixels over the file list.
    const int boxW = std::max(leistungsmodul_->sizeHint().width(), bedienteil_->sizeHint().width()) + 24;
    const int rowH = leistungsmodul_->sizeHint().height();
    // With rows 20 high the box is 60: the first row takes 6 to 26, the second 30 to 50.
    const int boxH = 2 * rowH + 20;
    frameModultyp_->setGeometry(outLeft, std::max(0, fileTop - 7 - boxH), boxW, boxH);
    leistungsmodul_->setGeometry(10, 6, boxW - 16, rowH);
    bedienteil_->setGeometry(10, 10 + rowH, boxW - 16, rowH);
  }
  if (frameSkipBlock_) {
    const int boxH = skip_->sizeHint().height() + 16;
    frameSkipBlock_->setGeometry(outLeft, std::max(0, fileTop - 13 - boxH),
                                 std::max(skip_->sizeHint().width() + 20, 200), boxH);
    skip_->setGeometry(8, 8, frameSkipBlock_->width() - 16, skip_->sizeHint().height());
  }
  statusBar_->setGeometry(0, H, width(), height() - H);
  // The frame ends 10 pixels before the machine list: for listLeft 503 it runs from 14 to 493. The
  // minimum of 100 keeps it usable in a narrow window.
  meldungsrahmen_->setGeometry(14, 10, std::max(100, listLeft - 24), std::max(100, picTop + 150));
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 60 / 100);
  const int okW = 133;
  // The button takes the height the text leaves: of 250 pixels, 150 go to the text and 100 to the
  // button.
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
  frame().layoutReset();
  // Only the model is changed here; meldungOk_ follows at the next refresh().
  model_->okButtonVisible = true;
}

// The model is told before the window disappears, and the event is refused in each case.
void FrmMervoDownload::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  // Hidden, never destroyed: a running download keeps its window.
  e->ignore();
  hide();
}

void registerMervoDownloadWindows() {
  for (MervoWindow kind : {MervoWindow::Mervo, MervoWindow::Stm32Kompakt}) {
    const QString name =
        kind == MervoWindow::Mervo ? QStringLiteral("mervoSoftwaredownload") : QStringLiteral("STM32_Kompakt_SoftwareUpdate");
    // The factory copies kind, as the loop variable is gone when it runs. The context and the main
    // window are fetched at that time too, not at registration, and the main window becomes the Qt
    // parent that deletes the new window.
    svc::WindowRegistry::instance().registerWindow(name, [kind] {
      return new FrmMervoDownload(programDownloadContext(), kind, svc::mainWindow());
    });
  }
}

}  // namespace download
