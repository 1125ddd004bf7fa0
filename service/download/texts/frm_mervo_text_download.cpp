#include "download/texts/frm_mervo_text_download.h"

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

#include "core/twips.h"
#include "core/caption_tables.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "download/display_window_common.h"
#include "download/download_window.h"
#include "download/firmware/frm_software_update.h"
#include "engine/converter_libraries.h"
#include "online/online_control.h"

namespace download {

namespace {

QPushButton* makeTextButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
  return b;
}

}  // namespace

FrmMervoTextDownload::FrmMervoTextDownload(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<MervoTextDownload>(context)) {
  setObjectName(QStringLiteral("mervoTextDownload"));
  // The window has no caption record of its own.
  setWindowTitle(QStringLiteral("mervoTextDownload"));
  setAutoFillBackground(true);
  // Design texts; the language file's caption records replace them.
  auto t = [](int, const char* design) { return QString::fromUtf8(design); };

  labelMaschinentyp_ = named(new QLabel(t(2, "Maschinentyp"), this), "LabelMaschinentyp");
  maschinentyp_ = named(new QComboBox(this), "Maschinentyp");
  updateFile_ = named(new QListWidget(this), "UpdateFile");
  output_ = named(new QTextEdit(this), "Outputwindow");
  output_->setReadOnly(true);
  statusBar_ = named(new QStatusBar(this), "StatusBar1");
  statusBar_->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels_[size_t(i)] = new QLabel(statusBar_);
    panels_[size_t(i)]->setObjectName(QStringLiteral("Spalte%1").arg(i + 1));
    panels_[size_t(i)]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  frameGrafik_ = named(new QGroupBox(this), "FrameGrafik");
  text_ = named(new QRadioButton(t(22, "Text-Dowload"), frameGrafik_), "Text");
  grafik_ = named(new QRadioButton(t(23, "Grafik-Download"), frameGrafik_), "Grafik");
  frameSprachgruppe_ = named(new QGroupBox(this), "FrameSprachgruppe");
  gruppeA_ = named(new QRadioButton(t(27, "language groupe A"), frameSprachgruppe_), "Sprachgruppe_A");
  gruppeB_ = named(new QRadioButton(t(28, "Sprachgruppe B"), frameSprachgruppe_), "Sprachgruppe_B");
  alleSprachen_ = named(new QCheckBox(t(29, "alle Sprachen"), frameSprachgruppe_), "AlleSprachen");
  meldungsrahmen_ = named(new QFrame(this), "Meldungsrahmen");
  meldungsrahmen_->setAutoFillBackground(true);
  QPalette yellow = meldungsrahmen_->palette();
  yellow.setColor(QPalette::Window, colourOf(kYellow));
  meldungsrahmen_->setPalette(yellow);
  meldungsfenster_ = named(new QLabel(meldungsrahmen_), "Meldungsfenster");
  meldungsfenster_->setWordWrap(true);
  meldungsfenster_->setAlignment(Qt::AlignCenter);
  meldungsfenster_->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  meldungOk_ = makeTextButton(meldungsrahmen_, "MeldungOkButton", t(11, "Quittiieren"));
  meldungsrahmen_->hide();
  start_ = makeTextButton(this, "start", t(100, "Start"));
  fertig_ = makeTextButton(this, "Fertig", t(101, "Fertig"));
  abbruch_ = makeTextButton(this, "Abbruch", t(102, "Abbruch"));

  MervoTextDownload& m = *model_;
  m.frame.changed = [this] { refresh(); };
  m.frame.hideWindow = [this] { hide(); };
  m.callProcedure = [](const QString& name) { svc::WindowRegistry::instance().call(name); };
  m.offlineMenu = [] {
    if (auto* w = svc::mainWindowAccess()) w->mnuofflinemode_Click();
  };
  m.seconds = [] { return int(online::secondsCounters().SecondsCounter2); };
  m.seconds1 = [] { return int(online::secondsCounters().SecondsCounter1); };
  m.resetSeconds1 = [] { online::secondsCounters().SecondsCounter1 = 0; };
  m.converter = &engine::converterLibraries();

  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int row) { model_->chooseRow(row); });
  connect(updateFile_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!refreshing_) model_->clickFile(row);
  });
  connect(text_, &QRadioButton::clicked, this, [this] { model_->clickText(); });
  connect(grafik_, &QRadioButton::clicked, this, [this] { model_->clickGrafik(); });
  connect(gruppeA_, &QRadioButton::clicked, this, [this] { model_->clickGroupA(); });
  connect(gruppeB_, &QRadioButton::clicked, this, [this] { model_->clickGroupB(); });
  connect(alleSprachen_, &QCheckBox::clicked, this, [this](bool on) { model_->clickAlleSprachen(on); });
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(fertig_, &QPushButton::clicked, this, [this] { model_->fertigClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] {
    if (confirmTransferAbort(this)) model_->abbruchClick();
  });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { model_->acknowledge(); });
  svc::applyCaptions(this);
  refresh();
}

