/*
 * Builds and runs the add-on kit window as a thin view over an AddonKits object: widgets are
 * created once, and what they show is copied from the kits' rows, status and flags. Showing the
 * window queues Form_Activate, whose activation reports built rows back through rowsBuilt, so that
 * layoutRows places them and showState fills them. User clicks go to the kits first and showState
 * then paints the result. The updating_ flag keeps changes made by the code from being taken for
 * user input. Closing raises closeRequested, waits for a pending engine job and normally hides the
 * window instead of destroying it.
 */
#include "addons/addon_window.h"

#include "core/caption_tables.h"
#include "core/picture_compose.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "addons/mervo_addons.h"
#include "addons/battery_kits_window.h"
#include "core/frm_meldung.h"
#include "base/wait.h"
#include "engine/converter_libraries.h"
#include "parameters/parameter_list_registration.h"
#include "engine/comm_engine.h"
#include "engine/machine_state.h"
#include "base/language_apply.h"
#include "engine/requests.h"
#include "lists/language_table.h"
#include "core/local_image.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace addons {

namespace {

// Rounds to the nearest whole twip first, because the layout works in fractions such as (1000 -
// 375) / 2 = 312.5.
int addonPx(double twips) { return svc::toPixels(int(std::lround(twips))); }

// Takes 0xRRGGBB, so 0xFFFF00 becomes red 255, green 255, blue 0. Bits above the lower 24 are
// dropped.
QColor addonColour(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }

QFont makeFont(const char* family, int points) {
  QFont f(QString::fromLatin1(family));
  f.setPointSize(points);
  return f;
}

// Sets three palette roles because labels, lists and buttons paint their background from different
// ones. Without the auto fill a plain label would stay transparent.
void setBackground(QWidget* w, uint32_t rgb) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, addonColour(rgb));
  p.setColor(QPalette::Base, addonColour(rgb));
  p.setColor(QPalette::Button, addonColour(rgb));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

QString indexed(const char* name, int i) { return QStringLiteral("%1_%2").arg(QString::fromLatin1(name)).arg(i); }

// A kit picture from its folder (ToolbarPath by default); a missing or unreadable file gives a null image.
QImage rowPicture(const QString& folder, const QString& file) {
  // Without a file name the path would name the folder itself, so the null image is returned
  // before a path is built.
  if (file.isEmpty()) return {};
  // Folder and file are joined as they stand, so a row's folder has to end with its own separator.
  return svc::readLocalImage(svc::localPath((folder.isEmpty() ? svc::state().paths.toolbarPath : folder) + file));
}

// Window width and height in twips, as the skeleton fixes them.
constexpr double kWidth = 15360, kHeight = 11520;

// A drop-down list that tells when its list opens.
class KitCombo : public QComboBox {
 public:
  KitCombo(QWidget* parent, std::function<void()> dropDown) : QComboBox(parent), dropDown_(std::move(dropDown)) {}
  void showPopup() override {
    // Runs before the base class opens the list, so a colour set by the callback is already in
    // place when the list appears.
    if (dropDown_) dropDown_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> dropDown_;
};

// Packs the colour the way addonColour unpacks it. It asks the application's palette, since a
// combo's own palette has been recoloured by setBackground.
uint32_t systemWindowColour() {
  const QColor c = QApplication::palette().color(QPalette::Base);
  return (uint32_t(c.red()) << 16) | (uint32_t(c.green()) << 8) | uint32_t(c.blue());
}

}  // namespace

