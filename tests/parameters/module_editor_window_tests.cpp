// The module editors end to end, offscreen: the "Modulparameter" selection
// window, the editor it opens and the simulated classic controller on a
// pseudo-terminal, with the communication cycle running in real time. Also
// the selection in the offline test mode, the life cycle and screenshots.
#include "parameters/module_editor_windows.h"
#include "parameters/module_editors.h"
#include "parameters/parameter_list_registration.h"
#include "parameters/value_conversion.h"

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "machines/machine_types.h"
#include "platform/install_paths.h"

#include "realtime_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace parameters;

namespace {

// Drives the selection windows by emitting combo box signals and clicking buttons, then checks the
// editor that opens, the parameter block it fills and the telegrams the simulated controller
// received. The fixture resets the shared program state, builds a temporary install tree and
// replaces the hooks of the editor environment with ones that read its own fields. A test that
// needs the serial line calls online() before it opens a selection; the others set OfflineTestMode
// and work from the standard files. Expected wording is looked up by group and number in the
// loaded language table, so no message text is written out here.
QString t(int g, int n) { return svc::languageTable().text(g, n); }

// Program state, parameter data, window registry and editor environment are global, so a test
// inherits whatever the last one left. SetUp resets or overwrites them, and TearDown closes the
// windows and puts the environment back.
class ModuleEditorWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    resetParameterData();
    platform::setInstallRoot(tmp_.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // The shipped language tree is linked, not copied: lists are found below the temporary root,
    // but anything written under language would land in the source tree. The test's own files go
    // into the other folders.
    ASSERT_TRUE(QFile::link(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language"), tmp_.path() + "/language"));
    ASSERT_TRUE(svc::languageTable()
                    .loadFile(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language/deutsch/formular.dsch"), 0)
                    .ok());
    machines::fillMachineNameTables(svc::machineState());
    pictures();
    // Each standard file has its own fill byte, so the first image byte tells which file was
    // loaded: 7 for cl1, 8 for zub, 9 for betr, 1 for cpu.
    standard(QStringLiteral("Modul_PIC18/tx318_336"), QStringLiteral("cl1"), QByteArray(32, 7));
    standard(QStringLiteral("Modul_PIC18/tx318_336"), QStringLiteral("zub"), QByteArray(32, 8));
    standard(QStringLiteral("Modul_PIC18/tx318_336"), QStringLiteral("betr"), QByteArray(32, 9));
    standard(QStringLiteral("Modul_PIC18/tx318_336"), QStringLiteral("cpu"), QByteArray(32, 1));
    engine::MachineState& s = svc::machineState();
    // With types 0, 2 and 6 present the classic list has four entries, the operating data being
    // added last. Index 1 is therefore module 2 and index 3 the operating data; the tests choose
    // by these positions, so another type set here shifts them.
    s.ControllerFamily = 0;
    s.MachineType = 2;
    s.TypePresent[0] = s.TypePresent[2] = s.TypePresent[6] = true;
    // The copy must be taken before the hooks are replaced. The new hooks capture this fixture and
    // may not outlive it, so TearDown assigns the copy back.
    env_ = moduleEditorEnvironment();
    ModuleEditorEnvironment& e = moduleEditorEnvironment();
    // Without online() there is no machine and the port reads as closed, which is all the offline
    // tests need to do about the line.
    e.portOpen = [this] { return machine_ && machine_->line.portOpen(); };
    e.showFrames = [this](bool on) { framesShown_ = on; };
    // Both frame hooks work on one flag, so what the editors ask about the frames agrees with what
    // they last set.
    e.framesHidden = [this] { return !framesShown_; };
    e.endServiceFunction = [this] { ++serviceEnds_; };
    registerModuleEditorWindows();
    // Notices the editors wait on are closed as a user would.
    QObject::connect(&closer_, &QTimer::timeout, [this] {
      // Runs on every 20 ms tick and acts only on a visible notice. The text is stored before the
      // close, so messages_ lists the notices in the order they were dismissed.
      svc::FrmMeldung* m = svc::messageWindow();
      if (autoClose_ && m && m->isVisible()) {
        messages_.push_back(m->label()->text());
        m->close();
      }
    });
    closer_.start(20);
  }
  // The closer stops first so that no tick touches a message window during the teardown. The
  // windows go while the hooks and the simulated machine still exist; only then is the environment
  // restored and the machine destroyed.
  void TearDown() override {
    closer_.stop();
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    moduleEditorEnvironment() = env_;
    machine_.reset();
  }
  // Creating the machine is what makes the portOpen hook answer true, so this has to run before
  // the selection is shown. NormalMode is set as well; a test of the service branch turns it off
  // afterwards.
  void online() {
    machine_ = std::make_unique<RealTimeMachine>();
    engine::MachineState& s = svc::machineState();
    s.Online = 1;
    s.NormalMode = true;
    machine_->sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
  }
  // The model is a path relative to maschinendaten and may climb out of it: "../hybridmodul/X"
  // ends in hybridmodul/X/modulparameter below the root. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void standard(const QString& model, const QString& suffix, const QByteArray& bytes) {
    const QString dir = tmp_.path() + "/maschinendaten/" + model + "/modulparameter";
    QDir().mkpath(dir);
    QFile f(dir + "/standard." + suffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void pictures() {
    auto put = [this](const QString& rel, QColor c) {
      QDir().mkpath(QFileInfo(tmp_.path() + "/" + rel).path());
      QImage img(150, 110, QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter p(&img);
      p.fillRect(QRect(10, 10, 130, 90), c);
      p.end();
      ASSERT_TRUE(img.save(tmp_.path() + "/" + rel, "JPG"));
    };
    put("Grafik/Maschinen/tx318_336_40.jpg", QColor(240, 200, 90));
    put("Grafik/Maschinen/tx318_336_40Mask.jpg", Qt::black);
    put("Grafik/Module/cleanmodul_150.jpg", QColor(150, 210, 150));
    put("Grafik/Module/cleanmodul_150Mask.jpg", Qt::black);
  }
  // The wait lets queued activation work run and gives the 20 ms closer a chance to dismiss a
  // notice raised while the window opens. The cast yields null if the registry returns a window of
  // another class.
  ModuleSelectionWindow* selection(svc::WindowId id = svc::WindowId::frmparameter_auswahl) {
    auto* w = qobject_cast<ModuleSelectionWindow*>(svc::WindowRegistry::instance().show(id, false));
    QTest::qWait(30);
    return w;
  }
  // Looks the editor up without opening one, so a test can tell whether ok really created it;
  // callers check for null.
  ParameterEditorWindow* editor(EditorKind k = EditorKind::Classic) { return moduleEditor(k).existingWindow(); }
  // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is sent by
  // hand. It does not move the box's own current index.
  static void choose(QComboBox* box, int index) { emit box->activated(index); }
  // Waits for the text and for the end of Busy, since the text alone could appear while a sequence
  // still runs. The condition is also met by an old text, so a caller expecting the same status
  // twice has to clear it in between. The long limit allows for the cycle running in real time.
  bool waitForStatus(ParameterEditorWindow* w, const QString& text, int ms = 15000) {
    return QTest::qWaitFor([&] { return w && w->Statuszeile()->text() == text && !w->grid().Busy; }, ms);
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }

  QTemporaryDir tmp_;
  std::unique_ptr<RealTimeMachine> machine_;
  ModuleEditorEnvironment env_;
  // Starts as true because the main window's frames are visible until an editor hides them.
  bool framesShown_ = true;
  int serviceEnds_ = 0;
  bool autoClose_ = true;
  QTimer closer_;
  std::vector<QString> messages_;
};

}  // namespace

// Follows one block the whole way: from simulator memory into the image, changed there, written
// back to the simulator and read again.
TEST_F(ModuleEditorWindows, ReadEditWriteAndReadBackOnThePseudoTerminal) {
  online();
  std::vector<uint8_t> block(32);
  // The bytes count from 20 to 51, so a shifted or swapped byte shows up at once. The checksum
  // over these 32 bytes follows as the 33rd byte.
  for (int i = 0; i < 32; ++i) block[std::size_t(i)] = std::uint8_t(20 + i);
  block.push_back(crcParameter(block, 32));
  machine_->sim.setMemory(2, 0, block);

  ModuleSelectionWindow* w = selection();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->Modultyp()->count(), 4);
  EXPECT_EQ(w->Modultyp()->itemText(0), t(5, 1));
  EXPECT_EQ(w->Modultyp()->itemText(1), t(2, 3) + "-1");
  EXPECT_EQ(w->Modultyp()->itemText(2), t(2, 5));
  EXPECT_EQ(w->Modultyp()->itemText(3), t(5, 2));
  // The preselected row equals the MachineType of 2 set by the fixture.
  EXPECT_EQ(w->Maschinentyp()->currentIndex(), 2);
  EXPECT_FALSE(w->okButton()->isEnabled());
  choose(w->Modultyp(), 1);
  EXPECT_TRUE(w->okButton()->isEnabled());
  EXPECT_FALSE(w->DisplayModule()->pixmap().isNull());
  QApplication::processEvents();
  w->grab().save(shots() + "/module_selection_classic.png");

  // Remembers how many requests came before the click, so that sent(before) returns only the
  // telegrams this ok caused.
  const size_t before = machine_->sim.requests().size();
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(framesShown_);
  ParameterEditorWindow* e = editor();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(waitForStatus(e, t(6, 18))) << e->Statuszeile()->text().toStdString();
  const auto sent = machine_->sent(before);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "AA 01 E7 6C");
  // The second byte counts the bytes between itself and the final one, here 07 02 00 21. The last
  // of these is 33 in decimal, the 32 parameter bytes plus the checksum stored above.
  EXPECT_EQ(sent[1], "AA 04 07 02 00 21 27");
  EXPECT_EQ(sent[2], "AA 01 08 4C");
  EXPECT_TRUE(parameterData().ParameterImageValid[2]);
  EXPECT_TRUE(e->button(kWriteDatei)->isEnabled());
  EXPECT_EQ(e->headline()->text(), t(6, 3));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(parameterData().ParameterImage.at(2, i), 20 + i) << i;
  QApplication::processEvents();
  e->grab().save(shots() + "/module_editor_classic_after_read.png");

  // One value changed and written: one telegram with the block, then its confirmation.
  parameterData().ParameterImage.at(2, 4) = 99;
  const size_t beforeWrite = machine_->sim.requests().size();
  QTest::mouseClick(e->button(kWriteMaschine), Qt::LeftButton);
  ASSERT_TRUE(waitForStatus(e, t(6, 21)));
  const auto written = machine_->sent(beforeWrite);
  ASSERT_EQ(written.size(), 2u);
  // Only the fixed head is compared, six bytes as 17 characters, because the rest depends on the
  // data. The length 24 hex is 36: four head bytes and 32 parameter bytes.
  EXPECT_EQ(written[0].substr(0, 17), "AA 24 0D 02 00 20");
  EXPECT_EQ(written[1], "AA 01 0E 46");
  // Reads the simulator's memory directly, so the check covers what arrived at the machine,
  // including the changed 99 at offset 4, and not merely what the editor believes it sent.
  const auto mem = machine_->sim.memory(2, 0, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(mem[std::size_t(i)], parameterData().ParameterImage.at(2, i)) << i;
  // Empties the status so that the next (6, 18) can only come from this second read.
  e->grid().setStatus(QString(), StatusColour::Grey);
  QTest::mouseClick(e->button(kReadMaschine), Qt::LeftButton);
  EXPECT_TRUE(waitForStatus(e, t(6, 18)));

  // Abbruch with no sequence: the editor closes, the selection window and the frames come back.
  QTest::mouseClick(e->button(kAbbruch), Qt::LeftButton);
  EXPECT_FALSE(e->isVisible());
  EXPECT_TRUE(framesShown_);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 2000));
}

// Shares one script between two ways of breaking off a read, the Abbruch button and closing the
// window, since both must leave the engine and the editor idle.
class AbortDuringRead : public ModuleEditorWindows {
 public:
  // The break has to fall in the middle of the read, which straight-line code cannot time. A 1 ms
  // timer therefore watches the engine's job code and acts once, when the fetch, job 8, is
  // pending.
  void run(bool closing) {
    online();
    // The fetch goes unanswered once: the read waits for the cycle's retry.
    machine_->sim.queueFault(sim::Fault::Silence, 1, 8);
    ModuleSelectionWindow* w = selection();
    choose(w->Modultyp(), 1);
    bool pressed = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
      ParameterEditorWindow* e = editor();
      // The pressed flag keeps later ticks from acting again while job 8 is still pending during
      // the retry.
      if (pressed || !e || machine_->eng.req().JobCode != 8) return;
      pressed = true;
      if (closing) {
        e->close();
      } else {
        QTest::mouseClick(e->button(kAbbruch), Qt::LeftButton);
        EXPECT_TRUE(e->isVisible());
        // The buttons must be usable at once, while the engine may still be finishing the
        // telegram.
        for (int b = 0; b < kButtonCount; ++b) EXPECT_TRUE(e->button(b)->isEnabled()) << b;
      }
    });
    press.start(1);
    QTest::mouseClick(w->okButton(), Qt::LeftButton);
    ParameterEditorWindow* e = editor();
    // The editor and the engine come to rest separately: first Busy ends, then the engine leaves
    // job 8. The short wait after that gives a late reply the chance to disturb the status, which
    // must stay empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed && !e->grid().Busy; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine_->eng.req().JobCode != 8; }, 15000));
    QTest::qWait(50);
    EXPECT_EQ(e->Statuszeile()->text(), QString());
    // The engine's status polling has to be on again, otherwise the cycle would stay without it
    // after the break.
    EXPECT_FALSE(machine_->eng.req().StatusPollOff);
    EXPECT_EQ(e->isVisible(), !closing);
    if (!closing) {
      // A re-activation after the message window was hidden reads nothing.
      const size_t before = machine_->sim.requests().size();
      svc::state().messageHidden = true;
      moduleEditor(EditorKind::Classic).activate();
      QTest::qWait(50);
      EXPECT_TRUE(machine_->sent(before).empty());
      e->close();
    }
    press.stop();
  }
};

