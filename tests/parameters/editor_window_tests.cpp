// The editor window over the grid: keys and clicks reach the grid, the window
// shows what the grid holds, buttons run the editor's procedures, and the
// classic editor on the shipped drive-module list is rendered in both views.
#include "parameters/parameter_editor_window.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_reader.h"
#include "parameters/value_conversion.h"

#include "base/language_apply.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace parameters;

namespace {

// Opens the real classic window on module 1 with the shipped list. The data is declared before the
// window, so the window that refers to it is destroyed first. The context callback holds this, so
// a rig must stay where it was built.
struct WindowRig {
  WindowRig() : data(std::make_unique<ParameterData>()) {
    ctx.selectedModule = 1;
    // The language file is loaded before the window is built, so captions and headings can be
    // compared with the same table.
    svc::languageTable().loadFile(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language/deutsch/formular.dsch"), 0);
    const QString root = parameterListRoot(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language"), 0);
    const QString path = parameterListPath(root, *classicModuleList(1, 0, 0));
    // The result is kept in a flag because ASSERT macros cannot be used in a constructor; tests
    // that depend on the list check it first.
    listRead = readParameterListFile(path, lists::codePageForLanguage(0), classicModuleRules(32, 1, 0, 0),
                                     data->moduleTable.module(1), kModuleListMinimumBytes)
                   .ok;
    // Byte i gets 3 x i + 10, from 10 up to 103, so each row holds a different value.
    for (int i = 0; i < 32; ++i) data->ParameterImage.at(1, i) = std::uint8_t(3 * i + 10);
    window = std::make_unique<ParameterEditorWindow>(EditorKind::Classic, *data, ParameterGrid::TextSource{},
                                                     [this] { return ctx; });
    window->show();
    window->setUpWindow(true);
    // Lets the pending show and layout events run before a test sends keys or measures widths.
    QCoreApplication::processEvents();
  }
  QTableWidget& table() { return *window->Tabelle(); }
  QString shown(int row, int column) {
    // The grid counts its heading as row 0, while the table widget keeps headings apart and starts
    // its items at 0. A missing item reads as empty text.
    QTableWidgetItem* item = table().item(row - 1, column);
    return item ? item->text() : QString();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&table(), k, m); }

  std::unique_ptr<ParameterData> data;
  EditorContext ctx;
  bool listRead = false;
  std::unique_ptr<ParameterEditorWindow> window;
};

}  // namespace

TEST(EditorWindow, KeysAndClicksReachTheGridAndTheWindowShowsItsState) {
  WindowRig rig;
  ASSERT_TRUE(rig.listRead);
  ParameterGrid& grid = rig.window->grid();
  const int first = grid.sheet().currentRow;
  EXPECT_EQ(rig.table().currentRow(), first - 1);
  const int index = first - 1;
  const ParameterRow& p = rig.data->moduleTable.at(1, index);

  rig.key(Qt::Key_1);
  rig.key(Qt::Key_2);
  EXPECT_EQ(rig.shown(first, kValueColumn), "12");
  rig.key(Qt::Key_5, Qt::KeypadModifier);  // keypad digits enter nothing
  EXPECT_EQ(rig.shown(first, kValueColumn), "12");
  rig.key(Qt::Key_Down);
  // What 12 becomes depends on the factor, step and offset of the shipped record. The expected
  // value is therefore worked out with the same conversion, and the test accepts a stored entry or
  // a refusal, whichever the limits ask for.
  const auto raw = entryRawWhole(12, factorOf(p), p.step, p.offset);
  ASSERT_TRUE(raw.has_value());
  if (*raw >= p.min && *raw <= p.max) {
    EXPECT_EQ(rig.data->ParameterImage.at(1, index), *raw);
    EXPECT_GT(rig.table().currentRow(), first - 1);
  } else {
    EXPECT_EQ(rig.window->Statuszeile()->text(), svc::languageTable().text(6, 19));
    EXPECT_EQ(rig.table().currentRow(), first - 1);
  }

  // A click on a row shows its description as the grid's tool tip.
  rig.key(Qt::Key_Escape);
  // Escape came first, because a refused entry would hold the cursor and the click would not
  // count.
  const int target = grid.sheet().currentRow;
  const QRect r = rig.table().visualItemRect(rig.table().item(target - 1, 1));
  // Mouse events of an item view go to its viewport, and visualItemRect gives its position in
  // viewport coordinates.
  QTest::mouseClick(rig.table().viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(rig.table().toolTip(), rig.data->moduleTable.at(1, grid.sheet().currentRow - 1).description);

  // F12 shows the detail columns with their headings.
  EXPECT_EQ(rig.table().columnWidth(8), 0);
  rig.key(Qt::Key_F12);
  // Column 8 is 1300 units wide in the grid. At 15 units a pixel the whole division gives 86, and
  // one more pixel makes 87.
  EXPECT_EQ(rig.table().columnWidth(8), 1300 / 15 + 1);
  EXPECT_EQ(rig.table().horizontalHeaderItem(8)->text(), svc::languageTable().text(6, 38));
  EXPECT_EQ(rig.window->Info()->text(), svc::languageTable().text(6, 28));
  rig.key(Qt::Key_F12);
  EXPECT_EQ(rig.table().columnWidth(8), 0);
}

TEST(EditorWindow, ButtonsRunTheEditorsProceduresAndAbbruchClosesAnIdleWindow) {
  WindowRig rig;
  int called = 0;
  // The procedures are held per editor kind and not per window, so this entry would outlive the
  // rig. It refers to locals of the test and has to be taken out again below.
  editorProcedures(EditorKind::Classic)[kReadDatei] = [&](ParameterEditorWindow& w) {
    ++called;
    EXPECT_EQ(&w, rig.window.get());
    w.grid().setStatus(QStringLiteral("gelesen"), StatusColour::LightGreen);
  };
  // The caption comes from the language file, with the German text as fallback where the file has
  // none.
  EXPECT_EQ(rig.window->caption(kReadDatei), svc::languageTable().caption(6, 101).isEmpty()
                                                        ? QStringLiteral("Parameter aus Datei lesen")
                                                        : svc::languageTable().caption(6, 101));
  QTest::mouseClick(rig.window->button(kReadDatei), Qt::LeftButton);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(rig.window->Statuszeile()->text(), "gelesen");
  editorProcedures(EditorKind::Classic)[kReadDatei] = nullptr;

  // A button without a procedure does nothing.
  QTest::mouseClick(rig.window->button(kWriteMaschine), Qt::LeftButton);
  EXPECT_TRUE(rig.window->isVisible());
  QTest::mouseClick(rig.window->button(kAbbruch), Qt::LeftButton);
  EXPECT_FALSE(rig.window->isVisible());
}

TEST(EditorWindow, ClassicDriveModuleInBothViewsIsRenderedToPng) {
  WindowRig rig;
  ASSERT_TRUE(rig.listRead);
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  for (bool full : {false, true}) {
    // F12 toggles, so it is pressed only when the view differs from the wanted one.
    if (rig.data->grid.GridFullView != full) rig.key(Qt::Key_F12);
    QCoreApplication::processEvents();
    const QImage shot = rig.window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString file =
        QStringLiteral(SCREENSHOT_DIR "/classic_drive_module_%1.png").arg(full ? QStringLiteral("full") : QStringLiteral("short"));
    ASSERT_TRUE(shot.save(file)) << file.toStdString();
    // A coarse check that an image with content was written; the pixels are not compared.
    EXPECT_GT(QFileInfo(file).size(), 1000);
    // The status line is 70 % of the width, Info the rest.
    EXPECT_NEAR(rig.window->Statuszeile()->width(), rig.window->width() * 0.7, 1.5);
    // Info starts where the status line ends, so no gap or overlap opens when the 70 % is rounded.
    EXPECT_EQ(rig.window->Info()->x(), rig.window->Statuszeile()->width());
  }
}

TEST(EditorWindow, KeyCodesOfTheToolkit) {
  // The keypad flag is part of the question because Qt reports the same key for both places: 5 is
  // 53 on the main keys and 101 on the keypad. A key the grid has no use for, such as F5, gives 0.
  struct Case { int key; bool keypad; int code; };
  const Case cases[] = {
      {Qt::Key_5, false, 53},       {Qt::Key_5, true, 101},      {Qt::Key_Comma, false, kKeyComma},
      {Qt::Key_Period, false, kKeyPeriod}, {Qt::Key_Period, true, 110}, {Qt::Key_Minus, false, kKeyMinus},
      {Qt::Key_Minus, true, kKeyPadMinus}, {Qt::Key_F12, false, kKeyF12}, {Qt::Key_Enter, true, kKeyEnter},
      {Qt::Key_Return, false, kKeyEnter}, {Qt::Key_Backspace, false, kKeyBackspace},
      {Qt::Key_Delete, false, kKeyDelete}, {Qt::Key_Escape, false, kKeyEscape}, {Qt::Key_F5, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(gridKeyCode(c.key, c.keypad), c.code) << c.key << " " << c.keypad;
}

// A QApplication must exist before the first widget, so the tests bring their own main.
int main(int argc, char** argv) {
  // Also when ctest lists the tests: no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform when this object is built, so the variable has to be set before. The
  // object lives on the stack until the last test has run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