AddonWindow::AddonWindow(const QString& name, KitsFactory make, engine::CommEngine* engine, QWidget* parent)
    : QWidget(parent), engine_(engine ? *engine : *engine::programEngine()) {
  setObjectName(name);
  setWindowTitle(QStringLiteral("Anbausätze"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The bus exists before the kits, so the callback tests kits_: while the factory runs it is
  // still null and counts as no close request.
  auto bus = std::make_unique<EngineAddonBus>(engine_, [this] { return kits_ && kits_->closeRequested; });
  bus->callProcedure = [](svc::ProcedureId procedure) { svc::WindowRegistry::instance().call(procedure); };
  bus->hideMessage = [] { svc::hideMessage(); };
  // The callbacks are set before this move because bus_ has the base type. bus_ is also declared
  // before kits_, so the kits, which were made with a reference to the bus, are destroyed first.
  bus_ = std::move(bus);
  kits_ = make(*bus_);
  kits_->text = [](int g, int n) { return svc::languageTable().text(g, n); };
  // Layout has to come first: it fills each list and leaves it without a selection, and showState
  // then sets the row's choice.
  kits_->rowsBuilt = [this] {
    layoutRows();
    showState();
  };
  setProperty("HelpContextID", kits_->helpContext);
  setBackground(this, kAddonGrey);

  headline_ = new QLabel(this);
  headline_->setObjectName(QStringLiteral("LabelHeadline"));
  headline_->setFont(makeFont("Arial", 12));
  headline_->setAlignment(Qt::AlignCenter);
  setBackground(headline_, 0xFFFF00);
  frameKopf_ = new QFrame(this);
  frameKopf_->setObjectName(QStringLiteral("FrameKopf"));
  frameKopf_->setFrameShape(QFrame::NoFrame);
  kopfAddon_ = new QLabel(QStringLiteral("Anbausatz"), frameKopf_);
  kopfAddon_->setObjectName(QStringLiteral("LabelKopfAddon"));
  kopfCombo_ = new QLabel(QStringLiteral("Aktivierung/Deaktivierung"), frameKopf_);
  kopfCombo_->setObjectName(QStringLiteral("LabelKopfCombo"));
  for (QLabel* l : {kopfAddon_, kopfCombo_}) {
    l->setFont(makeFont("Arial", 12));
    l->setAlignment(Qt::AlignCenter);
    setBackground(l, 0x808080);
  }
  for (int i = 0; i < 4; ++i) {
    auto* f = new QFrame(this);
    f->setObjectName(indexed("Frameaddon", i));
    f->setFrameShape(QFrame::Box);
    frames_[size_t(i)] = f;
    pictures_[size_t(i)] = new QLabel(f);
    pictures_[size_t(i)]->setObjectName(indexed("PictureAddon", i));
    masks_[size_t(i)] = new QLabel(f);
    masks_[size_t(i)]->setObjectName(indexed("PictureMask", i));
    // Picture and mask only hold the files; the display box shows them composed.
    pictures_[size_t(i)]->hide();
    masks_[size_t(i)]->hide();
    displays_[size_t(i)] = new QLabel(f);
    displays_[size_t(i)]->setObjectName(indexed("DisplayAddon", i));
    labels_[size_t(i)] = new QLabel(QStringLiteral("Anbausatz %1").arg(i + 1), f);
    labels_[size_t(i)]->setObjectName(indexed("LabelAddon", i));
    labels_[size_t(i)]->setFont(makeFont("Arial", 12));
    labels_[size_t(i)]->setWordWrap(true);
    setBackground(labels_[size_t(i)], kAddonGrey);
    auto* check = new QCheckBox(f);
    check->setObjectName(indexed("AuswahlAddon", i));
    // clicked comes from the user and not from setChecked, so showState can set the tick without
    // calling the handler.
    connect(check, &QCheckBox::clicked, this, [this, i] { AuswahlAddon_Click(i); });
    check->hide();
    checks_[size_t(i)] = check;
    // The combo is a child of the window and not of the row frame, so layoutRows hides and places
    // it separately, in window coordinates.
    auto* c = new KitCombo(this, [this, i] { ComboAddon_DropDown(i); });
    c->setObjectName(indexed("ComboAddon", i));
    c->setFont(makeFont("Courier", 11));
    // activated is sent for a user's pick, even of the entry already shown, and not for
    // setCurrentIndex.
    connect(c, &QComboBox::activated, this, [this, i] { ComboAddon_Click(i); });
    combos_[size_t(i)] = c;
    f->hide();
    c->hide();
  }
  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setObjectName(QStringLiteral("AddonVScroll"));
  scroll_->setRange(0, 1);
  scroll_->setEnabled(false);
  scroll_->hide();
  status_ = new QLabel(QStringLiteral("Statuszeile"), this);
  status_->setObjectName(QStringLiteral("LabelStatus"));
  status_->setFont(makeFont("Arial", 12));
  status_->setAlignment(Qt::AlignCenter);
  status_->setFrameShape(QFrame::Box);
  aktivieren_ = new QPushButton(QStringLiteral("Aktivieren"), this);
  aktivieren_->setObjectName(QStringLiteral("CommandAktivieren"));
  aktivieren_->setFont(makeFont("Arial", 12));
  aktivieren_->setEnabled(false);
  connect(aktivieren_, &QPushButton::clicked, this, &AddonWindow::CommandAktivieren_Click);
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), this);
  abbruch_->setObjectName(QStringLiteral("CommandAbbruch"));
  abbruch_->setFont(makeFont("Arial", 12));
  // Goes through close(), so the button takes the same path through closeEvent as the title bar.
  connect(abbruch_, &QPushButton::clicked, this, [this] { close(); });
  resize(addonPx(kWidth), addonPx(kHeight));
}