TEST_F(AbortDuringRead, AbbruchGivesTheButtonsBackAndTheReadEndsIdle) { run(false); }
TEST_F(AbortDuringRead, ClosingEndsTheReadIdle) { run(true); }

// Shows when the standard block is loaded and when the edited image is kept. Each step plants a
// value that differs from the file's fill byte, so a reload and a kept image cannot be confused.
TEST_F(ModuleEditorWindows, OfflineTestModeSelectionOpensTheEditorOnTheStandardBlock) {
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  ModuleSelectionWindow* w = selection();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Maschinentyp()->currentIndex(), 2);
  EXPECT_EQ(w->model().machinePictureShown().picture, QStringLiteral("tx318_336_40.jpg"));
  EXPECT_FALSE(w->DisplayMaschine()->pixmap().isNull());
  EXPECT_FALSE(parameterData().MachineTypeMatches);
  choose(w->Modultyp(), 1);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  ParameterEditorWindow* e = editor();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return e->isVisible(); }, 2000));
  QTest::qWait(30);
  EXPECT_EQ(parameterData().ParameterImage.at(2, 0), 7);  // standard.cl1
  EXPECT_FALSE(e->button(kReadMaschine)->isEnabled());   // port closed

  // Edited, closed and chosen again: the edited image stays.
  parameterData().ParameterImage.at(2, 0) = 55;
  e->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 2000));
  QTest::qWait(30);
  choose(w->Modultyp(), 1);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  QTest::qWait(30);
  EXPECT_EQ(parameterData().ParameterImage.at(2, 0), 55);
  // After going offline and online the standard block is loaded again; the
  // operating data only at its first choice.
  parameterData().ParameterImage.at(20, 0) = 0;
  e->close();
  QTest::qWait(30);
  choose(w->Modultyp(), 3);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  QTest::qWait(30);
  EXPECT_EQ(parameterData().ParameterImage.at(20, 0), 9);
  parameterData().ParameterImage.at(20, 0) = 66;
  // Takes the place of a disconnect and reconnect. Module 2 then gets the 7 of its file again,
  // while the operating data keep the 66.
  clearParameterListLoaded(parameterData());
  e->close();
  QTest::qWait(30);
  choose(w->Modultyp(), 1);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  QTest::qWait(30);
  EXPECT_EQ(parameterData().ParameterImage.at(2, 0), 7);
  e->close();
  QTest::qWait(30);
  choose(w->Modultyp(), 3);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  QTest::qWait(30);
  EXPECT_EQ(parameterData().ParameterImage.at(20, 0), 66);
}

