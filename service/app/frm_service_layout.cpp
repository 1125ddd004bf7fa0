// The main window's menus, controls and layout per controller family, the
// family selector, the tiles and the offline test mode's clicks.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStatusBar>

#include <cmath>
#include <set>

#include "core/picture_compose.h"
#include "app/dispatch.h"
#include "app/status_panels.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "app/main_menu_table.h"
#include "app/main_window_dispatch.h"
#include "app/offline_mode.h"
#include "base/program_state.h"
#include "app/startup.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "core/local_image.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

using engine::Family;

namespace svc {

namespace {

// Rounds to the nearest whole pixel. A sum of px() values can therefore differ by a pixel from
// px() of the sum, which matters where two parts must fill a box exactly.
constexpr int px(double twips) { return int(std::lround(twips / kTwipsPerPixel)); }
const QColor kGrey(128, 128, 128);
const QColor kYellow(255, 255, 0);

// Works through the palette and not a style sheet. The automatic fill is needed because a child
// widget does not otherwise paint its Window colour.
void setBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

void setTextColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

// A null image comes back null, so callers test the result once after loading and converting. The
// default size is invalid and means no scaling; a valid one stretches the picture without keeping
// its proportions.
QImage rgb32(const QImage& img, QSize size = {}) {
  if (img.isNull()) return img;
  QImage i = size.isValid() ? img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : img;
  return i.convertToFormat(QImage::Format_RGB32);
}

// Tile pictures; tile 8 has none.
const char* const kTilePictures[9] = {"busmonitor.jpg",     "diagnose.jpg",   "testermode.jpg",
                                      "addons.jpg",         "modulparameterauswahl.jpg",
                                      "standardparameter.jpg", "displaytexte.jpg", "download.jpg", nullptr};

// Tiles outside 0..7 are refused for every family. That keeps layoutTiles, which places nine
// tiles, from building a path out of the null entry for tile 8.
bool familyShowsTile(Family family, int tile) {
  if (tile < 0 || tile > 7) return false;
  if (family == Family::Compact && (tile == 1 || tile == 2)) return false;
  if (family == Family::Stm32Compact && tile == 6) return false;
  return true;
}

// The position in this table is the index of the flag label and its frame, and the same index goes
// to ImageFlagge_Click. Reordering the names moves the pictures but not the language a click asks
// for.
const char* const kFlagCountries[18] = {"deutschland", "grossbritannien", "frankreich", "spanien",  "italien",
                                        "portugal",    "niederlande",     "norwegen",   "schweden", "daenemark",
                                        "finnland",    "polen",           "ungarn",     "rumaenien", "tschechien",
                                        "tuerkei",     "griechenland",    "russland"};

// Menu groups and their items: shown by the show procedure, and those it
// also enables.
struct MenuGroup {
  // Visibility is set for every name in this list, in both directions. A name that is here but not
  // in the enabled list, such as mnuwerkparameter, keeps whatever enabled state it had.
  std::vector<const char*> shown;
  std::vector<const char*> enabled;
};

// The values index the groups array in menuGroup, so both must stay in the same order.
enum Group { kClassic, kHybrid, kCompact, kMervo, kStm32Compact };

// The index is not checked. The groups kCompact and kStm32Compact share items such as
// mnukompaktkonfiguration, so hiding one of them after showing the other hides the shared items as
// well.
const MenuGroup& menuGroup(int g) {
  static const MenuGroup groups[] = {
      {{"mnuAddons", "mnuSpezialFunktionen", "mnuBuskonfiguration", "mnuFehlerarchiv", "mnuTestermode",
        "mnumodparameter", "mnuwerkparameter", "mnuLoadSoftware", "mnuLoadDisplaytexte", "mnudisplayedit"},
       {"mnuAddons", "mnuSpezialFunktionen", "mnuBuskonfiguration", "mnuFehlerarchiv", "mnuTestermode",
        "mnumodparameter", "mnuLoadSoftware", "mnuLoadDisplaytexte", "mnudisplayedit"}},
      {{"mnuhybridkonfiguration", "mnuHybridLoadSoftware", "mnuHybridLoadTexte", "mnuhybridmodparameter",
        "mnuHybridFehlerArchiv", "mnuHybridAddons", "mnuhybridwerkparameter", "mnuHybridTestermode"},
       {"mnuhybridkonfiguration", "mnuhybridmodparameter", "mnuHybridAddons"}},
      {{"mnukompaktkonfiguration", "mnuKompaktAddons", "mnukompaktmodparameter", "mnukompaktwerkparameter",
        "mnuKompaktLoadSoftware", "mnuKompaktLoadTexte"},
       {"mnukompaktkonfiguration", "mnuKompaktAddons", "mnukompaktmodparameter", "mnuKompaktLoadSoftware",
        "mnuKompaktLoadTexte"}},
      {{"mnuMervoKompaktkonfiguration", "mnuMervoKompaktLoadSoftware", "mnuMervoKompaktLoadTexte",
        "mnuMervoKompaktparameter", "mnumervowerkparameter", "mnuMervoKompaktFehlerArchiv", "mnuMervoTestermode",
        "mnuMervoAnbausätze", "mnuMervoSpezialFunktionen"},
       {"mnuMervoKompaktkonfiguration", "mnuMervoKompaktparameter", "mnuMervoSpezialFunktionen"}},
      {{"mnukompaktkonfiguration", "mnukompaktmodparameter", "mnukompaktwerkparameter", "mnuKompaktLoadSoftware",
        "mnuStm32KompaktFehlerarchiv", "mnuStm32KompaktMaschinentestfunktion", "mnuStm32KompaktSpezialFunktionen"},
       {"mnukompaktkonfiguration", "mnukompaktmodparameter", "mnuKompaktLoadSoftware", "mnuStm32KompaktFehlerarchiv",
        "mnuStm32KompaktMaschinentestfunktion", "mnuStm32KompaktSpezialFunktionen"}},
  };
  return groups[g];
}

// The family items run the handler of their main function.
const std::map<QString, MainFunction>& functionItems() {
  // Built once on first use and then only read. The names go through fromUtf8 because
  // mnuMervoAnbausätze is not plain ASCII and must equal the key made from the menu table.
  static const std::map<QString, MainFunction> items = [] {
    std::map<QString, MainFunction> m;
    auto add = [&m](MainFunction f, std::initializer_list<const char*> names) {
      for (const char* n : names) m[QString::fromUtf8(n)] = f;
    };
    add(MainFunction::BusConfiguration,
        {"mnuBuskonfiguration", "mnuhybridkonfiguration", "mnukompaktkonfiguration", "mnuMervoKompaktkonfiguration"});
    add(MainFunction::ErrorArchive, {"mnuFehlerarchiv", "mnuHybridFehlerArchiv", "mnuMervoKompaktFehlerArchiv",
                                     "mnuStm32KompaktFehlerarchiv"});
    add(MainFunction::MachineTest, {"mnuTestermode", "mnuHybridTestermode", "mnuMervoTestermode",
                                    "mnuStm32KompaktMaschinentestfunktion"});
    add(MainFunction::Addons, {"mnuAddons", "mnuHybridAddons", "mnuKompaktAddons", "mnuMervoAnbausätze"});
    add(MainFunction::ModuleParameters,
        {"mnumodparameter", "mnuhybridmodparameter", "mnukompaktmodparameter", "mnuMervoKompaktparameter"});
    add(MainFunction::FactoryParameters,
        {"mnuwerkparameter", "mnuhybridwerkparameter", "mnukompaktwerkparameter", "mnumervowerkparameter"});
    add(MainFunction::DisplayTexts,
        {"mnuLoadDisplaytexte", "mnuHybridLoadTexte", "mnuKompaktLoadTexte", "mnuMervoKompaktLoadTexte"});
    add(MainFunction::Firmware,
        {"mnuLoadSoftware", "mnuHybridLoadSoftware", "mnuKompaktLoadSoftware", "mnuMervoKompaktLoadSoftware"});
    return m;
  }();
  return items;
}

}  // namespace

// ---- building ------------------------------------------------------------------------

void FrmService::buildMenus() {
  // Built in two passes over kMainMenu: the first collects every name used as a parent, the second
  // creates the entries. Only an entry that some other entry names as its parent becomes a
  // submenu; the rest become plain actions.
  std::map<QString, QMenu*> submenus;
  std::set<QString> parents;
  for (size_t i = 0; i < kMainMenuCount; ++i)
    if (kMainMenu[i].parent) parents.insert(QString::fromUtf8(kMainMenu[i].parent));
  for (size_t i = 0; i < kMainMenuCount; ++i) {
    const MenuEntry& e = kMainMenu[i];
    const QString name = QString::fromUtf8(e.name);
    const QString caption = QString::fromUtf8(e.caption);
    QAction* action = nullptr;
    // A parent must stand before its children in the table, otherwise at() throws here.
    QMenu* parent = e.parent ? submenus.at(QString::fromUtf8(e.parent)) : nullptr;
    if (parents.count(name)) {
      QMenu* m = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
      m->setObjectName(name);
      submenus[name] = m;
      // The submenu is represented by its menu action, so that menuItem() can show, hide and
      // enable a whole submenu like a single item. It gets no click handler.
      action = m->menuAction();
    } else {
      action = parent ? parent->addAction(caption) : menuBar()->addAction(caption);
      connect(action, &QAction::triggered, this, [this, name] { menuClick(name); });
    }
    action->setObjectName(name);
    action->setVisible(!e.hidden);
    action->setEnabled(!e.disabled);
    menus_[name] = action;
    menuOrder_.append(name);
  }
  mnuDatei_ = submenus.at(QStringLiteral("mnuDatei"));
  mnuFileExit_ = menus_.at(QStringLiteral("mnuFileExit"));
}

// Creates the controls without placing them; geometry, fonts and pictures come from the layout
// methods. The status panels must exist before this runs, because their labels get the event
// filter here.
void FrmService::buildControls() {
  central_ = new QWidget(this);
  central_->setObjectName(QStringLiteral("frmServiceClient"));
  setCentralWidget(central_);
  auto frame = [](QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    return f;
  };
  auto label = [](QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
  };
  frameHead_ = frame(central_, "Framehead");
  imageHead_ = label(frameHead_, QStringLiteral("ImageHead"));
  imageHead_->setScaledContents(true);
  frameOnOffline_ = frame(central_, "Frame_on_offline");
  frameSteuerung_ = frame(frameOnOffline_, "FrameSteuerung");
  labelSteuerung_ = label(frameSteuerung_, QStringLiteral("LabelSteuerung"));
  steuerung_ = label(frameSteuerung_, QStringLiteral("Steuerung"));
  vscroll_ = new QScrollBar(Qt::Vertical, frameSteuerung_);
  vscroll_->setObjectName(QStringLiteral("VScroll"));
  // The bar itself can only deliver 0 to 4. Higher positions reach VScroll_Change through a direct
  // call.
  vscroll_->setRange(0, 4);
  vscroll_->setPageStep(1);
  connect(vscroll_, &QScrollBar::valueChanged, this, [this](int v) { VScroll_Change(v); });
  labelOnOffline_ = label(frameOnOffline_, QStringLiteral("Label_on_offline"));
  displayComputer_ = label(frameOnOffline_, QStringLiteral("DisplayComputer"));
  displayMaschine_ = label(frameOnOffline_, QStringLiteral("DisplayMaschine"));
  frameToolbox_ = frame(central_, "FrameToolbox");
  for (int i = 0; i < 16; ++i) {
    Tile& t = tools_.at(size_t(i));
    t.frame = new QFrame(frameToolbox_);
    t.frame->setObjectName(QStringLiteral("tool_%1").arg(i));
    t.image = label(t.frame, QStringLiteral("Imagetool_%1").arg(i));
    t.image->setScaledContents(true);
    t.image->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so presses on tiles, flags and the other clickable labels are
    // caught in eventFilter.
    t.image->installEventFilter(this);
    t.label = label(t.frame, QStringLiteral("Labeltool_%1").arg(i));
    // Tiles start hidden and disabled; layoutTiles turns on those the family has.
    t.frame->hide();
    t.frame->setEnabled(false);
  }
  for (int i = 0; i < 18; ++i) {
    frameLanguage_.at(size_t(i)) = frame(central_, "Frame_Language");
    frameLanguage_.at(size_t(i))->setObjectName(QStringLiteral("Frame_Language_%1").arg(i));
    frameLanguage_.at(size_t(i))->setCursor(Qt::PointingHandCursor);
    imageFlagge_.at(size_t(i)) = label(frameLanguage_.at(size_t(i)), QStringLiteral("ImageFlagge_%1").arg(i));
    imageFlagge_.at(size_t(i))->setScaledContents(true);
  }
  copyright_ = label(central_, QStringLiteral("Copyright"));
  for (QLabel* l : {labelSteuerung_, steuerung_, displayComputer_}) l->installEventFilter(this);
  for (QLabel* flag : imageFlagge_) flag->installEventFilter(this);
  for (const QString& key : engine::StatusPanels::keys())
    if (QLabel* p = panels_->panel(key)) p->installEventFilter(this);
  setBackground(frameSteuerung_, kGrey);
  setBackground(labelSteuerung_, kGrey);
  setBackground(labelOnOffline_, kGrey);
}

// Turns mouse presses on the watched labels into the click handlers. Returning true consumes the
// event, as for tiles and flags; the status panels and the three connection labels still receive
// theirs.
bool FrmService::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
    return QMainWindow::eventFilter(watched, event);
  const bool dbl = type == QEvent::MouseButtonDblClick;
  for (const QString& key : engine::StatusPanels::keys()) {
    if (watched == panels_->panel(key)) {
      // A double click comes after the press of its first click.
      if (dbl) sbrStatus_PanelDblClick();
      else sbrStatus_PanelClick();
      return false;
    }
  }
  // From here on only single presses count, so a double click on a tile or flag runs its handler
  // once, for the press of its first click.
  if (dbl) return QMainWindow::eventFilter(watched, event);
  for (int i = 0; i < 16; ++i) {
    if (watched == tools_.at(size_t(i)).image) {
      Imagetool_Click(i);
      return true;
    }
  }
  for (int i = 0; i < int(imageFlagge_.size()); ++i) {
    if (watched == imageFlagge_.at(size_t(i))) {
      ImageFlagge_Click(i);
      return true;
    }
  }
  if (watched == labelSteuerung_) LabelSteuerung_Click();
  else if (watched == steuerung_) Steuerung_Click();
  else if (watched == displayComputer_) DisplayComputer_Click();
  return QMainWindow::eventFilter(watched, event);
}

