// The recording and evaluation windows, opened through the main window's menu
// (offline, nothing is sent): rate and name settings, the recording switch and
// the testers' logs, the evaluation's tables, paging and range entry by mouse
// and keys, and pictures of both windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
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
#include <QTest>

#include "core/frm_meldung.h"
#include "core/frm_service.h"
#include "core/measured_value_log.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "log_fixture.h"
#include "measurement/measurement_windows.h"
#include "platform/install_paths.h"
#include "testmode/tester_state.h"

using namespace measurement;
using logfix::Rec;

namespace {

class MeasurementWindows : public ::testing::Test {
 protected:
  void SetUp() override {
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
    hooks_.endProcess = [] {};
    main_ = std::make_unique<svc::FrmService>(hooks_);
    engine::MachineState& st = svc::machineState();
    st.OfflineTestMode = true;
    st.Online = 1;
    folder_ = svc::localPath(svc::measuredValueLogFolder());
    setLogChooser([this](QWidget*, const QString& folder) {
      chooserFolders_ << folder;
      return next_;
    });
  }
  void TearDown() override {
    setLogChooser({});
    svc::MeasuredValueLogs::instance().closeAll();
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    main_.reset();
  }
  RecordingWindow* recording() {
    main_->menuClick(QStringLiteral("mnuStartMesswertaufzeichnung"));
    auto* w = qobject_cast<RecordingWindow*>(svc::WindowRegistry::instance().existing("frmMesswertaufzeichnung"));
    EXPECT_TRUE(w && w->isVisible());
    return w;
  }
  // Opens the evaluation by its menu; the dialog's choice is `chosen`.
  EvaluationWindow* evaluation(const QString& chosen) {
    next_ = chosen;
    auto* old = qobject_cast<EvaluationWindow*>(svc::WindowRegistry::instance().existing("frmMesswertauswertung"));
    const int before = old ? old->firstActivations() : 0;
    main_->menuClick(QStringLiteral("mnuMesswertauswertung"));
    auto* w = qobject_cast<EvaluationWindow*>(svc::WindowRegistry::instance().existing("frmMesswertauswertung"));
    EXPECT_TRUE(w && w->isVisible());
    if (!w) return nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->firstActivations() > before; }, 5000));
    QApplication::processEvents();
    return w;
  }
  QString log(const QString& name, const std::vector<Rec>& recs) {
    QDir().mkpath(folder_);
    const QString path = QDir(folder_).filePath(name);
    logfix::writeBytes(path, logfix::logBytes(recs));
    return path;
  }
  static QString text(QTableWidget* t, int row, int column) {
    QTableWidgetItem* item = t->item(row, column);
    return item ? item->text() : QString();
  }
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
  engine::ConverterLibraries libs_{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks_;
  std::unique_ptr<svc::FrmService> main_;
};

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

  QTest::keyClicks(w->Frequenz(), QStringLiteral("5"));
  QTest::mouseClick(w->f_Option(2), Qt::LeftButton);
  EXPECT_EQ(t.RecordingInterval, 50);
  EXPECT_EQ(w->Frequenz()->text(), QStringLiteral(" 5"));
  EXPECT_EQ(w->Sekunden()->text(), QStringLiteral("( 50 s)"));
  EXPECT_TRUE(w->f_Option(2)->isChecked());

  // Typing deselects every option; the interval stays until one is clicked.
  QTest::keyClicks(w->Frequenz(), QStringLiteral("1"));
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    w->Frequenz()->setText(QString::fromLatin1(c.entry));
    QTest::mouseClick(w->f_Option(c.option), Qt::LeftButton);
    EXPECT_EQ(t.RecordingInterval, c.interval);
    EXPECT_EQ(w->Frequenz()->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(w->Sekunden()->text(), QString::fromLatin1(c.seconds));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->f_Option(i)->isChecked(), i == c.option) << i;
  }

  w->Dateiname()->setText(QStringLiteral("Versuch1"));
  EXPECT_EQ(t.MeasurementFileName, QStringLiteral("Versuch1"));
  savePicture(w, "recording_window");
  QTest::mouseClick(w->ok(), Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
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
  ASSERT_TRUE(archive.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

  RecordingWindow* w = recording();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Command(0)->isVisible());
  EXPECT_FALSE(w->Command(1)->isVisible());
  QTest::mouseClick(w->Command(0), Qt::LeftButton);
  EXPECT_TRUE(testmode::testerState().RecordingActive);
  EXPECT_FALSE(w->Command(0)->isVisible());
  EXPECT_TRUE(w->Command(1)->isVisible());
  testersWrite(1);
  testersWrite(2);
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
  EXPECT_FALSE(testmode::testerState().RecordingActive);
  for (const QString& o : owners) EXPECT_FALSE(logs.isOpen(o)) << o.toStdString();
  EXPECT_EQ(archive.write("A3"), 2);
  EXPECT_EQ(table.write("T2"), 2);
  EXPECT_TRUE(archive.isOpen() && table.isOpen());
  EXPECT_EQ(readAll(archive.fileName()), QByteArray("A1A2A3"));
  EXPECT_EQ(readAll(table.fileName()), QByteArray("T1T2"));
  // The dialog was offered the log folder; cancelled, it reads nothing.
  EXPECT_EQ(chooserFolders_, QStringList{folder_});
  EXPECT_TRUE(e->CommandReadTab()->isEnabled());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(e->AuswerteTabelle(i)->isVisible());
}