// The classic drive module without a standard file: the editor writes its
// built-in defaults into it and the grid shows every parameter of the
// shipped list within the limits shown beside it.
TEST_F(ModuleEditorWindows, DriveModuleDefaultsShowWithinTheirLimits) {
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  // Adds the drive module to the fixture's types. SetUp writes no standard file for it, which is
  // what forces the defaults.
  s.TypePresent[1] = true;
  ModuleSelectionWindow* w = selection();
  ASSERT_NE(w, nullptr);
  int drive = -1;
  // Searched by label because the added type shifts the positions. Only the start is compared, as
  // an entry can carry a number such as "-2" behind the name.
  for (int i = 0; i < w->Modultyp()->count(); ++i)
    if (w->Modultyp()->itemText(i).startsWith(t(2, 2))) drive = i;
  ASSERT_GE(drive, 0);
  choose(w->Modultyp(), drive);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  ParameterEditorWindow* e = editor();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return e->isVisible() && !e->grid().Busy; }, 3000));
  QTest::qWait(30);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), t(6, 16)), 1) << "the standard file was rebuilt";
  EXPECT_EQ(parameterData().ParameterImage.at(1, 7), 125);  // a built-in default
  const GridSheet& sheet = e->grid().sheet();
  const auto number = [](QString text) { return text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(); };
  int checked = 0;
  for (int row = 1; row < sheet.rowCount(); ++row) {
    const auto& cells = sheet.cells[std::size_t(row)];
    // Leaves out hidden rows and rows without a name or value, which have nothing to compare.
    // Columns 5 and 6 hold the minimum and maximum shown.
    if (sheet.hidden[std::size_t(row)] || cells[1].isEmpty() || cells[kValueColumn].isEmpty()) continue;
    const double value = number(cells[kValueColumn]), min = number(cells[5]), max = number(cells[6]);
    EXPECT_TRUE(min <= value && value <= max) << cells[1].toStdString() << ": " << cells[kValueColumn].toStdString()
                                              << " outside " << cells[5].toStdString() << ".." << cells[6].toStdString();
    ++checked;
  }
  // Without a lower bound the test would pass even if every row had been skipped.
  EXPECT_GE(checked, 25);
  QApplication::processEvents();
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // The screen size is part of the name so that runs at different sizes keep their own pictures.
  e->grab().save(shots() + QStringLiteral("/module_editor_classic_drive_defaults_%1x%2.png").arg(screen.width()).arg(screen.height()));
}