// ---- menus ------------------------------------------------------------------------------

QAction* FrmService::menuItem(const QString& name) const {
  const auto it = menus_.find(name);
  // An unknown name gives null, so a caller must test the result unless the name is certain to be
  // in the menu table.
  return it == menus_.end() ? nullptr : it->second;
}

QStringList FrmService::menuItemNames() const { return menuOrder_; }

// Exit and offline mode are handled by the window itself. A name found in functionItems runs its
// shared main function, so mnuHybridAddons and mnuAddons both run MainFunction::Addons; any other
// name goes to the dispatcher as it is.
void FrmService::menuClick(const QString& name) {
  if (name == QLatin1String("mnuFileExit")) return fileExit();
  if (name == QLatin1String("mnuofflinemode")) return mnuofflinemode_Click();
  const auto& functions = functionItems();
  const auto it = functions.find(name);
  if (it != functions.end()) return dispatcher_->run(it->second);
  dispatcher_->menu(name);
}

void FrmService::Imagetool_Click(int index) { dispatcher_->tile(index); }

// Applies one flag to a whole group: visibility for the shown list, the enabled state for the
// enabled list. Groups are independent calls, so the caller decides the order where two groups
// share items.
void FrmService::showMenuGroup(int g, bool show) {
  const MenuGroup& group = menuGroup(g);
  // Single items that fail are passed over; a missing one is just skipped.
  auto item = [this](const char* n) { return menuItem(QString::fromUtf8(n)); };
  const engine::MachineState& m = machineState();
  for (const char* n : group.shown) {
    QAction* a = item(n);
    if (!a) continue;
    // The special-functions item of these two groups stays hidden while MervoBootloaderMode is
    // set, even when the group is shown. The loop below keeps it disabled under the same
    // condition.
    const bool special = (g == kMervo && QLatin1String(n) == QLatin1String("mnuMervoSpezialFunktionen")) ||
                         (g == kStm32Compact && QLatin1String(n) == QLatin1String("mnuStm32KompaktSpezialFunktionen"));
    a->setVisible(show && !(special && m.MervoBootloaderMode));
  }
  for (const char* n : group.enabled) {
    if (QAction* a = item(n)) {
      // The suffix also matches the classic mnuSpezialFunktionen, which the boot loader mode must
      // not disable, hence the test for the group.
      const bool special = QLatin1String(n).endsWith(QLatin1String("SpezialFunktionen")) && g != kClassic;
      a->setEnabled(show && !(special && m.MervoBootloaderMode));
    }
  }
  // Runs after the loops because it overrides them: mnuAddons has just been enabled and is
  // switched off again for the Q31TU. Hiding the classic group leaves mnusingle as it was.
  if (g == kClassic) {
    if (show) {
      if (QAction* a = item("mnusingle")) a->setEnabled(true);
      // The Q31TU has no add-on kits of its own.
      if (m.Stm32GroupQ31TU) item("mnuAddons")->setEnabled(false);
    }
  }
}

