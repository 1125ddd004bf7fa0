// The recording and evaluation windows, opened through the main window's menu
// (offline, nothing is sent): rate and name settings, the recording switch and
// the testers' logs, the evaluation's tables, paging and range entry by mouse
// and keys, and pictures of both windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "core/druckform.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "testmode/measured_value_log.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "log_fixture.h"
#include "measurement/measurement_windows.h"
#include "platform/install_paths.h"
#include "testmode/tester_state.h"

using namespace measurement;
using logfix::Rec;

namespace {

// Opens the recording and evaluation windows through the main window's menu, works them with
// simulated mouse and keys, and checks both what they show and what they change in the program's
// shared state. That state (tester settings, open logs, registered windows, log chooser) is
// global, so SetUp() resets it and TearDown() closes what a test left open. A log goes from log()
// into the program's log folder, and evaluation() hands its path to the window through the chooser
// in place of a dialog. The helpers further down serve the diagram test by closing messages,
// counting PDF pages and counting coloured pixels.
class MeasurementWindows : public ::testing::Test {
 protected:
  // The install root is set before anything asks for a path, so that folder_ is worked out
  // afterwards. The hooks are filled before the main window is built from them.
  void SetUp() override {
    // A failure here skips the test body, but TearDown() still runs and has to cope with a main
    // window that was not created.
    ASSERT_TRUE(tmp_.isValid());
    platform::setInstallRoot((tmp_.path() + QStringLiteral("/QV_TX_Service")).toStdString());
    QDir().mkpath(tmp_.path() + QStringLiteral("/QV_TX_Service"));
    svc::resetState();
    testmode::resetTesterState();
    // The evaluation's screen-size notice is not part of these tests.
    svc::state().screenScaleX = 1.25f;
    svc::state().screenScaleY = 1.25f;
    registerMeasurementWindows();
    hooks_.converters = &libs_;
    // Replaced by an empty function so that no window can end the test process.
    hooks_.endProcess = [] {};
    main_ = std::make_unique<svc::FrmService>(hooks_);
    engine::MachineState& st = svc::machineState();
    st.OfflineTestMode = true;
    st.Online = 1;
    folder_ = svc::localPath(svc::measuredValueLogFolder());
    // Takes the place of the file dialog: it notes the folder offered and returns next_ at once.
    // An empty next_ stands for a cancelled dialog.
    setLogChooser([this](QWidget*, const QString& folder) {
      chooserFolders_ << folder;
      return next_;
    });
  }
  void TearDown() override {
    // The chooser captured this fixture, so it must be removed before the fixture is destroyed.
    setLogChooser({});
    // The logs belong to a program-wide object. Left open, they would carry over into the next
    // test and outlive their temporary directory.
    svc::MeasuredValueLogs::instance().closeAll();
    svc::hideMessage();
    // Forgetting the windows makes the next test start with new ones. It happens before the main
    // window, which opened them, is destroyed.
    svc::WindowRegistry::instance().closeAndForgetWindows();
    main_.reset();
  }
  // Returns null when the window is absent or of another type. The check here records a failure
  // without stopping the test, so callers assert the pointer before using it.
  RecordingWindow* recording() {
    main_->menuClick(QStringLiteral("mnuStartMesswertaufzeichnung"));
    auto* w = qobject_cast<RecordingWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmMesswertaufzeichnung));
    EXPECT_TRUE(w && w->isVisible());
    return w;
  }
  // Opens the evaluation by its menu; the dialog's choice is `chosen`.
  EvaluationWindow* evaluation(const QString& chosen) {
    // Set before the menu click, because the window asks for a log when it is first activated.
    next_ = chosen;
    auto* old = qobject_cast<EvaluationWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmMesswertauswertung));
    // The registry may still hold the window from an earlier opening, whose counter is not zero.
    // The wait below therefore looks for an increase over this value.
    const int before = old ? old->firstActivations() : 0;
    main_->menuClick(QStringLiteral("mnuMesswertauswertung"));
    auto* w = qobject_cast<EvaluationWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmMesswertauswertung));
    EXPECT_TRUE(w && w->isVisible());
    if (!w) return nullptr;
    // Activation arrives as an event after the window is shown. Waiting up to five seconds for the
    // counter ensures that the log choice has begun before the caller looks at the tables.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->firstActivations() > before; }, 5000));
    QApplication::processEvents();
    return w;
  }
  // Writes into the program's log folder, which may not exist yet, under a name the test picks
  // because the value names depend on it.
  QString log(const QString& name, const std::vector<Rec>& recs) {
    QDir().mkpath(folder_);
    const QString path = QDir(folder_).filePath(name);
    logfix::writeBytes(path, logfix::logBytes(recs));
    return path;
  }
  // A cell without an item reads as empty, so a comparison with an empty string accepts both a
  // cleared and a missing item.
  static QString text(QTableWidget* t, int row, int column) {
    QTableWidgetItem* item = t->item(row, column);
    return item ? item->text() : QString();
  }
  // The cell is scrolled into view first, since a click outside the visible part would miss it.
  // Its rectangle is in viewport coordinates, which is why the click goes to the viewport and not
  // to the table. The cell needs an item.
  static void clickCell(QTableWidget* t, int row, int column) {
    t->scrollToItem(t->item(row, column));
    const QRect r = t->visualItemRect(t->item(row, column));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
  }
  static void savePicture(QWidget* w, const char* name) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(w->grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name))));
  }

  QTemporaryDir tmp_;
  QString folder_;
  QString next_;
  QStringList chooserFolders_;
  // The paths lead nowhere on purpose, so no converter library can be loaded during these tests.
  engine::ConverterLibraries libs_{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks_;
  // Declared last and so destroyed first, before the hooks and the libraries that the hooks point
  // to.
  std::unique_ptr<svc::FrmService> main_;
};

