// The controller editors end to end, offscreen: the window opened by name,
// its list, its standard block and the read against the simulated controller
// on a pseudo-terminal with the cycle running in real time; the life cycle
// differences and screenshots.
#include "parameters/controller_editors.h"
#include "parameters/module_editor_windows.h"
#include "parameters/parameter_list_registration.h"
#include "parameters/value_conversion.h"

#include "parameters/file_save_open.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "platform/install_paths.h"

#include "realtime_machine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace parameters;

namespace {

QString t(int g, int n) { return svc::languageTable().text(g, n); }

struct RecordingSink : ParameterListSink {
  std::vector<std::string> calls;
  void zelkClearParameterIndex() override { calls.push_back("zelkClear"); }
  void zelkExtendParameterIndex(const QByteArray& p, std::int32_t) override { calls.push_back("zelk " + p.toStdString()); }
  void quendaClearParameterList() override { calls.push_back("QUENDA_ConvClearParameterList"); }
  void quendaAddParameterDescription(const QByteArray& p, std::int32_t n) override {
    calls.push_back("QUENDA_ConvAddParameterDescription " + p.toStdString() + " " + std::to_string(n));
  }
};

class ControllerEditorWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    resetParameterData();
    platform::setInstallRoot(tmp_.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    ASSERT_TRUE(QFile::link(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language"), tmp_.path() + "/language"));
    ASSERT_TRUE(svc::languageTable()
                    .loadFile(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language/deutsch/formular.dsch"), 0)
                    .ok());
    env_ = moduleEditorEnvironment();
    cenv_ = controllerEditorEnvironment();
    ModuleEditorEnvironment& e = moduleEditorEnvironment();
    e.portOpen = [this] { return machine_ && machine_->line.portOpen(); };
    e.showFrames = [this](bool on) { framesShown_ = on; };
    e.framesHidden = [this] { return !framesShown_; };
    e.endServiceFunction = [this] { ++serviceEnds_; };
    ControllerEditorEnvironment& c = controllerEditorEnvironment();
    c.callProcedure = [this](svc::ProcedureId id) { procedures_.push_back(svc::procedureName(id)); };
    c.canSink = [this] { return &sink_; };
    c.okMessage = [this](const QString& m) {
      messages_.push_back(m);
      return true;
    };
    registerControllerEditorWindows();
    QObject::connect(&closer_, &QTimer::timeout, [this] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (m && m->isVisible()) {
        messages_.push_back(m->label()->text());
        if (onMessage_) onMessage_(m);
        m->close();
      }
    });
    closer_.start(20);
  }
  void TearDown() override {
    closer_.stop();
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    moduleEditorEnvironment() = env_;
    controllerEditorEnvironment() = cenv_;
    machine_.reset();
  }
  void online(int family, int machineType) {
    machine_ = std::make_unique<RealTimeMachine>();
    engine::MachineState& s = svc::machineState();
    s.Online = 1;
    s.NormalMode = true;
    s.CompactProtocol = true;
    s.ControllerFamily = std::int16_t(family);
    s.MachineType = std::int16_t(machineType);
    s.ControllerNode = 1;
    machine_->sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
  }
  ParameterEditorWindow* open(EditorKind k) {
    svc::WindowRegistry::instance().show(editorTraits(k).window, false);
    return controllerEditor(k).existingWindow();
  }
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
  ControllerEditorEnvironment cenv_;
  RecordingSink sink_;
  bool framesShown_ = true;
  int serviceEnds_ = 0;
  QTimer closer_;
  std::vector<QString> messages_;
  std::function<void(svc::FrmMeldung*)> onMessage_;  // sees each message before it is closed
  std::vector<QString> procedures_;
};

}  // namespace

TEST_F(ControllerEditorWindows, CompactOpensReadsAndShowsTheBlock) {
  online(2, 20);
  std::vector<uint8_t> block(66);
  for (int i = 0; i < 66; ++i) block[std::size_t(i)] = std::uint8_t(3 * i);
  block[32] = crcParameter(block, 32);
  machine_->sim.setMemory(1, 16, block);
  ParameterEditorWindow* e = open(EditorKind::Compact);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(waitForStatus(e, t(6, 18))) << e->Statuszeile()->text().toStdString();
  const auto sent = machine_->sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "AA 04 07 01 10 42 F6");
  EXPECT_EQ(sent[1], "AA 01 08 4C");
  EXPECT_FALSE(framesShown_);
  EXPECT_GT(parameterData().ListRecordsRead, 32);
  EXPECT_EQ(e->grid().sheet().rowCount(), 68);
  EXPECT_EQ(parameterData().ParameterBytes[10], 30);
  QApplication::processEvents();
  e->grab().save(shots() + "/controller_editor_compact_after_read.png");

