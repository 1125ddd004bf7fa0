/*
 * Lets the user pick a machine and one or two languages for a text download and shows how the
 * LoadTexte model responds. Each choice goes to the model, whose changed callback leads to
 * refresh(), and that rewrites the lists, flags, picture and message from the model. The copies of
 * what was last shown save needless refills and image loads. The oneLanguage state affects both
 * refresh(), which hides the second language, and the layout, which centres the first.
 */
#include "download/frm_load_texte.h"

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
#include "core/program_state.h"
#include "core/window_registry.h"
#include "download/frm_software_update.h"

namespace download {

namespace {

// Swaps the unprintable character 127 for a full block so that it can be seen in the status
// columns. It works on a copy of the text.
QString visibleBar(QString t) { return t.replace(QChar(127), QChar(0x2588)); }
// Takes one byte for each colour: 0x0000FF gives red 0, green 0 and blue 255.
QColor colourOf(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// Returns its argument with the type unchanged, so creating and naming a control fit into one
// assignment.
template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Refills the box only if the entries differ from the copy in shown, then corrects the index,
// since filling an empty box selects its first entry. The blocker covers both steps, so the model
// hears nothing of its own update.
void setList(QComboBox* box, QStringList& shown, const QStringList& entries, int index) {
  const QSignalBlocker block(box);
  if (shown != entries) {
    box->clear();
    box->addItems(entries);
    shown = entries;
  }
  if (box->currentIndex() != index) box->setCurrentIndex(index);
}

}  // namespace

FrmLoadTexte::FrmLoadTexte(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), model_(std::make_unique<LoadTexte>(context)) {
  setObjectName(QStringLiteral("frmLoadTexte"));
  setWindowTitle(QStringLiteral("Displaytexte laden"));
  QFont labelFont(QStringLiteral("Arial"), 10, QFont::Bold);
  auto label = [&](const char* name, const char* caption) {
    auto* l = named(new QLabel(QString::fromUtf8(caption), this), name);
    l->setFont(labelFont);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameStyle(QFrame::Box);
    return l;
  };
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
  // The box stays hidden, and refresh() hides it again each time, though its tick and enabled
  // state still follow the model.
  fastSpeed_->hide();
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  // No member keeps this label. Its parent owns it, and it can be reached only by its object name.
  named(new QLabel(this), "DisplayLogo");
  statusBar_ = named(new QStatusBar(this), "StatusBar1");
  statusBar_->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    panels_[size_t(i)] = new QLabel(statusBar_);
    panels_[size_t(i)]->setObjectName(QStringLiteral("Spalte%1").arg(i + 1));
    panels_[size_t(i)]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Of the spare width, the last column receives two parts and the others one each.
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
  meldungsfenster_->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  meldungOk_ = named(new QPushButton(QStringLiteral("Quittiieren"), meldungsrahmen_), "MeldungOkButton");
  meldungsrahmen_->hide();
  start_ = named(new QPushButton(QStringLiteral("Start"), this), "Start");
  fertig_ = named(new QPushButton(QStringLiteral("Fertig"), this), "Fertig");
  abbruch_ = named(new QPushButton(QStringLiteral("Abbruch"), this), "Abbruch");
  for (QPushButton* b : {start_, fertig_, abbruch_}) b->setFont(labelFont);

  DownloadFrame& f = model_->frame;
  // These callbacks hold a raw pointer to the window and must not outlive it, hence the clearing
  // in the destructor.
  f.changed = [this] { refresh(); };
  f.hideWindow = [this] { hide(); };
  // The lists report through activated, which a change made by the program does not emit.
  connect(maschinentyp_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseMachine(i); });
  connect(sprache1_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage1(i); });
  connect(sprache2_, qOverload<int>(&QComboBox::activated), this, [this](int i) { model_->chooseLanguage2(i); });
  connect(restore_, &QCheckBox::toggled, this, [this](bool on) { model_->setRestore(on); });
  // Refreshes by itself, so the controls match the model even if setFastSpeed() reports no change.
  connect(fastSpeed_, &QCheckBox::toggled, this, [this](bool on) {
    model_->setFastSpeed(on);
    refresh();
  });
  connect(start_, &QPushButton::clicked, this, [this] { model_->start(); });
  connect(abbruch_, &QPushButton::clicked, this, [this] { model_->abbruch(); });
  // Like closing the window, this informs the model before hiding, and the window object stays.
  connect(fertig_, &QPushButton::clicked, this, [this] {
    model_->queryUnload();
    hide();
  });
  connect(meldungOk_, &QPushButton::clicked, this, [this] { model_->frame.acknowledge(); });
  refresh();
}

