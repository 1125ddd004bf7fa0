// The main window per family: selector, tiles and menus, dispatch, the
// offline test mode's clicks and the offscreen screenshots.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <map>
#include <set>

#include "app/dispatch.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "app/status_panels.h"
#include "family_fixture.h"
#include "app/online_binding.h"

using familytest::MainWindowFixture;
using familytest::visibleOf;

namespace {

// isVisibleTo() asks whether the tile would show if the window did, so this also works for a
// window that is hidden or minimised. A tile counts only when it is enabled too. The indices come
// back in ascending order, ready to compare with a literal list.
std::vector<int> shownTiles(svc::FrmService& w) {
  std::vector<int> v;
  for (int i = 0; i < 16; ++i)
    if (w.tool(i)->isVisibleTo(&w) && w.tool(i)->isEnabled()) v.push_back(i);
  return v;
}

// The whole text of a label can be read: every word fits the label's width
// and all its lines its height (a label without word wrap: one line), and the
// label lies inside its parent, which would cut it otherwise.
::testing::AssertionResult readableWhole(const QLabel* label) {
  const QString text = label->text();
  const QRect inner = label->contentsRect();
  const QFontMetrics fm(label->font());
  if (label->wordWrap()) {
    // Wrapping breaks a text between words, so one word wider than the label would be cut however
    // many lines there are. SkipEmptyParts drops runs of blanks: "    online    Simulation Mode"
    // is measured as three words.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
      if (fm.horizontalAdvance(word) > inner.width())
        return ::testing::AssertionFailure() << "\"" << word.toStdString() << "\" is wider than "
                                             << label->objectName().toStdString();
    // Once each word fits, the remaining question is the number of lines. heightForWidth() gives
    // the height of the wrapped text at the present width, which the label's own height has to
    // reach.
    if (label->heightForWidth(label->width()) > label->height())
      return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs "
                                           << label->heightForWidth(label->width()) << " px, "
                                           << label->objectName().toStdString() << " is " << label->height();
  } else if (const int inked = fm.tightBoundingRect(text).height();
             fm.horizontalAdvance(text) > inner.width() || inked > inner.height()) {
    // The height that counts is the ink: a font's line height has room for
    // accents and leading that most texts do not use.
    return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << fm.horizontalAdvance(text)
                                         << " x " << inked << " px, " << label->objectName().toStdString()
                                         << " has " << inner.width() << " x " << inner.height();
  }
  // Climbs from the label to its window, since a frame further up can cut it as well. geometry()
  // is in the parent's coordinates and rect() starts at 0,0, so the two compare directly: a label
  // at x 90 with width 20 does not fit a parent of width 100. The window itself is not checked
  // against anything.
  for (const QWidget* w = label; w->parentWidget() && !w->isWindow(); w = w->parentWidget())
    if (!w->parentWidget()->rect().contains(w->geometry()))
      return ::testing::AssertionFailure() << w->objectName().toStdString() << " sticks out of "
                                           << w->parentWidget()->objectName().toStdString();
  return ::testing::AssertionSuccess();
}

// The layout procedure works on the one main window; the window argument only
// keeps the call sites readable.
void selectFamily(svc::FrmService& /*window*/, int family) {
  // Writes the family straight into the state and so goes round the selector, with its disconnect
  // and its end of the offline test mode. Tests of the selector move VScroll instead. The layout
  // has to follow, because the assignment alone changes nothing on the window.
  svc::machineState().ControllerFamily = int16_t(family);
  svc::LayoutByFamily();
}

}  // namespace

using Selector = MainWindowFixture;

// Moves the selector through a valid position, an unknown one and a change during a running
// connect, and checks family, caption and disconnects after each. The steps build on each other:
// the offline test mode switched on at the start is what the first move has to end.
TEST_F(Selector, PositionFourIsStm32CompactAndAnUnknownPositionFallsBackToFamilyZero) {
  int disconnects = 0;
  // This handler only counts. That Online and OfflineTestMode are cleared below is therefore the
  // work of the selector's own code and not of a real disconnect.
  svc::WindowRegistry::instance().registerProcedure(svc::ProcedureId::Disconnect, [&] { ++disconnects; });
  engine::MachineState& m = svc::machineState();
  window().mnuofflinemode_Click();
  ASSERT_TRUE(m.OfflineTestMode);

  // Selector positions are not family numbers. Position 4 selects Stm32Compact, whose caption is
  // record 7 of the "F" texts, while family number 4 is the hybrid module and has no caption.
  window().VScroll()->setValue(4);
  EXPECT_EQ(engine::familyOf(m), engine::Family::Stm32Compact);
  EXPECT_EQ(window().Steuerung()->text(), QStringLiteral("Kompakt STM32"));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(m.OfflineTestMode) << "moving the selector ends the offline test mode";
  EXPECT_EQ(m.Online, 0);

  // A QScrollBar clamps setValue() to its range, so the unknown position is handed to the change
  // handler directly. The handler gives the message, falls back to the classic family and moves
  // the scroll bar itself back to 0.
  window().VScroll_Change(5);
  ASSERT_EQ(messages(), QStringList{QStringLiteral("Position unbekannt")});
  EXPECT_EQ(engine::familyOf(m), engine::Family::Classic);
  EXPECT_EQ(window().VScroll()->value(), 0);
  EXPECT_EQ(window().Steuerung()->text(), QStringLiteral("Kopf-CPU klassisch"));

  // A connect that is running is not cut by the selector.
  m.ConnectRunning = true;
  // The count is taken afresh, because the fallback above may have disconnected as well and the
  // test does not fix how often. Only the move to position 1 is measured: the family changes, the
  // connection stays.
  const int before = disconnects;
  window().VScroll()->setValue(1);
  EXPECT_EQ(engine::familyOf(m), engine::Family::Hybrid);
  EXPECT_EQ(disconnects, before);
}

using Layout = MainWindowFixture;