AddonWindow::~AddonWindow() = default;

void AddonWindow::Form_Activate() {
  // The call is queued, so the window may be hidden again by the time it runs. activating_ turns
  // away a second call that arrives while the first is still at work.
  if (!isVisible() || activating_) return;
  activating_ = true;
  kits_->takeMachine(engine_.state());
  setProperty("HelpContextID", kits_->helpContext);
  // Works on a local copy of the shared flag. Captions are skipped when the kits are already
  // activated and this flag is set; in the other cases they are applied.
  bool hidden = svc::state().messageHidden;
  // Every activation applies the language again (the captions of group 15).
  if (!(kits_->formActivated && hidden)) svc::applyCaptions(this);
  // The rows are laid out when they are built, before the read (rowsBuilt).
  (void)kits_->activate(hidden);
  // The shared flag gets the local value as it stands after the activation.
  svc::state().messageHidden = hidden;
  if (kits_->failedGroup != 0) {
    // Without its table the window cannot be used: it hides, and the notice says why.
    const QString message = kits_->failedGroup == 9 && kits_->failedNumber == 3
                                ? kits_->missingTableText()
                                : kits_->text(kits_->failedGroup, kits_->failedNumber);
    // Cleared after the message has been fetched, which needs both numbers, so that the next
    // activation does not report the old failure.
    kits_->failedGroup = kits_->failedNumber = 0;
    // Has to precede hide(): losing the activation makes changeEvent copy this flag to
    // deactivated_, and a true value would queue another activation on return.
    kits_->formActivated = false;
    hide();
    activating_ = false;
    (void)svc::showNotice(0, 0, message);
    return;
  }
  showState();
  activating_ = false;
}

void AddonWindow::ComboAddon_Click(int index) {
  if (updating_) return;
  kits_->choose(index, combos_[size_t(index)]->currentIndex());
  // Runs before the focus is chosen, because it decides whether the activate button is enabled,
  // and a disabled button cannot take the focus.
  showState();
  if (aktivieren_->isEnabled() && isVisible())
    aktivieren_->setFocus();
  else
    abbruch_->setFocus();
}

void AddonWindow::ComboAddon_DropDown(int index) {
  // Stored in the row as well, since showState repaints the combo from comboColour and would
  // otherwise undo the change.
  if (index < kits_->addonCount()) kits_->rows[size_t(index)].comboColour = systemWindowColour();
  setBackground(combos_[size_t(index)], systemWindowColour());
}

void AddonWindow::AuswahlAddon_Click(int index) {
  if (updating_) return;
  kits_->tick(index, checks_[size_t(index)]->isChecked());
  showState();
}

void AddonWindow::CommandAktivieren_Click() {
  // Disabled before the work starts, so a second click cannot start it again meanwhile. showState
  // later restores the state the kits ask for.
  aktivieren_->setEnabled(false);
  kits_->aktivieren();
  // Skipped when the window was hidden and the kits are no longer activated, as there is then
  // nothing to show.
  if (isVisible() || kits_->formActivated) showState();
}