  // Closing hides the message window, clears the poll stop and brings the frames back.
  engine::programEngine()->req().StatusPollOff = true;
  QTest::mouseClick(e->button(kAbbruch), Qt::LeftButton);
  EXPECT_FALSE(e->isVisible());
  EXPECT_TRUE(framesShown_);
  EXPECT_FALSE(engine::programEngine()->req().StatusPollOff);
}

// The Mervo editor opened on the machine without a standard file: the grid
// shows what the machine holds, and nothing says the standard values were
// taken over.
TEST_F(ControllerEditorWindows, MervoOpenedWithoutStandardFileShowsTheMachineWithoutStandardNotice) {
  online(3, 30);
  std::vector<uint8_t> block(128);
  for (int i = 0; i < 128; ++i) block[std::size_t(i)] = std::uint8_t(i + 1);
  machine_->sim.setMemory(1, 16, block);
  ParameterEditorWindow* e = open(EditorKind::Mervo);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(waitForStatus(e, t(6, 18))) << e->Statuszeile()->text().toStdString();
  QTest::qWait(200);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), t(6, 14)), 0);
  EXPECT_EQ(parameterData().ParameterBytes[0], 1);
  EXPECT_EQ(parameterData().ParameterBytes[100], 101);
  EXPECT_FALSE(svc::messageWindow() && svc::messageWindow()->isVisible());
  QApplication::processEvents();
  const QSize screen = QGuiApplication::primaryScreen()->size();
  e->grab().save(shots() + QStringLiteral("/controller_editor_mervo_opened_%1x%2.png").arg(screen.width()).arg(screen.height()));
}

TEST_F(ControllerEditorWindows, EachEditorOpensWithItsHelpPage) {
  const std::pair<EditorKind, int> cases[] = {{EditorKind::HybridController, 360},
                                              {EditorKind::Compact, 460},
                                              {EditorKind::Mervo, 560},
                                              {EditorKind::Stm32Compact, 460}};
  svc::machineState().OfflineTestMode = true;
  for (const auto& [kind, help] : cases) {
    parameterData().ListRecordsRead = -1;  // set when the window was set up
    ParameterEditorWindow* e = open(kind);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return parameterData().ListRecordsRead >= 0; }, 3000));
    EXPECT_EQ(e->property("HelpContextID").toInt(), help) << svc::windowIdText(editorTraits(kind).window);
    e->close();
  }
}

TEST_F(ControllerEditorWindows, MissingListShowsItsNoticeAndStillReads) {
  online(3, 36);  // no list for this type
  ParameterEditorWindow* e = open(EditorKind::Mervo);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !e->grid().Busy && machine_->sent().size() >= 2; }, 15000));
  EXPECT_TRUE(std::find(messages_.begin(), messages_.end(), t(6, 15)) != messages_.end());
  EXPECT_TRUE(e->isVisible());
  EXPECT_EQ(machine_->sent()[0], "AA 04 07 01 10 40 F8");
}

TEST_F(ControllerEditorWindows, MervoInSupervisorModeRegistersTheCanListAndShowsAllRecords) {
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  s.SupervisorMode = true;
  s.CanActive = true;
  s.ControllerFamily = 3;
  s.MachineType = 30;
  ParameterEditorWindow* e = open(EditorKind::Mervo);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return e->isVisible() && e->grid().sheet().rowCount() == 239; }, 3000));
  ASSERT_EQ(sink_.calls.size(), 2u);
  EXPECT_EQ(sink_.calls[0], "QUENDA_ConvClearParameterList");
  EXPECT_NE(sink_.calls[1].find("_CAN.txt@ 0"), std::string::npos) << sink_.calls[1];
  QApplication::processEvents();
  e->grab().save(shots() + "/controller_editor_mervo_supervisor.png");
}