// A file that can't be opened gives a marker text, so it isn't mistaken for an empty one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST_F(MeasurementWindows, RateEntryOptionsAndNameSetTheTestersSettings) {
  RecordingWindow* w = recording();
  ASSERT_TRUE(w);
  testmode::TesterState& t = testmode::testerState();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Start Messwertaufzeichnung"));
  EXPECT_EQ(w->Dateiname()->text(), QStringLiteral("MwDatei"));
  EXPECT_EQ(w->Sekunden()->text(), QString());

  // Digits go in behind the blank the box already holds. Option 2 then takes ten times the entry:
  // 5 becomes an interval of 50, shown as 50 s.
  QTest::keyClicks(w->Frequenz(), QStringLiteral("5"));
  QTest::mouseClick(w->f_Option(2), Qt::LeftButton);
  EXPECT_EQ(t.RecordingInterval, 50);
  EXPECT_EQ(w->Frequenz()->text(), QStringLiteral(" 5"));
  EXPECT_EQ(w->Sekunden()->text(), QStringLiteral("( 50 s)"));
  EXPECT_TRUE(w->f_Option(2)->isChecked());

  // Typing deselects every option; the interval stays until one is clicked.
  QTest::keyClicks(w->Frequenz(), QStringLiteral("1"));
  // The loop covers all three options, because the edit has to clear whichever one was set.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w->f_Option(i)->isChecked()) << i;
  EXPECT_EQ(t.RecordingInterval, 50);
  EXPECT_EQ(w->Frequenz()->text(), QStringLiteral(" 51"));
  // An emptied box reads " 0", and what is typed follows it.
  w->Frequenz()->clear();
  EXPECT_EQ(w->Frequenz()->text(), QStringLiteral(" 0"));
  QTest::keyClicks(w->Frequenz(), QStringLiteral("7"));
  EXPECT_EQ(w->Frequenz()->text(), QStringLiteral(" 07"));

  struct Case {
    const char* entry;
    int option;
    int interval;
    const char* shown;
    const char* seconds;
  } cases[] = {
      {"3001", 2, 0, " 0", "( 0 s)"}, {"3000", 2, 30000, " 3000", "( 30000 s)"}, {"-5", 2, 0, " 0", "( 0 s)"},
      {"abc", 2, 0, " 0", "( 0 s)"},  {"0.55", 2, 6, " 0.55", "( 5.5 s)"},        {"12", 1, 1, "12", "( 5.5 s)"},
      {"7", 0, 0, "7", "( 5.5 s)"},
  };
  // The cases depend on their order. Option 2 accepts 0 to 3000 and turns anything else into 0;
  // 0.55 gives 5.5 s and the rounded interval 6. Options 1 and 0 set fixed intervals of 1 and 0
  // and leave the entry and the seconds alone, so "( 5.5 s)" from the case before them remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    w->Frequenz()->setText(QString::fromLatin1(c.entry));
    // The click has to follow the text, since changing the entry deselects the options.
    QTest::mouseClick(w->f_Option(c.option), Qt::LeftButton);
    EXPECT_EQ(t.RecordingInterval, c.interval);
    EXPECT_EQ(w->Frequenz()->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(w->Sekunden()->text(), QString::fromLatin1(c.seconds));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->f_Option(i)->isChecked(), i == c.option) << i;
  }

  w->Dateiname()->setText(QStringLiteral("Versuch1"));
  // The name takes effect as soon as it changes, before the window is confirmed.
  EXPECT_EQ(t.MeasurementFileName, QStringLiteral("Versuch1"));
  savePicture(w, "recording_window");
  QTest::mouseClick(w->ok(), Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  // Reopening puts the default name back in the box and in the shared state, so the name from the
  // last session is not kept.
  w = recording();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Dateiname()->text(), QStringLiteral("MwDatei"));
  EXPECT_EQ(t.MeasurementFileName, QStringLiteral("MwDatei"));
}

