#include "download/texts/frm_load_display.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>

#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "download/download_window.h"
#include "download/firmware/frm_software_update.h"
#include "core/local_image.h"

namespace download {

namespace {

struct Option {
  const char* name;
  const char* caption;
};
// In the order of DisplayChoice.
constexpr Option kOptions[kDisplayChoices] = {
    {"SelectUniText", "Uni-Text"},   {"SelectLanguageText", "Sprach-Texte"}, {"SelectVollbild", "Bilder"},
    {"SelectIcon16", "Icon 16x16"}, {"SelectIcon32", "Icon 32x32"},         {"SelectIcon48", "Icon 48x48"},
    {"SelectIcon64", "Icon64x64"},
};

}  // namespace

FrmLoadDisplay::FrmLoadDisplay(DownloadContext& context, DisplayUnit unit, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<LoadDisplay>(context, unit)) {
  setObjectName(model_->frame.config().windowName);
  setWindowTitle(QStringLiteral("Displaytexte laden"));
  QFont arial(QStringLiteral("Arial"), 10, QFont::Bold);
  auto label = [&](const char* name, const char* caption) { return boxLabel(this, name, caption, arial); };
  labelMaschinentyp_ = label("LabelMaschinentyp", "Maschinentyp");
  labelSprache1_ = label("LabelSprache1", "Sprache");
  maschinentyp_ = named(new QComboBox(this), "Maschinentyp");
  sprache1_ = named(new QComboBox(this), "Sprache1");
  flagge1_ = named(new QLabel(this), "ImageFlagge1");
  restore_ = named(new QCheckBox(QStringLiteral("Sprachauswahl wiederherstellen"), this), "RestoreSprache");
  restore_->setFont(QFont(QStringLiteral("Arial"), 10));
  frameSelect_ = named(new QGroupBox(this), "FrameSelect");
  for (int c = 0; c < kDisplayChoices; ++c) {
    options_[size_t(c)] = named(new QRadioButton(QString::fromLatin1(kOptions[c].caption), frameSelect_), kOptions[c].name);
    connect(options_[size_t(c)], &QRadioButton::toggled, this, [this, c](bool on) {
      if (on) model_->select(DisplayChoice(c));
    });
  }
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  parts_.build(this, "start", QStringLiteral("Quittieren"), unit == DisplayUnit::Stm32Head ? 14 : 12, arial);

  DownloadFrame& f = model_->frame;
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseMachine(i); });
  connect(sprache1_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage(i); });
  connect(restore_, &QCheckBox::toggled, this, [this](bool on) { model_->setRestore(on); });
  connect(parts_.start, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(parts_.abbruch, &QPushButton::clicked, this, [this] {
    if (confirmTransferAbort(this)) model_->abbruch();
  });
  connect(parts_.fertig, &QPushButton::clicked, this, [this] {
    model_->queryUnload();
    hide();
  });
  connect(parts_.meldungOk, &QPushButton::clicked, this, [this] { model_->frame.acknowledge(); });
  refresh();
}

FrmLoadDisplay::~FrmLoadDisplay() {
  model_->frame.changed = nullptr;
  model_->frame.hideWindow = nullptr;
}

void FrmLoadDisplay::refresh() {
  const LoadDisplay& m = *model_;
  const DownloadFrame& f = m.frame;
  parts_.showPanels(f);
  setList(maschinentyp_, entries_[0], m.machineEntries, m.machineIndex);
  setList(sprache1_, entries_[1], m.languageEntries, m.languageIndex);
  maschinentyp_->setEnabled(f.listEnabled);
  sprache1_->setEnabled(m.languagesEnabled);
  if (restore_->isChecked() != m.restore) {
    const QSignalBlocker quiet(restore_);
    restore_->setChecked(m.restore);
  }
  restore_->setEnabled(m.restoreEnabled);
  for (int c = 0; c < kDisplayChoices; ++c) {
    QRadioButton* b = options_[size_t(c)];
    b->setVisible(m.choiceShown[size_t(c)]);
    b->setEnabled(m.choiceEnabled[size_t(c)]);
    if (b->isChecked() != (int(m.choice) == c)) {
      const QSignalBlocker quiet(b);
      b->setChecked(int(m.choice) == c);
    }
  }
  for (QWidget* w : std::initializer_list<QWidget*>{flagge1_, labelSprache1_, sprache1_, restore_})
    w->setVisible(m.languageControlsShown && (w != flagge1_ || !m.flag.isEmpty()));
  parts_.showButtons(f);
  QFrame* rahmen = parts_.meldungsrahmen;
  if (m.messageAtKinds && rahmen->pos() != QPoint(sprache1_->x(), frameSelect_->y()))
    rahmen->move(sprache1_->x(), frameSelect_->y());
  parts_.showMessage(f);
  if (pictureShown_ != m.picturePath) {
    pictureShown_ = m.picturePath;
    showMachinePicture(displayMaschine_, m.picturePath, m.maskPath);
  }
  if (flagShown_ != m.flag) {
    flagShown_ = m.flag;
    flagge1_->setPixmap(svc::readLocalPixmap(svc::localPath(m.flag)));
  }
}

