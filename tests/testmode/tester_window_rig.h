#pragma once
// The test-window rig: a main window online through its serial component
// (MSComm) to the simulated controller on a pseudo-terminal, a fresh tester
// state and name tables, and a responder that confirms the message window
// and keeps the texts it showed. ClassicTesterWindow opens the test windows
// of the table-driven families, HybridTesterWindowTest the hybrid
// controller's at node 128.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "testmode/measured_value_log.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "lists/name_tables.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "pty_pair.h"
#include "base/language_apply.h"
#include "testmode/tester_window.h"

using namespace std::chrono_literals;

// Tester texts of the fixture: option, heading, value and status names.
inline void fillNameTables() {
  lists::clearNameTables();
  for (int i = 0; i < 41; ++i) lists::OptionTexts()[size_t(i)] = QStringLiteral("T%1").arg(i);
  const char* const options[] = {"aus", "ein", "auf", "zu", "Start", "Stop", "heben", "senken"};
  for (int i = 0; i < 8; ++i) lists::OptionTexts()[size_t(i)] = QString::fromLatin1(options[i]);
  lists::OptionTexts()[10] = QStringLiteral("oben");
  lists::OptionTexts()[11] = QStringLiteral("unten");
  lists::OptionTexts()[12] = QStringLiteral("aus");
  lists::OptionTexts()[13] = QStringLiteral("ein");
  const char* const headings[] = {"", "Messwert", "aktuell", "min", "max", "Mittel", "Einheit"};
  for (int i = 0; i < 7; ++i) lists::ValueTableHeadings()[size_t(i)] = QString::fromLatin1(headings[i]);
  lists::ValueTableHeadings()[11] = QStringLiteral("Status");
  lists::ValueTableHeadings()[12] = QStringLiteral("Zustand");
  for (int i = 0; i < 51; ++i) {
    lists::ValueNames()[size_t(i)] = QStringLiteral("Messwert %1").arg(i);
    lists::ValueUnits()[size_t(i)] = QStringLiteral("A");
  }
  for (int k = 0; k < 26; ++k) lists::StatusTexts()[size_t(k)] = QStringLiteral("Status %1").arg(k);
  for (int i = 0; i < 20; ++i) lists::DriveTexts()[size_t(i)] = QStringLiteral("Antrieb %1").arg(i);
  lists::OneOptionTexts()[0] = QStringLiteral("alle Antriebe");
  lists::OneOptionTexts()[1] = QStringLiteral("Gaspoti kalibrieren");
  for (int m = 0; m < 6; ++m) {
    lists::LiftMotorTexts()[size_t(m)] = QStringLiteral("Hubmotor %1").arg(m);
    lists::ModeESTexts()[size_t(m)] = QStringLiteral("Endschalter");
    lists::ModeBlockTexts()[size_t(m)] = QStringLiteral("Block");
  }
}

// The shipped German texts as the program holds them after its start-up,
// which applies them under the classic head CPU's first machine type.
inline void applyShippedTextsAsTheStartUpLeavesThem() {
  lists::clearNameTables();
  engine::MachineState& s = svc::machineState();
  s.ControllerFamily = 0;
  s.MachineType = 0;
  ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(TX_LANGUAGE_FILE), 0).ok());
  s.MachineType = -1;
}