TEST_F(MeasurementWindows, SwitchAndEvaluationCloseOnlyTheTestersLogs) {
  svc::MeasuredValueLogs& logs = svc::MeasuredValueLogs::instance();
  QDir().mkpath(folder_);
  // Stand-in testers: they open their log when recording is on and theirs is
  // closed, emptied, as the measuring loops do.
  const QStringList owners = {QStringLiteral("standInA"), QStringLiteral("standInB")};
  // Opening depends on the recording switch and on the log being closed. Once the window has
  // closed a log, the next write therefore reopens it, and Replace drops its old content.
  auto testersWrite = [&](int n) {
    for (const QString& o : owners) {
      if (testmode::testerState().RecordingActive && !logs.isOpen(o))
        logs.open(o, o + QStringLiteral(".txt"), svc::MeasuredValueLogs::Existing::Replace);
      logs.write(o, svc::measuredValueLogLine(150, 3, uint16_t(n), QStringLiteral("t")));
    }
  };
  // Other files of the program that stay open: a bus-monitor archive and a text table.
  QFile archive(QDir(folder_).filePath(QStringLiteral("busmon.arc")));
  QFile table(tmp_.filePath(QStringLiteral("texte.dsp")));
  // Unbuffered, so the bytes reach the disk at once and can be read back below while the files are
  // still open.
  ASSERT_TRUE(archive.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

  RecordingWindow* w = recording();
  ASSERT_TRUE(w);
  // The two buttons share the switch's two states: the first is offered while recording is off,
  // the second while it is on.
  EXPECT_TRUE(w->Command(0)->isVisible());
  EXPECT_FALSE(w->Command(1)->isVisible());
  QTest::mouseClick(w->Command(0), Qt::LeftButton);
  EXPECT_TRUE(testmode::testerState().RecordingActive);
  EXPECT_FALSE(w->Command(0)->isVisible());
  EXPECT_TRUE(w->Command(1)->isVisible());
  testersWrite(1);
  testersWrite(2);
  // write() returns the number of bytes, or -1 on a closed file, so these small writes show that
  // the window left this file open.
  EXPECT_EQ(archive.write("A1"), 2);

  // Switching again closes both logs; the testers start them afresh.
  QTest::mouseClick(w->Command(1), Qt::LeftButton);
  EXPECT_FALSE(testmode::testerState().RecordingActive);
  for (const QString& o : owners) EXPECT_FALSE(logs.isOpen(o)) << o.toStdString();
  QTest::mouseClick(w->Command(0), Qt::LeftButton);
  testersWrite(3);
  for (const QString& o : owners)
    EXPECT_EQ(readAll(QDir(folder_).filePath(o + QStringLiteral(".txt"))), svc::measuredValueLogLine(150, 3, 3, "t"));
  EXPECT_EQ(archive.write("A2"), 2);
  EXPECT_EQ(table.write("T1"), 2);

  // The evaluation's first activation ends the recording.
  EvaluationWindow* e = evaluation(QString());
  ASSERT_TRUE(e);
  // The dialog was cancelled, yet the recording has ended: this belongs to opening the evaluation
  // and not to reading a log.
  EXPECT_FALSE(testmode::testerState().RecordingActive);
  for (const QString& o : owners) EXPECT_FALSE(logs.isOpen(o)) << o.toStdString();
  EXPECT_EQ(archive.write("A3"), 2);
  EXPECT_EQ(table.write("T2"), 2);
  EXPECT_TRUE(archive.isOpen() && table.isOpen());
  // All three pieces are there in order, so the archive was neither closed nor emptied between the
  // writes.
  EXPECT_EQ(readAll(archive.fileName()), QByteArray("A1A2A3"));
  EXPECT_EQ(readAll(table.fileName()), QByteArray("T1T2"));
  // The dialog was offered the log folder; cancelled, it reads nothing.
  EXPECT_EQ(chooserFolders_, QStringList{folder_});
  // After a cancelled dialog the read button has to work, because it is the way to choose a log
  // without reopening the window.
  EXPECT_TRUE(e->CommandReadTab()->isEnabled());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(e->AuswerteTabelle(i)->isVisible());
}

// The toolkit's own file dialog, as the program shows it in German: it opens
// in the folder the test windows write their logs to, and speaks German.
TEST_F(MeasurementWindows, EvaluationDialogOpensInTheLogFolderInGerman) {
  ASSERT_TRUE(svc::applyToolkitLanguage(0)) << "the toolkit's German translation is installed";
  QDir().mkpath(folder_);
  // Without a chooser the window falls back to the real dialog, which is what this test examines.
  setLogChooser({});
  QString directory, lookIn, fileName, open;
  QTimer catcher;
  // The dialog runs its own event loop and blocks evaluation() until it closes. The timer still
  // fires inside that loop, so its handler reads the texts and then rejects the dialog to let the
  // test go on.
  QObject::connect(&catcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (!dialog || !dialog->isVisible()) continue;
      // Symbolic links are resolved here and in the comparison below, since the temporary
      // directory may be reached through one.
      directory = QDir(dialog->directory()).canonicalPath();
      // These labels are found by the object names the toolkit gives them. A native system dialog
      // would have no such children, and the texts would stay empty.
      if (auto* l = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) lookIn = l->text();
      if (auto* l = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))) fileName = l->text();
      if (auto* b = dialog->findChild<QDialogButtonBox*>()) open = b->button(QDialogButtonBox::Open)->text();
      dialog->reject();
    }
  });
  catcher.start(10);
  EvaluationWindow* e = evaluation(QString());
  ASSERT_TRUE(e);
  catcher.stop();
  // Puts the toolkit's language back, since it applies to the whole application and would affect
  // later tests.
  svc::applyToolkitLanguage(-1);
  EXPECT_EQ(directory, QDir(folder_).canonicalPath());
  EXPECT_EQ(lookIn, QStringLiteral("Suchen in:"));
  EXPECT_EQ(fileName, QStringLiteral("Datei&name:"));
  EXPECT_EQ(open, QStringLiteral("&Öffnen"));
}

