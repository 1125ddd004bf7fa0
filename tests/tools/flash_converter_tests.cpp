// The converter windows that start the flash image tools, opened through the
// main window's menu: the built tools in the tool folders of a temporary
// install root, a stand-in shell script for the outside firmware converter,
// the programs' arguments and working folders, the dated output names, hostile
// folder and file names, a window closed while its program runs, and a
// picture of the compact converter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <random>

#include "app/dispatch.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "base/shell_and_wait.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "platform/install_paths.h"
#include "tools/flash_converter_window.h"

using namespace svc::tools;

namespace {

// Stands in for the file dialog. It keeps a pointer to a list the fixture owns and reads it at the
// moment of the call, so a test changes the next answer without installing a new chooser. The list
// has to outlive the chooser.
class FakeChooser : public SourceChooser {
 public:
  explicit FakeChooser(QStringList* next) : next_(next) {}
  QStringList choose(QWidget*, const QString& folder, const QString& filter) override {
    folders << folder;
    filters << filter;
    return *next_;
  }
  QStringList folders, filters;

 private:
  QStringList* next_;
};

// What a start was given and what shellAndWait returned for it. The entry is added after the
// program has ended, so a program still running has none yet.
struct ToolRun {
  QString program;
  QStringList arguments;
  QString folder;
  int result;
};

// Logs the argument count, one line per argument and the working folder, then acts by
// TX_STUB_MODE. fail and nothing exit before any output is written; slow waits a second and goes
// on; a mode not listed, such as ok, goes straight on. The name is cut at its last dot, so
// /q/x.out gives /q/x.HEX.
const char kStub[] = R"(#!/bin/sh
printf '%s\n' "$#" >> "$TX_STUB_LOG"
for a in "$@"; do printf '%s\n' "$a" >> "$TX_STUB_LOG"; done
pwd >> "$TX_STUB_LOG"
case "$TX_STUB_MODE" in
  fail) exit 1 ;;
  nothing) exit 0 ;;
  slow) sleep 1 ;;
esac
f="$1"
printf 'HEX' > "${f%.*}.HEX"
exit 0
)";

