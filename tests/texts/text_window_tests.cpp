/*
 * Drives the text editor windows as a user would, on table files in a temporary install folder.
 * The tests write the files, set the machine and language in the shared program state and only
 * then create the window, because that state decides which files it opens. They then send keys or
 * click buttons and compare the grid, the cursor, the messages and the bytes on disk. Two choice
 * windows, which fill that same state, the window registry and the translation of key events are
 * covered as well. Several tests also save a screenshot.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>

#include "machines/machine_types.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "platform/install_paths.h"
#include "outside_file_cases.h"
#include "texts/text_windows.h"

using namespace texts;

namespace {

// Gives each test a fresh install folder and reset program state. State, hooks and window registry
// are global, so whatever a test changes there reaches the next one unless SetUp or TearDown puts
// it back.
class TextWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    svc::resetState();
    // The root has to be set before the paths are built, and data_ read after that, so that every
    // file a test writes or opens through data_ lies inside the temporary folder.
    platform::setInstallRoot(root_.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    data_ = svc::state().paths.machineDataPath;
    machines::fillMachineNameTables(svc::machineState());
    auto& hooks = textWindowHooks();
    // A copy, taken before the lines below overwrite the global hooks through the reference;
    // TearDown restores it.
    saved_ = hooks;
    // Returns the two numbers instead of a translated text, so a test can tell which message is
    // shown: "T9/3" is the text asked for with 9 and 3.
    hooks.text = [](int g, int n) { return QStringLiteral("T%1/%2").arg(g).arg(n); };
    hooks.comOpen = [] { return false; };
    // Takes the place of the file dialog and returns whatever answer_ holds at the time of the
    // call; an empty answer counts as cancelled. It captures the fixture, so it must not stay
    // installed after the test.
    hooks.askSaveFile = [this](const QString&) { return answer_; };
  }
  void TearDown() override {
    textWindowHooks() = saved_;
    svc::WindowRegistry::instance().reset();
  }
  // Writes a file under the install folder, creating the folders above it. The file is closed on
  // return, so a window opened afterwards sees all the bytes. A failed ASSERT_TRUE leaves only
  // this helper; the calling test runs on.
  void put(const QString& windowsPath, const QByteArray& bytes) {
    const QString path = svc::localPath(windowsPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A table of 480 texts, each 16 characters padded with spaces and one zero byte, so text l
  // starts at byte 17 * l. That fills 480 * 17 = 8160 of the 8192 bytes and the rest stays zero.
  // The five sample lines repeat, which puts "Akku" in grid row 1 and "Temp." in row 2.
  static QByteArray classicTable() {
    QByteArray b(8192, '\0');
    const char* lines[] = {"Akku @01% voll", "Temp. $9x Grad", "Fehler @99 ####", "Druck {bar} ~$", "Zeit @12h"};
    for (int l = 0; l < 480; ++l) {
      QByteArray line = QByteArray(lines[l % 5]).leftJustified(16, ' ');
      b.replace(l * 17, 16, line);
    }
    return b;
  }
  // The head-CPU grid of the Q332T (entry 1), German, over classicTable(),
  // shown at 1200 x 800.
  std::unique_ptr<TextGridWindow> headCpuGrid() {
    put(headCpuTable(), classicTable());
    svc::state().SelectedMachineType = 1;
    svc::state().TextLanguage1 = 1;
    // The flag selects the table: false opens the head-CPU display texts, true the Mervo texts.
    auto w = std::make_unique<TextGridWindow>(false);
    w->resize(1200, 800);
    w->show();
    return w;
  }
  QString headCpuTable() const { return data_ + "Modul_PIC18\\Q332T\\display\\display.dsch"; }
  QTemporaryDir root_;
  QString data_;
  QString answer_;
  TextWindowHooks saved_;
};

// QTableWidget returns null for a cell without an item, so check the row count with ASSERT_EQ
// before using this.
QColor background(QTableWidget* g, int row, int col) { return g->item(row, col)->background().color(); }

TEST_F(TextWindows, HeadCpuGridShowsColoursTypesAndSaves) {
  const QString path = headCpuTable();
  const std::unique_ptr<TextGridWindow> window = headCpuGrid();
  TextGridWindow& w = *window;
  QTableWidget* g = w.editGrid();
  // 480 texts and a heading row, so text n stands in grid row n.
  ASSERT_EQ(g->rowCount(), 481);
  EXPECT_EQ(w.referenceGrid()->rowCount(), 481);
  EXPECT_EQ(g->item(1, 0)->text(), "M00 1");
  EXPECT_EQ(g->item(1, 2)->text(), "A");
  // In "Akku @01% voll" the "@" is character 5, counted from 0, and text starts in column 2:
  // columns 7 to 9 are the field and the "%" in column 10 is plain text again.
  EXPECT_EQ(background(g, 1, 7), QColor(0, 255, 0)) << "@01 is a field of three cells";
  EXPECT_EQ(background(g, 1, 10), QColor(255, 255, 0));
  EXPECT_EQ(background(g, 3, 9), QColor(255, 0, 0)) << "@99 turns the rest red";
  EXPECT_EQ(background(g, 3, 17), QColor(255, 0, 0));
  EXPECT_EQ(w.referenceGrid()->item(1, 2)->foreground().color(), QColor(0, 0, 255));
  EXPECT_FALSE(w.findChild<QLabel*>("Meldung1")->isVisible());
  EXPECT_TRUE(w.findChild<QPushButton*>("speichern")->isEnabled());

  const QString dir = QStringLiteral(SCREENSHOT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(w.grab().save(dir + "/frmEdit1Texte.png"));

  // Typing "@" over the "A" of row 2: yellow while the row is edited, the row
  // coloured again when the cursor leaves it.
  g->setCurrentCell(2, 2);
  QTest::keyClick(g, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(g->item(2, 2)->text(), "@");
  EXPECT_EQ(background(g, 2, 2), QColor(255, 255, 0));
  EXPECT_EQ(g->currentColumn(), 3);
  g->setCurrentCell(4, 2);
  EXPECT_EQ(background(g, 2, 2), QColor(255, 0, 0)) << "\"@em\" has no width: red";
  // Overwrites the "D" of "Druck" in row 4; the check of the saved file below relies on it.
  QTest::keyClick(g, Qt::Key_A, Qt::ShiftModifier);
  QTest::keyClick(g, Qt::Key_Down);
  EXPECT_EQ(g->currentRow(), 5) << "keys outside the table move the cursor";
  w.findChild<QPushButton*>("speichern")->click();
  EXPECT_EQ(w.findChild<QLabel*>("Statuszeile")->text(), "T10/16");
  QFile f(svc::localPath(path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray saved = f.readAll();
  // A cell is saved at byte (row - 1) * 17 + (column - 2): row 2 starts at 17 and row 4 at 3 * 17.
  EXPECT_EQ(saved[17], '@');
  EXPECT_EQ(saved[3 * 17], 'A');
  // A cancelled dialog writes nothing.
  answer_.clear();
  w.findChild<QPushButton*>("speichern_unter")->click();
  EXPECT_EQ(QDir(svc::localPath(data_)).entryList(QDir::Files).size(), 0);
}

// A named pipe or a device link in the edited file's place: the window opens
// at once (a watchdog would release a load blocked on the pipe and fail the
// case), shows its message and offers no save; the reference stays as it was.
TEST_F(TextWindows, APipeOrADeviceAsTheEditedFileShowsTheMessageAtOnce) {
  const QString reference = data_ + "Modul_STM32\\Q336T\\display\\texte\\texte.dsch";
  put(reference, classicTable().left(2048));
  const std::string edited = svc::localPath(data_ + "Modul_STM32\\Q336T\\display\\texte\\texte.eng").toStdString();
  svc::state().SelectedMachineType = 5;
  svc::state().TextLanguage1 = 0;
  for (auto kind : {testsupport::OutsideInput::Fifo, testsupport::OutsideInput::Device}) {
    SCOPED_TRACE(testsupport::outsideInputName(kind));
    testsupport::placeOutsideInput(kind, edited, {}, 0);
    const std::string before = testsupport::outsideState(edited);
    std::mutex mu;
    std::condition_variable cv;
    bool shown = false, released = false;
    // Opening a pipe for reading blocks until a writer appears. If the window is not up after ten
    // seconds, this thread opens the writing end, which wakes the reader, and closes it again, so
    // the test fails instead of hanging. O_NONBLOCK keeps the thread itself from waiting when
    // nobody reads.
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mu);
      // The predicate is checked before waiting too, so a notification sent before this thread
      // gets here is not lost.
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return shown; })) return;
      released = true;
      const int writer = ::open(edited.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    });
    TextGridWindow w(false);
    w.resize(1200, 800);
    w.show();
    {
      std::lock_guard<std::mutex> lock(mu);
      shown = true;
    }
    cv.notify_all();
    // Joining first makes it safe to read released without the lock, and the thread uses locals of
    // this loop, so it must end before they do.
    watchdog.join();
    EXPECT_FALSE(released) << "the window waited for a writer of the pipe";
    EXPECT_TRUE(w.findChild<QLabel*>("Meldung1")->isVisible());
    EXPECT_EQ(w.findChild<QLabel*>("Meldung1")->text(), "T9/3");
    EXPECT_FALSE(w.findChild<QPushButton*>("speichern")->isEnabled());
    EXPECT_FALSE(w.findChild<QPushButton*>("speichern_unter")->isEnabled());
    EXPECT_EQ(testsupport::outsideState(edited), before);
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(dir + "/frmEdit1Texte_" + QString::number(int(kind)) + ".png"));
  }
  QFile f(svc::localPath(reference));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), classicTable().left(2048));
}

// Typing under other keyboard layouts: the event carries the key code and
// the scan code that layout gives the key, and the character it typed. The
// cell gets the character typed, not the one of the German key at that place.
TEST_F(TextWindows, TypedCharactersAreStoredWhateverTheKeyboardLayout) {
  const std::unique_ptr<TextGridWindow> window = headCpuGrid();
  TextGridWindow& w = *window;
  QTableWidget* g = w.editGrid();
  ASSERT_EQ(g->rowCount(), 481);
  struct Case {
    const char* layout;
    int qtKey;
    Qt::KeyboardModifiers mods;
    unsigned scan;
    const char16_t* text;
    int stored;  // -1: nothing is stored and the cursor stays
  };
  const Case cases[] = {
      {"US", Qt::Key_Y, Qt::NoModifier, 29, u"y", 'y'},            // the German Z key
      {"US", Qt::Key_Z, Qt::ShiftModifier, 52, u"Z", 'Z'},         // the German Y key
      {"US", Qt::Key_At, Qt::ShiftModifier, 11, u"@", '@'},        // Shift+2
      {"US", Qt::Key_Semicolon, Qt::NoModifier, 47, u";", ';'},    // the German Ö key
      {"US", Qt::Key_BracketLeft, Qt::NoModifier, 34, u"[", '['},  // the German Ü key
      {"US", Qt::Key_Backslash, Qt::NoModifier, 51, u"\\", -1},    // no backslash in the display set
      {"US", Qt::Key_Y, Qt::NoModifier, 29, u"Y", 'y'},            // Caps Lock: the case follows Shift
      {"French", Qt::Key_A, Qt::NoModifier, 24, u"a", 'a'},        // the German Q key
      {"French", Qt::Key_Q, Qt::ShiftModifier, 38, u"Q", 'Q'},     // the German A key
      {"French", Qt::Key_M, Qt::NoModifier, 47, u"m", 'm'},        // the German Ö key
      {"French", Qt::Key_Ampersand, Qt::NoModifier, 10, u"&", '&'},  // the German 1 key
      {"French", Qt::Key_1, Qt::ShiftModifier, 10, u"1", '1'},
      {"French", Qt::Key_Agrave, Qt::NoModifier, 19, u"\u00e0", -1},  // à is not in the display set
      {"French", Qt::Key_At, Qt::GroupSwitchModifier, 19, u"@", '@'},  // AltGr+0; the German table: }
      {"French", Qt::Key_Dollar, Qt::NoModifier, 35, u"$", '$'},
      {"French", Qt::Key_section, Qt::ShiftModifier, 61, u"\u00a7", 127},  // the section sign
      {"French", Qt::Key_mu, Qt::ShiftModifier, 51, u"\u00b5", 181},
  };
  // Moves on only after a stored character. The 15 stored cases fill columns 2 to 16; one more
  // would land in column 17, where the cursor wraps to the next row and the check for col + 1
  // fails.
  int col = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + QString::fromUtf16(c.text).toStdString());
    g->setCurrentCell(1, col);
    QKeyEvent press(QEvent::KeyPress, c.qtKey, c.mods, c.scan, 0, 0, QString::fromUtf16(c.text));
    // sendEvent delivers the key before it returns, so the cell and the cursor can be checked at
    // once.
    QApplication::sendEvent(g, &press);
    if (c.stored < 0) {
      EXPECT_EQ(g->currentColumn(), col);
      // The grid must still show what the editor holds; the editor counts characters from 0, the
      // grid from column 2.
      EXPECT_EQ(g->item(1, col)->text(), cellText(w.displayEditor().text(1)[size_t(col - 2)]));
      continue;
    }
    EXPECT_EQ(w.displayEditor().text(1)[size_t(col - 2)], c.stored);
    EXPECT_EQ(g->item(1, col)->text(), cellText(uint8_t(c.stored)));
    EXPECT_EQ(g->currentColumn(), col + 1);
    ++col;
  }
  // The editor's own keys keep their meaning: Backspace blanks the cell.
  g->setCurrentCell(2, 5);
  // The event carries the text "\b", yet the cell must get a space: the key decides here, not the
  // typed character.
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, 22, 0, 0, QStringLiteral("\b"));
  QApplication::sendEvent(g, &backspace);
  EXPECT_EQ(w.displayEditor().text(2)[3], ' ');
  EXPECT_EQ(g->currentColumn(), 4);
}

TEST_F(TextWindows, MissingMervoFileHidesBothGrids) {
  svc::state().SelectedMachineType = 4;
  // TextLanguage2 picks a language of group B, TextLanguage1 one of group A. No file is written
  // first, so the load has to fail, and the last check makes sure the window did not create one.
  svc::state().TextLanguage2 = 12;
  TextGridWindow w(true);
  w.show();
  EXPECT_FALSE(w.editGrid()->isVisible());
  EXPECT_FALSE(w.referenceGrid()->isVisible());
  EXPECT_TRUE(w.findChild<QLabel*>("Meldung1")->isVisible());
  EXPECT_EQ(w.findChild<QLabel*>("Meldung1")->text(), "T9/3");
  // The status line names the missing file with its folder, as it lies on this computer.
  const QString status = w.findChild<QLabel*>("Statuszeile")->text();
  EXPECT_EQ(status, root_.path() + "/maschinendaten/mervo/q26n/sprachgruppe_B/12_B_DK.t_hex");
  EXPECT_FALSE(w.findChild<QPushButton*>("speichern")->isEnabled());
  EXPECT_FALSE(w.findChild<QPushButton*>("speichern_unter")->isEnabled());
  EXPECT_TRUE(w.findChild<QPushButton*>("Abbruch")->isEnabled());
  EXPECT_FALSE(QFile::exists(svc::localPath(data_ + "mervo\\q26n\\sprachgruppe_B\\12_B_DK.t_hex")));
}

TEST_F(TextWindows, MervoGridOfTwentyCharacters) {
  const QString folder = data_ + "mervo\\q318n\\sprachgruppe_A\\";
  QByteArray file;
  // Each text takes 21 bytes, 20 characters and a zero byte. The 30 texts are followed by zeros up
  // to 2048 bytes, and the 31 rows expected below, heading included, show that these zeros do not
  // count as further texts.
  for (int i = 0; i < 30; ++i) file += QByteArray("Text Nummer ").append(QByteArray::number(i)).leftJustified(20, ' ') + '\0';
  file += QByteArray(21, '\0');
  file += QByteArray(2048 - file.size(), '\0');
  put(folder + "04_A_I.t_hex", file);
  put(folder + "01_A_D.t_hex", file);
  svc::state().SelectedMachineType = 5;
  svc::state().TextLanguage1 = 4;
  TextGridWindow w(true);
  w.resize(1200, 800);
  w.show();
  QTableWidget* g = w.editGrid();
  ASSERT_EQ(g->rowCount(), 31);
  // Two label columns and 20 characters. The second label column has no width here but still
  // counts, so text starts in column 2 as in the other grid.
  EXPECT_EQ(g->columnCount(), 22);
  EXPECT_EQ(g->columnWidth(1), 0);
  EXPECT_EQ(g->item(10, 0)->text(), "M0 10");
  const QString dir = QStringLiteral(SCREENSHOT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(w.grab().save(dir + "/MervoEdit1Texte.png"));
  g->setCurrentCell(30, 21);
  QTest::keyClick(g, Qt::Key_X);
  EXPECT_EQ(g->currentRow(), 30);
  EXPECT_EQ(g->currentColumn(), 21) << "the last cell of the last text keeps the cursor";
  EXPECT_EQ(w.mervoEditor().text(30)[19], 'x');
}

// The window preselects the connected model but writes only to the selection in the program state.
// A machine that is not in its list gives no preselection, and its type and name must come through
// setUp unchanged.
TEST_F(TextWindows, MervoChoiceLeavesTheMachineAlone) {
  engine::MachineState& m = svc::machineState();
  m.MachineType = 34;
  m.MachineName = QStringLiteral("Q26N");
  m.OfflineTestMode = true;
  MervoEditTexteWindow w;
  w.show();
  EXPECT_EQ(w.modelList()->count(), 6);
  EXPECT_EQ(w.modelList()->currentIndex(), 4) << "the connected model";
  EXPECT_EQ(svc::state().SelectedMachineType, 4);
  EXPECT_EQ(svc::state().MachineFolder, "mervo\\q26n\\");
  m.MachineType = 2;
  m.MachineName = QStringLiteral("TX318");
  w.setUp();
  EXPECT_EQ(w.modelList()->currentIndex(), -1);
  EXPECT_EQ(m.MachineType, 2);
  EXPECT_EQ(m.MachineName, "TX318");
  // A model alone does not enable OK; group and language have to follow. Language 13 of group B
  // then sets the second file name, while TextLanguage1, which belongs to group A, stands at -1.
  w.chooseModel(3);
  EXPECT_FALSE(w.okButton()->isEnabled());
  w.chooseGroup(1);
  w.chooseLanguage(13);
  const QString dir = QStringLiteral(SCREENSHOT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(w.grab().save(dir + "/MervoEditTexte.png"));
  EXPECT_TRUE(w.okButton()->isEnabled());
  EXPECT_EQ(svc::state().SecondTextFileName, "13_B_SLO.hex");
  EXPECT_EQ(svc::state().TextLanguage1, -1);
}

TEST_F(TextWindows, ChoiceWindowListsAndPreselection) {
  engine::MachineState& m = svc::machineState();
  m.OfflineTestMode = true;
  struct Case { int type; int entry; };
  // The list entry is not simply the machine type: 100 selects entry 4, and 50 and -1 select
  // nothing. Even with a machine preselected OK stays off, because no language is chosen yet.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{100, 4}, Case{50, -1}, Case{-1, -1}}) {
    m.MachineType = int16_t(c.type);
    EditTexteWindow w;
    w.show();
    EXPECT_EQ(w.machineList()->count(), 9);
    EXPECT_EQ(w.machineList()->currentIndex(), c.entry) << c.type;
    EXPECT_EQ(w.languageList()->count(), 18);
    EXPECT_EQ(w.languageList()->itemText(0), "T2/21   (*.eng)");
    EXPECT_FALSE(w.okButton()->isEnabled());
  }
  // The loop ended with machine type -1, so this window starts without a machine and needs both
  // choices before OK is enabled.
  EditTexteWindow w;
  w.show();
  w.chooseLanguage(1);
  EXPECT_EQ(svc::state().TextLanguage1, 1);
  w.chooseMachine(5);
  EXPECT_TRUE(w.okButton()->isEnabled());
  EXPECT_EQ(svc::state().MachineFolder, "Modul_STM32\\Q336T\\display\\");
}

// After registration the registry must hand out the real windows rather than placeholders. A
// missing HelpContextID would read as 0 and fail the check for 110.
TEST_F(TextWindows, WindowsRegisterUnderTheirNames) {
  registerTextEditorWindows();
  const std::pair<svc::WindowId, const char*> windows[] = {{svc::WindowId::frmEditTexte, "frmEditTexte"},
                                                          {svc::WindowId::frmEdit1Texte, "frmEdit1Texte"},
                                                          {svc::WindowId::MervoEditTexte, "MervoEditTexte"},
                                                          {svc::WindowId::MervoEdit1Texte, "MervoEdit1Texte"}};
  for (const auto& [id, name] : windows) {
    QWidget* w = svc::WindowRegistry::instance().window(id);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(svc::WindowRegistry::instance().isPlaceholder(id)) << name;
    EXPECT_EQ(w->objectName(), name);
    EXPECT_EQ(w->property("HelpContextID").toInt(), 110) << name;
  }
}

// The scan code names the physical key and wins over Qt's key, which counts only when the scan
// code is 0: scan code 29 gives 'Z' although Qt reports Y. AltGr arrives as GroupSwitchModifier
// and becomes Ctrl plus Alt, the pair mapKey expects. The left arrow gives key code 0.
TEST(KeyAdapter, PhysicalKeysAndAltGr) {
  struct Case { int qtKey; unsigned mods; unsigned scan; int key; int bits; };
  const Case cases[] = {
      {Qt::Key_Y, 0, 29, 'Z', 0},                          // German Z under any layout
      {Qt::Key_Z, 0, 52, 'Y', 0},
      {Qt::Key_BracketLeft, 0, 34, kKeyUe, 0},
      {Qt::Key_Q, Qt::GroupSwitchModifier, 24, 'Q', kCtrl | kAlt},
      {Qt::Key_A, Qt::ShiftModifier, 0, 'A', kShift},      // no scan code: Qt's key
      {Qt::Key_Backspace, 0, 0, kKeyBackspace, 0},
      {Qt::Key_Left, 0, 113, 0, 0},
  };
  for (const Case& c : cases) {
    const KeyEventCode k = keyEventCode(c.qtKey, c.mods, c.scan);
    EXPECT_EQ(k.keyCode, c.key) << c.scan;
    EXPECT_EQ(k.mods, c.bits) << c.scan;
  }
}

}  // namespace