FrmMervoTextDownload::~FrmMervoTextDownload() {
  frame().changed = nullptr;
  frame().hideWindow = nullptr;
}

QPushButton* FrmMervoTextDownload::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void FrmMervoTextDownload::refresh() {
  const MervoTextDownload& m = *model_;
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
  text_->setChecked(m.textSelected);
  grafik_->setChecked(m.grafikSelected);
  grafik_->setEnabled(m.grafikEnabled);
  frameGrafik_->setEnabled(m.frameGrafikEnabled);
  gruppeA_->setChecked(!m.groupB);
  gruppeB_->setChecked(m.groupB);
  alleSprachen_->setChecked(m.alleSprachen);
  frameSprachgruppe_->setVisible(m.frameSprachgruppeVisible);
  frameSprachgruppe_->setEnabled(m.frameGrafikEnabled);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  meldungsfenster_->setText(f.messageText);
  meldungOk_->setVisible(m.okButtonVisible);
  meldungsrahmen_->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen_->raise();
  if (pictureShown_ != m.picturePath) {
    pictureShown_ = m.picturePath;
    showMachinePicture(displayMaschine_, m.picturePath, m.maskPath);
  }
  refreshing_ = false;
}

void FrmMervoTextDownload::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (frame().WindowActivated && !svc::state().messageHidden) return;
  const bool full = !frame().WindowActivated;
  if (full && !isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      resize(svc::referenceWidthShare(0.8), svc::referenceHeightShare(0.7));
      move(g.center() - rect().center());
    }
  }
  svc::applyCaptions(this);
  // The layout comes first: the set-up may hide the acknowledge button.
  if (full) layoutWindow();
  model_->activate();
  refresh();
}

void FrmMervoTextDownload::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void FrmMervoTextDownload::layoutWindow() {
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
  // The picture's top lies 400 twips above the label's.
  const int picTop = std::abs(labelMaschinentyp_->y() - 27);
  displayMaschine_->move(20, picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  const int fh = H * 22 / 100;
  const int listTop = (H - fh) * 65 / 100;
  updateFile_->setGeometry(listLeft, listTop, listW, fh);
  const int outLeft = std::max(0, W - listLeft - listW);
  const int outW = std::max(50, listLeft - outLeft - 10);
  output_->setGeometry(outLeft, listTop, outW, fh);
  // The two option frames stand 100 twips above the lists.
  const int frameH = std::max(text_->sizeHint().height() * 2 + 24, alleSprachen_->sizeHint().height() + 24);
  const int frameTop = listTop - 7 - frameH;
  frameGrafik_->setGeometry(outLeft, frameTop, outW * 60 / 100, frameH);
  const int gw = frameGrafik_->width() * 80 / 100;
  text_->setGeometry(8, 8, gw, text_->sizeHint().height());
  grafik_->setGeometry(8, 12 + text_->sizeHint().height(), gw, grafik_->sizeHint().height());
  frameSprachgruppe_->setGeometry(listLeft, frameTop, listW, frameH);
  const int half = listW / 2 - 8;
  gruppeA_->setGeometry(8, 8, half, gruppeA_->sizeHint().height());
  gruppeB_->setGeometry(8, 12 + gruppeA_->sizeHint().height(), half, gruppeB_->sizeHint().height());
  const int alleLeft = gruppeA_->geometry().right() + 7;
  alleSprachen_->setGeometry(alleLeft, 8, std::max(40, listW - alleLeft - 7), alleSprachen_->sizeHint().height());
  statusBar_->setGeometry(0, H, width(), height() - H);
  const int fl = 14, ft = 10;
  meldungsrahmen_->setGeometry(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, frameTop - ft - 10));
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  const int okW = 133;
  meldungOk_->setGeometry((meldungsrahmen_->width() - okW) / 2, meldungsfenster_->height(), okW,
                          meldungsrahmen_->height() - meldungsfenster_->height());
  // Laying out empties the log and shows the acknowledge button again.
  frame().layoutReset();
  model_->okButtonVisible = true;
}

void FrmMervoTextDownload::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  // Hidden, never destroyed: a running download keeps its window.
  e->ignore();
  hide();
}

void registerMervoTextDownloadWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::mervoTextDownload, [] {
    return new FrmMervoTextDownload(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