// Places everything from top to bottom in twips and converts to pixels at the end. Sizes measured
// from widgets are in pixels and are first turned back into twips. It can run with no rows, which
// then gives just the frame of the window.
void AddonWindow::layoutRows() {
  const AddonKits& k = *kits_;
  const double innerW = kWidth;
  headline_->adjustSize();
  const double headTop = 300, headH = std::max(400.0, double(headline_->height()) * svc::kTwipsPerPixel);
  headline_->setGeometry(addonPx((innerW - headline_->width() * svc::kTwipsPerPixel) / 2), addonPx(headTop),
                         headline_->width(), addonPx(headH));
  const double kopfTop = headTop + headH + 600, kopfLeft = 1000, kopfW = innerW - 100 - 1000, kopfH = 400;
  frameKopf_->setGeometry(addonPx(kopfLeft), addonPx(kopfTop), addonPx(kopfW), addonPx(kopfH));
  const double addonW = 0.6 * innerW;
  kopfAddon_->setGeometry(addonPx(200), 0, addonPx(addonW), addonPx(kopfH));
  // Measured from the left edge of frameKopf_: 200 + 9216 + 400 = 9816, which leaves 14260 - 200 -
  // 9816 = 4244 for the width. The combos belong to the window, so kopfLeft is added for them
  // below.
  const double comboLeft = 200 + addonW + 400, comboW = kopfW - 200 - comboLeft;
  kopfCombo_->setGeometry(addonPx(comboLeft), 0, addonPx(comboW), addonPx(kopfH));

  const double rowH = k.rowHeight, gap = k.rowHeight == 2000 ? 400 : 300, first = k.rowHeight == 2000 ? 300 : 200;
  const double kopfBottom = kopfTop + kopfH;
  for (int i = 0; i < 4; ++i) {
    QFrame* f = frames_[size_t(i)];
    QComboBox* c = combos_[size_t(i)];
    const bool used = i < k.addonCount();
    f->setVisible(used);
    c->setVisible(used);
    if (!used) continue;
    const AddonRow& row = k.rows[size_t(i)];
    // With a heading 400 high, kopfBottom is 300 + 400 + 600 + 400 = 1700. Rows of height 2000
    // then start at 2000, 4400 and 6800.
    const double top = kopfBottom + first + i * (rowH + gap);
    f->setGeometry(addonPx(kopfLeft + 200), addonPx(top), addonPx(addonW), addonPx(rowH));
    const QRect box(0, addonPx(80), addonPx(rowH), addonPx(rowH - 80));
    pictures_[size_t(i)]->setGeometry(box);
    masks_[size_t(i)]->setGeometry(box);
    displays_[size_t(i)]->setGeometry(box);
    displays_[size_t(i)]->raise();
    // Needs the display's geometry set above, because the picture is scaled to that size.
    drawPicture(i);
    QCheckBox* check = checks_[size_t(i)];
    check->setVisible(k.checkBoxes);
    const int checkW = k.checkBoxes ? check->sizeHint().width() + addonPx(100) : 0;
    QLabel* label = labels_[size_t(i)];
    label->setText(kits_->text(15, row.label));
    const int labelLeft = box.right() + addonPx(200) + checkW, labelW = std::max(10, f->width() - labelLeft - addonPx(200));
    // The width is fixed before adjustSize so that the height fits the wrapped text; the vertical
    // centring below depends on that height.
    label->setFixedWidth(labelW);
    label->adjustSize();
    label->move(labelLeft, (f->height() - label->height()) / 2);
    check->move(box.right() + addonPx(200), (f->height() - check->sizeHint().height()) / 2);
    updating_ = true;
    fillCombo(i);
    // Adding items to an empty combo selects the first one. Resetting to -1 avoids showing a
    // choice the row does not have, until showState sets the real one.
    c->setCurrentIndex(-1);
    updating_ = false;
    // The top edge follows the label, whose position is relative to its frame, hence the sum of
    // both y values.
    c->setGeometry(addonPx(kopfLeft + comboLeft), f->y() + label->y(), addonPx(comboW), c->sizeHint().height());
  }
  const int visible = std::min(k.addonCount(), 3);
  // The full height is meant for three rows, and each one fewer takes a row height plus 200 away.
  // With one row of 2000 that is 2 * 2200 = 4400, so the window is 7120 high.
  const double lose = (3 - visible) * (rowH + 200);
  const double H = kHeight - lose;
  resize(addonPx(kWidth), addonPx(H));
  const double row0 = kopfBottom + first;
  scroll_->setGeometry(addonPx((kopfLeft - 375) / 2), addonPx(row0), addonPx(375), addonPx(3 * rowH + 2 * gap));
  const double statusTop = H - 400;
  status_->setGeometry(0, addonPx(statusTop), addonPx(kWidth), addonPx(400));
  const double buttonTop = statusTop - 400 - 700;
  abbruch_->setGeometry(addonPx(kopfLeft + comboLeft + comboW / 2 - 900), addonPx(buttonTop), addonPx(1800), addonPx(700));
  // Without a row in use (a battery row hidden for want of its table) the
  // button stands under the kit column instead of a label never laid out.
  const int aktivierenCentre = k.addonCount() > 0 ? frames_[0]->x() + labels_[0]->x() + labels_[0]->width() / 2
                                                  : frameKopf_->x() + kopfAddon_->x() + kopfAddon_->width() / 2;
  aktivieren_->setGeometry(aktivierenCentre - addonPx(900), addonPx(buttonTop), addonPx(1800), addonPx(700));
}