// Runs through all seven families on one window without starting afresh, so items and tiles left
// over from the previous family are noticed as well as ones that do not appear.
TEST_F(Layout, TilesAndMenusFollowTheFamily) {
  const QStringList classic = {"mnuBuskonfiguration", "mnuTestermode", "mnuLoadDisplaytexte"};
  const QStringList compact = {"mnukompaktkonfiguration", "mnukompaktmodparameter", "mnuKompaktLoadSoftware",
                               "mnuKompaktAddons", "mnuKompaktLoadTexte"};
  const QStringList stm32 = {"mnuStm32KompaktFehlerarchiv", "mnuStm32KompaktMaschinentestfunktion",
                             "mnuStm32KompaktSpezialFunktionen"};
  const QStringList hybrid = {"mnuhybridkonfiguration", "mnuHybridTestermode"};
  const QStringList mervo = {"mnuMervoKompaktkonfiguration", "mnuMervoTestermode"};
  // The order matters: visibleOf() returns names in the order it was given. A row that mixes
  // groups has to list them in this order, as family 6 does with its compact items before its
  // STM32 ones.
  const QStringList all = classic + compact + stm32 + hybrid + mervo;
  struct Case {
    int family;
    std::vector<int> tiles;
    QStringList visible;
  };
  // Families differ in tiles as well as menus: family 2 goes without tiles 1 and 2, family 6
  // without tile 6. Families 4 and 5 share the menu items of family 0.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 7}, classic},
      {1, {0, 1, 2, 3, 4, 5, 6, 7}, hybrid},
      {2, {0, 3, 4, 5, 6, 7}, compact},
      {3, {0, 1, 2, 3, 4, 5, 6, 7}, mervo},
      {4, {0, 1, 2, 3, 4, 5, 6, 7}, classic},
      {5, {0, 1, 2, 3, 4, 5, 6, 7}, classic},
      {6, {0, 1, 2, 3, 4, 5, 7}, QStringList{"mnukompaktkonfiguration", "mnukompaktmodparameter",
                                             "mnuKompaktLoadSoftware"} + stm32},
  };
  for (const Case& c : cases) {
    selectFamily(window(), c.family);
    EXPECT_EQ(shownTiles(window()), c.tiles) << "family " << c.family;
    // Two checks from opposite sides. This one finds items of other families that are still
    // visible, the next one finds items of this family that are not. With only the first, a family
    // whose own items were all hidden would pass.
    EXPECT_EQ(visibleOf(window(), all), visibleOf(window(), c.visible)) << "family " << c.family;
    EXPECT_EQ(visibleOf(window(), c.visible), c.visible) << "family " << c.family;
  }
  // From family 6 to 2: the shared compact items stay, the STM32 ones go.
  selectFamily(window(), 6);
  // A direct step between two families that share items. A layout that hid all STM32 family items
  // on leaving would take the shared compact ones along, and one that hid nothing would leave
  // three items too many.
  selectFamily(window(), 2);
  EXPECT_EQ(visibleOf(window(), stm32), QStringList{});
  EXPECT_EQ(visibleOf(window(), compact), compact);
  EXPECT_TRUE(window().menuItem(QStringLiteral("mnukompaktkonfiguration"))->isEnabled());
}

// Both rectangles are read before the window becomes 100 pixels narrower. The test states only
// that the tool box has a new geometry and the head the old one, not where the tool box ends up.
TEST_F(Layout, ResizeInACompactFamilyMovesTheToolBoxButNotTheHead) {
  selectFamily(window(), 2);
  const QRect head = window().findChild<QFrame*>(QStringLiteral("Framehead"))->geometry();
  const QRect box = window().FrameToolbox()->geometry();
  window().resize(window().width() - 100, window().height());
  QCoreApplication::processEvents();
  EXPECT_EQ(window().findChild<QFrame*>(QStringLiteral("Framehead"))->geometry(), head);
  EXPECT_NE(window().FrameToolbox()->geometry(), box);
}

// Separates the two layout procedures: LayoutMainForm() leaves a minimised window alone, while
// LayoutByFamily() still sets up tiles for the new family.
TEST_F(Layout, MinimisedWindowSkipsTheFullLayoutButNotTheFamilySetUps) {
  selectFamily(window(), 0);
  window().showMinimized();
  QCoreApplication::processEvents();
  svc::machineState().ControllerFamily = 2;
  window().LayoutMainForm();
  // The state already says family 2, which shows six tiles. Eight are still those of family 0, so
  // the call changed nothing. The same query after LayoutByFamily() gives the six.
  EXPECT_EQ(shownTiles(window()).size(), 8u) << "the full layout did nothing";
  svc::LayoutByFamily();
  EXPECT_EQ(shownTiles(window()), (std::vector<int>{0, 3, 4, 5, 6, 7}));
  window().showNormal();
}

// The window as main() starts it: constructed, loaded and shown, with no
// layout call and no activation (a window manager that does not give it the
// focus, or none at all).
class StartPath : public MainWindowFixture {
 protected:
  // Stops before the window, unlike the base SetUp(), which also shows it and calls the layout.
  // The test can then put the pictures into the tree first and see what load() and show() achieve
  // alone.
  void SetUp() override { prepareTree(); }
};

