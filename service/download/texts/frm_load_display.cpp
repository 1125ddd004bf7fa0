/*
 * Builds and lays out one window class that serves two display units, the STM32 head and the
 * hybrid module. User input goes from the widgets to the LoadDisplay model, and refreshOwn carries
 * the model's state back to the widgets, so the model holds the truth and the widgets only mirror
 * it. The unit given to the constructor decides the model's window name and the places in
 * layoutWindow.
 */
#include "download/texts/frm_load_display.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>

#include "core/frm_meldung.h"
#include "core/local_image.h"
#include "core/window_registry.h"

namespace download {

namespace {

// The position in kOptions is the DisplayChoice value, so a new kind has to be entered at the same
// place in both.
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
    : TextDownloadWindow(parent, QString(), std::make_unique<LoadDisplay>(context, unit)) {
  setObjectName(model_->frame.config().windowName);
  const QFont arial = setUpTextMachineList(textViewOf(*model_), [this](int i) { model_->chooseMachine(i); });
  labelSprache1_ = boxLabel(this, "LabelSprache1", "Sprache", arial);
  sprache1_ = named(new QComboBox(this), "Sprache1");
  flagge1_ = named(new QLabel(this), "ImageFlagge1");
  restore_ = named(new QCheckBox(QStringLiteral("Sprachauswahl wiederherstellen"), this), "RestoreSprache");
  restore_->setFont(QFont(QStringLiteral("Arial"), 10));
  frameSelect_ = named(new QGroupBox(this), "FrameSelect");
  for (int c = 0; c < kDisplayChoices; ++c) {
    options_[size_t(c)] = named(new QRadioButton(QString::fromLatin1(kOptions[c].caption), frameSelect_), kOptions[c].name);
    connect(options_[size_t(c)], &QRadioButton::toggled, this, [this, c](bool on) {
      // Changing the kind fires toggled twice, off for the old button and on for the new one; only
      // the second may reach the model.
      if (on) model_->select(DisplayChoice(c));
    });
  }
  setUpTextFrame({"start", QStringLiteral("Quittieren"), unit == DisplayUnit::Stm32Head ? 14 : 12});

  // activated comes from the user's choice alone, so filling the list in refreshOwn does not call
  // the model.
  connect(sprache1_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage(i); });
  connect(restore_, &QCheckBox::toggled, this, [this](bool on) { model_->setRestore(on); });
  connectModelButtons();
  refresh();
}

void FrmLoadDisplay::refreshOwn() {
  const LoadDisplay& m = *model_;
  setList(sprache1_, entries_, m.languageEntries, m.languageIndex);
  sprache1_->setEnabled(m.languagesEnabled);
  // toggled also fires on setChecked. Without the blocker, showing the model's state would call
  // setRestore as if the user had clicked.
  if (restore_->isChecked() != m.restore) {
    const QSignalBlocker quiet(restore_);
    restore_->setChecked(m.restore);
  }
  restore_->setEnabled(m.restoreEnabled);
  for (int c = 0; c < kDisplayChoices; ++c) {
    QRadioButton* b = options_[size_t(c)];
    b->setVisible(m.choiceShown[size_t(c)]);
    b->setEnabled(m.choiceEnabled[size_t(c)]);
    // Qt does not let the checked button of an exclusive group be unchecked directly; the old one
    // goes off when the new one is checked. Its toggled(false) may still fire, as the blocker
    // covers only b, and the constructor's handler ignores it.
    if (b->isChecked() != (int(m.choice) == c)) {
      const QSignalBlocker quiet(b);
      b->setChecked(int(m.choice) == c);
    }
  }
  for (QWidget* w : std::initializer_list<QWidget*>{flagge1_, labelSprache1_, sprache1_, restore_})
    w->setVisible(m.languageControlsShown && (w != flagge1_ || !m.flag.isEmpty()));
  // The message frame moves over to the content kinds, level with their frame, while the model
  // asks for it; layoutWindow drops the request and gives the frame its usual place.
  if (m.messageAtKinds && meldungsrahmen_->pos() != QPoint(sprache1_->x(), frameSelect_->y()))
    meldungsrahmen_->move(sprache1_->x(), frameSelect_->y());
  // The picture file is read only when the path changes, not at each refresh.
  if (flagShown_ != m.flag) {
    flagShown_ = m.flag;
    flagge1_->setPixmap(svc::readLocalPixmap(svc::localPath(m.flag)));
  }
}

void FrmLoadDisplay::layoutWindow() {
  if (isMinimized()) return;
  model_->messageAtKinds = false;
  // Has to come first: the machine list's bottom edge is used below for the message rectangle.
  const TextRows r = placeTextMachineList();
  const int W = r.W, H = r.H, lh = r.rowH, labelH = r.labelH;
  // The language list on the left, the content-kind frame on the right.
  const bool stm32 = model_->unit == DisplayUnit::Stm32Head;
  // Takes 35 or 45 per cent of the free height. With H 600, label 20 and row 30 that is 550 * 45 /
  // 100 = 247, or 192 for the STM32 head.
  const int y = (H - labelH - lh) * (stm32 ? 35 : 45) / 100;
  const int sw = 200;
  labelSprache1_->setGeometry(W / 10, y, sw, labelH);
  sprache1_->setGeometry(W / 10, y + labelH + 10, sw, lh);
  flagge1_->setGeometry(labelSprache1_->geometry().right() + 7, y, 40, labelH);
  // Only the shown kinds count, so the frame has no empty rows: three kinds with rows of 25 make
  // it 3 * 25 + 28 = 103 high. refreshOwn changes visibility alone, so the rows close up at the
  // next layout.
  int shown = 0;
  for (bool s : model_->choiceShown) shown += s ? 1 : 0;
  const int rw = 230, rowH = lh;
  const int frameH = shown * rowH + 28;
  // At a width of 1000 the frame starts at 770 * 95 / 100 = 731; a window narrower than the frame
  // gives 0.
  const int fx = std::max(0, (W - rw) * 95 / 100);
  frameSelect_->setGeometry(fx, std::max(0, y - 26), rw, frameH);
  int row = 0;
  for (int c = 0; c < kDisplayChoices; ++c)
    if (model_->choiceShown[size_t(c)]) options_[size_t(c)]->setGeometry(12, 20 + row++ * rowH, rw - 24, rowH);
  restore_->setGeometry(fx, frameSelect_->geometry().bottom() + 7, rw, lh);
  const int listBottom = maschinentyp_->geometry().bottom();
  placeTextEdges(H, stm32 ? QRect(W / 5, listBottom + 7, W * 3 / 5, H / 5)
                          : QRect(fx, listBottom + 7, rw, std::max(60, y - listBottom - 7)));
}

// Both ids build the same class and differ only in the DisplayUnit. The main window is the Qt
// parent and so deletes the windows with itself.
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