TEST_F(MeasurementWindows, EvaluationShowsPagesAndTakesARangeByMouseAndKeys) {
  std::vector<Rec> recs;
  // Three addresses with different lengths and kinds: 1200 records counting up, 100 signed ones
  // and 600 of one constant value. For 131 the raw value 65536 - i reads as minus i, and i = 0
  // wraps round to 0.
  for (int i = 0; i < 1200; ++i) {
    recs.push_back({140, 3, uint16_t(i)});
    if (i < 100) recs.push_back({131, 2, uint16_t(65536 - i)});
    if (i % 2) recs.push_back({200, 1, 200});
  }
  const QString path = log(QStringLiteral("MwDatei_Q17_1532024.txt"), recs);
  EvaluationWindow* w = evaluation(path);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Auswertung Messwertaufzeichnung"));
  EXPECT_EQ(w->LabelMw(0)->text(), QStringLiteral("PWM Turbine [%]"));
  EXPECT_EQ(w->LabelMw(1)->text(), QStringLiteral("Fahrmotorstrom [A]"));
  EXPECT_EQ(w->LabelMw(2)->text(), QStringLiteral("Messwertindex 200"));
  QTableWidget* t = w->MwTabelle(0);
  QTableWidget* s = w->AuswerteTabelle(0);
  EXPECT_EQ(text(s, 0, 0), QStringLiteral("Anzahl Datensätze:"));
  EXPECT_EQ(text(s, 0, 1), QStringLiteral(" 1200"));
  EXPECT_EQ(text(s, 1, 0), QStringLiteral("Mittelwert:"));
  // The mean of 0 to 1199 is 1199 / 2 = 599.5.
  EXPECT_EQ(text(s, 1, 1), QStringLiteral(" 599.5"));
  // Record 5 of this address has the raw value 65531, which is minus 5 over 16 bits.
  EXPECT_EQ(text(w->MwTabelle(1), 5, 2), QStringLiteral("- 5"));
  // Kind 1 is signed over 8 bits, so the raw 200 is 256 - 200 = 56 with a minus.
  EXPECT_EQ(text(w->MwTabelle(2), 0, 2), QStringLiteral("- 56"));
  EXPECT_EQ(text(t, 499, 0), QStringLiteral(" 499"));
  EXPECT_EQ(w->ScrollTab(0)->maximum(), 1200);
  EXPECT_EQ(w->ScrollTab(0)->pageStep(), 500);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(w->AuswahlDiagramm(i)->isVisible());
    EXPECT_FALSE(w->Adressauswahl(i)->isVisible());
  }
  // A fixed size keeps the saved pictures comparable from run to run.
  w->resize(1152, 864);
  QApplication::processEvents();
  savePicture(w, "evaluation_tables");

  // Paging by the scroll bar's arrows and trough.
  w->ScrollTab(0)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(text(t, 0, 0), QStringLiteral(" 500"));
  EXPECT_EQ(text(t, 0, 2), QStringLiteral(" 500"));
  w->ScrollTab(0)->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // The page at 1000 holds the last 200 records, and the rows below it must be cleared of the
  // previous page.
  EXPECT_EQ(text(t, 199, 0), QStringLiteral(" 1199"));
  EXPECT_EQ(text(t, 200, 0), QString());
  w->ScrollTab(0)->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(text(t, 0, 0), QStringLiteral(" 500"));
  EXPECT_EQ(text(t, 1, 0), QStringLiteral(" 501"));

  // The range entry: a click sets "0", digits are appended, others do nothing.
  clickCell(s, 4, 1);
  EXPECT_EQ(text(s, 4, 1), QStringLiteral("0"));
  QTest::keyClick(s, Qt::Key_1);
  QTest::keyClick(s, Qt::Key_0);
  QTest::keyClick(s, Qt::Key_3, Qt::KeypadModifier);
  QTest::keyClick(s, Qt::Key_Backspace);
  QTest::keyClick(s, Qt::Key_A);
  // The cell still reads 10 after the keypad 3, Backspace and the letter have been sent.
  EXPECT_EQ(text(s, 4, 1), QStringLiteral("10"));
  // The end is still 0 here, so there is no valid range yet and the button stays hidden.
  EXPECT_FALSE(w->Adressauswahl(0)->isVisible());
  clickCell(s, 5, 1);
  QTest::keyClick(s, Qt::Key_2);
  QTest::keyClick(s, Qt::Key_0);
  // After the first digit the end was 2, below the start. The button appears once the second digit
  // makes it 20.
  EXPECT_TRUE(w->Adressauswahl(0)->isVisible());
  QTest::mouseClick(w->Adressauswahl(0), Qt::LeftButton);
  EXPECT_FALSE(w->Adressauswahl(0)->isVisible());
  EXPECT_EQ(text(s, 0, 1), QStringLiteral(" 11"));
  // The values equal their offsets, so the range 10 to 20 has the mean 15.
  EXPECT_EQ(text(s, 1, 1), QStringLiteral(" 15"));
  EXPECT_EQ(text(t, 0, 0), QStringLiteral(" 10"));
  EXPECT_EQ(text(t, 10, 0), QStringLiteral(" 20"));
  EXPECT_EQ(text(t, 11, 0), QString());
  EXPECT_EQ(w->ScrollTab(0)->minimum(), 10);
  EXPECT_EQ(w->ScrollTab(0)->maximum(), 20);
  EXPECT_TRUE(w->CommandDiag()->isEnabled());
  // An end not below the range's count hides "go" and disables the diagram.
  clickCell(s, 5, 1);
  QTest::keyClick(s, Qt::Key_1);
  QTest::keyClick(s, Qt::Key_1);
  // The count is now the range's 11, no longer the log's 1200, so an end of 11 is out of bounds.
  EXPECT_FALSE(w->Adressauswahl(0)->isVisible());
  EXPECT_FALSE(w->CommandDiag()->isEnabled());

  // A cancelled dialog keeps what the window shows.
  next_.clear();
  QTest::mouseClick(w->CommandReadTab(), Qt::LeftButton);
  EXPECT_TRUE(w->CommandReadTab()->isEnabled());
  // The rows still start at 10: the range read earlier survives the cancelled dialog.
  EXPECT_EQ(text(t, 0, 0), QStringLiteral(" 10"));
  // A second, shorter log replaces everything.
  next_ = log(QStringLiteral("kurz.txt"), logfix::oneValue(150, 3));
  QTest::mouseClick(w->CommandReadTab(), Qt::LeftButton);
  EXPECT_EQ(text(t, 2, 0), QStringLiteral(" 2"));
  // Row 3 was filled by the longer log and must be empty now, as must the second and third
  // columns.
  EXPECT_EQ(text(t, 3, 0), QString());
  EXPECT_EQ(w->LabelMw(0)->text(), QStringLiteral("Messwertindex 150"));
  EXPECT_FALSE(w->AuswerteTabelle(1)->isVisible());
  EXPECT_FALSE(w->MwTabelle(2)->isVisible());

  // Closed and opened again, the window starts over with the dialog.
  w->close();
  next_ = path;
  w = evaluation(path);
  ASSERT_TRUE(w);
  // A count of 2 shows that it is the same window object, opened again, and that its opening steps
  // ran a second time.
  EXPECT_EQ(w->firstActivations(), 2);
  EXPECT_EQ(text(w->AuswerteTabelle(0), 0, 1), QStringLiteral(" 1200"));
}