// The first half uses the fixture's classic machine, for which the window reports (1, 40) and
// hides itself. The second half sets up a hybrid machine whose module passes the selection but
// gets no editor.
TEST_F(ModuleEditorWindows, HybridModuleWindowRefusesOtherMachinesAndModulesWithoutAList) {
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  ModuleSelectionWindow* w = selection(svc::WindowId::M_Hybridmodul_Parameter_Auswahl);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty() && !w->isVisible(); }, 3000));
  EXPECT_EQ(messages_.front(), t(1, 40));

  // Clears the refusal from the first half, so the last notice checked below belongs to the second
  // window.
  messages_.clear();
  s.MachineType = 50;
  s.ControllerFamily = 4;
  s.TypePresent = {};
  s.TypePresent[2] = s.TypePresent[9] = true;
  standard(QStringLiteral("../hybridmodul/Hybridmaschine_1"), QStringLiteral("hmod2"), QByteArray(33, 3));
  w = selection(svc::WindowId::M_Hybridmodul_Parameter_Auswahl);
  ASSERT_TRUE(w->isVisible());
  ASSERT_EQ(w->Modultyp()->count(), 2);
  EXPECT_EQ(w->Modultyp()->itemText(0), t(2, 10) + "-2");
  choose(w->Modultyp(), 0);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty() && messages_.back() == t(6, 15); }, 3000));
  // The standard values are loaded before the list is looked for, so the module counts as loaded
  // although the notice (6, 15) ends the ok without an editor.
  EXPECT_TRUE(parameterData().ParameterListLoaded[2]);
  EXPECT_TRUE(w->isVisible());
  // The editor may never have been created, so the pointer is tested before its visibility.
  EXPECT_FALSE(editor(EditorKind::HybridModule) && editor(EditorKind::HybridModule)->isVisible());
}

