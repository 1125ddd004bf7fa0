#include "download/frm_boot_download.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "core/twips.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/picture_compose.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "download/display_window_common.h"
#include "download/download_window.h"
#include "download/firmware/frm_software_update.h"
#include "online/online_control.h"

namespace download {

namespace {

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
  return b;
}

}  // namespace

FrmBootDownload::FrmBootDownload(DownloadContext& context, BootWindow kind, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<BootDownload>(context, kind)) {
  const BootWindowSpec& spec = model_->spec;
  setObjectName(svc::windowName(spec.window));
  const QString caption = context.text ? context.text(7, spec.captionRecord) : QString();
  setWindowTitle(caption.isEmpty() ? svc::windowName(spec.window) : caption);
  setAutoFillBackground(true);
  auto t = [&context](int n, const char* fallback) {
    const QString s = context.text ? context.text(7, n) : QString();
    return s.isEmpty() ? QString::fromUtf8(fallback) : s;
  };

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
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  displayMaschine_ = new QLabel(this);
  displayMaschine_->setObjectName(QStringLiteral("DisplayMaschine"));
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
  if (spec.hybrid && spec.texts) {
    // Laid out, never shown.
    hinweis_ = new QLabel(QStringLiteral("im Anschluss ist zwingend ein Softwaredownload erforderlich !!! "), this);
    hinweis_->setObjectName(QStringLiteral("Hinweis"));
    hinweis_->hide();
  }

  BootDownload& m = *model_;
  m.frame.changed = [this] { refresh(); };
  m.frame.hideWindow = [this] { hide(); };
  m.callProcedure = [](const QString& name) { svc::WindowRegistry::instance().call(name); };
  m.offlineMenu = [] {
    if (auto* w = svc::mainWindowAccess()) w->mnuofflinemode_Click();
  };
  m.seconds = [] { return int(online::secondsCounters().SecondsCounter2); };

  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int row) { model_->chooseRow(row); });
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!refreshing_) model_->clickFile(row);
  });
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(fertig_, &QPushButton::clicked, this, [this] { model_->fertigClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] {
    if (confirmTransferAbort(this)) model_->abbruchClick();
  });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { model_->acknowledge(); });
  refresh();
}

FrmBootDownload::~FrmBootDownload() {
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

QPushButton* FrmBootDownload::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void FrmBootDownload::refresh() {
  const BootDownload& m = *model_;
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
  if (maschinentyp_->currentIndex() != m.listIndex) {
    const QSignalBlocker block(maschinentyp_);
    maschinentyp_->setCurrentIndex(m.listIndex);
  }
  if (filesShown_ != m.files) {
    updateFile_->clear();
    updateFile_->addItems(m.files);
    filesShown_ = m.files;
  }
  if (updateFile_->currentRow() != m.fileIndex) updateFile_->setCurrentRow(m.fileIndex);
  maschinentyp_->setEnabled(f.listEnabled);
  updateFile_->setEnabled(f.fileListEnabled);
  updateFile_->setVisible(f.fileListVisible);
  output_->setVisible(f.outputVisible);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  meldungsfenster_->setText(f.messageText);
  meldungOk_->setVisible(m.okButtonVisible);
  meldungsrahmen_->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen_->raise();
  if (pictureShown_ != m.picturePath) showPicture();
  refreshing_ = false;
}

void FrmBootDownload::showPicture() {
  pictureShown_ = model_->picturePath;
  showMachinePicture(displayMaschine_, model_->picturePath, model_->maskPath);
}

void FrmBootDownload::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (frame().WindowActivated && !svc::state().messageHidden) return;
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      resize(svc::referenceWidthShare(0.7), svc::referenceHeightShare(0.7));
      move(g.center() - rect().center());
    }
  }
  // The layout comes first: the set-up may hide the acknowledge button.
  if (full) layoutWindow();
  model_->activate();
  refresh();
}

void FrmBootDownload::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void FrmBootDownload::layoutWindow() {
  if (isMinimized()) return;
  const int W = width(), H = height() - statusBar_->sizeHint().height();
  const int bw = 83, bh = 40;
  start_->setGeometry((W - bw) / 10, (H - bh) * 9 / 10, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, (H - bh) * 9 / 10, bw, bh);
  fertig_->setGeometry((W - bw) / 2, (H - bh) * 9 / 10, bw, bh);
  const int listW = W * 47 / 100;
  const int listLeft = (W - listW) * 95 / 100;
  labelMaschinentyp_->setFont(QFont(QStringLiteral("Arial"), 12));
  const int labelH = labelMaschinentyp_->sizeHint().height();
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) / 5, listW, labelH);
  maschinentyp_->setGeometry(listLeft, labelMaschinentyp_->geometry().bottom() + 1, listW,
                             maschinentyp_->sizeHint().height());
  const int picTop = std::abs(labelMaschinentyp_->y() - 27);
  displayMaschine_->move(20, picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  const int fh = H * 22 / 100;
  updateFile_->setGeometry(listLeft, (H - fh) * 65 / 100, listW, fh);
  const int outLeft = std::max(0, W - listLeft - listW);
  output_->setGeometry(outLeft, (H - fh) * 65 / 100, std::max(50, listLeft - outLeft - 10), fh);
  if (hinweis_) hinweis_->setGeometry(outLeft, 13, output_->width(), 20);
  statusBar_->setGeometry(0, H, width(), height() - H);
  const int fl = 14, ft = 10;
  meldungsrahmen_->setGeometry(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, picTop - ft + 140));
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  const int okW = 133;
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
  // Laying out empties the log and shows the acknowledge button again.
  frame().layoutReset();
  model_->okButtonVisible = true;
}

void FrmBootDownload::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  // Hidden, never destroyed: a running download keeps its window.
  e->ignore();
  hide();
}

void registerBootDownloadWindows() {
  for (BootWindow kind :
       {BootWindow::CompactFirmware, BootWindow::HybridFirmware, BootWindow::CompactTexts, BootWindow::HybridTexts}) {
    svc::WindowRegistry::instance().registerWindow(bootWindowSpec(kind).window, [kind] {
      return new FrmBootDownload(programDownloadContext(), kind, svc::mainWindow());
    });
  }
}

}  // namespace download