// An active update mode locks the listed service items and removes mnuDebug, whoever is logged on.
// Without it they are enabled again, but mnuDebug returns only for a supervisor; with both
// arguments false it keeps its present state.
void FrmService::setServiceMenus(bool updateModeActive, bool supervisor) {
  for (const char* n : {"mnuService", "mnuBuskonfiguration", "mnuBusmon", "mnudisplayedit", "mnuLoadDisplaytexte",
                        "mnuEraseEeprom"})
    if (QAction* a = menuItem(QString::fromLatin1(n))) a->setEnabled(!updateModeActive);
  QAction* debug = menuItem(QStringLiteral("mnuDebug"));
  if (updateModeActive) {
    debug->setEnabled(false);
    debug->setVisible(false);
  } else if (supervisor) {
    debug->setEnabled(true);
    debug->setVisible(true);
  }
}

// ---- layout ---------------------------------------------------------------------------

QString FrmService::graphics(const char* name) const { return state().paths.graphicsPath + QString::fromUtf8(name); }

QImage FrmService::picture(const QString& windowsPath) const {
  // A missing or unreadable picture leaves its box empty.
  QImage img(localPath(windowsPath));
  return img;
}

// Never less than 1, so the sizes derived from it start from a positive number even for a
// collapsed window.
int FrmService::innerWidth() const { return std::max(1, width()); }

