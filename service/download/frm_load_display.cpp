/*
 * Presents a LoadDisplay model for one of two display units, with lists for machine and language
 * and radio buttons for the kind of content. User input goes straight to the model, and its
 * changed callback brings the new state back through refresh(). Signals are blocked where a write
 * to a control would otherwise look like input. Layout reads the unit and the choices on offer
 * from the model, so showing the window activates the model first, then lays out, then refreshes.
 */
#include "download/frm_load_display.h"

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
#include "core/program_state.h"
#include "core/window_registry.h"
#include "download/frm_software_update.h"

namespace download {

namespace {

// Character 127 has no visible glyph, so the status texts show a full block for it. The by-value
// parameter keeps the model's text as it is.
QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }
// Unpacks red from the high, green from the middle and blue from the low byte: 0x00FF00 is pure
// green.
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// Hands back the pointer with its own type, so a control can be created, named and stored in one
// expression.
template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Brings a combo box in line with the model without emitting signals. The caller keeps shown as a
// copy of the entries last filled in, so the box is rebuilt only when they differ. The index is
// compared last because a refill selects the first entry; -1 clears the selection.
void setList(QComboBox* box, QStringList& shown, const QStringList& entries, int index) {
  const QSignalBlocker block(box);
  if (shown != entries) {
    box->clear();
    box->addItems(entries);
    shown = entries;
  }
  if (box->currentIndex() != index) box->setCurrentIndex(index);
}

// The position in the table is the link to the model: index c is cast to DisplayChoice(c) on a
// click and compared with the model's choice in refresh(). A new choice therefore has to take the
// same place in both.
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
  // The name comes from the model's configuration, which depends on the unit. It can be read here
  // because model_ is built in the initializer list.
  setObjectName(model_->frame.config().windowName);
  setWindowTitle(QStringLiteral("Displaytexte laden"));
  QFont arial(QStringLiteral("Arial"), 10, QFont::Bold);
  auto label = [&](const char* name, const char* caption) {
    auto* l = named(new QLabel(QString::fromUtf8(caption), this), name);
    l->setFont(arial);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameStyle(QFrame::Box);
    return l;
  };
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
    // toggled also fires for the button that loses its mark, so only the one switched on reports a
    // choice. The index is captured by value because the loop variable is gone by then.
    connect(options_[size_t(c)], &QRadioButton::toggled, this, [this, c](bool on) {
      if (on) model_->select(DisplayChoice(c));
    });
  }
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  statusBar_ = named(new QStatusBar(this), "StatusBar1");
  statusBar_->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels_[size_t(i)] = new QLabel(statusBar_);
    panels_[size_t(i)]->setObjectName(QStringLiteral("Spalte%1").arg(i + 1));
    panels_[size_t(i)]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The third column gets twice the stretch of each of the others.
    statusBar_->addWidget(panels_[size_t(i)], i == 2 ? 2 : 1);
  }
  const char* lineNames[] = {"RahmenlinieOben", "RahmenlinieUnten", "RahmenlinieLinks", "RahmenlinieRechts"};
  for (int i = 0; i < 4; ++i) {
    lines_[size_t(i)] = named(new QFrame(this), lineNames[i]);
    lines_[size_t(i)]->setAutoFillBackground(true);
    QPalette p = lines_[size_t(i)]->palette();
    p.setColor(QPalette::Window, QColor(0, 0, 255));
    lines_[size_t(i)]->setPalette(p);
  }
  meldungsrahmen_ = named(new QFrame(this), "Meldungsrahmen");
  meldungsrahmen_->setAutoFillBackground(true);
  meldungsfenster_ = named(new QLabel(meldungsrahmen_), "Meldungsfenster");
  meldungsfenster_->setWordWrap(true);
  meldungsfenster_->setAlignment(Qt::AlignCenter);
  meldungsfenster_->setFont(
      QFont(QStringLiteral("Arial"), unit == DisplayUnit::Stm32Head ? 14 : 12, QFont::Bold));
  meldungOk_ = named(new QPushButton(QStringLiteral("Quittieren"), meldungsrahmen_), "MeldungOkButton");
  meldungsrahmen_->hide();
  start_ = named(new QPushButton(QStringLiteral("Start"), this), "start");
  fertig_ = named(new QPushButton(QStringLiteral("Fertig"), this), "Fertig");
  abbruch_ = named(new QPushButton(QStringLiteral("Abbruch"), this), "Abbruch");
  for (QPushButton* b : {start_, fertig_, abbruch_}) b->setFont(arial);

  DownloadFrame& f = model_->frame;
  // The frame keeps these callbacks with a raw pointer to this window; the destructor takes them
  // out again.
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseMachine(i); });
  connect(sprache1_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage(i); });
  connect(restore_, &QCheckBox::toggled, this, [this](bool on) { model_->setRestore(on); });
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] { model_->abbruch(); });
  // Takes the same path as closing the window: the model is told first, then the window is hidden.
  connect(fertig_, &QPushButton::clicked, this, [this] {
    model_->queryUnload();
    hide();
  });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { model_->frame.acknowledge(); });
  refresh();
}