TEST_F(ControllerEditorWindows, Stm32CompactClosedOutsideNormalModeEndsTheServiceFunction) {
  online(6, 40);
  ParameterEditorWindow* e = open(EditorKind::Stm32Compact);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !e->grid().Busy && machine_->sent().size() >= 4; }, 15000));
  EXPECT_EQ(svc::machineState().SelectedModule, 1);
  svc::machineState().NormalMode = false;
  e->close();
  EXPECT_EQ(serviceEnds_, 1);
  svc::machineState().ClosingAllForms = true;
  open(EditorKind::Stm32Compact);
  QTest::qWait(50);
  controllerEditor(EditorKind::Stm32Compact).existingWindow()->close();
  EXPECT_EQ(serviceEnds_, 1);
  svc::machineState().ClosingAllForms = false;
}

TEST_F(ControllerEditorWindows, HybridWithTheShippedListWritesTheWordsItRead) {
  online(1, 10);
  svc::machineState().ControllerNode = 128;
  std::vector<uint8_t> words(156, 0);
  words[60] = 480 & 0xFF;
  words[61] = 480 >> 8;
  machine_->sim.setMemory(128, 16, words);
  ParameterEditorWindow* e = open(EditorKind::HybridController);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(waitForStatus(e, t(6, 18))) << e->Statuszeile()->text().toStdString();
  EXPECT_EQ(machine_->sent()[0], "AA 04 19 80 10 9C 0B");
  EXPECT_EQ(parameterData().ListRecordsRead, 79);
  parameterData().ParameterWords[5] = 0x0102;
  const size_t before = machine_->sim.requests().size();
  QTest::mouseClick(e->button(kWriteMaschine), Qt::LeftButton);
  ASSERT_TRUE(waitForStatus(e, t(6, 21))) << e->Statuszeile()->text().toStdString();
  const auto written = machine_->sent(before);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0].substr(0, 17), "AA A0 1B 80 10 9C");  // 156 bytes at 16
  EXPECT_EQ(machine_->sim.memory(128, 26, 2), (std::vector<uint8_t>{0x02, 0x01}));
}

TEST_F(ControllerEditorWindows, CompactOkMessageHoldsTheWindowOpenAndAbbruchDisabled) {
  online(2, 20);
  std::vector<uint8_t> block(66, 1);
  block[32] = crcParameter(block, 32);
  machine_->sim.setMemory(1, 16, block);
  ParameterEditorWindow* e = open(EditorKind::Compact);
  ASSERT_TRUE(waitForStatus(e, t(6, 18)));
  int shown = 0;
  bool stayedOpen = true, abbruchOff = true;
  controllerEditorEnvironment().okMessage = [&](const QString& m) {
    messages_.push_back(m);
    ++shown;
    abbruchOff = abbruchOff && !e->button(kAbbruch)->isEnabled();
    e->close();  // refused while the message is open
    stayedOpen = stayedOpen && e->isVisible();
    return shown != 1;  // the first one is closed: shown again
  };
  parameterData().ParameterBytes[50] = 9;  // segment 2 only
  messages_.clear();
  QTest::mouseClick(e->button(kWriteMaschine), Qt::LeftButton);
  ASSERT_TRUE(waitForStatus(e, t(6, 21)));
  EXPECT_EQ(messages_, (std::vector<QString>{t(14, 2), t(14, 2), t(14, 1)}));
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(abbruchOff);
  EXPECT_TRUE(e->button(kAbbruch)->isEnabled());
  EXPECT_EQ(machine_->sim.memory(1, 66, 1)[0], 9);
}