int FrmService::innerHeight() const {
  // The bars count only while visible, and by their size hint, so the result does not depend on
  // their current geometry.
  const int h = height() - (menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0) -
                (statusBar()->isVisible() ? statusBar()->sizeHint().height() : 0);
  return std::max(1, h);
}

// The four families listed get only their menus, caption and tiles renewed and rely on a full
// layout done before. All others take the full layout each time.
void FrmService::layoutByFamily() {
  const Family f = engine::familyOf(machineState());
  switch (f) {
    case Family::Hybrid:
    case Family::Compact:
    case Family::Mervo:
    case Family::Stm32Compact:
      setupFamily(f);
      break;
    default:
      LayoutMainForm();
      // The help opens on its first page for the classic head CPU.
      if (f == Family::Classic) setProperty("HelpContextID", 1);
      break;
  }
}

void FrmService::showFamilyCaption() {
  // The raw family number is used as the index. A number outside 0..6 gives an empty caption
  // instead of an exception from at().
  const int f = machineState().ControllerFamily;
  steuerung_->setText(f >= 0 && f <= 6 ? FamilyCaptions().at(size_t(f)) : QString());
  layoutFamilyBar();
}

// Splits the bar by its current width, so that width must be set first. At a width of 400 the link
// label takes the left 120 pixels; the caption and the selector share the remaining 280, less
// px(80).
void FrmService::layoutFamilyBar() {
  // The bar grows with the caption; the selector and the link label follow.
  const int barWidth = frameSteuerung_->width();
  const int scrollWidth = px(300);
  const int labelWidth = std::max(1, int(barWidth * 0.7) - scrollWidth - px(80));
  steuerung_->setGeometry(int(barWidth * 0.3), px(70), labelWidth, steuerung_->height());
  // The wrapped height depends on the width, so the width is fixed before the height is asked for.
  const int h = std::max(steuerung_->heightForWidth(labelWidth), steuerung_->sizeHint().height());
  steuerung_->resize(labelWidth, h);
  // The link label is autosized too: it takes the family label's height, or
  // more when its own text needs more lines ("online Simulation Mode" in a
  // narrow window), and the bar grows with it so that no line is cut.
  const int linkWidth = std::max(1, int(barWidth * 0.3));
  const int linkHeight = std::max(h, labelSteuerung_->heightForWidth(linkWidth));
  // linkHeight is at least h, so the bar is high enough for both labels.
  frameSteuerung_->resize(barWidth, steuerung_->y() + linkHeight + px(80));
  vscroll_->setGeometry(steuerung_->x() + labelWidth, steuerung_->y(), scrollWidth, h);
  labelSteuerung_->resize(linkWidth, linkHeight);
  // Centred only now, because both the bar and the label have just changed height.
  labelSteuerung_->move(0, (frameSteuerung_->height() - labelSteuerung_->height()) / 2);
}

