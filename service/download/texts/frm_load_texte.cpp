#include "download/texts/frm_load_texte.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>

#include "core/frm_meldung.h"
#include "core/picture_compose.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "download/download_window.h"
#include "download/firmware/frm_software_update.h"
#include "core/local_image.h"

namespace download {

FrmLoadTexte::FrmLoadTexte(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<LoadTexte>(context)) {
  setObjectName(QStringLiteral("frmLoadTexte"));
  setWindowTitle(QStringLiteral("Displaytexte laden"));
  QFont labelFont(QStringLiteral("Arial"), 10, QFont::Bold);
  auto label = [&](const char* name, const char* caption) { return boxLabel(this, name, caption, labelFont); };
  labelMaschinentyp_ = label("LabelMaschinentyp", "Maschinentyp");
  labelSprache1_ = label("LabelSprache1", "Sprache 1");
  labelSprache2_ = label("LabelSprache2", "Sprache 2");
  maschinentyp_ = named(new QComboBox(this), "Maschinentyp");
  sprache1_ = named(new QComboBox(this), "Sprache1");
  sprache2_ = named(new QComboBox(this), "Sprache2");
  flagge1_ = named(new QLabel(this), "ImageFlagge1");
  flagge2_ = named(new QLabel(this), "ImageFlagge2");
  restore_ = named(new QCheckBox(QStringLiteral("Sprachauswahl wiederherstellen"), this), "RestoreSprache");
  fastSpeed_ = named(new QCheckBox(QStringLiteral("turbo"), this), "FastSpeed");
  fastSpeed_->hide();
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  named(new QLabel(this), "DisplayLogo");
  parts_.build(this, "Start", QStringLiteral("Quittiieren"), 12, labelFont);

  DownloadFrame& f = model_->frame;
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseMachine(i); });
  connect(sprache1_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage1(i); });
  connect(sprache2_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage2(i); });
  connect(restore_, &QCheckBox::toggled, this, [this](bool on) { model_->setRestore(on); });
  connect(fastSpeed_, &QCheckBox::toggled, this, [this](bool on) {
    model_->setFastSpeed(on);
    refresh();
  });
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

FrmLoadTexte::~FrmLoadTexte() {
  model_->frame.changed = nullptr;
  model_->frame.hideWindow = nullptr;
}

QComboBox* FrmLoadTexte::list(const char* name) const { return findChild<QComboBox*>(QString::fromLatin1(name)); }
QPushButton* FrmLoadTexte::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void FrmLoadTexte::refresh() {
  const LoadTexte& m = *model_;
  const DownloadFrame& f = m.frame;
  parts_.showPanels(f);
  setList(maschinentyp_, entries_[0], m.machineEntries, m.machineIndex);
  setList(sprache1_, entries_[1], m.languageEntries1, m.languageIndex1);
  setList(sprache2_, entries_[2], m.languageEntries2, m.languageIndex2);
  sprache2_->setVisible(!m.oneLanguage);
  labelSprache2_->setVisible(!m.oneLanguage);
  restore_->setVisible(m.oneLanguage);
  maschinentyp_->setEnabled(f.listEnabled);
  sprache1_->setEnabled(m.languagesEnabled);
  sprache2_->setEnabled(m.languagesEnabled);
  restore_->setEnabled(m.restoreEnabled);
  if (fastSpeed_->isChecked() != m.fastSpeed) {
    const QSignalBlocker quiet(fastSpeed_);
    fastSpeed_->setChecked(m.fastSpeed);
  }
  fastSpeed_->setEnabled(m.fastSpeedEnabled);
  fastSpeed_->setVisible(false);
  parts_.showButtons(f);
  parts_.showMessage(f);
  if (pictureShown_ != m.picturePath) {
    pictureShown_ = m.picturePath;
    showPicture(displayMaschine_, m.picturePath, m.maskPath);
  }
  if (flag1Shown_ != m.flag1) {
    flag1Shown_ = m.flag1;
    flagge1_->setPixmap(svc::readLocalPixmap(svc::localPath(m.flag1)));
    flagge1_->setVisible(!m.flag1.isEmpty());
  }
  if (flag2Shown_ != m.flag2) {
    flag2Shown_ = m.flag2;
    flagge2_->setPixmap(svc::readLocalPixmap(svc::localPath(m.flag2)));
    flagge2_->setVisible(!m.flag2.isEmpty() && !m.oneLanguage);
  }
}

void FrmLoadTexte::showPicture(QLabel* target, const QString& picture, const QString& mask) {
  const QImage p(svc::localPath(picture)), k(svc::localPath(mask));
  if (p.isNull() || k.isNull()) {
    target->clear();  // a missing picture leaves an empty box
    return;
  }
  QImage canvas(p.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, p, k);
  target->setPixmap(QPixmap::fromImage(canvas));
  target->resize(canvas.size());
}

void FrmLoadTexte::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  placeOnFirstShow(this, !model_->frame.WindowActivated);
  model_->activate();
  layoutWindow();
  refresh();
}

void FrmLoadTexte::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void FrmLoadTexte::layoutWindow() {
  if (isMinimized()) return;
  const int sb = parts_.statusBar->sizeHint().height();
  const int W = width(), H = height() - sb;
  parts_.layoutButtons(W, H);
  const int lw = 200, lh = maschinentyp_->sizeHint().height(), labelH = labelMaschinentyp_->sizeHint().height() + 4;
  labelMaschinentyp_->setGeometry((W - lw) / 2, (H - labelH) / 10, lw, labelH);
  maschinentyp_->setGeometry((W - lw) / 2, labelMaschinentyp_->geometry().bottom() + 1, lw, lh);
  displayMaschine_->move(std::max(0, labelMaschinentyp_->x() - 7 - std::max(displayMaschine_->width(), 40)),
                         labelMaschinentyp_->y());
  const int y = (H - labelH - lh) * 45 / 100;
  const int lw2 = 133;
  const bool one = model_->oneLanguage;
  const int x1 = one ? (W - lw) / 2 : (W - lw2) / 10, x2 = (W - lw2) * 9 / 10;
  labelSprache1_->setGeometry(x1, y, one ? lw : lw2, labelH);
  sprache1_->setGeometry(x1, y + labelH + 1, one ? lw : lw2, lh);
  labelSprache2_->setGeometry(x2, y, lw2, labelH);
  sprache2_->setGeometry(x2, y + labelH + 1, lw2, lh);
  flagge1_->setGeometry(labelSprache1_->geometry().right() + 7, y, 40, labelH);
  flagge2_->setGeometry(x2 - 7 - 40, y, 40, labelH);
  restore_->setGeometry(x1, sprache1_->geometry().bottom() + 10, 260, lh);
  model_->layoutFastSpeed();
  if (model_->fastSpeed) {
    fastSpeed_->setGeometry(sprache1_->x(), sprache1_->y(), 100, lh);
    QFont bold(QStringLiteral("Arial"), 10);
    bold.setBold(true);
    fastSpeed_->setFont(bold);
  }
  parts_.layoutEdges(W, H, sb);
  parts_.meldungsrahmen->setGeometry(W / 5, y - 20, W * 3 / 5, H / 4);
  parts_.layoutMessage();
}

void FrmLoadTexte::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  e->ignore();
  hide();
}

void registerLoadTexteWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmLoadTexte, [] {
    return new FrmLoadTexte(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