#ifdef TX_CONVERTER_STUB_ROOT
namespace {

// The CANopen converter as the program sees it: the test library, loaded
// through the program's binding, logging each registration up to its "@".
struct CanLibrary {
  engine::ConverterLibraries libs{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                  TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
  ConverterLibrarySink sink{libs};
  CanLibrary() { reinterpret_cast<void (*)()>(libs.quenda().symbol("QuendaStub_Reset"))(); }
  std::string log() {
    auto f = reinterpret_cast<std::uint32_t (*)(char*, std::uint32_t)>(libs.quenda().symbol("QuendaStub_Log"));
    if (!f) return "(no log function)";
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), std::uint32_t(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
};

}  // namespace

TEST_F(ControllerEditorWindows, MervoAndStm32CompactRegisterTheirListWithTheCanopenLibrary) {
  struct Case {
    EditorKind kind;
    int family, machineType;
    bool canMode, canActive;
    const char* registered;  // below Parameterlisten; empty: nothing registered
    int recordsRead;
  };
  const Case cases[] = {
      // Mervo: always the "_CAN" form, also when it read the serial list.
      {EditorKind::Mervo, 3, 31, true, true, "Mervo/Parameter_Q12N_CAN.txt", 239},
      {EditorKind::Mervo, 3, 31, false, true, "Mervo/Parameter_Q12N_CAN.txt", 129},
      // STM32 compact: the list it read.
      {EditorKind::Stm32Compact, 6, 40, true, true, "Kompakt_STM32/Parameter_QV1408.txt", 128},
      {EditorKind::Stm32Compact, 6, 40, false, false, "", 128},
      {EditorKind::Mervo, 3, 36, true, true, "", 0},  // no list: nothing to register
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    CanLibrary can;
    controllerEditorEnvironment().canSink = [&can] { return &can.sink; };
    engine::MachineState& s = svc::machineState();
    s.OfflineTestMode = true;
    s.CanMode = c.canMode;
    s.CanActive = c.canActive;
    s.ControllerFamily = std::int16_t(c.family);
    s.MachineType = std::int16_t(c.machineType);
    parameterData().ListRecordsRead = -1;  // set when the list was read
    ParameterEditorWindow* e = open(c.kind);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return parameterData().ListRecordsRead >= 0 && !e->grid().Busy; }, 3000));
    EXPECT_GE(parameterData().ListRecordsRead, c.recordsRead);
    const std::string root = tmp_.path().toStdString() + "/language/deutsch/Parameterlisten/";
    EXPECT_EQ(can.log(), *c.registered ? "ConvClearParameterList\nConvAddParameterDescription " + root +
                                             c.registered + " 0\n"
                                       : std::string());
    svc::WindowRegistry::instance().closeAndForgetWindows();
    messages_.clear();
  }
}

#endif  // TX_CONVERTER_STUB_ROOT