// Composes the whole picture anew from the label's size and the machine state, so callers must set
// the size and the Online and OfflineTestMode flags first. A picture that fails to load is left
// out.
void FrmService::drawComputer(bool withLine) {
  const engine::MachineState& m = machineState();
  const QSize size = displayComputer_->size();
  // Before the first layout the label may have no area; the pixmap then stays as it is.
  if (size.isEmpty()) return;
  QImage canvas(size, QImage::Format_RGB32);
  // A new QImage has undefined contents, and the steps below combine with what is already on the
  // canvas.
  canvas.fill(palette().color(QPalette::Window));
  const QImage computer = rgb32(picture(graphics("computer_260.jpg")));
  const QImage mask = rgb32(picture(graphics("computermask_260.jpg")));
  if (!computer.isNull() && !mask.isNull()) {
    // The mask prepares the area for the computer picture, so it comes first, and neither is drawn
    // without the other.
    mergePaint(canvas, mask, {0, 0});
    sourceAnd(canvas, computer, {0, 0});
  }
  const bool on = m.OfflineTestMode || m.Online == 1;
  const QImage button = rgb32(picture(graphics(on ? "on.jpg" : "off.jpg")), QSize(px(800), px(800)));
  if (!button.isNull()) sourceAnd(canvas, button, {px(1200), px(1600)});
  // The canvas starts empty on each call, so passing false also removes a line drawn earlier.
  if (withLine) {
    const QImage line = rgb32(picture(graphics("linie.jpg")));
    if (!line.isNull()) sourceAnd(canvas, line, {px(600), px(100)});
  }
  displayComputer_->setPixmap(QPixmap::fromImage(canvas));
}