// Guards the first thing a user sees: after load() and show() alone, panels, tiles, pictures and
// captions have to be in place, and a later layout must not shift them.
TEST_F(StartPath, WindowIsLaidOutForTheFamilyBeforeItIsFirstShown) {
  makePictures();
  startWindow();
  ASSERT_FALSE(HasFatalFailure());
  svc::FrmService& w = window();
  // No setUpCount() and no active window mean that the activation has not done the layout.
  // Processing events before the checks could let it run and hide a start that lays out nothing.
  w.show();
  // Checked before any event is processed: the activation has not come yet.
  ASSERT_EQ(w.setUpCount(), 0);
  ASSERT_NE(QApplication::activeWindow(), &w);

  EXPECT_EQ(shownTiles(w), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  const QRect client = w.centralWidget()->rect();
  const QRect panel = w.Frame_on_offline()->geometry();
  const QRect box = w.FrameToolbox()->geometry();
  // Positions are checked by relation and rough size instead of fixed pixels: the panel takes more
  // than a third of the client area each way. Fonts and screen size can then vary without breaking
  // the test.
  EXPECT_TRUE(client.contains(panel)) << "connection panel inside the window";
  EXPECT_GT(panel.width(), client.width() / 3);
  EXPECT_GT(panel.height(), client.height() / 3);
  EXPECT_GE(box.left(), panel.right()) << "tool box right of the connection panel";
  for (int i = 0; i <= 7; ++i) {
    // A tile's geometry is relative to the tool box, so it is compared with a rectangle of the
    // box's size at 0,0 and not with the box's own geometry, which is relative to its parent.
    const QRect tile = w.tool(i)->geometry();
    EXPECT_GT(tile.width(), 50) << "tile " << i;
    EXPECT_GT(tile.height(), 50) << "tile " << i;
    EXPECT_TRUE(QRect(QPoint(0, 0), box.size()).contains(tile)) << "tile " << i;
    EXPECT_FALSE(w.Imagetool(i)->pixmap().isNull()) << "tile " << i;
  }
  // The element type is spelled out because the parts have different widget classes, from which no
  // common type could be deduced. As with the tiles, their positions are compared with the panel's
  // size placed at 0,0.
  for (QWidget* part : std::initializer_list<QWidget*>{w.FrameSteuerung(), w.DisplayComputer(), w.Label_on_offline()}) {
    EXPECT_TRUE(part->isVisibleTo(&w)) << part->objectName().toStdString();
    EXPECT_TRUE(QRect(QPoint(0, 0), panel.size()).contains(part->geometry())) << part->objectName().toStdString();
  }
  EXPECT_FALSE(w.DisplayComputer()->pixmap().isNull());
  EXPECT_EQ(w.Steuerung()->text(), QStringLiteral("Kopf-CPU klassisch"));

  // The same places as the layout an activation gives.
  const QRect tile4 = w.tool(4)->geometry();
  // Repeats the layout on a window that is already laid out. Equal rectangles show that the later
  // activation does not make the panels or tiles jump.
  svc::LayoutByFamily();
  EXPECT_EQ(w.Frame_on_offline()->geometry(), panel);
  EXPECT_EQ(w.FrameToolbox()->geometry(), box);
  EXPECT_EQ(w.tool(4)->geometry(), tile4);
}

// The program's start with the shipped German language file.
class ShippedGerman : public MainWindowFixture {
 protected:
  // The shipped file replaces the small one before startWindow(), so load() already reads the real
  // texts. The base SetUp() cannot be used, since it would start the window on the small file. No
  // layout call follows showing, as in StartPath.
  void SetUp() override {
    prepareTree();
    if (HasFatalFailure()) return;
    const QString file = root_ + QStringLiteral("/language/deutsch/formular.dsch");
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"), file));
    startWindow();
    if (HasFatalFailure()) return;
    window().show();
  }
};

namespace {

// Words that say there is no connection, and words that claim one.
bool saysNotConnected(const QString& text) {
  // Compares in lower case, so capitals at the start of a text make no difference. "Steuerung
  // nicht verbunden" passes through its last two words, an empty text does not pass.
  const QString t = text.toLower();
  return t.contains(QLatin1String("offline")) || t.contains(QLatin1String("keine verbindung")) ||
         t.contains(QLatin1String("nicht verbunden"));
}
bool claimsConnection(const QString& text) {
  const QString t = text.toLower();
  // "nicht verbunden" contains "verbunden" and is therefore taken out again. "online" has no such
  // exception, so "nicht online" counts as a claim too. "offline" does not contain "online" and
  // stays out of it.
  return t.contains(QLatin1String("online")) ||
         (t.contains(QLatin1String("verbunden")) && !t.contains(QLatin1String("nicht verbunden")));
}

}  // namespace

// Compares what a tile says with what it does: a click on it names the window it opens, and its
// caption and tool tip have to use the words of that window and of no other.
TEST_F(ShippedGerman, EachTileIsCaptionedAndExplainedByTheFunctionItOpens) {
  // The window each main function opens for a classic machine, and the words
  // that a caption or tool tip of that function uses (and no other does).
  const std::map<QString, QStringList> meaning = {
      {QStringLiteral("frmModulKonfig"), {QStringLiteral("bus")}},
      {QStringLiteral("frmErrorArchiv"), {QStringLiteral("fehler")}},
      {QStringLiteral("frmtesting"), {QStringLiteral("test")}},
      {QStringLiteral("frmAddons"), {QStringLiteral("anbau")}},
      {QStringLiteral("frmparameter_auswahl"), {QStringLiteral("modulparameter")}},
      {QStringLiteral("frmWerkparameter"), {QStringLiteral("werksparameter")}},
      {QStringLiteral("frmLoadTexte"), {QStringLiteral("displaytext")}},
      {QStringLiteral("frmSoftwareUpdate"), {QStringLiteral("firmware"), QStringLiteral("software")}},
  };
  // One of the words is enough, as with "firmware" or "software". The texts are put in lower case,
  // so the words in the map have to be written that way.
  auto names = [](const QString& text, const QStringList& words) {
    for (const QString& w : words)
      if (text.toLower().contains(w)) return true;
    return false;
  };
  QTimer closer;  // the display-text and firmware windows are modal
  // A modal window keeps the click handler from returning, but its own event loop still runs
  // timers. This one closes it from inside, and the test goes on with the next statement.
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  closer.start(5);
  window().mnuofflinemode_Click();  // a simulated classic machine: every tile opens its window
  std::set<QString> seen;
  for (int tile = 0; tile <= 7; ++tile) {
    clearOpened();
    window().Imagetool_Click(tile);
    // The log was cleared just before the click, so one entry means one window from this tile. A
    // refusal, or a message instead of a window, leaves it empty and ends the test here.
    ASSERT_EQ(opened().size(), 1) << "tile " << tile << " opened " << opened().join(u',').toStdString();
    const QString win = opened().front();
    ASSERT_EQ(meaning.count(win), 1u) << win.toStdString();
    seen.insert(win);
    const QString caption = window().Labeltool(tile)->text();
    const QString tip = window().Imagetool(tile)->toolTip();
    // Each text is held against all eight entries. It must match its own and fail the other seven,
    // which is why the map says "modulparameter" and "werksparameter": a plain "parameter" would
    // fit both tiles.
    for (const auto& [other, words] : meaning) {
      EXPECT_EQ(names(caption, words), other == win)
          << "tile " << tile << " opens " << win.toStdString() << ", caption \"" << caption.toStdString() << "\"";
      EXPECT_EQ(names(tip, words), other == win)
          << "tile " << tile << " opens " << win.toStdString() << ", tool tip \"" << tip.toStdString() << "\"";
    }
    // Closes this tile's window, so that the next click starts with none open.
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  // Windows outside the map were refused above, so eight different names mean that the eight tiles
  // cover the map exactly. Two tiles opening the same window would leave seven.
  EXPECT_EQ(seen.size(), 8u) << "each tile has a function of its own";
}

// Follows the two texts that tell the user about the connection through never connected, offline
// test mode, mode switched off and disconnected. The cycle is run by hand because the fixture
// stops Timer3.
TEST_F(ShippedGerman, ConnectionTextsSayTheState) {
  engine::MachineState& m = svc::machineState();
  QLabel* status = window().sbrStatus().panel(QStringLiteral("Status"));
  QLabel* label = window().Label_on_offline();
  // Takes both labels and asks both questions, since a text could say "offline" and "online" at
  // once. The argument names the stage in the failure text.
  auto notConnected = [&](const char* when) {
    EXPECT_TRUE(saysNotConnected(status->text())) << when << ": \"" << status->text().toStdString() << "\"";
    EXPECT_FALSE(claimsConnection(status->text())) << when << ": \"" << status->text().toStdString() << "\"";
    EXPECT_TRUE(saysNotConnected(label->text())) << when << ": \"" << label->text().toStdString() << "\"";
    EXPECT_FALSE(claimsConnection(label->text())) << when << ": \"" << label->text().toStdString() << "\"";
  };
  // Nothing connected: the cycle's status display, with and without head CPU.
  for (int family : {0, 1, 2, 3, 5, 6}) {
    // Only the state changes, without a layout, so the texts come from the cycle that follows.
    // Family 4 is not in this list.
    m.ControllerFamily = int16_t(family);
    window().commEngine().runCycle();
    notConnected(qPrintable(QStringLiteral("offline, family %1").arg(family)));
  }
  // The offline test mode stands for a connected machine: nothing denies it.
  m.ControllerFamily = 0;
  window().mnuofflinemode_Click();
  window().commEngine().runCycle();
  // Only a denial is refused here. The label then carries a machine text such as "Maschine", which
  // need not contain one of the words for a connection.
  EXPECT_FALSE(saysNotConnected(label->text())) << label->text().toStdString();
  EXPECT_FALSE(saysNotConnected(status->text())) << status->text().toStdString();
  // Switched off again, and after the disconnect of each kind of family.
  window().mnuofflinemode_Click();
  window().commEngine().runCycle();
  notConnected("after the offline test mode");
  // The other steps run on an unbound window. The Disconnect called below needs the online
  // control, so the binding is made here and kept until the test ends.
  const auto binding = svc::bindOnline(window(), engine::converterLibraries());
  for (int family : {0, 1}) {
    m.ControllerFamily = int16_t(family);
    // Emptied first, so that the text left by the previous step cannot satisfy the check. If
    // Disconnect wrote nothing, the empty label would fail it.
    label->clear();
    ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::Disconnect));
    EXPECT_TRUE(saysNotConnected(label->text())) << "disconnected, family " << family << ": \""
                                                 << label->text().toStdString() << "\"";
    EXPECT_FALSE(claimsConnection(label->text())) << label->text().toStdString();
  }
}

