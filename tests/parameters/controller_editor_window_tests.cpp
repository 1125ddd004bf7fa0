// The controller editors end to end, offscreen: the window opened by name,
// its list, its standard block and the read against the simulated controller
// on a pseudo-terminal with the cycle running in real time; the life cycle
// differences and screenshots.
#include "parameters/controller_editors.h"
#include "parameters/module_editor_windows.h"
#include "parameters/parameter_list_registration.h"
#include "parameters/value_conversion.h"

#include "core/frm_meldung.h"
#include "core/language_apply.h"
#include "core/program_state.h"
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
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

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
    c.callProcedure = [this](const QString& n) { procedures_.push_back(n); };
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
    svc::WindowRegistry::instance().show(QString::fromLatin1(editorTraits(k).windowName), false);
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