TEST_F(ModuleEditorWindows, AbbruchOnlineOutsideNormalModeEndsTheServiceFunction) {
  online();
  // Has to follow online(), which sets NormalMode to true. Together with Online this is the state
  // in which Abbruch must call the service hook, exactly once.
  svc::machineState().NormalMode = false;
  ModuleSelectionWindow* w = selection();
  QTest::mouseClick(w->abbruchButton(), Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(serviceEnds_, 1);
  // The STM32-head window refuses a classic machine.
  ModuleSelectionWindow* stm = selection(svc::WindowId::M_KopfSTM32_Parameter_Auswahl);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty() && !stm->isVisible(); }, 3000));
  EXPECT_EQ(messages_.back(), t(1, 40));
}

// Normally closing the editor brings the selection back, as other tests check. With
// ClosingAllForms set both windows must accept the close, and the editor's sized() must read false
// again.
TEST_F(ModuleEditorWindows, ClosingAllFormsUnloadsEditorAndSelection) {
  svc::machineState().OfflineTestMode = true;
  ModuleSelectionWindow* w = selection();
  choose(w->Modultyp(), 1);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  QTest::qWait(30);
  ParameterEditorWindow* e = editor();
  ASSERT_TRUE(e && e->isVisible());
  svc::machineState().ClosingAllForms = true;
  EXPECT_TRUE(e->close());
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(moduleEditor(EditorKind::Classic).sized());
  svc::machineState().ClosingAllForms = false;
}