// The members are destroyed after this body, so the model finds no callback into the window once
// its own destruction starts.
FrmLoadTexte::~FrmLoadTexte() {
  model_->frame.changed = nullptr;
  model_->frame.hideWindow = nullptr;
}

// The name must match exactly, including case; otherwise the result is null. The same goes for
// button().
QComboBox* FrmLoadTexte::list(const char* name) const { return findChild<QComboBox*>(QString::fromLatin1(name)); }
QPushButton* FrmLoadTexte::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

void FrmLoadTexte::refresh() {
  const LoadTexte& m = *model_;
  const DownloadFrame& f = m.frame;
  for (int i = 0; i < 3; ++i) {
    const QString t = visibleBar(f.panels[size_t(i)]);
    if (panels_[size_t(i)]->text() != t) panels_[size_t(i)]->setText(t);
  }
  // Each list has its own remembered copy in entries_, so a change in one language does not
  // rebuild the other lists.
  setList(maschinentyp_, entries_[0], m.machineEntries, m.machineIndex);
  setList(sprache1_, entries_[1], m.languageEntries1, m.languageIndex1);
  setList(sprache2_, entries_[2], m.languageEntries2, m.languageIndex2);
  // The second language and the restore box exclude each other: one language shows the box, two
  // show the second list.
  sprache2_->setVisible(!m.oneLanguage);
  labelSprache2_->setVisible(!m.oneLanguage);
  restore_->setVisible(m.oneLanguage);
  maschinentyp_->setEnabled(f.listEnabled);
  sprache1_->setEnabled(m.languagesEnabled);
  sprache2_->setEnabled(m.languagesEnabled);
  restore_->setEnabled(m.restoreEnabled);
  if (fastSpeed_->isChecked() != m.fastSpeed) {
    // Blocks toggled, whose handler would call setFastSpeed() and then refresh() again from inside
    // this one.
    const QSignalBlocker quiet(fastSpeed_);
    fastSpeed_->setChecked(m.fastSpeed);
  }
  fastSpeed_->setEnabled(m.fastSpeedEnabled);
  fastSpeed_->setVisible(false);
  start_->setEnabled(f.startEnabled);
  fertig_->setEnabled(f.fertigEnabled);
  abbruch_->setEnabled(f.abbruchEnabled);
  // The palette is a copy, so the changed colour takes effect only once it is set back.
  QPalette pal = meldungsrahmen_->palette();
  pal.setColor(QPalette::Window, colourOf(f.messageRgb));
  meldungsrahmen_->setPalette(pal);
  meldungsfenster_->setText(f.messageText);
  meldungsrahmen_->setVisible(f.messageVisible);
  // Buttons created after the message frame lie above it until it is raised.
  if (f.messageVisible) meldungsrahmen_->raise();
  if (pictureShown_ != m.picturePath) {
    pictureShown_ = m.picturePath;
    showPicture(displayMaschine_, m.picturePath, m.maskPath);
  }
  // The flag is loaded only when its path changes; an empty path hides the label.
  if (flag1Shown_ != m.flag1) {
    flag1Shown_ = m.flag1;
    flagge1_->setPixmap(QPixmap(svc::localPath(m.flag1)));
    flagge1_->setVisible(!m.flag1.isEmpty());
  }
  // The second flag also needs the two-language mode, as it belongs to the second list.
  if (flag2Shown_ != m.flag2) {
    flag2Shown_ = m.flag2;
    flagge2_->setPixmap(QPixmap(svc::localPath(m.flag2)));
    flagge2_->setVisible(!m.flag2.isEmpty() && !m.oneLanguage);
  }
}

// Draws the picture through its mask onto a canvas of the picture's size. Both files have to load,
// otherwise the label is emptied and keeps its size.
void FrmLoadTexte::showPicture(QLabel* target, const QString& picture, const QString& mask) {
  const QImage p(svc::localPath(picture)), k(svc::localPath(mask));
  if (p.isNull() || k.isNull()) {
    target->clear();  // a missing picture leaves an empty box
    return;
  }
  QImage canvas(p.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, p, k);
  target->setPixmap(QPixmap::fromImage(canvas));
  // The label takes the size of the picture because the layout uses its width to place it beside
  // the machine label.
  target->resize(canvas.size());
}

void FrmLoadTexte::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Remembers the state from before activate(). Only a window not yet activated is sized and
  // centred; a later show keeps the place the user left it in.
  const bool full = !model_->frame.WindowActivated;
  if (full && !isMinimized())
    if (const QScreen* s = screen()) {
      const QRect g = s->availableGeometry();
      // A free area of 1600 x 900 gives 960 x 630, and the move then centres by this new size.
      resize(g.width() * 6 / 10, g.height() * 7 / 10);
      move(g.center() - rect().center());
    }
  model_->activate();
  // The layout reads oneLanguage, so it waits until activate() has run.
  layoutWindow();
  refresh();
}