namespace {

// The file buttons of the four editors, in the offline test mode, on the
// temporary install tree: the standard file when the editor opens, a user
// file through the open dialog, a save through the save dialog.
struct FileCase {
  EditorKind kind;
  int family, machineType;
  const char* folder;  // below maschinendaten
  const char* extension;
  int fileBytes;  // what the family's files hold
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << "family " << c.family; }

class ControllerEditorFiles : public ControllerEditorWindows, public ::testing::WithParamInterface<FileCase> {
 protected:
  QString folder() const { return tmp_.path() + "/maschinendaten/" + QString::fromLatin1(GetParam().folder); }
  QString file(const QString& base) const { return folder() + base + "." + QString::fromLatin1(GetParam().extension); }
  void put(const QString& base, const QByteArray& bytes) {
    QDir().mkpath(folder());
    QFile f(file(base));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A file's bytes as the editor shows them: Mervo's block holds its
  // checksum row at index 32, which the display fills.
  QByteArray shown(QByteArray b) const {
    if (GetParam().kind == EditorKind::Mervo)
      b[32] = char(crcParameter(std::vector<std::uint8_t>(b.begin(), b.begin() + 32), 32));
    return b;
  }
  static QByteArray ramp(int n, int first, int stepBy) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char(first + stepBy * i);
    return b;
  }
  // The block as the family's files lay it out: bytes, or the hybrid words low byte first.
  QByteArray block(int n) const {
    const ParameterData& d = parameterData();
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
      b[i] = GetParam().kind == EditorKind::HybridController
                 ? char(i % 2 ? d.ParameterWords[std::size_t(i / 2)] >> 8 : d.ParameterWords[std::size_t(i / 2)] & 0xFF)
                 : char(d.ParameterBytes[std::size_t(i)]);
    return b;
  }
  int copyAt(int i) const {
    const ParameterData& d = parameterData();
    return GetParam().kind == EditorKind::HybridController ? d.ControllerParamWordCopy[std::size_t(i / 2)]
                                                           : d.ControllerParamMachineCopy[std::size_t(i)];
  }
  void fillCopy(int value) {
    ParameterData& d = parameterData();
    std::fill(d.ControllerParamMachineCopy.begin(), d.ControllerParamMachineCopy.end(), std::uint8_t(value));
    std::fill(d.ControllerParamWordCopy.begin(), d.ControllerParamWordCopy.end(), std::uint16_t(value));
  }
  // Answers the next file dialog with `name` (or cancels it when its confirm
  // button stays disabled).
  void answerDialog(const QString& name, bool* appeared) {
    QTimer::singleShot(0, [name, appeared] {
      auto* dialog = qobject_cast<svc::File_SaveOpen*>(QApplication::activeModalWidget());
      if (!dialog) return;
      *appeared = true;
      dialog->fileNameBox()->setText(name);
      emit dialog->fileNameBox()->textEdited(name);
      if (dialog->confirmButton()->isEnabled()) dialog->confirmButton()->click();
      if (dialog->isVisible()) dialog->cancelButton()->click();
    });
  }
};

}  // namespace

TEST_P(ControllerEditorFiles, StandardOnOpeningUserFileAndSaveInTheFamilysLayout) {
  const FileCase& c = GetParam();
  const int n = c.fileBytes;
  put(QStringLiteral("standard"), ramp(n, 3, 7));
  put(QStringLiteral("Kunde"), ramp(n, 200, -1));
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  s.ControllerFamily = std::int16_t(c.family);
  s.MachineType = std::int16_t(c.machineType);
  fillCopy(0x55);

  // Opening loads the standard file and clears the machine copy it covers.
  parameterData().ListRecordsRead = -1;  // set when the list was read
  ParameterEditorWindow* e = open(c.kind);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return parameterData().ListRecordsRead >= 0 && !e->grid().Busy; }, 3000));
  const int loaded = c.kind == EditorKind::Stm32Compact ? 128 : n;  // its checksum byte is no parameter
  EXPECT_EQ(block(loaded), shown(ramp(n, 3, 7).left(loaded)));
  for (int i = 0; i < loaded; ++i) ASSERT_EQ(copyAt(i), 0) << i;

  // A user file replaces the block and clears the machine copy it covers, so
  // the next write sends the whole block whatever the machine holds now.
  fillCopy(0x55);
  bool appeared = false;
  answerDialog(QStringLiteral("Kunde"), &appeared);
  QTest::mouseClick(e->button(kReadDatei), Qt::LeftButton);
  EXPECT_TRUE(appeared);
  EXPECT_EQ(e->Statuszeile()->text(), t(6, 25));
  EXPECT_EQ(block(loaded), shown(ramp(n, 200, -1).left(loaded)));
  for (int i = 0; i < loaded; ++i) ASSERT_EQ(copyAt(i), 0) << i;

  // A dialog closed with Abbruch leaves the block as it is.
  appeared = false;
  answerDialog(QString(), &appeared);
  QTest::mouseClick(e->button(kReadDatei), Qt::LeftButton);
  EXPECT_TRUE(appeared);
  EXPECT_EQ(block(loaded), shown(ramp(n, 200, -1).left(loaded)));

  // The save writes the family's layout with the block's fresh checksum.
  if (c.kind == EditorKind::HybridController) parameterData().ParameterWords[3] = 0xBEEF;
  else parameterData().ParameterBytes[3] = 0xEF;
  QByteArray want = shown(block(n));  // the checksum of the block as saved
  if (c.kind == EditorKind::Stm32Compact) {
    const std::vector<uint8_t> first(parameterData().ParameterBytes.begin(), parameterData().ParameterBytes.begin() + 128);
    want[128] = char(crcParameter(first, 128));
  }
  appeared = false;
  answerDialog(QStringLiteral("Neu_1"), &appeared);
  QTest::mouseClick(e->button(kWriteDatei), Qt::LeftButton);
  EXPECT_TRUE(appeared);
  EXPECT_EQ(e->Statuszeile()->text(), t(6, 26));
  QFile saved(file(QStringLiteral("Neu_1")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), want);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 3);
}