// The same seed gives the same bytes on every run, because the C++ standard fixes the sequence of
// mt19937. The cast keeps the low eight bits of each number.
QByteArray randomBytes(int size, unsigned seed) {
  std::mt19937 gen(seed);
  QByteArray out(size, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

// Makes the folder first, since opening a QFile does not create it. A failed ASSERT_TRUE leaves
// just this helper; the calling test records the failure and goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A name as the flash directory holds it: name (8) and extension (4),
// blank-padded, each byte pair swapped.
QByteArray directoryName(const QByteArray& file) {
  const qsizetype dot = file.indexOf('.');
  // Needs a name with a dot; parts that are too long are cut. For a.lang the packed form is "a",
  // seven blanks and "lang"; after the swap below it is a blank, "a", six blanks and "algn".
  QByteArray packed = file.left(dot).leftJustified(8, ' ', true) + file.mid(dot + 1).leftJustified(4, ' ', true);
  for (qsizetype i = 0; i + 1 < packed.size(); i += 2) std::swap(packed[i], packed[i + 1]);
  return packed;
}

bool copyTool(const char* from, const QString& toFolder) {
  QDir().mkpath(toFolder);
  const QString to = QDir(toFolder).filePath(QFileInfo(QString::fromLatin1(from)).fileName());
  // QFile::copy does not overwrite an existing file, so an old copy has to go first. The owner's
  // execute right is added to whatever rights the copy has.
  QFile::remove(to);
  return QFile::copy(QString::fromLatin1(from), to) &&
         QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
}

// Gives each test its own install root, source folder and main window. Tests call open() to get a
// converter, choose() to answer the dialog and press Command1, and convert() to press Command2;
// then they look at the grid, the files, runs_ and the stub's log.
class FlashConverters : public ::testing::Test {
 protected:
  // The install root is set and filled before the windows are registered and the main window is
  // built. No secthex is put in place here; the tests that need it write the stub themselves. The
  // stub's settings travel through the environment, which the started programs inherit.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.filePath(QStringLiteral("QV_TX_Service"));
    platform::setInstallRoot(root_.toStdString());
    kompakt_ = root_ + QStringLiteral("/maschinendaten/kompakt");
    hybrid_ = root_ + QStringLiteral("/maschinendaten/hybrid");
    dxr_ = root_ + QStringLiteral("/maschinendaten/Module/DXR");
    ASSERT_TRUE(copyTool(FLASHPACK, kompakt_));
    ASSERT_TRUE(copyTool(FWRECODE, kompakt_));
    ASSERT_TRUE(copyTool(LANGBUNDLE, hybrid_));
    QDir().mkpath(dxr_);
    source_ = tmp_.filePath(QStringLiteral("quelle"));
    QDir().mkpath(source_);
    log_ = tmp_.filePath(QStringLiteral("stub.log"));
    ::setenv("TX_STUB_LOG", log_.toLocal8Bit().constData(), 1);
    ::setenv("TX_STUB_MODE", "ok", 1);
    svc::resetState();
    // Fixes the date tag in the output names to (20240315), so the expected names hold on whatever
    // day the tests run.
    setTodayForTests(QDate(2024, 3, 15));
    registerFlashConverterWindows();
    hooks_.converters = &libs_;
    hooks_.endProcess = [] {};
    main_ = std::make_unique<svc::FrmService>(hooks_);
  }
  // The date override, the menu flags and the stub mode belong to the whole process and would
  // carry over into the next test, so they are taken back here.
  void TearDown() override {
    setTodayForTests(std::nullopt);
    svc::menuFlags() = {};
    ::unsetenv("TX_STUB_MODE");
    // The converter's runner captures this fixture and its chooser points at chosen_, so the
    // windows are closed and forgotten while both still exist.
    svc::WindowRegistry::instance().closeAndForgetWindows();
    main_.reset();
  }
  // Opens a converter by its menu entry, with the fake dialog and a runner
  // that notes each start and then really starts the program.
  FlashConverterWindow* open(const char* menuItem, svc::WindowId window) {
    main_->menuClick(QString::fromLatin1(menuItem));
    // Returns null when the window is missing or of another type. ASSERT macros cannot be used in
    // a function that returns a value, so the check is an EXPECT and the calling test has to test
    // the pointer.
    auto* w = qobject_cast<FlashConverterWindow*>(svc::WindowRegistry::instance().existing(window));
    EXPECT_TRUE(w && w->isVisible());
    if (!w) return nullptr;
    auto chooser = std::make_unique<FakeChooser>(&chosen_);
    // The window takes ownership of the chooser in the next step, so the plain pointer is saved
    // first. Each open() installs a new chooser, so its recorded folders and filters start empty
    // again.
    chooser_ = chooser.get();
    w->setChooser(std::move(chooser));
    w->setRunner([this](const QString& program, const QStringList& arguments, const QString& folder) {
      // The call returns when the program has ended, but events are handled meanwhile; the test
      // with the slow stub depends on that.
      const int result = svc::shellAndWait(program, arguments, svc::kShowNoActivate, 1, folder);
      runs_.push_back({program, arguments, folder, result});
      return result;
    });
    return w;
  }
  void choose(FlashConverterWindow* w, const QStringList& names, const QString& folder) {
    // The list has to be complete before the click, because the window asks the chooser while the
    // click is being handled. Command1 must be enabled, as a disabled button ignores the click.
    chosen_.clear();
    for (const QString& n : names) chosen_ << QDir(folder).filePath(n);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
  }
  void convert(FlashConverterWindow* w) {
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Command2")), Qt::LeftButton);
  }
  static QString cell(FlashConverterWindow* w, int row, int column) {
    auto* item = w->findChild<QTableWidget*>(QStringLiteral("MSFlexGrid1"))->item(row, column);
    // A cell that was never filled has no item. It reads as an empty string, so a check against
    // QString() covers both a missing and an emptied cell.
    return item ? item->text() : QString();
  }
  static bool enabled(FlashConverterWindow* w, const char* button) {
    return w->findChild<QPushButton*>(QString::fromLatin1(button))->isEnabled();
  }
  void stub(const QString& folder, const QString& name) {
    writeFile(QDir(folder).filePath(name), kStub);
    QFile::setPermissions(QDir(folder).filePath(name), QFile::permissions(QDir(folder).filePath(name)) |
                                                           QFileDevice::ExeOwner);
  }
  // Lines the stub noted: argument count, arguments, working folder per run.
  QStringList stubLog() const {
    QStringList lines = QString::fromUtf8(readFile(log_)).split(QLatin1Char('\n'));
    // The log ends with a newline, which split() turns into an empty last element. The log grows
    // with each run: one run with one argument gives three lines, and the next run's lines follow
    // them.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
  }
  QStringList files(const QString& folder) const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

  // Declared first and so destroyed last, which keeps the temporary folder in place until the
  // other members are gone.
  QTemporaryDir tmp_;
  QString root_, kompakt_, hybrid_, dxr_, source_, log_;
  QStringList chosen_;
  FakeChooser* chooser_ = nullptr;
  std::vector<ToolRun> runs_;
  // Both paths name files that do not exist. The hooks hold a pointer to this object, so it is
  // declared ahead of them and of the main window and outlives both.
  engine::ConverterLibraries libs_{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks_;
  std::unique_ptr<svc::FrmService> main_;
};

}  // namespace

TEST_F(FlashConverters, CompactFirmwareRunsTheRecoderInTheSourceFolder) {
  // Random content makes a shifted, swapped or wrongly cut output differ from the expected slice.
  // The recoder's result is the range from 0x7000 up to but not including 0xE400, which is 0x7400
  // or 29696 bytes of the 65536.
  const QByteArray input = randomBytes(0x10000, 1);
  writeFile(QDir(source_).filePath(QStringLiteral("fw.a43")), input);
  FlashConverterWindow* w = open("mnufirmwarekompakt", svc::WindowId::kompaktKonverter);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Konvertierung Firmware/Texte Kompaktsteuerung"));
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Konverter:   *a43  -->  *.hex"));
  choose(w, {QStringLiteral("fw.a43")}, source_);
  EXPECT_EQ(chooser_->folders, QStringList{QDir::cleanPath(kompakt_)});
  EXPECT_EQ(chooser_->filters, QStringList{QStringLiteral("*.a43")});
  EXPECT_EQ(cell(w, 0, 1), QStringLiteral("fw"));
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Quelldatei geöffnet"));
  // The buttons take turns: with sources open Command2 is on and Command1 off, and after the
  // conversion it is the other way round.
  EXPECT_FALSE(enabled(w, "Command1"));
  EXPECT_TRUE(enabled(w, "Command2"));
  convert(w);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].program, QDir(kompakt_).filePath(QStringLiteral("fwrecode")));
  // The first argument is the source path without its extension, the second the bare output name
  // without folder or extension. The output lands beside the source because the program's working
  // folder is the source folder.
  EXPECT_EQ(runs_[0].arguments, (QStringList{source_ + QStringLiteral("/fw"), QStringLiteral("fw(20240315)")}));
  EXPECT_EQ(runs_[0].folder, source_);
  EXPECT_EQ(readFile(QDir(source_).filePath(QStringLiteral("fw(20240315).hex"))), input.mid(0x7000, 0xE400 - 0x7000));
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  EXPECT_TRUE(enabled(w, "Command1"));
  EXPECT_FALSE(enabled(w, "Command2"));
  EXPECT_TRUE(enabled(w, "Command3"));
  // The same day again: the first result stays, the new one gets "_1".
  choose(w, {QStringLiteral("fw.a43")}, source_);
  convert(w);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1].arguments.value(1), QStringLiteral("fw(20240315)_1"));
  EXPECT_TRUE(QFile::exists(QDir(source_).filePath(QStringLiteral("fw(20240315)_1.hex"))));
  EXPECT_TRUE(QFile::exists(QDir(source_).filePath(QStringLiteral("fw(20240315).hex"))));
}