namespace {

// The STM32 head window on a machine of family 5: the line's state as the
// connect or the offline test mode leaves it.
void stm32Machine(int line, int machineType, std::initializer_list<int> modules) {
  engine::MachineState& s = svc::machineState();
  s.ControllerFamily = 5;
  s.MachineType = std::int16_t(machineType);
  s.SubFamily = std::uint8_t(line);
  // The group flags are derived from the type number, so at most one is set: 150 to 153 give the
  // Q336T group, 113 the TX group. The same ranges appear in the fixture of the selection model
  // tests and have to stay in step.
  s.Stm32GroupTX = machineType >= 100 && machineType <= 115;
  s.Stm32GroupQ336T = machineType >= 150 && machineType <= 153;
  s.Stm32GroupQ355T = machineType == 170 || machineType == 171;
  s.Stm32GroupQ31TU = machineType == 160;
  // Clears the types the fixture left present, which would otherwise add entries to the list.
  s.TypePresent.fill(false);
  for (int m : modules) s.TypePresent[std::size_t(m)] = true;
  // Comes last because the name tables are filled from the state just set.
  machines::fillMachineNameTables(s);
}

// Chooses by module number, as the position in the list depends on which types are present. If the
// number has no entry nothing is emitted and the ok button keeps its state.
void chooseModule(ModuleSelectionWindow* w, int module) {
  const auto& entries = w->model().modules();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].number == module) emit w->Modultyp()->activated(int(i));
}

}  // namespace