void FrmLoadTexte::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutWindow();
}

void FrmLoadTexte::layoutWindow() {
  // A minimized window has no useful size to divide, so the last layout is kept.
  if (isMinimized()) return;
  const int sb = statusBar_->sizeHint().height();
  const int W = width(), H = height() - sb;
  const int bw = 83, bh = 40;
  // Takes 94 percent of the height left beside the button, which ends above the status bar: H =
  // 700 gives 660 * 94 / 100 = 620.
  const int top = (H - bh) * 94 / 100;
  start_->setGeometry((W - bw) / 10, top, bw, bh);
  fertig_->setGeometry((W - bw) / 2, top, bw, bh);
  abbruch_->setGeometry((W - bw) * 9 / 10, top, bw, bh);
  const int lw = 200, lh = maschinentyp_->sizeHint().height(), labelH = labelMaschinentyp_->sizeHint().height() + 4;
  labelMaschinentyp_->setGeometry((W - lw) / 2, (H - labelH) / 10, lw, labelH);
  maschinentyp_->setGeometry((W - lw) / 2, labelMaschinentyp_->geometry().bottom() + 1, lw, lh);
  // The picture ends 7 pixels left of the machine label, counted with a width of at least 40, and
  // does not go past the window's left edge.
  displayMaschine_->move(std::max(0, labelMaschinentyp_->x() - 7 - std::max(displayMaschine_->width(), 40)),
                         labelMaschinentyp_->y());
  const int y = (H - labelH - lh) * 45 / 100;
  const int lw2 = 133;
  const bool one = model_->oneLanguage;
  // With W = 1000 a single language is centred at (1000 - 200) / 2 = 400. Two languages start at
  // 867 / 10 = 86 and 867 * 9 / 10 = 780.
  const int x1 = one ? (W - lw) / 2 : (W - lw2) / 10, x2 = (W - lw2) * 9 / 10;
  labelSprache1_->setGeometry(x1, y, one ? lw : lw2, labelH);
  sprache1_->setGeometry(x1, y + labelH + 1, one ? lw : lw2, lh);
  labelSprache2_->setGeometry(x2, y, lw2, labelH);
  sprache2_->setGeometry(x2, y + labelH + 1, lw2, lh);
  flagge1_->setGeometry(labelSprache1_->geometry().right() + 7, y, 40, labelH);
  // The second flag stands left of its label, towards the middle: 780 - 7 - 40 = 733 in the
  // example above. The first one stands to the right of its own.
  flagge2_->setGeometry(x2 - 7 - 40, y, 40, labelH);
  restore_->setGeometry(x1, sprache1_->geometry().bottom() + 10, 260, lh);
  // Has to come before the test of fastSpeed, so that the test sees the state the model has after
  // this call.
  model_->layoutFastSpeed();
  if (model_->fastSpeed) {
    fastSpeed_->setGeometry(sprache1_->x(), sprache1_->y(), 100, lh);
    QFont bold(QStringLiteral("Arial"), 10);
    bold.setBold(true);
    fastSpeed_->setFont(bold);
  }
  lines_[0]->setGeometry(0, 0, W, 1);
  // The lower line is the last row above the status bar, so the border encloses only the working
  // area.
  lines_[1]->setGeometry(0, H - 1, W, 1);
  lines_[2]->setGeometry(0, 0, 1, H);
  lines_[3]->setGeometry(W - 1, 0, 1, H);
  statusBar_->setGeometry(0, H, W, sb);
  meldungsrahmen_->setGeometry(W / 5, y - 20, W * 3 / 5, H / 4);
  // The text gets 55 percent of the height, rounded down, and the button the remainder, so the two
  // fill the frame without a gap.
  meldungsfenster_->setGeometry(0, 0, meldungsrahmen_->width(), meldungsrahmen_->height() * 55 / 100);
  meldungOk_->setGeometry((meldungsrahmen_->width() - 133) / 2, meldungsfenster_->height(), 133,
                          meldungsrahmen_->height() - meldungsfenster_->height());
}

void FrmLoadTexte::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  // An accepted close would let Qt carry it through; refusing it leaves hiding as the only effect
  // on the window.
  e->ignore();
  hide();
}

void registerLoadTexteWindow() {
  // Stores only a factory under the window's name; the window and its model are created when the
  // registry calls it.
  svc::WindowRegistry::instance().registerWindow(QStringLiteral("frmLoadTexte"), [] {
    return new FrmLoadTexte(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