void FrmLoadDisplay::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  placeOnFirstShow(this, !model_->frame.WindowActivated);
  model_->activate();
  layoutWindow();
  refresh();
}

void FrmLoadDisplay::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void FrmLoadDisplay::layoutWindow() {
  if (isMinimized()) return;
  model_->messageAtKinds = false;
  const int sb = parts_.statusBar->sizeHint().height();
  const int W = width(), H = height() - sb;
  parts_.layoutButtons(W, H);
  const int lw = 200, lh = maschinentyp_->sizeHint().height(), labelH = labelMaschinentyp_->sizeHint().height() + 4;
  labelMaschinentyp_->setGeometry((W - lw) / 2, (H - labelH) / 10, lw, labelH);
  maschinentyp_->setGeometry((W - lw) / 2, labelMaschinentyp_->geometry().bottom() + 1, lw, lh);
  displayMaschine_->move(std::max(0, labelMaschinentyp_->x() - 7 - std::max(displayMaschine_->width(), 40)),
                         labelMaschinentyp_->y());
  // The language list on the left, the content-kind frame on the right.
  const bool stm32 = model_->unit == DisplayUnit::Stm32Head;
  const int y = (H - labelH - lh) * (stm32 ? 35 : 45) / 100;
  const int sw = 200;
  labelSprache1_->setGeometry(W / 10, y, sw, labelH);
  sprache1_->setGeometry(W / 10, y + labelH + 10, sw, lh);
  flagge1_->setGeometry(labelSprache1_->geometry().right() + 7, y, 40, labelH);
  int shown = 0;
  for (bool s : model_->choiceShown) shown += s ? 1 : 0;
  const int rw = 230, rowH = lh;
  const int frameH = shown * rowH + 28;
  const int fx = std::max(0, (W - rw) * 95 / 100);
  frameSelect_->setGeometry(fx, std::max(0, y - 26), rw, frameH);
  int row = 0;
  for (int c = 0; c < kDisplayChoices; ++c)
    if (model_->choiceShown[size_t(c)]) options_[size_t(c)]->setGeometry(12, 20 + row++ * rowH, rw - 24, rowH);
  restore_->setGeometry(fx, frameSelect_->geometry().bottom() + 7, rw, lh);
  parts_.layoutEdges(W, H, sb);
  if (stm32)
    parts_.meldungsrahmen->setGeometry(W / 5, maschinentyp_->geometry().bottom() + 7, W * 3 / 5, H / 5);
  else
    parts_.meldungsrahmen->setGeometry(fx, maschinentyp_->geometry().bottom() + 7, rw,
                                 std::max(60, y - maschinentyp_->geometry().bottom() - 7));
  parts_.layoutMessage();
}

void FrmLoadDisplay::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  e->ignore();
  hide();
}

void registerLoadDisplayWindows() {
  auto& registry = svc::WindowRegistry::instance();
  registry.registerWindow(svc::WindowId::M_KopfSTM32_LoadDisplay, [] {
    return new FrmLoadDisplay(programDownloadContext(), DisplayUnit::Stm32Head, svc::mainWindow());
  });
  registry.registerWindow(svc::WindowId::M_Hybridmodul_LoadDisplay, [] {
    return new FrmLoadDisplay(programDownloadContext(), DisplayUnit::HybridModule, svc::mainWindow());
  });
}

}  // namespace download