// "Die Standardparameter wurden übernommen." tells of the ReadStandard button
// taking the standard values over: never at the opening (which loads the
// standard block before the machine is read), and not when there was no
// standard file to take (Mervo and STM32 compact then clear the block).
TEST_P(ControllerEditorFiles, StandardNoticeOnlyWhenTheButtonTookTheValuesOver) {
  const FileCase& c = GetParam();
  engine::MachineState& s = svc::machineState();
  s.OfflineTestMode = true;
  s.ControllerFamily = std::int16_t(c.family);
  s.MachineType = std::int16_t(c.machineType);
  const auto told = [this] { return std::count(messages_.begin(), messages_.end(), t(6, 14)); };
  QDir().mkpath(folder());  // the install tree holds every model's folder
  ParameterEditorWindow* e = open(c.kind);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return parameterData().ListRecordsRead >= 0 && !e->grid().Busy; }, 3000));
  QTest::qWait(200);
  EXPECT_EQ(told(), 0) << "opening";
  // The hybrid and compact editors rebuilt the empty standard file from their
  // defaults at the opening; the other two have none to take.
  const bool rebuilt = c.kind == EditorKind::HybridController || c.kind == EditorKind::Compact;
  EXPECT_EQ(QFile::exists(file(QStringLiteral("standard"))), rebuilt);
  const QSize screen = QGuiApplication::primaryScreen()->size();
  onMessage_ = [&](svc::FrmMeldung* m) {
    m->grab().save(shots() + QStringLiteral("/controller_editor_%1_standard_button_message_%2x%3.png")
                                 .arg(c.family).arg(screen.width()).arg(screen.height()));
  };
  QTest::mouseClick(e->button(kReadStandard), Qt::LeftButton);
  QTest::qWait(200);
  onMessage_ = nullptr;
  EXPECT_EQ(told(), rebuilt ? 1 : 0) << "button, " << (rebuilt ? "defaults in the file" : "no standard file");
  // The STM32 compact editor names the standard file it missed, where it belongs on this computer.
  if (c.kind == EditorKind::Stm32Compact)
    EXPECT_TRUE(std::count(messages_.begin(), messages_.end(), t(6, 15) + "\n" + file(QStringLiteral("standard"))));

  messages_.clear();
  put(QStringLiteral("standard"), ramp(c.fileBytes, 3, 7));
  QTest::mouseClick(e->button(kReadStandard), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return told() == 1; }, 2000)) << "button, standard file there";
  EXPECT_EQ(e->Statuszeile()->text(), t(6, 20));
  const int loaded = c.kind == EditorKind::Stm32Compact ? 128 : c.fileBytes;
  EXPECT_EQ(block(loaded), shown(ramp(c.fileBytes, 3, 7).left(loaded)));
}

INSTANTIATE_TEST_SUITE_P(
    FourEditors, ControllerEditorFiles,
    ::testing::Values(FileCase{EditorKind::HybridController, 1, 10, "hybrid/q29t/modulparameter/", "q29t", 156},
                      FileCase{EditorKind::Compact, 2, 20, "kompakt/qv12_09/modulparameter/", "qv1209", 32},
                      FileCase{EditorKind::Mervo, 3, 30, "mervo/q12s/modulparameter/", "q12s", 128},
                      FileCase{EditorKind::Stm32Compact, 6, 40, "Kompakt_STM32/q14_08s/modulparameter/", "q1408s", 129}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return std::to_string(i.param.family); });