class TesterWindowRig : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(logs.path()).mkpath(QStringLiteral("QV_TX_Service"));
    platform::setInstallRoot((logs.path() + QStringLiteral("/QV_TX_Service")).toStdString());
    prepareController();
    ::setenv("TX_COM5", pty.slavePath().c_str(), 1);
    svc::resetState();
    testmode::resetTesterState();
    fillNames();
    hooks.converters = &libs;
    hooks.endProcess = [] {};
    svc::WindowRegistry::instance().reset();
    registerWindows();
    // A message with "ok" is confirmed once it has shown for `confirmAfter`
    // polls; its text is kept, and a message that goes before it is
    // confirmed is counted.
    QObject::connect(&confirm, &QTimer::timeout, [this] {
      svc::FrmMeldung* m = svc::messageWindow();
      const bool shown = m && m->isVisible();
      if (!shown) {
        if (polledShown_ > 0) ++messagesGoneByThemselves;
        polledShown_ = 0;
        return;
      }
      if (polledShown_++ == 0) messages.append(m->label()->text());
      if (m->button(0)->isVisible() && polledShown_ > confirmAfter) {
        polledShown_ = 0;
        m->button(0)->click();
      }
    });
    confirm.start(20);
  }
  void TearDown() override {
    confirm.stop();
    controller.stop();
    svc::MeasuredValueLogs::instance().closeAll();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    svc::WindowRegistry::instance().reset();
    ::unsetenv("TX_COM5");
  }
  // What the family's fixture sets up before the program's state.
  virtual void prepareController() {}
  virtual void fillNames() = 0;
  virtual void registerWindows() = 0;

  QByteArray log(const QString& name) const {
    QFile f(logs.path() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void screenshot(QWidget* w, const char* file) {
    // Layout requests of the last changes are handled first.
    (void)svc::waitFor([] { return false; }, 200ms);
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QString path = QStringLiteral(SCREENSHOT_DIR "/%1").arg(QLatin1String(file));
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
  }

  QTemporaryDir logs;
  testsupport::PtyPair pty;
  sim::ClassicController controller{pty};
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks;
  QTimer confirm;
  // Polls (20 ms apart) a message shows before it is confirmed.
  int confirmAfter = 0;
  QStringList messages;
  int messagesGoneByThemselves = 0;

 private:
  int polledShown_ = 0;
};

class ClassicTesterWindow : public TesterWindowRig {
 protected:
  void prepareController() override { controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00}); }
  void fillNames() override { fillNameTables(); }
  void registerWindows() override { testmode::registerClassicTester(); }
  // The simulated controller on COM5, then the user's click on the computer.
  void connectThroughTheComputer(svc::FrmService& window) {
    controller.start();
    window.MSComm1().setCommPort(5);
    window.MSComm1().setSettings("38400,N,8,1");
    window.MSComm1().setInputMode(svc::MSComm::InputModeBinary);
    ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click));
    ASSERT_EQ(svc::machineState().Online, 1);
  }
  // Online with a machine of `machineType` whose drive module has `variant`.
  void goOnline(svc::FrmService& window, int machineType, int variant) {
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {uint8_t(0x01 | (variant << 4)), 0x13}, {0x08, 0x15}},
                                   uint8_t(machineType), 0x00);
    connectThroughTheComputer(window);
  }
  testmode::TesterWindow* openTester(svc::FrmService& window) { return openFromMenu(window, svc::WindowId::frmtesting); }
  // The menu "&Maschinentestfunktion" opens the family's window `id`.
  testmode::TesterWindow* openFromMenu(svc::FrmService& window, svc::WindowId id) {
    QAction* menu = window.menuItem(QStringLiteral("mnuTestermode"));
    EXPECT_NE(menu, nullptr);
    if (!menu) return nullptr;
    menu->trigger();
    auto* w = qobject_cast<testmode::TesterWindow*>(svc::WindowRegistry::instance().existing(id));
    if (w) (void)svc::waitFor([w] { return w->isVisible(); }, 2s);
    return w;
  }
  // The machine taken for a mode-word controller (Mervo or STM32 compact) at
  // node 1: the simulated controller's compact path answers its writes and reads.
  void takeAs(int family, int machineType, const char* name) {
    engine::MachineState& s = svc::machineState();
    s.ControllerFamily = int16_t(family);
    s.MachineType = int16_t(machineType);
    s.MachineName = QString::fromLatin1(name);
    s.CompactProtocol = true;
    s.ControllerNode = 1;
    s.NormalMode = true;
    s.TestMode = false;
  }
  // Online to an STM32 head machine: the bus configuration's family byte
  // makes it family 5; the status block is in the controller's memory.
  void goOnlineStm32(svc::FrmService& window, int machineType, uint8_t familyByte,
                     const std::vector<std::pair<uint8_t, uint8_t>>& modules, std::array<uint8_t, 2> statusBits) {
    std::vector<uint8_t> block(40, 0);
    block[0] = statusBits[0];
    block[1] = statusBits[1];
    controller.setMemory(1, 2040, block);
    controller.setBusConfiguration(uint8_t(modules.size()), modules, uint8_t(machineType), familyByte);
    connectThroughTheComputer(window);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(engine::familyOf(svc::machineState()), engine::Family::Stm32Head);
  }
  void closeAndWait(testmode::TesterWindow* w) {
    ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible() && !w->loop().closing(); }, 5s));
  }
  // The program's telegrams to `c` since `from`, status polls left out.
  static std::vector<std::string> sentTo(const sim::ClassicController& c, size_t from) {
    std::vector<std::string> out;
    const auto all = c.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  std::vector<std::string> sent(size_t from) const { return sentTo(controller, from); }
  static bool sentInOrderTo(const sim::ClassicController& c, size_t from, const std::vector<std::string>& expected) {
    const auto s = sentTo(c, from);
    auto it = s.begin();
    for (const auto& e : expected) {
      it = std::find(it, s.end(), e);
      if (it == s.end()) return false;
      ++it;
    }
    return true;
  }
  bool sentInOrder(size_t from, const std::vector<std::string>& expected) const {
    return sentInOrderTo(controller, from, expected);
  }
  // Writes of the mode word since `from`.
  std::vector<std::string> writes(size_t from) const {
    std::vector<std::string> out;
    for (const auto& s : sent(from))
      if (s.rfind("AA 06 0D", 0) == 0) out.push_back(s);
    return out;
  }
};