TEST_F(FlashConverters, CompactTextsPackEveryLanguageFileOfTheFolder) {
  writeFile(QDir(source_).filePath(QStringLiteral("menues.men")), randomBytes(700, 2));
  // b.lang and c.lang are not in any selection below. They must still turn up in the packed file,
  // since the tool gets just an output name and takes its input from the working folder.
  for (const char* n : {"a.lang", "b.lang", "c.lang"}) writeFile(QDir(source_).filePath(QString::fromLatin1(n)), randomBytes(300, 3));
  FlashConverterWindow* w = open("mnutextkompakt", svc::WindowId::kompaktKonverter);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
            QStringLiteral("Konverter:   menues.mem; *.lang  -->  *.hex"));

  // Incomplete selections: the warning after the list, no conversion.
  const QStringList incomplete[] = {{QStringLiteral("a.lang")}, {QStringLiteral("Menues.men"), QStringLiteral("a.LANG")}};
  // The second selection has a file of each kind but in the wrong case, which shows that the names
  // are compared case-sensitively.
  for (const QStringList& names : incomplete) {
    choose(w, names, source_);
    // The warning stands in the row after the last name: row 1 for one name, row 2 for two.
    EXPECT_EQ(cell(w, names.size(), 2),
              QStringLiteral("Achtung: Datei menues.men und mindestens eine Sprachdatei *.lang sind erforderlich!!!"));
    EXPECT_FALSE(enabled(w, "Command2"));
    EXPECT_TRUE(enabled(w, "Command1"));
  }

  choose(w, {QStringLiteral("menues.men"), QStringLiteral("a.lang")}, source_);
  // Row 2 held the warning of the two-name selection just before, so a complete selection of the
  // same length has to empty it.
  EXPECT_EQ(cell(w, 2, 2), QString());
  EXPECT_TRUE(enabled(w, "Command2"));
  convert(w);
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].program, QDir(kompakt_).filePath(QStringLiteral("flashpack")));
  EXPECT_EQ(runs_[0].arguments, QStringList{QStringLiteral("TextDatei(20240315)")});
  EXPECT_EQ(runs_[0].folder, source_);
  const QByteArray packed = readFile(QDir(source_).filePath(QStringLiteral("TextDatei(20240315).hex")));
  ASSERT_FALSE(packed.isEmpty());
  for (const char* n : {"menues.men", "a.lang", "b.lang", "c.lang"})
    EXPECT_TRUE(packed.contains(directoryName(n))) << n;
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  EXPECT_EQ(cell(w, 1, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  // The tool works in the source folder but must not be left behind there. The run with the tool
  // folder as source checks the opposite case: a clean-up that deleted flashpack from the source
  // folder would there delete the tool itself.
  EXPECT_FALSE(QFile::exists(QDir(source_).filePath(QStringLiteral("flashpack"))));
  // Lets waiting layout and paint events run, so that the picture shows the finished state.
  QTest::qWait(50);
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(w->grab().save(QStringLiteral(SCREENSHOT_DIR "/kompakt_converter_texts.png")));

  // The tool folder as source folder: the tool stays.
  writeFile(QDir(kompakt_).filePath(QStringLiteral("menues.men")), randomBytes(100, 4));
  writeFile(QDir(kompakt_).filePath(QStringLiteral("d.lang")), randomBytes(100, 5));
  choose(w, {QStringLiteral("menues.men"), QStringLiteral("d.lang")}, kompakt_);
  convert(w);
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  EXPECT_TRUE(QFile::exists(QDir(kompakt_).filePath(QStringLiteral("flashpack"))));
  EXPECT_TRUE(QFile::exists(QDir(kompakt_).filePath(QStringLiteral("TextDatei(20240315).hex"))));

  // A second run the same day in the first folder gets "_1".
  choose(w, {QStringLiteral("menues.men"), QStringLiteral("a.lang")}, source_);
  convert(w);
  // The suffix is counted per folder. The run in the tool folder got the plain name, while here
  // TextDatei(20240315).hex is already taken.
  EXPECT_EQ(runs_.back().arguments, QStringList{QStringLiteral("TextDatei(20240315)_1")});

  // Without the tool every row says so, naming the tool and the folder on
  // this computer where it belongs.
  QFile::remove(QDir(kompakt_).filePath(QStringLiteral("flashpack")));
  choose(w, {QStringLiteral("menues.men"), QStringLiteral("a.lang")}, source_);
  convert(w);
  for (int r = 0; r < 2; ++r)
    EXPECT_EQ(cell(w, r, 2), QStringLiteral("Datei <flashpack> nicht im Verzeichnis <") + QDir::cleanPath(kompakt_) +
                                 QStringLiteral("> gefunden! "));
}

TEST_F(FlashConverters, HybridTextsRenameTheBundlersOutputWithTheDateTag) {
  writeFile(QDir(source_).filePath(QStringLiteral("upd.bin")), randomBytes(68608, 6));
  // The second dot matters: the output is named after the part before the first dot, so a.b.bin
  // becomes a(20240315).HEX, while the grid keeps the full name.
  writeFile(QDir(source_).filePath(QStringLiteral("a.b.bin")), randomBytes(68608, 7));
  FlashConverterWindow* w = open("mnutextehybrid", svc::WindowId::hybridkonverter);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Konvertierung Firmware/Texte Hybridsteuerung"));
  choose(w, {QStringLiteral("upd.bin"), QStringLiteral("a.b.bin")}, source_);
  EXPECT_EQ(cell(w, 1, 1), QStringLiteral("a.b.bin"));
  convert(w);
  // The bundler is started once per file, unlike the compact text tool, which is started once for
  // the whole selection.
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[0].program, QDir(hybrid_).filePath(QStringLiteral("langbundle")));
  EXPECT_EQ(runs_[0].arguments, QStringList{source_ + QStringLiteral("/upd.bin")});
  EXPECT_EQ(runs_[0].folder, source_);
  EXPECT_EQ(QFileInfo(QDir(source_).filePath(QStringLiteral("upd(20240315).HEX"))).size(), 79360);
  EXPECT_TRUE(QFile::exists(QDir(source_).filePath(QStringLiteral("a(20240315).HEX"))));
  EXPECT_FALSE(QFile::exists(QDir(source_).filePath(QStringLiteral("upd.hex"))));
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  EXPECT_EQ(cell(w, 1, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));

  const QByteArray first = readFile(QDir(source_).filePath(QStringLiteral("upd(20240315).HEX")));
  choose(w, {QStringLiteral("upd.bin")}, source_);
  convert(w);
  EXPECT_EQ(readFile(QDir(source_).filePath(QStringLiteral("upd(20240315).HEX"))), first);
  EXPECT_TRUE(QFile::exists(QDir(source_).filePath(QStringLiteral("upd(20240315)_1.HEX"))));

  // A bundler that ends well without writing anything.
  stub(hybrid_, QStringLiteral("langbundle"));
  ::setenv("TX_STUB_MODE", "nothing", 1);
  choose(w, {QStringLiteral("upd.bin")}, source_);
  convert(w);
  // An exit code of 0 is not enough for success; the expected output must exist too. The name with
  // _2 is checked below because the plain name and _1 are already taken.
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Fehler bei Konvertierung! "));
  EXPECT_FALSE(QFile::exists(QDir(source_).filePath(QStringLiteral("upd(20240315)_2.HEX"))));
}