// A row's own texts win by position; choices beyond them take their text from group 15 of the
// language table.
QStringList AddonWindow::choiceTexts(int i) const {
  const AddonRow& row = kits_->rows[size_t(i)];
  QStringList texts;
  for (size_t t = 0; t < row.choices.size(); ++t)
    texts << (t < row.choiceTexts.size() ? row.choiceTexts[t] : kits_->text(15, row.choices[t]));
  return texts;
}

// Clearing and refilling moves the selection, so callers hold updating_ and set the current index
// afterwards.
void AddonWindow::fillCombo(int i) {
  QComboBox* c = combos_[size_t(i)];
  c->clear();
  c->addItems(choiceTexts(i));
}

void AddonWindow::drawPicture(int i) {
  const AddonRow& row = kits_->rows[size_t(i)];
  const QImage picture = rowPicture(row.folder, row.picture), mask = rowPicture(row.folder, row.mask);
  pictures_[size_t(i)]->setPixmap(QPixmap::fromImage(picture));
  masks_[size_t(i)]->setPixmap(QPixmap::fromImage(mask));
  QLabel* display = displays_[size_t(i)];
  // Noted before the files are checked, so a missing picture is not read again on every showState.
  // The key must be built exactly as in the comparison there.
  shownPicture_[size_t(i)] = row.folder + row.picture + QLatin1Char('|') + row.mask;
  // Mask first, then picture; a missing file leaves the box empty.
  if (picture.isNull() || mask.isNull()) {
    display->clear();
    return;
  }
  QImage canvas(display->size(), QImage::Format_RGB32);
  // Both images are stretched to the box without keeping their proportions, so that mask and
  // picture cover the canvas point for point.
  svc::composeWithMask(canvas, picture.scaled(display->size()), mask.scaled(display->size()));
  display->setPixmap(QPixmap::fromImage(canvas));
}

// Copies the kits' state to the widgets and changes nothing in the kits, so it can be called after
// any change to them.
void AddonWindow::showState() {
  const AddonKits& k = *kits_;
  updating_ = true;
  for (int i = 0; i < k.addonCount() && i < 4; ++i) {
    const AddonRow& row = k.rows[size_t(i)];
    QComboBox* c = combos_[size_t(i)];
    // A family may fill a row's list again on a later activation (a table read anew).
    if (kits_->layoutDone) {
      QStringList shown;
      for (int t = 0; t < c->count(); ++t) shown << c->itemText(t);
      // Refilled when the texts differ, and before the index is set, because a refill loses the
      // selection.
      if (shown != choiceTexts(i)) fillCombo(i);
    }
    c->setCurrentIndex(row.choice);
    c->setEnabled(row.enabled);
    setBackground(c, row.comboColour);
    checks_[size_t(i)]->setChecked(row.ticked);
    // A family may change a row's picture with the choice (the battery row).
    if (kits_->layoutDone && shownPicture_[size_t(i)] != row.folder + row.picture + QLatin1Char('|') + row.mask) drawPicture(i);
  }
  updating_ = false;
  status_->setText(k.status);
  setBackground(status_, k.statusColour);
  aktivieren_->setEnabled(k.aktivierenEnabled);
}