namespace {

// Closes the message window whenever it shows, noting what it showed.
class MessageCloser {
 public:
  // Copies of what the message showed, because the window is closed right after they are taken.
  struct Seen {
    QString text;
    QColor colour;
    bool anyButton;
  };
  // Looks every 20 ms, since the message appears while a click is still being handled and the test
  // has no control there. The connection ends with the timer, a member, so the captured pointer
  // does not outlive this object.
  MessageCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      svc::FrmMeldung* w = svc::messageWindow();
      if (!w || !w->isVisible()) return;
      bool any = false;
      for (int i = 0; i < 3; ++i) any = any || w->button(i)->isVisible();
      // Recorded before the close, while texts and button visibility are still those the user
      // would see.
      seen.push_back({w->label()->text(), w->labelColour(), any});
      w->close();
    });
    timer_.start(20);
  }
  std::vector<Seen> seen;

 private:
  QTimer timer_;
};

// Asks the pdfinfo tool for the page count. No file means 0 pages, which is a valid result when
// nothing was printed; -1 means the tool did not finish or reported no count.
int pdfPages(const QString& pdf) {
  if (!QFile::exists(pdf)) return 0;
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {pdf});
  if (!p.waitForFinished(20000)) return -1;
  // The tool prints one "name: value" pair per line. The six characters of "Pages:" are cut off
  // and the padding trimmed before the number is read.
  for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
  return -1;
}