#ifdef TX_CONVERTER_STUB_ROOT
TEST_F(ModuleEditorWindows, Stm32HeadOkRegistersTheLinesListsWithTheZelkLibrary) {
  engine::ConverterLibraries libs{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                  TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
  // The hook hands out the address of this local sink, so the windows are closed at the end of
  // each case while it still exists.
  ConverterLibrarySink sink{libs};
  moduleEditorEnvironment().zelkSink = [&sink] { return &sink; };
  // Asks the stub for the length first, then fetches the text into a buffer with one more
  // character for the terminator and cuts that off: a log of 20 characters uses a buffer of 21.
  auto log = [&libs] {
    auto f = reinterpret_cast<std::uint32_t (*)(char*, std::uint32_t)>(libs.zelk().symbol("ZelkStub_Log"));
    std::string text(f(nullptr, 0) + 1, '\0');
    f(text.data(), std::uint32_t(text.size()));
    text.resize(text.size() - 1);
    return text;
  };
  const std::string root = tmp_.path().toStdString() + "/language/deutsch/Parameterlisten/";
  // Builds one expected log line: the call, the full path of the list and the module number it is
  // registered under.
  auto extend = [&root](const char* list, int module) {
    return "ExtendParameterIndex " + root + list + ".txt " + std::to_string(module) + "\n";
  };
  struct Case {
    int line, machineType, module;
    bool zelk;
    std::string want;
  };
  const Case cases[] = {
      {3, 113, 4, true,
       "ClearParameterIndex\n" + extend("Modul_STM32/Systemparameter_KopfCpuSTM32_DXR", 1) +
           extend("Dxr/DXR_Parameter_Power_LPG", 3) + extend("Dxr/DXR_Parameter_Hub", 4) +
           extend("Dxr/DXR_Parameter_Hub", 5)},
      {1, 150, 1, true,
       "ClearParameterIndex\n" + extend("Modul_STM32/Systemparameter_KopfCpuSTM32_Q336T", 1) +
           extend("module/fahrmodulparameter", 3) + extend("module/cleanmodulparameter", 5) +
           extend("module/hubmodulparameter", 7) + extend("module/hubmodulparameter", 8) +
           extend("module/LademodulRUV_Parameter", 12)},
      {1, 150, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machineType);
    // Empties the stub's log, which would otherwise still hold the calls of the case before.
    reinterpret_cast<void (*)()>(libs.zelk().symbol("ZelkStub_Reset"))();
    stm32Machine(c.line, c.machineType, {1, 3, 4, 5});
    engine::MachineState& s = svc::machineState();
    s.OfflineTestMode = true;
    s.ZelkActive = c.zelk;
    ModuleSelectionWindow* w = selection(svc::WindowId::M_KopfSTM32_Parameter_Auswahl);
    ASSERT_NE(w, nullptr);
    chooseModule(w, c.module);
    ASSERT_TRUE(w->okButton()->isEnabled());
    QTest::mouseClick(w->okButton(), Qt::LeftButton);
    ParameterEditorWindow* e = editor(EditorKind::Stm32Head);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e->isVisible(); }, 3000));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(log(), c.want);
    s.ZelkActive = false;
    // Forgets the windows so that the next case opens new ones on its own machine type, and shows
    // the frames again as at the start.
    svc::WindowRegistry::instance().closeAndForgetWindows();
    framesShown_ = true;
  }
}
#endif