TEST_F(FlashConverters, OutsideFirmwareConverterInBothWindows) {
  stub(hybrid_, QStringLiteral("secthex"));
  stub(dxr_, QStringLiteral("secthex"));
  writeFile(QDir(source_).filePath(QStringLiteral("x.out")), "ELF");
  struct Case {
    const char* menu;
    svc::WindowId window;
    QString tools;
    const char* title;
  } cases[] = {{"mnufirmwarehybrid", svc::WindowId::hybridkonverter, hybrid_, "Konvertierung Firmware/Texte Hybridsteuerung"},
               {"mnuhexkonvDXRmodul", svc::WindowId::M_KopfSTM32_DXR_Konverter, dxr_, "Konvertierung Firmware DXR-Modul"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(svc::windowName(c.window).toStdString());
    // Both cases write to the same source folder. Without this the second case would get the name
    // with _1, and the check for x(20240315).HEX would pass on the first case's file.
    QFile::remove(QDir(source_).filePath(QStringLiteral("x(20240315).HEX")));
    // The Intel-HEX window's last folder does not matter.
    hexSourceFolder() = tmp_.path();
    FlashConverterWindow* w = open(c.menu, c.window);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QString::fromLatin1(c.title));
    choose(w, {QStringLiteral("x.out")}, source_);
    EXPECT_EQ(chooser_->folders.value(0), QDir::cleanPath(c.tools));
    convert(w);
    // Calling back() on an empty vector is undefined, so the test stops here if no program was
    // started.
    ASSERT_FALSE(runs_.empty());
    EXPECT_EQ(runs_.back().program, QDir(c.tools).filePath(QStringLiteral("secthex")));
    EXPECT_EQ(runs_.back().arguments, QStringList{source_ + QStringLiteral("/x.out")});
    EXPECT_TRUE(QFile::exists(QDir(source_).filePath(QStringLiteral("x(20240315).HEX"))));
    EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  }
  // A failing converter renames nothing; without it the row says the same.
  FlashConverterWindow* w = open("mnufirmwarehybrid", svc::WindowId::hybridkonverter);
  ::setenv("TX_STUB_MODE", "fail", 1);
  choose(w, {QStringLiteral("x.out")}, source_);
  convert(w);
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Fehler bei Konvertierung! "));
  EXPECT_FALSE(QFile::exists(QDir(source_).filePath(QStringLiteral("x.HEX"))));
  // x(20240315).HEX is still there from the loop, so _1 is the name a wrongly completed rename
  // would have used.
  EXPECT_FALSE(QFile::exists(QDir(source_).filePath(QStringLiteral("x(20240315)_1.HEX"))));
  QFile::remove(QDir(hybrid_).filePath(QStringLiteral("secthex")));
  choose(w, {QStringLiteral("x.out")}, source_);
  convert(w);
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Fehler bei Konvertierung! "));
}