// Clears the callbacks before model_ is destroyed, so nothing done in its teardown can reach this
// window.
FrmLoadDisplay::~FrmLoadDisplay() {
  model_->frame.changed = nullptr;
  model_->frame.hideWindow = nullptr;
}

// Copies the model's state into the controls and changes nothing in the model, so it can run as
// often as changed is called.
void FrmLoadDisplay::refresh() {
  const LoadDisplay& m = *model_;
  const DownloadFrame& f = m.frame;
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != t) panels_[size_t(i)]->setText(t);
  }
  setList(maschinentyp_, entries_[0], m.machineEntries, m.machineIndex);
  setList(sprache1_, entries_[1], m.languageEntries, m.languageIndex);
  maschinentyp_->setEnabled(f.listEnabled);
  sprache1_->setEnabled(m.languagesEnabled);
  if (restore_->isChecked() != m.restore) {
    // Without the blocker, this write would call setRestore() as if the user had clicked.
    const QSignalBlocker quiet(restore_);
    restore_->setChecked(m.restore);
  }
  restore_->setEnabled(m.restoreEnabled);
  for (int c = 0; c < kDisplayChoices; ++c) {
    QRadioButton* b = options_[size_t(c)];
    b->setVisible(m.choiceShown[size_t(c)]);
    b->setEnabled(m.choiceEnabled[size_t(c)]);
    // Marking the new button unmarks its sibling. The sibling's own signal is not blocked, but it
    // reports off, which the handler ignores.
    if (b->isChecked() != (int(m.choice) == c)) {
      const QSignalBlocker quiet(b);
      b->setChecked(int(m.choice) == c);
    }
  }
  // The flag label needs a path as well as visible language controls; the other three depend on
  // languageControlsShown alone.
  for (QWidget* w : std::initializer_list<QWidget*>{flagge1_, labelSprache1_, sprache1_, restore_})
    w->setVisible(m.languageControlsShown && (w != flagge1_ || !m.flag.isEmpty()));
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  // The message colour comes from the frame and may change with each message, so the palette is
  // set on every refresh.
  QPalette pal = meldungsrahmen_->palette();
  pal.setColor(QPalette::Window, colourOf(f.messageRgb));
  meldungsrahmen_->setPalette(pal);
  meldungsfenster_->setText(f.messageText);
  // While the flag is set, the message moves level with the frame of content kinds, at the left
  // edge of the language list. The position is compared first to avoid a needless move.
  if (m.messageAtKinds && meldungsrahmen_->pos() != QPoint(sprache1_->x(), frameSelect_->y()))
    meldungsrahmen_->move(sprache1_->x(), frameSelect_->y());
  meldungsrahmen_->setVisible(f.messageVisible);
  if (f.messageVisible) meldungsrahmen_->raise();
  // The last path is remembered, so the files are not loaded again on each status change.
  if (pictureShown_ != m.picturePath) {
    pictureShown_ = m.picturePath;
    showMachinePicture(displayMaschine_, m.picturePath, m.maskPath);
  }
  if (flagShown_ != m.flag) {
    flagShown_ = m.flag;
    flagge1_->setPixmap(QPixmap(svc::localPath(m.flag)));
  }
}

void FrmLoadDisplay::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Taken before activate(), so that only a show of a window not yet activated sets size and
  // position.
  const bool full = !model_->frame.WindowActivated;
  if (full && !isMinimized())
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      // A free area of 1920 x 1080 gives 1152 x 756. The size must be set before the move, which
      // centres by the new rectangle.
      resize(g.width() * 6 / 10, g.height() * 7 / 10);
      move(g.center() - rect().center());
    }
  model_->activate();
  // Comes after activate() because the frame height depends on the choices the model offers.
  layoutWindow();
  refresh();
}