// Places nine tiles in a three by three grid to the right of the connection panel. It reads that
// panel's geometry, so the panel must be placed before.
void FrmService::layoutTiles(Family family) {
  const QWidget* panel = frameOnOffline_;
  frameToolbox_->setGeometry(innerWidth() / 2 + panel->x(), panel->y(), int(panel->width() * 1.02), panel->height());
  // All sixteen are switched off first, so no tile of the previous family stays visible. Tiles 9
  // to 15 are not turned on again here.
  for (Tile& t : tools_) {
    t.frame->hide();
    t.frame->setEnabled(false);
  }
  // Calculated in twips: the 600 are four gaps of 150. With a toolbox 9600 twips wide, w is 3000,
  // the columns start at 150, 3300 and 6450, and the last ends at 9450, which leaves 150 at the
  // right.
  const int w = std::max(1, int(std::lround(toTwips(frameToolbox_->width()) - 600.0)) / 3);
  const int h = std::max(1, int(std::lround(toTwips(frameToolbox_->height()) - 600.0)) / 3);
  for (int i = 0; i <= 8; ++i) {
    Tile& t = tools_.at(size_t(i));
    const int c = i % 3, r = i / 3;
    t.frame->setGeometry(px(c * w + c * 150 + 150), px(50 + r * h + r * 150 + 150), px(w), px(h));
    t.image->setGeometry(0, 0, px(w), px(h * 0.85));
    // The height is the difference of two rounded values, so picture and caption together fill the
    // tile without a gap or overlap.
    t.label->setGeometry(0, px(h * 0.85), px(w), px(h) - px(h * 0.85));
    t.label->setAlignment(Qt::AlignCenter);
    t.label->setFrameShape(QFrame::Box);
    setBackground(t.label, kYellow);
    QFont font(QStringLiteral("Arial"), 11);
    font.setBold(true);
    t.label->setFont(font);
    t.frame->setFrameShape(QFrame::NoFrame);
    if (!familyShowsTile(family, i)) continue;
    const QImage img = picture(state().paths.toolbarPath + QString::fromLatin1(kTilePictures[i]));
    t.image->setPixmap(img.isNull() ? QPixmap() : QPixmap::fromImage(img));
    t.frame->setFrameShape(QFrame::Box);
    t.frame->show();
    t.frame->setEnabled(true);
  }
}