TEST_F(FlashConverters, HostileNamesStayOneArgumentAndTheWindowLivesWhileTheToolRuns) {
  stub(hybrid_, QStringLiteral("secthex"));
  // If this path went through a shell command line, the blank would split it and the part after
  // the semicolon would run touch, leaving a file whose name starts with PWNED.
  const QString hostile = tmp_.filePath(QStringLiteral("a b;touch PWNED$(id)"));
  writeFile(QDir(hostile).filePath(QStringLiteral("x;y.out")), "ELF");
  FlashConverterWindow* w = open("mnufirmwarehybrid", svc::WindowId::hybridkonverter);
  ASSERT_TRUE(w);
  choose(w, {QStringLiteral("x;y.out")}, hostile);
  convert(w);
  const QStringList log = stubLog();
  // Three lines mean exactly one run with one argument: the count, the argument and the folder.
  // The log is read before the later runs add to it.
  ASSERT_EQ(log.size(), 3);
  EXPECT_EQ(log[0], QStringLiteral("1"));
  EXPECT_EQ(log[1], QDir(hostile).filePath(QStringLiteral("x;y.out")));
  EXPECT_EQ(log[2], hostile);
  EXPECT_EQ(files(hostile), (QStringList{QStringLiteral("x;y(20240315).HEX"), QStringLiteral("x;y.out")}));
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  // A stray file could land in the temporary root or in the test's own working folder, so both are
  // searched with their subfolders.
  for (const QString& top : {tmp_.path(), QDir::currentPath()}) {
    QDirIterator it(top, {QStringLiteral("PWNED*")}, QDir::AllEntries | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The streamed part is evaluated on failure alone, so next() is not called when there is
    // nothing to find.
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
  }

  // Names beyond ASCII are taken as they stand.
  const QString umlauts = tmp_.filePath(QStringLiteral("Prüfstand Öl"));
  writeFile(QDir(umlauts).filePath(QStringLiteral("fä.out")), "ELF");
  choose(w, {QStringLiteral("fä.out")}, umlauts);
  convert(w);
  EXPECT_EQ(cell(w, 0, 2), QStringLiteral("Hexfile erfolgreich konvertiert "));
  EXPECT_EQ(files(umlauts), (QStringList{QStringLiteral("fä(20240315).HEX"), QStringLiteral("fä.out")}));

  // A slow converter: the window goes on with events, Command1 and 2 off.
  ::setenv("TX_STUB_MODE", "slow", 1);
  choose(w, {QStringLiteral("x;y.out")}, hostile);
  bool seenRunning = false;
  // Fires inside convert(), about 300 ms into the stub's one-second sleep, and closes the window
  // while the program still runs. The captured locals stay valid because convert() does not return
  // before the program has ended.
  QTimer::singleShot(300, [&] {
    seenRunning = w->running() && !enabled(w, "Command1") && !enabled(w, "Command2");
    w->close();
  });
  convert(w);
  EXPECT_TRUE(seenRunning);
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->running());
  // The stub succeeds after its sleep, but the closed window must not write that result into its
  // emptied grid.
  EXPECT_EQ(cell(w, 0, 2), QString());

  // More names than rows: the compact converter keeps 24.
  ::setenv("TX_STUB_MODE", "ok", 1);
  FlashConverterWindow* k = open("mnutextkompakt", svc::WindowId::kompaktKonverter);
  ASSERT_TRUE(k);
  QStringList many;
  // Makes t00.lang to t29.lang. The files do not exist; the selection works on the names alone.
  for (int i = 0; i < 30; ++i) many << QStringLiteral("t%1.lang").arg(i, 2, 10, QLatin1Char('0'));
  choose(k, many, source_);
  EXPECT_EQ(k->findChild<QTableWidget*>(QStringLiteral("MSFlexGrid1"))->rowCount(), 24);
  EXPECT_EQ(cell(k, 23, 1), QStringLiteral("t23.lang"));
  // The row after the 24 kept names would be row 24, which does not exist, so the warning goes
  // into the last row, 23.
  EXPECT_EQ(cell(k, 23, 2),
            QStringLiteral("Achtung: Datei menues.men und mindestens eine Sprachdatei *.lang sind erforderlich!!!"));
}