void FrmLoadDisplay::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void FrmLoadDisplay::layoutWindow() {
  if (isMinimized()) return;
  // The message gets its normal place further down, so an earlier request to move it ends here.
  model_->messageAtKinds = false;
  const int sb = statusBar_->sizeHint().height();
  const int W = width(), H = height() - sb;
  const int bw = 83, bh = 40;
  // With H = 600 the button row starts at 560 * 94 / 100 = 526. H leaves out the status bar.
  const int top = (H - bh) * 94 / 100;
  start_->setGeometry((W - bw) / 10, top, bw, bh);
  fertig_->setGeometry((W - bw) / 2, top, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, top, bw, bh);
  const int lw = 200, lh = maschinentyp_->sizeHint().height(), labelH = labelMaschinentyp_->sizeHint().height() + 4;
  labelMaschinentyp_->setGeometry((W - lw) / 2, (H - labelH) / 10, lw, labelH);
  // QRect::bottom() is the last row inside the rectangle, so adding 1 places the list directly
  // under the label.
  maschinentyp_->setGeometry((W - lw) / 2, labelMaschinentyp_->geometry().bottom() + 1, lw, lh);
  // Keeps the picture's right edge 7 pixels left of the label. A label narrower than 40 counts as
  // 40, and a narrow window stops the picture at its left edge.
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
  // The 28 pixels are 20 above the first row and 8 below the last. Three choices with rows of 24
  // give a frame of 100.
  const int frameH = shown * rowH + 28;
  const int fx = std::max(0, (W - rw) * 95 / 100);
  frameSelect_->setGeometry(fx, std::max(0, y - 26), rw, frameH);
  // Counts only the buttons placed, so a hidden choice leaves no gap between the others.
  int row = 0;
  for (int c = 0; c < kDisplayChoices; ++c)
    if (model_->choiceShown[size_t(c)]) options_[size_t(c)]->setGeometry(12, 20 + row++ * rowH, rw - 24, rowH);
  // Hangs below the frame and so moves up or down with the number of choices.
  restore_->setGeometry(fx, frameSelect_->geometry().bottom() + 7, rw, lh);
  lines_[0]->setGeometry(0, 0, W, 1);
  lines_[1]->setGeometry(0, H - 1, W, 1);
  lines_[2]->setGeometry(0, 0, 1, H);
  lines_[3]->setGeometry(W - 1, 0, 1, H);
  statusBar_->setGeometry(0, H, W, sb);
  // The STM32 head gets a wide message in the middle three fifths of the window. For the other
  // unit it fills the gap between machine list and content kinds, but is at least 60 high.
  if (stm32)
    meldungsrahmen_->setGeometry(W / 5, maschinentyp_->geometry().bottom() + 7, W * 3 / 5, H / 5);
  else
    meldungsrahmen_->setGeometry(fx, maschinentyp_->geometry().bottom() + 7, rw,
                                 std::max(60, y - maschinentyp_->geometry().bottom() - 7));
  // The button takes what the text leaves: a height of 120 splits into 66 and 54.
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  meldungOk_->setGeometry((meldungsrahmen_->width() - 133) / 2, meldungsfenster_->height(), 133,
                          meldungsrahmen_->height() - meldungsfenster_->height());
}

void FrmLoadDisplay::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  // Refusing the close keeps Qt from finishing it; the window object and its model stay for the
  // next show.
  e->ignore();
  hide();
}

void registerLoadDisplayWindows() {
  // Both names lead to the same class, and the unit passed by the factory makes the difference. No
  // window is built until the registry calls one of them.
  auto& registry = svc::WindowRegistry::instance();
  registry.registerWindow(QStringLiteral("M_KopfSTM32_LoadDisplay"), [] {
    return new FrmLoadDisplay(programDownloadContext(), DisplayUnit::Stm32Head, svc::mainWindow());
  });
  registry.registerWindow(QStringLiteral("M_Hybridmodul_LoadDisplay"), [] {
    return new FrmLoadDisplay(programDownloadContext(), DisplayUnit::HybridModule, svc::mainWindow());
  });
}

}  // namespace download