using Dispatch = MainWindowFixture;

// Each row sets family, connection, machine type and a running job, clicks one menu item by name
// and expects a window, a message, both or nothing.
TEST_F(Dispatch, MenusOpenTheWindowOfTheFamilyOrGiveTheirMessage) {
  struct Case {
    int family;
    const char* item;
    bool online;
    int type;
    bool busy;
    const char* expectWindow;  // nullptr: none
    const char* expectMessage;  // nullptr: none
  };
  // The first four rows show the checks one by one for the same item: offline gives "nicht
  // online", type 7 gives "falsche Maschine", type 1 with a job running gives nothing at all, and
  // type 1 when idle opens the window. Other items differ: the hybrid configuration opens in spite
  // of a running job, and the bus monitor offline gives a window and a message.
  const Case cases[] = {
      {0, "mnuBuskonfiguration", false, 0, false, nullptr, "nicht online"},
      {0, "mnuBuskonfiguration", true, 7, false, nullptr, "falsche Maschine"},
      {0, "mnuBuskonfiguration", true, 1, true, nullptr, nullptr},
      {0, "mnuBuskonfiguration", true, 1, false, "frmModulKonfig", nullptr},
      {1, "mnuhybridkonfiguration", true, 10, true, "hybridKonfiguration", nullptr},
      {5, "mnuBuskonfiguration", true, 99, false, nullptr, "falsche Maschine"},
      {5, "mnuBuskonfiguration", true, 100, false, "M_KopfSTM32_Modulkonfig", nullptr},
      {2, "mnuFehlerarchiv", true, 20, false, nullptr, nullptr},
      {6, "mnuStm32KompaktFehlerarchiv", true, 40, false, "STM32_KompaktErrorArchiv", nullptr},
      {3, "mnuMervoKompaktparameter", true, 35, false, "MervoParameter_Auswahl", nullptr},
      {3, "mnuMervoKompaktparameter", true, 33, false, "MervoParameter", nullptr},
      {3, "mnuMervoKompaktparameter", true, 36, false, nullptr, nullptr},
      {0, "mnumodparameter", true, 250, false, nullptr, "falsche Maschine"},
      {0, "mnumodparameter", true, -1, true, nullptr, nullptr},
      {4, "mnuAddons", true, 50, false, nullptr, nullptr},
      {1, "mnuHybridAddons", true, -1, false, nullptr, "falsche Maschine"},
      {0, "mnuwerkparameter", true, 50, false, nullptr, "falsche Maschine"},
      {0, "mnuwerkparameter", true, 3, false, "frmWerkparameter", nullptr},
      {0, "mnuLoadSoftware", false, -1, false, "frmServicemodulUpdate", nullptr},
      {0, "mnuLoadSoftware", true, 0, false, "frmSoftwareUpdate", nullptr},
      {4, "mnuLoadSoftware", false, -1, false, nullptr, "falsche Maschine"},
      {4, "mnuLoadSoftware", false, 50, false, "frmServicemodulUpdate", nullptr},
      {5, "mnuLoadSoftware", false, 100, false, nullptr, nullptr},
      {2, "mnuKompaktLoadTexte", true, 20, false, "kompaktTextDownload", nullptr},
      {4, "mnuLoadDisplaytexte", true, 51, false, nullptr, "falsche Maschine"},
      {5, "mnuLoadDisplaytexte", true, 150, false, "M_KopfSTM32_LoadDisplay", nullptr},
      {1, "mnuHybridTestermode", true, 10, false, "HybridTestermode", nullptr},
      {2, "mnuTestermode", true, 20, false, nullptr, nullptr},
      {5, "mnuTestermode", true, 100, true, nullptr, nullptr},
      {0, "mnuBSread", false, 0, false, nullptr, "nicht online"},
      {5, "mnuBSread", true, 100, false, "M_KopfSTM32_BsZaehler.BsZaehlerRead", nullptr},
      {0, "mnuBusmon", false, -1, false, "BusSpy", "im offline Zustand ist nur die Archivdatei anzeigbar"},
  };
  engine::MachineState& m = svc::machineState();
  engine::RequestInterface& r = window().commEngine().req();
  // Modal windows are closed as soon as they show.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  closer.start(5);
  for (const Case& c : cases) {
    // The state is written without a layout and the click goes by item name, so an item can be
    // tried in a family that does not show it. Family 2 with "mnuTestermode" is such a row, and
    // nothing may happen.
    m.ControllerFamily = int16_t(c.family);
    m.Online = c.online ? 1 : 0;
    m.MachineType = int16_t(c.type);
    // Tied to the family alone, so it is also set for the rows of family 5 with type 99 or 150.
    m.Stm32GroupTX = c.family == 5;
    // StatusPollOff is what a running job looks like to the menus, so `busy` needs no real job.
    r.StatusPollOff = c.busy;
    clearOpened();
    window().menuClick(QString::fromUtf8(c.item));
    const QString what = QStringLiteral("family %1 %2 type %3").arg(c.family).arg(c.item).arg(c.type);
    // nullptr turns into an empty list. An unexpected window or message therefore fails the row
    // just as an absent one does, and a second entry in the log fails it too.
    EXPECT_EQ(opened(), c.expectWindow ? QStringList{QString::fromUtf8(c.expectWindow)} : QStringList{})
        << what.toStdString();
    EXPECT_EQ(messages(), c.expectMessage ? QStringList{QString::fromUtf8(c.expectMessage)} : QStringList{})
        << what.toStdString();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  r.StatusPollOff = false;
}

// First the bus view that takes the place of the panels, then a second click on an item whose
// window is already open.
TEST_F(Dispatch, FramedBusViewHidesThePanelsUntilItClosesAndAnOpenWindowIsBroughtForward) {
  engine::MachineState& m = svc::machineState();
  m.Online = 1;
  m.MachineType = 2;
  window().Imagetool_Click(0);
  EXPECT_FALSE(window().Frame_on_offline()->isVisible());
  EXPECT_FALSE(window().FrameToolbox()->isVisible());
  QWidget* view = svc::WindowRegistry::instance().existing(svc::WindowId::frmModulKonfig);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(svc::WindowRegistry::instance().isPlaceholder(svc::WindowId::frmModulKonfig));
  // No events are processed between closing and the checks, so the panels have to come back while
  // close() is still running.
  view->close();
  EXPECT_TRUE(window().Frame_on_offline()->isVisible());
  EXPECT_TRUE(window().FrameToolbox()->isVisible());

  m.ControllerFamily = 1;
  window().menuClick(QStringLiteral("mnuHybridFehlerArchiv"));
  window().menuClick(QStringLiteral("mnuHybridFehlerArchiv"));
  int count = 0;
  // Counts the application's real windows by object name. The registry hands out one window per
  // id, so asking it would not reveal a second copy.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("hybridErrorArchiv")) ++count;
  EXPECT_EQ(count, 1);
}

TEST_F(Dispatch, OnlyOneConverterTargetIsSetWhenTheConverterOpens) {
  // The first click sets the service module as target and opens the converter. The second finds
  // the window open and has to do two things: clear the earlier target and give the window the new
  // title. With a single click, a flag that is never cleared would go unnoticed.
  window().menuClick(QStringLiteral("mnuhexkonvservicemodul"));
  window().menuClick(QStringLiteral("mnuhexkonvkopfcpu"));
  const svc::MenuFlags& f = svc::menuFlags();
  EXPECT_TRUE(f.HexTargetHeadCpu);
  EXPECT_FALSE(f.HexTargetServiceModule || f.HexTargetCleanModule || f.HexTargetDriveModule ||
               f.HexTargetHybridHeadModule);
  EXPECT_EQ(svc::WindowRegistry::instance().existing(svc::WindowId::frmHexkonv)->windowTitle(),
            QStringLiteral("Konvertierung Firmware Kopf-CPU"));
}

// The offline test mode sets Online, so the item gets past the "nicht online" check without a
// line. It opens the tester of family 0, records TestMode and leaves tile 2 usable.
TEST_F(Dispatch, MachineTestInTheOfflineTestModeOpensTheTesterOfTheLine) {
  window().mnuofflinemode_Click();  // family 0
  window().menuClick(QStringLiteral("mnuTestermode"));
  EXPECT_EQ(opened(), QStringList{QStringLiteral("frmtesting")});
  EXPECT_TRUE(window().Imagetool(2)->isEnabled());
  EXPECT_TRUE(svc::machineState().TestMode);
}

using Offline = MainWindowFixture;

// Follows the simulated type through the hybrid family: 10 on switching on, still 10 after
// switching off, 11 on switching on again and 12 after a click on a status panel. Each switching
// on after the first thus goes one machine further.
TEST_F(Offline, SwitchingOnAndOffSetsTheConnectionAndStatusClicksStepTheMachines) {
  engine::MachineState& m = svc::machineState();
  window().VScroll()->setValue(1);
  window().mnuofflinemode_Click();
  EXPECT_EQ(m.Online, 1);
  EXPECT_TRUE(m.NormalMode);
  EXPECT_EQ(m.MachineType, 10);
  EXPECT_EQ(window().Label_on_offline()->text(), QStringLiteral("Maschine"));
  window().mnuofflinemode_Click();
  EXPECT_EQ(m.Online, 0);
  EXPECT_FALSE(m.NormalMode);
  EXPECT_EQ(window().Label_on_offline()->text(), QStringLiteral("Steuerung nicht verbunden"));
  EXPECT_EQ(m.MachineType, 10) << "the simulated machine stays after switching off";
  window().mnuofflinemode_Click();
  EXPECT_EQ(m.MachineType, 11);

  // Clicks on any status panel step the machine, a double click the line.
  QLabel* panel = window().sbrStatus().panel(QStringLiteral("Mode"));
  QTest::mouseClick(panel, Qt::LeftButton);
  EXPECT_EQ(m.MachineType, 12);
  EXPECT_TRUE(m.HybridAdvVariant);

  // Family 5: a double click on 160 is a click (no change) and then the next line.
  window().mnuofflinemode_Click();
  // The mode is off while the family changes and is switched on again afterwards, so that the
  // simulated machine is chosen for family 5.
  m.ControllerFamily = 5;
  window().mnuofflinemode_Click();
  // Puts the machine at 160 directly instead of stepping there. The double click then has to reach
  // 170, and with it the flag of that group.
  m.MachineType = 160;
  QTest::mouseDClick(window().sbrStatus().panel(QStringLiteral("Status")), Qt::LeftButton);
  EXPECT_EQ(m.MachineType, 170);
  EXPECT_TRUE(m.Stm32GroupQ355T);
}

// The first click comes while Online is set by the offline test mode and must do nothing. The same
// click after switching off turns the simulation on, and another one turns it off.
TEST_F(Offline, SimulationLabelIsRefusedWhileOnlineAndShowsItsTextOtherwise) {
  engine::MachineState& m = svc::machineState();
  window().mnuofflinemode_Click();
  QTest::mouseClick(window().LabelSteuerung(), Qt::LeftButton);
  EXPECT_FALSE(m.SimulationMode) << "the offline test mode sets Online";
  window().mnuofflinemode_Click();
  QTest::mouseClick(window().LabelSteuerung(), Qt::LeftButton);
  EXPECT_TRUE(m.SimulationMode);
  EXPECT_EQ(window().LabelSteuerung()->text(), QStringLiteral("    online    Simulation Mode"));
  EXPECT_TRUE(readableWhole(window().LabelSteuerung()));
  // Also in a narrow window, where the text takes more lines.
  window().resize(700, window().height());
  // Lets the resize and the layout it causes finish, so that readableWhole() measures the label in
  // its final size.
  QCoreApplication::processEvents();
  EXPECT_TRUE(readableWhole(window().LabelSteuerung()));
  // In the online simulation the family label alternates families 0 and 5.
  QTest::mouseClick(window().Steuerung(), Qt::LeftButton);
  EXPECT_EQ(engine::familyOf(m), engine::Family::Stm32Head);
  EXPECT_EQ(window().Steuerung()->text(), QStringLiteral("Kopf-CPU STM32"));
  // Leaving the simulation has to restore the normal caption, "F" record 1 of the small language
  // file, and not leave the simulation text standing.
  QTest::mouseClick(window().LabelSteuerung(), Qt::LeftButton);
  EXPECT_FALSE(m.SimulationMode);
  EXPECT_EQ(window().LabelSteuerung()->text(), QStringLiteral("Verbindung"));
}

using UpdateMode = MainWindowFixture;

// The cycle carries the update mode into the menus, so each change of the flag is followed by one
// run. Family 4 is held to the same rule as family 0.
TEST_F(UpdateMode, ServiceMenusAreDisabledWhileTheClassicMachineUpdates) {
  const QStringList listed = {"mnuService", "mnuBuskonfiguration", "mnuBusmon", "mnudisplayedit",
                              "mnuLoadDisplaytexte", "mnuEraseEeprom"};
  engine::MachineState& m = svc::machineState();
  for (int family : {0, 4}) {
    m.ControllerFamily = int16_t(family);
    m.SoftwareUpdateMode = true;
    window().commEngine().runCycle();
    for (const QString& n : listed)
      EXPECT_FALSE(window().menuItem(n)->isEnabled()) << n.toStdString() << " family " << family;
    EXPECT_FALSE(window().menuItem(QStringLiteral("mnuDebug"))->isVisible());
    // The way back is checked too, with the same list. It also gives the second family a start
    // with enabled items, so that its check cannot pass on what the first one left disabled.
    m.SoftwareUpdateMode = false;
    window().commEngine().runCycle();
    for (const QString& n : listed)
      EXPECT_TRUE(window().menuItem(n)->isEnabled()) << n.toStdString() << " family " << family;
  }
}

using Screenshot = ShippedGerman;

// Besides writing the pictures, this measures the real German texts, which are what the labels
// have to hold. It runs on the shipped file for that reason.
TEST_F(Screenshot, MainWindowOfEachFamilyIsRenderedToPng) {
  // The window was loaded before these files existed. The pixmap check in the loop therefore also
  // shows that pictures are picked up after the start.
  makePictures();
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  for (int family = 0; family <= 6; ++family) {
    selectFamily(window(), family);
    window().commEngine().runCycle();  // the status display of the family
    QCoreApplication::processEvents();
    const QImage shot = window().grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString file = QStringLiteral(SCREENSHOT_DIR "/main_window_family_%1.png").arg(family);
    ASSERT_TRUE(shot.save(file)) << file.toStdString();
    // A plain lower bound that catches an empty or cut-off file. What the picture shows is judged
    // by the checks below, not by its size.
    EXPECT_GT(QFileInfo(file).size(), 1000);
    // The tile pictures were found and drawn.
    EXPECT_FALSE(window().Imagetool(0)->pixmap().isNull());
    // What the picture shows can be read whole.
    for (int tile : shownTiles(window())) EXPECT_TRUE(readableWhole(window().Labeltool(tile))) << "family " << family;
    // The three labels of the connection panel are measured in each family, since both the family
    // caption and the connection text can change with it.
    for (const QLabel* l : {window().Steuerung(), window().LabelSteuerung(), window().Label_on_offline()})
      EXPECT_TRUE(readableWhole(l)) << "family " << family;
  }
  // The online simulation's link label, in the picture of family 0.
  selectFamily(window(), 0);
  // The click is accepted because nothing in this test has set Online. While online the label
  // would refuse it.
  QTest::mouseClick(window().LabelSteuerung(), Qt::LeftButton);
  ASSERT_TRUE(svc::machineState().SimulationMode);
  EXPECT_TRUE(readableWhole(window().LabelSteuerung()));
  EXPECT_TRUE(window().grab().toImage().save(QStringLiteral(SCREENSHOT_DIR "/main_window_simulation.png")));
}

// Covers items that lead to a procedure or a tool as well as to a window. The machine type is not
// set, so it keeps its value from the reset state.
TEST_F(Dispatch, SpecialFunctionsAndToolsByFamily) {
  struct Case {
    int family;
    bool online;
    const char* item;
    const char* expect;  // window or procedure; nullptr: nothing
  };
  // The same item can lead elsewhere or nowhere: "mnuBSwrite" opens frmBsZaehler in family 0,
  // M_KopfSTM32_BsZaehler in family 5 and nothing in family 1. The rows without a connection are
  // tools that work offline.
  const Case cases[] = {
      {0, true, "mnuBSwrite", "frmBsZaehler"},
      {5, true, "mnuBSwrite", "M_KopfSTM32_BsZaehler"},
      {1, true, "mnuBSwrite", nullptr},
      {0, true, "mnuEraseEeprom", "uniSub.LoadEepromDefaultsClassic"},
      {5, true, "mnuEraseEeprom", "uniSub.LoadEepromDefaultsStm32"},
      {4, true, "mnuServicezaehler", "uniSub.ResetMaintenanceCounterHybridmodul"},
      {2, true, "mnuServicezaehler", nullptr},
      {3, true, "mnuMervoBS", "MervoBsZaehler"},
      {6, true, "mnuStm32KompakSeriennummer", "Palvo_SerienNrEingabe"},
      {6, true, "mnuStm32KompaktBsZaehlerArchivieren", "M_KopfSTM32_BsZaehler.BsZaehlerRead"},
      {5, false, "mnuKopieRFID", "uniSub.CopyRfidKey"},
      {0, false, "mnuStartMesswertaufzeichnung", "frmMesswertaufzeichnung"},
      {0, false, "mnutextkompakt", "kompaktKonverter"},
      {0, false, "mnuhexkonvDXRmodul", "M_KopfSTM32_DXR_Konverter"},
      {0, false, "mnusafety", "frmSafety"},
      {0, false, "mnupasswortedit", "frmPassworteingabe"},
  };
  engine::MachineState& m = svc::machineState();
  for (const Case& c : cases) {
    m.ControllerFamily = int16_t(c.family);
    m.Online = c.online ? 1 : 0;
    clearOpened();
    window().menuClick(QString::fromUtf8(c.item));
    EXPECT_EQ(opened(), c.expect ? QStringList{QString::fromUtf8(c.expect)} : QStringList{})
        << c.item << " family " << c.family;
    // No row may give a message, not even those that open nothing. A refusal in this table is
    // silent.
    EXPECT_TRUE(messages().isEmpty()) << c.item;
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  // The flags were set by rows of the loop, "mnutextkompakt" and "mnupasswortedit", and outlive
  // the closing of their windows. Dropping one of these rows would break the checks here.
  EXPECT_TRUE(svc::menuFlags().ConvertCompactTexts);
  EXPECT_FALSE(svc::menuFlags().ConvertCompactFirmware);
  EXPECT_TRUE(svc::menuFlags().PasswordChangeMode);

  // The special functions need a machine, the RFID copy does not.
  m.Online = 0;
  clearOpened();
  window().menuClick(QStringLiteral("mnuMervoEeprom"));
  EXPECT_EQ(messages(), QStringList{QStringLiteral("nicht online")});
  EXPECT_TRUE(opened().isEmpty());
}

using Captions = MainWindowFixture;

// Starts a second window on the shipped file, next to the fixture's own, which was loaded with the
// small one. The checks look at `w` alone.
TEST_F(Captions, ShippedGermanFileLabelsTheMenusTilesAndFamilies) {
  QFile::remove(root_ + QStringLiteral("/language/deutsch/formular.dsch"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"),
                          root_ + QStringLiteral("/language/deutsch/formular.dsch")));
  // The table read for the fixture's window is dropped after the file has been exchanged. Without
  // this the new window could be labelled with the small file's texts.
  svc::resetLanguageTable();
  // The window's caption setter goes with a fresh table; a new window sets it.
  svc::WindowRegistry::instance().reset();
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService w(hooks);
  ASSERT_TRUE(w.load());
  w.Timer3().setEnabled(false);
  EXPECT_FALSE(svc::state().languageError) << "every record of group 1 is known";
  EXPECT_TRUE(messages().isEmpty());
  // One record labels the item of every family.
  const QString bus = w.menuItem(QStringLiteral("mnuBuskonfiguration"))->text();
  // The same text in two families' items shows that one record reaches both. A record applied to
  // the classic item only would leave the other with different words.
  EXPECT_EQ(w.menuItem(QStringLiteral("mnuMervoKompaktkonfiguration"))->text(), bus);
  // Every item the file labels says what it does: an item that opens a
  // window or asks before it acts ends with "...", a submenu or an item that
  // acts at once does not.
  struct Item {
    const char* name;
    bool opensOrAsks;
  };
  const Item items[] = {
      {"mnuDatei", false}, {"mnuFileExit", false}, {"mnuEinstellung", false}, {"mnuParaSeriell", true},
      {"mnuBetrieb", false}, {"mnuofflinemode", false}, {"mnuService", false},
      {"mnuBuskonfiguration", true}, {"mnuhybridkonfiguration", true}, {"mnukompaktkonfiguration", true},
      {"mnuMervoKompaktkonfiguration", true}, {"mnumodparameter", true}, {"mnuhybridmodparameter", true},
      {"mnukompaktmodparameter", true}, {"mnuMervoKompaktparameter", true}, {"mnuLoadDisplaytexte", true},
      {"mnuHybridLoadTexte", true}, {"mnuKompaktLoadTexte", true}, {"mnuMervoKompaktLoadTexte", true},
      {"mnuLoadSoftware", true}, {"mnuHybridLoadSoftware", true}, {"mnuKompaktLoadSoftware", true},
      {"mnuMervoKompaktLoadSoftware", true}, {"mnuAddons", true}, {"mnuHybridAddons", true},
      {"mnuKompaktAddons", true}, {"mnuMervoAnbausätze", true}, {"mnuFehlerarchiv", true},
      {"mnuHybridFehlerArchiv", true}, {"mnuMervoKompaktFehlerArchiv", true}, {"mnuStm32KompaktFehlerarchiv", true},
      {"mnuTestermode", true}, {"mnuHybridTestermode", true}, {"mnuMervoTestermode", true},
      {"mnuStm32KompaktMaschinentestfunktion", true}, {"mnuwerkparameter", true}, {"mnuhybridwerkparameter", true},
      {"mnukompaktwerkparameter", true}, {"mnumervowerkparameter", true}, {"mnuSpezialFunktionen", false},
      {"mnuMervoSpezialFunktionen", false}, {"mnuStm32KompaktSpezialFunktionen", false}, {"mnuBS", false},
      // Archiving reads and keeps the counters at once; restoring opens its window.
      {"mnuBSread", false}, {"mnuBSwrite", true}, {"mnuStm32KompaktBsZaehler", true},
      // Both ask before they act.
      {"mnuEraseEeprom", true}, {"mnuServicezaehler", true}, {"mnuMervoServicezaehler", true},
      {"mnuseriennummer", true}, {"mnuMervoSeriennummer", true}, {"mnuStm32KompakSeriennummer", true},
      {"mnuzusatz", false}, {"mnudisplayedit", true}, {"mnupasswort", false}, {"mnupasswortenter", true},
      {"mnupasswortedit", true}, {"mnuhilfe", false}, {"mnuMervoBS", true}, {"mnuMervoEeprom", true}};
  for (const Item& item : items) {
    // The name is read as UTF-8 because "mnuMervoAnbausätze" is not plain ASCII. The item is used
    // without a null check, so each name in the table has to exist.
    const QString text = w.menuItem(QString::fromUtf8(item.name))->text();
    // Compares both ways: dots that are absent fail, and so do dots on an item that acts at once.
    EXPECT_EQ(text.endsWith(QStringLiteral("...")), item.opensOrAsks) << item.name << ": " << text.toStdString();
  }
  // The special functions by what they do.
  EXPECT_EQ(w.menuItem(QStringLiteral("mnuEraseEeprom"))->text(), QStringLiteral("&EEPROM mit Standardwerten laden..."));
  EXPECT_EQ(w.menuItem(QStringLiteral("mnuServicezaehler"))->text(), QStringLiteral("&Wartungszähler rücksetzen..."));
  EXPECT_EQ(w.menuItem(QStringLiteral("mnuBSread"))->text(), QStringLiteral("Betriebsstundenzähler &archivieren"));
  EXPECT_EQ(w.menuItem(QStringLiteral("mnuStm32KompaktBsZaehler"))->text(),
            QStringLiteral("Betriebsstundenzähler &restaurieren..."));
  EXPECT_FALSE(svc::FamilyCaptions()[6].isEmpty());
  EXPECT_TRUE(svc::FamilyCaptions()[4].isEmpty()) << "the hybrid module has no caption";
  EXPECT_FALSE(w.Labeltool(0)->text().isEmpty());
  EXPECT_FALSE(svc::LinkStateText().isEmpty());
  // Pictures of the service menu and its special functions, per family.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  w.show();
  for (int position : {0, 1, 2, 3, 4}) {
    // Moves the real selector, so the menus change in the way they do for a user. The file names
    // below carry this position, not the family number.
    w.VScroll()->setValue(position);
    for (const char* name : {"mnuService", "mnuSpezialFunktionen", "mnuMervoSpezialFunktionen",
                             "mnuStm32KompaktSpezialFunktionen", "mnuBS", "mnuEinstellung", "mnuzusatz"}) {
      QAction* item = w.menuItem(QString::fromLatin1(name));
      // Items that this family hides, or that have no submenu, are passed over. Not each position
      // therefore yields a picture for each name.
      if (!item || !item->isVisible() || !item->menu()) continue;
      QMenu* menu = item->menu();
      // popup() returns at once, where exec() would wait for a choice. Processing the events lets
      // the menu appear before it is grabbed.
      menu->popup(QPoint(0, 0));
      QCoreApplication::processEvents();
      EXPECT_TRUE(menu->grab().save(QStringLiteral(SCREENSHOT_DIR "/menu_family%1_%2.png").arg(position).arg(QLatin1String(name))));
      menu->hide();
    }
  }
  w.VScroll()->setValue(0);
  // Every menu of the menu bar opens from the keyboard, each by its own letter.
  std::set<QChar> letters;
  for (const char* menu : {"mnuDatei", "mnuEinstellung", "mnuService", "mnuzusatz", "mnuhilfe"}) {
    const QString text = w.menuItem(QString::fromLatin1(menu))->text();
    // Finds the letter after "&": "&Abc" would give "a". The check that follows refuses a text
    // without "&" and one that ends with it, where there would be no letter to read.
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    ASSERT_TRUE(amp >= 0 && amp + 1 < text.size()) << menu << ": " << text.toStdString();
    // insert() reports false for a letter that is already in the set, so two menus sharing one
    // fail at the second. Lower case makes "D" and "d" the same key.
    EXPECT_TRUE(letters.insert(text.at(amp + 1).toLower()).second) << menu << ": " << text.toStdString();
  }
}