TEST(FlashToolNames, FreeNamesAndTheCompactTextsRule) {
  QTemporaryDir dir;
  writeFile(dir.filePath(QStringLiteral("upd(20240315).HEX")), "x");
  // Differs in case from the name asked for and still counts as taken, so the next free name is
  // the one with _2.
  writeFile(dir.filePath(QStringLiteral("UPD(20240315)_1.hex")), "x");
  EXPECT_EQ(freeName(dir.path(), QStringLiteral("upd(20240315)"), QStringLiteral(".HEX")),
            QStringLiteral("upd(20240315)_2.HEX"));
  EXPECT_EQ(freeName(dir.path(), QStringLiteral("fw(20240315)"), QStringLiteral(".hex")),
            QStringLiteral("fw(20240315).hex"));
  struct Case {
    QStringList names;
    bool complete;
  } cases[] = {
      {{QStringLiteral("menues.men"), QStringLiteral("a.lang")}, true},
      {{QStringLiteral("menues.men"), QStringLiteral("a.language")}, true},
      {{QStringLiteral("Menues.men"), QStringLiteral("a.lang")}, false},
      {{QStringLiteral("menues.men"), QStringLiteral("a.LANG")}, false},
      {{QStringLiteral("menues.men")}, false},
      {{QStringLiteral("a.lang")}, false},
  };
  // The table shows that case matters and that .lang need not end the name: a.language is
  // accepted, a.LANG is not.
  for (const Case& c : cases) EXPECT_EQ(compactTextsComplete(c.names), c.complete) << c.names.join(',').toStdString();
  // Names are cut at the first dot and duplicates dropped: fw.a43 and fw.A43 both give fw, which
  // is listed once, and g.x.a43 gives g.
  const HexSelection s = selectFlashSources(FlashMode::CompactFirmware, {QStringLiteral("/s/fw.a43"),
                                                                          QStringLiteral("/s/fw.A43"),
                                                                          QStringLiteral("/s/g.x.a43")});
  EXPECT_EQ(s.names, (QStringList{QStringLiteral("fw"), QStringLiteral("g")}));
}