// Pixels of about this colour in the picture.
int pixelsNear(const QImage& image, const QColor& c, int tolerance = 40) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // The distance is the sum of the three channel differences and must be below the tolerance.
      // Against pure red, (250, 5, 5) is 15 away and counts at the default of 40, but not at 3.
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) < tolerance) ++n;
    }
  }
  return n;
}

}  // namespace

TEST_F(MeasurementWindows, DiagramViewDrawsZoomsReadsOutAndPrintsItsPages) {
  std::vector<Rec> recs;
  // Curves of different length and direction: 150 rises over 1200 records, 151 alternates in sign
  // over 700, and 152 falls from 300 to 1. The magnitude of 151 equals its offset, whatever the
  // sign.
  for (int i = 0; i < 1200; ++i) {
    recs.push_back({150, 3, uint16_t(i)});
    if (i < 700) recs.push_back({151, 2, uint16_t(i % 2 ? 65536 - i : i)});
    if (i < 300) recs.push_back({152, 3, uint16_t(300 - i)});
  }
  EvaluationWindow* w = evaluation(log(QStringLiteral("Vandrel_Lauf.txt"), recs));
  ASSERT_TRUE(w);
  w->resize(1152, 864);
  for (int i = 0; i < 3; ++i) w->AuswahlDiagramm(i)->setChecked(true);
  QTest::mouseClick(w->CommandDiag(), Qt::LeftButton);
  EXPECT_TRUE(w->Diagramm()->isVisible());
  EXPECT_TRUE(w->ScrollDiag()->isVisible());
  EXPECT_FALSE(w->MwTabelle(0)->isVisible());
  EXPECT_FALSE(w->CommandReadTab()->isVisible());
  EXPECT_TRUE(w->Zoom(0)->isChecked());
  EXPECT_TRUE(w->DruckOption(0)->isChecked());
  // The caption joins the names of all chosen values, with five blanks after each, the last
  // included.
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Messwertaufzeichnung:  Batteriespannung [mV]     Strom Fahrmotor [A]     "
                                             "Strom Bürste [A]     "));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w->FrameLegende(i)->isVisible()) << i;
  EXPECT_EQ(text(w->TabLegende(0), 0, 1), QStringLiteral(" 1199"));
  // The third curve ends at 300 - 299 = 1, its smallest value.
  EXPECT_EQ(text(w->TabLegende(2), 1, 1), QStringLiteral(" 1"));

  // The drawn picture: MW1's record 250 at its height, in its colour.
  QApplication::processEvents();
  const QImage picture = w->Diagramm()->grab().toImage();
  // The picture is laid out on a 500 by 500 grid and scaled to the widget. Record 250 has the
  // value 250 of at most 1199, so it stands 250 * 480 / 1199 + 10, rounded 110, above the lower
  // edge: y = 390.
  const double y = 500 - std::nearbyint(250.0 * 480 / 1199 + 10);
  const int px = int(250.0 * picture.width() / 500), py = int(y * picture.height() / 500);
  int red = 0;
  // Scaling and the cut to whole pixels can move the line slightly, so a 5 by 5 field around the
  // point is searched.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (picture.pixelColor(px + dx, py + dy) == QColor(255, 0, 0)) ++red;
  EXPECT_GT(red, 0);
  EXPECT_GT(pixelsNear(picture, QColor(0, 128, 127), 3), 0);

  // The mouse read-out.
  const QPoint at(int(120.0 * w->Diagramm()->width() / 500) + 1, w->Diagramm()->height() / 2);
  // The point lies at 120 of 500 grid units, and the extra pixel offsets the cut to a whole
  // number. Record 120 has the value 120 at address 150 and the same magnitude at 151.
  QTest::mouseMove(w->Diagramm(), at);
  QApplication::processEvents();
  EXPECT_EQ(text(w->Cursor(0), 0, 1), QStringLiteral(" 50"));
  EXPECT_EQ(text(w->Cursor(0), 2, 1), QStringLiteral(" 120"));
  EXPECT_EQ(text(w->Cursor(1), 0, 1), QStringLiteral(" 120"));
  EXPECT_EQ(text(w->Cursor(1), 1, 1), QStringLiteral(" 120"));

  // Zoom and a step, then the picture.
  QTest::mouseClick(w->Zoom(1), Qt::LeftButton);
  w->ScrollDiag()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  w->ScrollDiag()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // Two steps of the zoomed view have brought this entry to 100. It serves below to show that
  // resizing does not move the view.
  EXPECT_EQ(text(w->TabLegende(0), 2, 1), QStringLiteral(" 100"));
  QApplication::processEvents();
  savePicture(w, "evaluation_diagram_zoom");
  // Resized while zoomed: laid out again, nothing else changes.
  w->resize(800, 600);
  QApplication::processEvents();
  EXPECT_EQ(w->Diagramm()->width(), 720);
  EXPECT_EQ(text(w->TabLegende(0), 2, 1), QStringLiteral(" 100"));
  w->resize(1152, 864);
  QApplication::processEvents();
  QTest::mouseClick(w->Zoom(0), Qt::LeftButton);

  // Printing into a PDF file.
  const QString pdf = tmp_.filePath(QStringLiteral("druck.pdf"));
  svc::Druckform::setOutputFile(pdf);
  // Stays alive for all print runs, because each one brings up the message window once.
  MessageCloser closer;
  // 1200 records at 500 a page make three pages, so option 1 prints 3. With option 2 an entry of 3
  // prints three pages, 5 prints one and an empty entry none. The last case must print all three,
  // since the caption and sheet checks below use its result.
  struct Case {
    int option;
    const char* pages;
    int printed;
  } cases[] = {{0, "", 1}, {2, "3", 3}, {2, "5", 1}, {2, "", 0}, {1, "", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " " << c.pages);
    // Removes the file of the previous case. Otherwise the case that prints nothing would find the
    // old pages and count them.
    QFile::remove(pdf);
    w->DruckOption(c.option)->setChecked(true);
    w->Druckseiten()->setText(QString::fromLatin1(c.pages));
    const size_t before = closer.seen.size();
    QTest::mouseClick(w->CommandDrucken(), Qt::LeftButton);
    ASSERT_EQ(closer.seen.size(), before + 1);
    EXPECT_EQ(pdfPages(pdf), c.printed);
    EXPECT_EQ(w->printCaptions().size(), c.printed);
    // Printing must leave the window as it was, with its controls visible and the caption free of
    // the page number that the print captions carry.
    EXPECT_TRUE(w->FrameDruck()->isVisible());
    EXPECT_TRUE(w->CommandTab()->isVisible());
    EXPECT_EQ(w->windowTitle(), w->diagram().DiagramCaption);
  }
  // Guards the access to the first entry below.
  ASSERT_FALSE(closer.seen.empty());
  const MessageCloser::Seen& advice = closer.seen.front();
  EXPECT_EQ(advice.text.split(QStringLiteral("\r\n")).size(), 7);
  EXPECT_TRUE(advice.text.contains(
      QStringLiteral("Deshalb empfielt sich ein Ausdruck über PDF-Mailer und manueller Druckerkonfiguration.")));
  EXPECT_EQ(advice.colour, QColor(255, 144, 128));
  EXPECT_FALSE(advice.anyButton);
  EXPECT_TRUE(w->printCaptions().front().endsWith(QStringLiteral("    Seite:  1")));
  EXPECT_TRUE(w->printCaptions().back().endsWith(QStringLiteral("    Seite:  3")));

  // Each sheet shows the diagram, not the message window.
  QProcess render;
  // Turns the PDF into one small picture per page, so the printed content can be checked and not
  // just the page count.
  render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                                            pdf, tmp_.filePath(QStringLiteral("sheet"))});
  ASSERT_TRUE(render.waitForFinished(60000));
  const QStringList sheets = QDir(tmp_.path()).entryList({QStringLiteral("sheet*.png")}, QDir::Files, QDir::Name);
  ASSERT_EQ(sheets.size(), 3);
  for (const QString& s : sheets) {
    const QImage sheet(tmp_.filePath(s));
    // At this low resolution thin lines blend with the paper, so the wide default tolerance is
    // used. The message colour is 272 away from red and can't be counted as part of the curve.
    EXPECT_GT(pixelsNear(sheet, QColor(255, 0, 0)), 20) << s.toStdString();
    EXPECT_EQ(pixelsNear(sheet, QColor(255, 144, 128), 12), 0) << s.toStdString();
  }
  // The output file is a static setting, and later print jobs would otherwise go into this PDF
  // too.
  svc::Druckform::setOutputFile(QString());

  // Back to the tables: their pages stay as the diagram left them.
  const QString firstRow = text(w->MwTabelle(0), 0, 0);
  QTest::mouseClick(w->CommandTab(), Qt::LeftButton);
  EXPECT_TRUE(w->MwTabelle(0)->isVisible());
  EXPECT_FALSE(w->Diagramm()->isVisible());
  EXPECT_EQ(text(w->MwTabelle(0), 0, 0), firstRow);
  // Drawing and printing ran through the log, and the table stays at its last page, which starts
  // at 1000.
  EXPECT_EQ(firstRow, QStringLiteral(" 1000"));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Auswertung Messwertaufzeichnung")) << "not the diagram's caption";
}