void FrmService::LayoutMainForm() {
  // A minimized window has no useful size to lay out by. mainLayoutDone is left alone, so a later
  // show can still do the first layout.
  if (isMinimized()) return;
  // Menus of the classic head CPU.
  showMenuGroup(kClassic, true);
  showMenuGroup(kHybrid, false);
  showMenuGroup(kCompact, false);
  showMenuGroup(kMervo, false);
  // Hiding kCompact has already covered the items it shares with kStm32Compact; these three belong
  // to the latter alone.
  for (const char* n : {"mnuStm32KompaktFehlerarchiv", "mnuStm32KompaktMaschinentestfunktion",
                        "mnuStm32KompaktSpezialFunktionen"}) {
    menuItem(QString::fromLatin1(n))->setVisible(false);
    menuItem(QString::fromLatin1(n))->setEnabled(false);
  }
  // Holds back painting while the controls move. There must be no return before updates are
  // enabled again at the end, or the window would stop repainting.
  setUpdatesEnabled(false);
  const int W = innerWidth(), H = innerHeight();
  // Head picture.
  frameHead_->setGeometry(0, int(H * 0.08), W, px(1100));
  imageHead_->setGeometry(0, 0, W, px(1100));
  const QImage head = picture(graphics("head.jpg"));
  imageHead_->setPixmap(head.isNull() ? QPixmap() : QPixmap::fromImage(head));
  // Connection panel.
  const int panelTop = frameHead_->y() + frameHead_->height() + px(30);
  // Panel and toolbox share the width. For W = 1000 the panel runs from 10 to 490, and layoutTiles
  // puts the toolbox at 510 with a width of 489, ending at 999.
  frameOnOffline_->setGeometry(int(W * 0.01), panelTop, int(W * 0.48), int((H - panelTop) * 0.93));
  const int pw = frameOnOffline_->width(), ph = frameOnOffline_->height();
  // Family bar.
  frameSteuerung_->setGeometry(0, px(200), pw, frameSteuerung_->height());
  QFont captionFont(QStringLiteral("Arial"), 12);
  captionFont.setBold(true);
  steuerung_->setFont(captionFont);
  steuerung_->setWordWrap(true);
  steuerung_->setAlignment(Qt::AlignCenter);
  labelSteuerung_->setWordWrap(true);
  labelSteuerung_->setAlignment(Qt::AlignCenter);
  QFont linkFont(QStringLiteral("Arial"), 12);
  labelSteuerung_->setFont(linkFont);
  setBackground(labelSteuerung_, machineState().SimulationMode ? kYellow : kGrey);
  vscroll_->setMaximum(4);
  showFamilyCaption();
  // Connection-state label.
  labelOnOffline_->setGeometry(0, int((ph - px(400)) * 0.99), pw, px(400));
  labelOnOffline_->setAlignment(Qt::AlignCenter);
  QFont stateFont(QStringLiteral("Arial"), 16);
  labelOnOffline_->setFont(stateFont);
  // Machine picture: the slideshow's present one (the first before its first step).
  const int mh = int(ph * 0.35), mw = int(pw * 0.33);
  displayMaschine_->setGeometry(int((pw - mw) * 0.95), int((ph - mh) * 0.6), mw, mh);
  // The folder is set only while no picture is loaded, so a new layout does not restart a running
  // slideshow.
  if (slideshow_.picture().isNull()) {
    slideshow_.setFolder(state().paths.machinePicturePath);
    slideshow_.loadCurrent();
  }
  displayMaschine_->setPixmap(QPixmap::fromImage(machineDisplay(displayMaschine_->size())));
  // Computer picture.
  displayComputer_->setGeometry(int(pw * 0.05), int(ph * 0.28), int(pw * 0.59), int(ph * 0.64));
  drawComputer(true);
  // Tool box and tiles.
  layoutTiles(engine::familyOf(machineState()));
  // Language flags above the head.
  int left = frameOnOffline_->x();
  // The flags stand in one row from the panel's left edge, each frame px(700) wide with a gap of
  // px(100). The row hangs above the head picture, so frameHead_ must already be placed.
  for (int i = 0; i < 18; ++i) {
    QFrame* fl = frameLanguage_.at(size_t(i));
    fl->setGeometry(left, frameHead_->y() - px(730), px(700), px(600));
    left = fl->x() + fl->width() + px(100);
    QLabel* img = imageFlagge_.at(size_t(i));
    img->setGeometry((fl->width() - px(500)) / 2, (fl->height() - px(300)) / 2 + px(40), px(500), px(300));
    const QImage flag =
        picture(state().paths.graphicsPath + QStringLiteral("language\\flagge_%1.jpg").arg(kFlagCountries[i]));
    img->setPixmap(flag.isNull() ? QPixmap() : QPixmap::fromImage(flag));
  }
  markLoadedLanguage();
  // Footer.
  copyright_->setGeometry(frameToolbox_->x() + tools_[0].frame->x(),
                          frameToolbox_->y() + frameToolbox_->height() - px(80), px(4000), px(240));
  {
    QImage canvas(copyright_->size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    const QImage c = rgb32(picture(graphics("Copyright.jpg")));
    if (!c.isNull()) sourceAnd(canvas, c, {0, 0});
    copyright_->setPixmap(QPixmap::fromImage(canvas));
  }
  setTextColour(labelOnOffline_, Qt::black);
  // Allows resizeEvent to lay out and tells showEvent that the first layout is done. It is set at
  // the end, when every control has its place.
  state().mainLayoutDone = true;
  setUpdatesEnabled(true);
}

// Expects the controls to have been placed by LayoutMainForm; here only menus, pictures, caption
// and tiles change.
void FrmService::setupFamily(Family family) {
  showMenuGroup(kClassic, false);
  showMenuGroup(kHybrid, family == Family::Hybrid);
  showMenuGroup(kMervo, family == Family::Mervo);
  // The two compact groups share four items, so the group to be hidden goes first and the one to
  // be shown last. In the opposite order mnukompaktkonfiguration, for instance, would disappear
  // again.
  if (family == Family::Stm32Compact) {
    showMenuGroup(kCompact, false);
    showMenuGroup(kStm32Compact, true);
  } else {
    showMenuGroup(kStm32Compact, false);
    showMenuGroup(kCompact, family == Family::Compact);
  }
  drawComputer(true);
  showFamilyCaption();
  layoutTiles(family);
}

void FrmService::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Qt can send resize events before the first layout; these are ignored and showEvent does the
  // work.
  if (state().mainLayoutDone) LayoutByFamily();
}

void FrmService::showEvent(QShowEvent* event) {
  // The window may be shown without being activated (no window manager,
  // focus-stealing prevention, another screen); it must not wait for its
  // first activation to get its head, connection panel and tiles. The
  // family set-ups place only what differs between families, so a window
  // never laid out gets the full layout first.
  if (!event->spontaneous() && !state().mainLayoutDone) {
    const Family f = engine::familyOf(machineState());
    // For these three families layoutByFamily ends in LayoutMainForm by itself, so calling it here
    // too would lay the window out twice.
    if (f != Family::Classic && f != Family::HybridModule && f != Family::Stm32Head) LayoutMainForm();
    LayoutByFamily();
  }
  QMainWindow::showEvent(event);
}

// ---- family selector ----------------------------------------------------------------------