void AddonWindow::showEvent(QShowEvent* event) {
  // An opening shows the window laid out from its first picture on: the
  // headline, the column heads, the status line and the buttons in their
  // places; the rows follow once the activation has built them.
  if (!kits_->layoutDone) {
    // With no rows, the two calls below hide all four row frames and combos and size the window
    // for its fixed parts.
    kits_->rows.clear();
    layoutRows();
    showState();
  }
  QWidget::showEvent(event);
  // Queued: the activation waits in the event loop.
  QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void AddonWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  // Coming back from another window activates again; the first show has its own activation.
  if (!isActiveWindow()) {
    // Remembers the loss of focus if an activation had been completed. Before that, returning must
    // not add a second activation to the one showEvent queued.
    deactivated_ = kits_->formActivated;
  } else if (deactivated_) {
    // Cleared before queuing, so one return leads to one activation.
    deactivated_ = false;
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
  }
}

void AddonWindow::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  for (int i = 0; i < kits_->addonCount() && i < 4; ++i)
    if (combos_[size_t(i)]->isEnabled() && kits_->rows[size_t(i)].choice >= 0)
      setBackground(combos_[size_t(i)], kAddonGreen);
  if (isVisible()) abbruch_->setFocus();
}

void AddonWindow::closeEvent(QCloseEvent* event) {
  // The loops end through CloseRequested; the window is only hidden unless all
  // windows close.
  kits_->closeRequested = true;
  waitForPendingJob();
  if (kits_->queryUnload(engine_.state().ClosingAllForms)) {
    // Accepting lets Qt close the window. Otherwise the event is ignored and the hidden window
    // keeps its kits for the next showing.
    event->accept();
    return;
  }
  event->ignore();
  hide();
}

void AddonWindow::waitForPendingJob() {
  const engine::RequestInterface& r = engine_.req();
  const engine::MachineState& st = engine_.state();
  const auto pending = [&] {
    // Offline, or with communication marked as failed, no answer is expected, so closing does not
    // wait.
    if (st.OfflineTestMode || r.CommFailed == 1) return false;
    using engine::Job;
    // A job counts as pending while it is still entered in the request and its done flag is not
    // set; reads and writes are checked separately.
    const bool read =
        engine::jobPending(r, {Job::Read16, Job::Read16Fetch, Job::Read8, Job::Read8Fetch}) && !r.ReadDone;
    const bool write =
        engine::jobPending(r, {Job::Write16, Job::Write16Confirm, Job::Write8, Job::Write8Confirm}) && !r.WriteDone;
    return read || write;
  };
  // The cycle ends a job on its answer or its watchdog within seconds; the
  // bound only catches a cycle that stopped.
  svc::WaitOptions o;
  o.timeout = std::chrono::seconds(30);
  // The result is not used: after 30 seconds closing goes on even if a job is still pending.
  svc::waitUntil([&] { return !pending(); }, o);
}

// The returned function holds the kits by reference and must not outlive them; makeMervoAddons
// keeps it inside those same kits. The folder is copied and needs its trailing separator, as in
// "mervo\\".
std::function<lists::ListFileData(const QString& file)> machineTableReader(AddonKits& kits, const QString& folder) {
  return [&kits, folder](const QString& file) {
    const QString path = svc::localPath(svc::state().paths.machineDataPath + folder + file);
    // Stored before reading, so the path is known to messages even when the read fails.
    kits.lastTable = path;
    return lists::readListFile(path);
  };
}

// Has the shape of a KitsFactory, so it can be handed to AddonWindow directly. The table reader is
// attached after construction because it needs the finished object.
std::unique_ptr<AddonKits> makeMervoAddons(AddonBus& bus) {
  auto kits = std::make_unique<MervoAddons>(bus, MervoMachine{});
  kits->readTableFile = machineTableReader(*kits, QStringLiteral("mervo\\"));
  kits->registerCanList = [](const QString& path) {
    parameters::ConverterLibrarySink sink(engine::converterLibraries());
    parameters::registerCanList(sink, path);
  };
  return kits;
}

// Hands the registry functions that create the windows; no window is built here. Both leave the
// engine argument out and so work on the program's engine.
void registerAddonWindows() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmAddons, []() -> QWidget* {
    return new AddonWindow(QStringLiteral("frmAddons"),
                           [](AddonBus& bus) { return std::make_unique<ClassicAddons>(bus, ClassicMachine{}); });
  });
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::mervoAddons, []() -> QWidget* {
    return new AddonWindow(QStringLiteral("mervoAddons"), makeMervoAddons);
  });
  registerBatteryKitWindows();
}

}  // namespace addons