// The open dialog lists the logs the testers write: the dated ones with
// ".txt", and the classic and hybrid testers' bare name, by default and as
// the recording window set it.
TEST(EvaluationLogPatterns, ListTheBareLogOfTheClassicAndHybridTestersToo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Empty files are enough, as the listing goes by name. The last two must stay out of both lists,
  // and "Probe" appears only when it is the recording name.
  for (const char* name : {"MwDatei", "MwDatei_Q12N_17122026.txt", "Probe", "notes.log", "Probe.bak"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // This test has no fixture to reset the global tester state, so the name is saved here and put
  // back at the end.
  const QString saved = testmode::testerState().MeasurementFileName;
  struct Case {
    const char* recordingName;
    QStringList listed;
  };
  // The default name stays listed whatever the window has set. Of a recording name with a path
  // just the last part counts, and it must match completely: "Probe" does not bring in
  // "Probe.bak".
  const Case cases[] = {
      {"MwDatei", {"MwDatei", "MwDatei_Q12N_17122026.txt"}},
      {"C:\\Tarvix\\Probe", {"MwDatei", "MwDatei_Q12N_17122026.txt", "Probe"}},
  };
  for (const Case& c : cases) {
    testmode::testerState().MeasurementFileName = QString::fromLatin1(c.recordingName);
    // Sorting by name makes the order independent of the file system, so the lists can be compared
    // directly.
    EXPECT_EQ(QDir(dir.path()).entryList(evaluationLogPatterns(), QDir::Files, QDir::Name), c.listed) << c.recordingName;
  }
  testmode::testerState().MeasurementFileName = saved;
}
