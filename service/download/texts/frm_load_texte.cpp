/*
 * Shows the LoadTexte model with either two language lists or, in one-language mode, a single list
 * and the restore box. The widgets' signals call the model, and refreshOwn writes the model's
 * state back to them. Visibility follows the mode in refreshOwn and positions follow it in
 * layoutWindow, so a change of mode needs both to run.
 */
#include "download/texts/frm_load_texte.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>

#include "core/frm_meldung.h"
#include "core/local_image.h"
#include "core/window_registry.h"

namespace download {

FrmLoadTexte::FrmLoadTexte(DownloadContext& context, QWidget* parent)
    : TextDownloadWindow(parent, QStringLiteral("frmLoadTexte"), std::make_unique<LoadTexte>(context)) {
  // The callback reads model_ only when a machine is chosen, so it works on the window's own
  // model.
  const QFont labelFont = setUpTextMachineList(textViewOf(*model_), [this](int i) { model_->chooseMachine(i); });
  labelSprache1_ = boxLabel(this, "LabelSprache1", "Sprache 1", labelFont);
  labelSprache2_ = boxLabel(this, "LabelSprache2", "Sprache 2", labelFont);
  sprache1_ = named(new QComboBox(this), "Sprache1");
  sprache2_ = named(new QComboBox(this), "Sprache2");
  flagge1_ = named(new QLabel(this), "ImageFlagge1");
  flagge2_ = named(new QLabel(this), "ImageFlagge2");
  restore_ = named(new QCheckBox(QStringLiteral("Sprachauswahl wiederherstellen"), this), "RestoreSprache");
  fastSpeed_ = named(new QCheckBox(QStringLiteral("turbo"), this), "FastSpeed");
  fastSpeed_->hide();
  named(new QLabel(this), "DisplayLogo");
  setUpTextFrame({"Start", QStringLiteral("Quittiieren"), 12});

  // activated reports only the user's choice; the index set by refreshOwn does not come back to
  // the model through it.
  connect(sprache1_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage1(i); });
  connect(sprache2_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage2(i); });
  connect(restore_, &QCheckBox::toggled, this, [this](bool on) { model_->setRestore(on); });
  connect(fastSpeed_, &QCheckBox::toggled, this, [this](bool on) {
    model_->setFastSpeed(on);
    refresh();
  });
  connectModelButtons();
  refresh();
}

// Looks the list up by its object name, "Sprache1" or "Sprache2"; for a name no combo box has, the
// result is null.
QComboBox* FrmLoadTexte::list(const char* name) const { return findChild<QComboBox*>(QString::fromLatin1(name)); }

void FrmLoadTexte::refreshOwn() {
  const LoadTexte& m = *model_;
  setList(sprache1_, entries_[0], m.languageEntries1, m.languageIndex1);
  setList(sprache2_, entries_[1], m.languageEntries2, m.languageIndex2);
  // The second list and the restore box exclude each other: one-language mode has no second
  // choice, and only there is the restore offered.
  sprache2_->setVisible(!m.oneLanguage);
  labelSprache2_->setVisible(!m.oneLanguage);
  restore_->setVisible(m.oneLanguage);
  sprache1_->setEnabled(m.languagesEnabled);
  sprache2_->setEnabled(m.languagesEnabled);
  restore_->setEnabled(m.restoreEnabled);
  // The blocker keeps setChecked from firing toggled, whose handler calls refresh and would enter
  // this method again.
  if (fastSpeed_->isChecked() != m.fastSpeed) {
    const QSignalBlocker quiet(fastSpeed_);
    fastSpeed_->setChecked(m.fastSpeed);
  }
  fastSpeed_->setEnabled(m.fastSpeedEnabled);
  fastSpeed_->setVisible(false);
  // The picture is read again only when the path differs from the one shown; an empty path hides
  // the label.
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

void FrmLoadTexte::layoutWindow() {
  if (isMinimized()) return;
  const TextRows r = placeTextMachineList();
  const int W = r.W, H = r.H, lw = r.listW, lh = r.rowH, labelH = r.labelH;
  // Label and list together stand at 45 per cent of the free height: H 600 with label 20 and row
  // 30 gives 550 * 45 / 100 = 247.
  const int y = (H - labelH - lh) * 45 / 100;
  const int lw2 = 133;
  const bool one = model_->oneLanguage;
  // A single list is centred at the machine list's width. Two lists stand a tenth of the free
  // width from the edges: at W 800 it is 667, so x1 is 66 and x2 is 600, and the right list ends
  // at 733.
  const int x1 = one ? (W - lw) / 2 : (W - lw2) / 10, x2 = (W - lw2) * 9 / 10;
  labelSprache1_->setGeometry(x1, y, one ? lw : lw2, labelH);
  sprache1_->setGeometry(x1, y + labelH + 1, one ? lw : lw2, lh);
  labelSprache2_->setGeometry(x2, y, lw2, labelH);
  sprache2_->setGeometry(x2, y + labelH + 1, lw2, lh);
  flagge1_->setGeometry(labelSprache1_->geometry().right() + 7, y, 40, labelH);
  // The second flag stands left of its label, mirroring the first one on the right of its own, so
  // both lie between the lists.
  flagge2_->setGeometry(x2 - 7 - 40, y, 40, labelH);
  restore_->setGeometry(x1, sprache1_->geometry().bottom() + 10, 260, lh);
  model_->layoutFastSpeed();
  if (model_->fastSpeed) {
    fastSpeed_->setGeometry(sprache1_->x(), sprache1_->y(), 100, lh);
    QFont bold(QStringLiteral("Arial"), 10);
    bold.setBold(true);
    fastSpeed_->setFont(bold);
  }
  // The rectangle takes the middle three fifths of the width, from 160 to 640 at W 800.
  placeTextEdges(H, QRect(W / 5, y - 20, W * 3 / 5, H / 4));
}

// Each call of the factory makes a new window, owned by the main window as its Qt parent.
void registerLoadTexteWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmLoadTexte, [] {
    return new FrmLoadTexte(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