void FrmService::VScroll_Change(int position) {
  engine::MachineState& m = machineState();
  // Gives up the keyboard focus.
  vscroll_->setEnabled(false);
  vscroll_->setEnabled(true);
  // The old connection is ended before the family changes, unless a connect is still running.
  if (!m.ConnectRunning) WindowRegistry::instance().call(ProcedureId::Disconnect);
  // The call toggles, so it is made only while the test mode is on. It leaves the mode under the
  // old family, before the new one is set.
  if (m.OfflineTestMode) mnuofflinemode_Click();
  // A position of 5 or more leaves the family unchanged here; the block at the end shows the
  // notice and returns to the classic family.
  if (position >= 0 && position <= 4) engine::setFamily(m, machines::familyOfSelectorPosition(position));
  showFamilyCaption();
  LayoutByFamily();
  if (position >= 5) {
    showNotice(1, 0, languageTable().text(15, 4));
    {
      // With signals blocked, setValue does not start this method through valueChanged. The
      // explicit call below then runs it exactly once, even when the bar already stood at 0, and
      // goes no deeper because 0 is below 5.
      const QSignalBlocker block(vscroll_);
      vscroll_->setValue(0);
    }
    VScroll_Change(0);
    engine::setFamily(m, Family::Classic);
    showFamilyCaption();
  }
}

// ---- offline test mode and simulation ---------------------------------------------------

void FrmService::mnuofflinemode_Click() {
  // Toggles the mode, so callers that only want to leave it test OfflineTestMode first. The flags
  // are changed before drawComputer, which picks the on or off picture from them.
  engine::MachineState& m = machineState();
  engine::RequestInterface& r = engine_->req();
  m.OfflineTestMode = !m.OfflineTestMode;
  if (m.OfflineTestMode) {
    m.Stm32GroupQ355T = false;
    // Pending request data is dropped, so no job from the real connection is carried into the test
    // mode.
    engine::clearJob(r);
    m.Online = 1;
    m.NormalMode = true;
    m.ConnectGaveUp = false;
    labelOnOffline_->setText(languageTable().text(1, 5));
    drawComputer(false);
    offline::simulateMachine(m);
    // The family is read after simulateMachine, which works on the same machine state.
    if (engine::familyOf(m) == Family::Stm32Head && m.ZelkMode) menuItem(QStringLiteral("mnuseriennummer"))->setVisible(true);
  } else {
    // The port is closed before the state is reset, and only when it is open.
    if (getComOpen()) setComOpen(false);
    m.Online = 0;
    engine::ClearModeFlags(m);
    const Family f = engine::familyOf(m);
    // The text depends on the family: number 46 for Classic and HybridModule, number 7 for all
    // others.
    labelOnOffline_->setText(languageTable().text(1, (f == Family::Classic || f == Family::HybridModule) ? 46 : 7));
    drawComputer(false);
  }
  LayoutByFamily();
}

void FrmService::sbrStatus_PanelClick() { offline::nextSimulatedMachine(machineState()); }

void FrmService::sbrStatus_PanelDblClick() { offline::nextSimulatedLine(machineState()); }

void FrmService::LabelSteuerung_Click() {
  engine::MachineState& m = machineState();
  // Online is also 1 in the offline test mode, so a click has no effect there either.
  if (m.Online == 1) return;
  if (!m.SimulationMode) {
    m.SimulationMode = true;
    labelSteuerung_->setText(QString::fromLatin1(offline::kSimulationLabelText));
    setBackground(labelSteuerung_, kYellow);
  } else {
    if (m.OfflineTestMode) mnuofflinemode_Click();
    m.SimulationMode = false;
    labelSteuerung_->setText(LinkStateText());
    setBackground(labelSteuerung_, kGrey);
  }
  labelSteuerung_->setAlignment(Qt::AlignCenter);
  // The new text may need more lines than the old one, so the bar is measured again.
  layoutFamilyBar();
}

void FrmService::Steuerung_Click() {
  engine::MachineState& m = machineState();
  // Outside the test mode a click swaps Classic and Stm32Head; any other family stays as it is.
  // The inner else matters: with two separate tests the first swap would be undone at once.
  if (m.SimulationMode && !m.OfflineTestMode) {
    m.Stm32GroupQ355T = false;
    if (engine::familyOf(m) == Family::Classic) engine::setFamily(m, Family::Stm32Head);
    else if (engine::familyOf(m) == Family::Stm32Head) engine::setFamily(m, Family::Classic);
    showFamilyCaption();
  } else if (m.OfflineTestMode) {
    // In the test mode the click changes the simulated machine state, and the returned values say
    // which icon to use and whether the serial-number item is visible.
    const offline::TransportSwitch t = offline::familyLabelClick(m);
    menuItem(QStringLiteral("mnuseriennummer"))->setVisible(t.serialNumberMenuVisible);
    setWindowIcon(readLocalIcon(localPath(t.icon)));
  }
}

void FrmService::DisplayComputer_Click() {
  // In the online simulation the connect button only switches the offline
  // test mode; otherwise it is the connect toggle of the current family.
  if (machineState().SimulationMode) return mnuofflinemode_Click();
  // Called through the registry by its id, so this window needs no direct link to the connect
  // procedure.
  WindowRegistry::instance().call(ProcedureId::DisplayComputer_Click);
}

}  // namespace svc