TEST_F(ModuleEditorWindows, Stm32HeadSelectionOpensTheEditorThatReadsTheHeadCpu) {
  auto put = [this](const QString& rel, QColor c) {
    QDir().mkpath(QFileInfo(tmp_.path() + "/" + rel).path());
    QImage img(150, 110, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(QRect(10, 10, 130, 90), c);
    p.end();
    ASSERT_TRUE(img.save(tmp_.path() + "/" + rel, "JPG"));
  };
  put("Grafik/Maschinen/Q336T_Vudoro_40.jpg", QColor(90, 160, 230));
  put("Grafik/Maschinen/Q336T_Vudoro_40Mask.jpg", Qt::black);
  put("Grafik/Module/kopf_cpu_150.jpg", QColor(230, 150, 90));
  put("Grafik/Module/kopf_cpu_150Mask.jpg", Qt::black);
  // Starts the simulated line first; stm32Machine then replaces the classic family and type but
  // leaves Online and NormalMode as set here.
  online();
  stm32Machine(1, 150, {1, 2, 5});
  std::vector<uint8_t> head(264);
  // The values wrap at 256: offset 10 holds 30, while offset 263 would hold 789 - 768 = 21.
  for (int i = 0; i < 264; ++i) head[std::size_t(i)] = std::uint8_t(i * 3);
  machine_->sim.setMemory(1, 0, head);
  // Parameter mode is set in the simulator and in the program state, so both sides agree on it
  // before the read starts.
  machine_->sim.setParameterMode(true);
  svc::machineState().ParameterMode = true;

  ModuleSelectionWindow* w = selection(svc::WindowId::M_KopfSTM32_Parameter_Auswahl);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->model().machineIndex(), 0);
  EXPECT_EQ(w->Maschinentyp()->currentIndex(), 0);
  // The service module: (6, 45) and nothing else.
  chooseModule(w, 2);
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(std::find(messages_.begin(), messages_.end(), t(6, 45)) != messages_.end());
  chooseModule(w, 1);
  QApplication::processEvents();
  w->grab().save(shots() + "/stm32_head_selection.png");
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  ParameterEditorWindow* e = editor(EditorKind::Stm32Head);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(waitForStatus(e, t(6, 18))) << e->Statuszeile()->text().toStdString();
  EXPECT_EQ(e->headline()->text(), t(6, 1));
  const auto sent = machine_->sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "AA 05 05 01 00 00 40 0A") << "job 5 from address 0";
  EXPECT_EQ(parameterData().ParameterImage.at(1, 10), 30);
  // The last byte of the image is the checksum over the 263 bytes before it, not a parameter
  // value.
  EXPECT_EQ(parameterData().ParameterImage.at(1, 263), crcParameter(parameterData().ParameterImage.module(1), 263));
  EXPECT_EQ(e->grid().sheet().rowCount(), 267);
  QApplication::processEvents();
  e->grab().save(shots() + "/stm32_head_editor_q336t_head_cpu.png");

  // Closing the editor shows the selection again.
  e->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 3000));
}

TEST_F(ModuleEditorWindows, MervoSelectionOpensTheChargerEditorAndComesBackWithNothingChosen) {
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  s.ControllerFamily = 3;
  s.MachineType = 35;
  s.CompactProtocol = true;
  s.TypePresent.fill(false);
  // The controller is entry 1 and the charger entry 2. Only the charger opens the editor window
  // tested here.
  s.TypePresent[2] = s.TypePresent[1] = true;
  ModuleSelectionWindow* w = selection(svc::WindowId::MervoParameter_Auswahl);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->Modultyp()->count(), 2);
  EXPECT_EQ(w->Modultyp()->itemText(0), t(2, 12));
  EXPECT_EQ(w->Modultyp()->itemText(1), t(2, 6));
  EXPECT_FALSE(w->okButton()->isEnabled());
  chooseModule(w, 2);
  QApplication::processEvents();
  w->grab().save(shots() + "/mervo_selection.png");
  QTest::mouseClick(w->okButton(), Qt::LeftButton);
  // The charger has no editor kind of its own: it uses the STM32 head editor under the caption (6,
  // 8).
  ParameterEditorWindow* e = editor(EditorKind::Stm32Head);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return e->isVisible(); }, 3000));
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(e->headline()->text(), t(6, 8));
  EXPECT_EQ(parameterData().ModuleByteCount, 33);
  EXPECT_TRUE(parameterData().MachineTypeMatches);

  e->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 3000));
  QTest::qWait(30);
  // On return the earlier choice must be gone, so that ok cannot be pressed again without choosing
  // a module.
  EXPECT_EQ(w->Modultyp()->currentIndex(), -1);
  EXPECT_FALSE(w->okButton()->isEnabled());
}