// The hybrid controller's test window: the main window online to the
// simulated hybrid controller (node 128); "&Maschinentestfunktion" of the
// family opens the window.
class HybridTesterWindowTest : public TesterWindowRig {
 protected:
  void fillNames() override {
    lists::clearNameTables();
    lists::OptionTexts()[0] = QStringLiteral("aus");
    lists::OptionTexts()[1] = QStringLiteral("ein");
    const char* const states[] = {"oben", "unten", "aus", "ein", "Vorwärts", "Rückwärts", "Neutral"};
    for (int i = 0; i < 7; ++i) lists::OptionTexts()[size_t(10 + i)] = QString::fromUtf8(states[i]);
    const char* const headings[] = {"", "Messwert", "aktuell", "min", "max", "Mittel", "Einheit"};
    for (int i = 0; i < 7; ++i) lists::ValueTableHeadings()[size_t(i)] = QString::fromLatin1(headings[i]);
    lists::ValueTableHeadings()[11] = QStringLiteral("Status");
    lists::ValueTableHeadings()[12] = QStringLiteral("Zustand");
    const char* const names[] = {"Batteriespannung", "Strom Bürste", "Strom Saugturbine", "Drehzahl Saugturbine",
                                 "Strom Wasserpumpe", "Ladestrom", "Temperatur", "Betriebsstunden", "Drehzahl Bürste"};
    for (int i = 0; i < 9; ++i) {
      lists::ValueNames()[size_t(i)] = QString::fromUtf8(names[i]);
      lists::ValueUnits()[size_t(i)] = i == 6 ? QStringLiteral("°C") : QStringLiteral("A");
    }
    for (int k = 0; k < 8; ++k) lists::StatusTexts()[size_t(k)] = QStringLiteral("Zustand %1").arg(k);
  }
  void registerWindows() override { testmode::registerHybridTester(); }

  void object(uint16_t address, uint16_t word, sim::ClassicController* c = nullptr) {
    (c ? *c : controller).setMemory(128, address, {uint8_t(word & 0xFF), uint8_t(word >> 8)});
  }
  // Online with the hybrid controller of machine byte `machineByte` and
  // software `version`, on port 5 (or on `port` to `c`).
  void goOnline(svc::FrmService& window, uint8_t machineByte, uint8_t version, int port = 5,
                sim::ClassicController* c = nullptr) {
    sim::ClassicController& ctl = c ? *c : controller;
    ctl.setNodeTable({{128, 2, 0, version}});
    ctl.setMemory(128, 49, {machineByte, 0x00});
    ctl.start();
    window.MSComm1().setCommPort(port);
    window.MSComm1().setSettings("38400,N,8,1");
    window.MSComm1().setInputMode(svc::MSComm::InputModeBinary);
    if (window.VScroll()) window.VScroll()->setValue(1);
    svc::machineState().ControllerFamily = 1;
    ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click));
    ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 1; }, 10s));
  }
  testmode::TesterWindow* openTester(svc::FrmService& window) {
    // The family's own item of the machine test function.
    QAction* menu = window.menuItem(QStringLiteral("mnuHybridTestermode"));
    EXPECT_NE(menu, nullptr);
    if (!menu) return nullptr;
    EXPECT_TRUE(menu->isEnabled());
    menu->trigger();
    auto* w = qobject_cast<testmode::TesterWindow*>(
        svc::WindowRegistry::instance().existing(svc::WindowId::HybridTestermode));
    if (w) (void)svc::waitFor([w] { return w->isVisible(); }, 2s);
    return w;
  }
  // The object reads and writes since `from`.
  std::vector<std::string> sent(size_t from) const {
    std::vector<std::string> out;
    const auto all = controller.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() == 0x1D || all[i].command() == 0x1F) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
};