TEST_F(MeasurementWindows, EvaluationShowsPagesAndTakesARangeByMouseAndKeys) {
  std::vector<Rec> recs;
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
  EXPECT_EQ(text(s, 1, 1), QStringLiteral(" 599.5"));
  EXPECT_EQ(text(w->MwTabelle(1), 5, 2), QStringLiteral("- 5"));
  EXPECT_EQ(text(w->MwTabelle(2), 0, 2), QStringLiteral("- 56"));
  EXPECT_EQ(text(t, 499, 0), QStringLiteral(" 499"));
  EXPECT_EQ(w->ScrollTab(0)->maximum(), 1200);
  EXPECT_EQ(w->ScrollTab(0)->pageStep(), 500);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(w->AuswahlDiagramm(i)->isVisible());
    EXPECT_FALSE(w->Adressauswahl(i)->isVisible());
  }
  w->resize(1152, 864);
  QApplication::processEvents();
  savePicture(w, "evaluation_tables");

  // Paging by the scroll bar's arrows and trough.
  w->ScrollTab(0)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(text(t, 0, 0), QStringLiteral(" 500"));
  EXPECT_EQ(text(t, 0, 2), QStringLiteral(" 500"));
  w->ScrollTab(0)->triggerAction(QAbstractSlider::SliderPageStepAdd);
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
  EXPECT_EQ(text(s, 4, 1), QStringLiteral("10"));
  EXPECT_FALSE(w->Adressauswahl(0)->isVisible());
  clickCell(s, 5, 1);
  QTest::keyClick(s, Qt::Key_2);
  QTest::keyClick(s, Qt::Key_0);
  EXPECT_TRUE(w->Adressauswahl(0)->isVisible());
  QTest::mouseClick(w->Adressauswahl(0), Qt::LeftButton);
  EXPECT_FALSE(w->Adressauswahl(0)->isVisible());
  EXPECT_EQ(text(s, 0, 1), QStringLiteral(" 11"));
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
  EXPECT_FALSE(w->Adressauswahl(0)->isVisible());
  EXPECT_FALSE(w->CommandDiag()->isEnabled());

  // A cancelled dialog keeps what the window shows.
  next_.clear();
  QTest::mouseClick(w->CommandReadTab(), Qt::LeftButton);
  EXPECT_TRUE(w->CommandReadTab()->isEnabled());
  EXPECT_EQ(text(t, 0, 0), QStringLiteral(" 10"));
  // A second, shorter log replaces everything.
  next_ = log(QStringLiteral("kurz.txt"), logfix::oneValue(150, 3));
  QTest::mouseClick(w->CommandReadTab(), Qt::LeftButton);
  EXPECT_EQ(text(t, 2, 0), QStringLiteral(" 2"));
  EXPECT_EQ(text(t, 3, 0), QString());
  EXPECT_EQ(w->LabelMw(0)->text(), QStringLiteral("Messwertindex 150"));
  EXPECT_FALSE(w->AuswerteTabelle(1)->isVisible());
  EXPECT_FALSE(w->MwTabelle(2)->isVisible());

  // Closed and opened again, the window starts over with the dialog.
  w->close();
  next_ = path;
  w = evaluation(path);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->firstActivations(), 2);
  EXPECT_EQ(text(w->AuswerteTabelle(0), 0, 1), QStringLiteral(" 1200"));
}
