// The controllers' factory-parameter windows offscreen: the hybrid window
// opened from the real main window's menu against the simulated hybrid
// controller on a pseudo-terminal; the four opened by name through the window
// registry, a flow in the offline test mode, their captions from the language
// table and their pictures.
#include "addons/controller_factory_window.h"

#include "classic_controller.h"

#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/telegram.h"
#include "app/online_binding.h"
#include "parameters/parameter_blocks.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdlib>

using namespace addons;

namespace {

// Gives a test its own temporary install root, a reset program state, a small language table and
// the registered factory windows. The registry, the state and the language table are reached
// through global accessors, so what one test leaves in them would be there for the next.
class ControllerFactoryWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    // State and parameter data are reset first, because the install paths built below are written
    // into that same global state.
    svc::resetState();
    parameters::resetParameterData();
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // Fixture language: message (g, n) reads "Mg.n".
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Writes message records such as 16;"M";3;"M16.3", so an expected text in a test names the
    // group and number it was looked up by.
    for (int g : {1, 2, 10, 16})
      for (int n = 1; n <= 50; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    // Form captions use the "F" kind with the same numbers as some messages: F16.10 is a button
    // caption and M16.10 a status text, so a mix-up of the two kinds shows.
    for (int n : {1, 10, 11, 12}) f.write(QStringLiteral("16;\"F\";%1;\"F16.%1\"\r\n").arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
    registerControllerFactoryWindows();
  }
  // The registry is a singleton and outlives the fixture, so open windows are closed here, before
  // the temporary folder goes with the fixture.
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  void put(const QString& rel, int n) { put(rel, QByteArray(n, '\x11')); }
  void put(const QString& rel, const QByteArray& bytes) {
    const QString p = tmp_.filePath(QStringLiteral("root/") + rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Creates the picture folder on first use, since saving a picture into a folder that does not
  // exist fails.
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  QTemporaryDir tmp_;
};

}  // namespace

TEST_F(ControllerFactoryWindows, HybridFactoryLoadFromTheMainMenu) {
  // The model's standard file: 78 words, word 10 = 0xFFFE.
  QByteArray image(156, '\0');
  // Bytes run from 1 to 156, so a shifted or swapped byte changes the comparison. Bytes 20 and 21
  // are then replaced, low byte first, to form word 10.
  for (int i = 0; i < 156; ++i) image[i] = char(i + 1);
  image[20] = char(0xFE);
  image[21] = char(0xFF);
  put(QStringLiteral("maschinendaten/hybrid/q29t/modulparameter/standard.q29t"), image);
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    // A Q29 hybrid controller at node 128 with software 19 (machine byte 0: type 10).
    controller.setNodeTable({{128, 2, 0, 19}});
    controller.setMemory(128, 49, {0x00, 0x00});
    controller.setNodeStatus(0, 0);
    svc::FrmService& main = rig.start();
    engine::MachineState& st = svc::machineState();
    rig.chooseFamily(1);
    rig.clickConnect();
    // Type and node version are checked only after the connection is up, as they are taken from
    // the simulated controller's answers rather than set by the test.
    ASSERT_TRUE(svc::waitFor([&] { return st.Online == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(st.MachineType, 10);
    ASSERT_EQ(st.NodeVersion[0], 19);

    main.menuClick(QStringLiteral("mnuwerkparameter"));
    // Uses existing() instead of show(), so the window is found only if the menu click really
    // opened it.
    auto* w = qobject_cast<ControllerFactoryWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::hybridWerkparameter));
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(svc::waitFor([&] { return w->flows().formActivated(); }, std::chrono::seconds(5)));
    // Remembers how many requests were already made, so the connection traffic stays out of the
    // comparison.
    const size_t from = controller.requests().size();
    w->Command(0)->click();

    const std::vector<std::string> sent = rig.sent(from);
    // Head of the block write: 0xA0 is the length 160, made of command, node, address and count (4
    // bytes) plus 156 data bytes. 0x80 is node 128, 0x10 address 16 and 0x9C the count 156. The
    // checksum appended below covers the head as well as the data.
    std::vector<uint8_t> block{0xAA, 0xA0, 0x1B, 0x80, 0x10, 0x9C};
    block.insert(block.end(), image.begin(), image.end());
    block.push_back(engine::checksumOf(block.data(), block.size()));
    // The block is framed by two short writes to address 2 of the node, first bytes 02 00 and at
    // the end 00 00. A fetch telegram follows each of the three writes.
    const std::vector<std::string> expected = {"AA 06 0D 80 02 02 02 00 BB", "AA 01 0E 46", testsupport::hex(block),
                                               "AA 01 1C 38", "AA 06 0D 80 02 02 00 00 BD", "AA 01 0E 46"};
    EXPECT_EQ(sent, expected);
    // The words arrive as the file holds them, 0xFFFE included.
    const auto stored = controller.memory(128, 16, 156);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored.data()), qsizetype(stored.size())), image);
    EXPECT_EQ(w->OutputWindow()->toPlainText(), QStringLiteral("M16.1 M16.3 M2.10 M16.6"));
    // A cursor's charFormat() describes the character before it, so the cursor moves one character
    // in to read the colour of the log text.
    QTextCursor first(w->OutputWindow()->document());
    first.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(first.charFormat().foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.10"));
    EXPECT_EQ(w->Statuszeile()->palette().color(QPalette::Window), QColor(0, 255, 0));
    // The flow must hand the machine back in normal operation, with the parameter mode flag
    // cleared and the button usable again.
    EXPECT_TRUE(st.NormalMode);
    EXPECT_FALSE(st.ParameterMode);
    EXPECT_TRUE(w->Command(0)->isEnabled());
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/hybridWerkparameter_online.png")));
    w->Abbruch()->click();
    EXPECT_FALSE(w->isVisible());
    main.Timer3().setEnabled(false);
  }
}

// Runs the four window kinds one after another without a controller: each loads its standard file,
// and its captions, log line, status and picture are checked.
TEST_F(ControllerFactoryWindows, FlowsOfflineAndTheirPictures) {
  // The paths name no real libraries. The object is declared before main, which holds a pointer to
  // it through the hooks, and is therefore destroyed after it.
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  const auto binding = svc::bindOnline(main, libs);
  engine::MachineState& st = svc::machineState();
  // Online is set by hand because no connection is made; the offline flag lets the flow succeed
  // without one.
  st.OfflineTestMode = true;
  st.Online = 1;
  struct Case {
    ControllerKind kind;
    int type;
    QString standard;  // below maschinendaten/
    int bytes;
    QString log;
  };
  const std::vector<Case> cases = {
      {ControllerKind::Hybrid, 10, "hybrid/q29t/modulparameter/standard.q29t", 156, "M16.1 M16.3 M2.10 M16.6"},
      {ControllerKind::Mervo, 34, "mervo/q26n/modulparameter/standard.q26n", 128, "M16.1 M16.3 M2.12 M16.6"},
      {ControllerKind::Kompakt, 21, "kompakt/qv14_12/modulparameter/standard.qv1412", 42, "M16.1 M16.3 M2.11 M16.6"},
      {ControllerKind::Stm32Kompakt, 40, "Kompakt_STM32/q14_08s/modulparameter/standard.q1408s", 128,
       "M16.1 M16.3 M2.11 M16.6"},
  };
  for (const Case& c : cases) {
    const QString name = svc::windowName(controllerWindow(c.kind));
    SCOPED_TRACE(name.toStdString());
    // The state is shared by the passes, so type and mode flags are set afresh before the next
    // window opens.
    st.MachineType = int16_t(c.type);
    st.ParameterMode = false;
    st.NormalMode = true;
    // Only the length differs between the kinds' files; the content is a filler of 0x11 bytes.
    put("maschinendaten/" + c.standard, c.bytes);
    auto* w = qobject_cast<ControllerFactoryWindow*>(svc::WindowRegistry::instance().show(controllerWindow(c.kind), false));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->objectName(), name);
    ASSERT_TRUE(svc::waitFor([&] { return w->flows().formActivated(); }, std::chrono::seconds(5)));
    EXPECT_EQ(w->Command(0)->text(), QStringLiteral("F16.10"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("F16.1"));
    EXPECT_EQ(w->Command(1)->text(), QStringLiteral("F16.11"));
    EXPECT_EQ(w->Command(2)->text(), QStringLiteral("F16.12"));
    w->Command(0)->click();
    EXPECT_EQ(w->OutputWindow()->toPlainText(), c.log);
    EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.10"));
    EXPECT_EQ(w->Statuszeile()->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_TRUE(w->Command(2)->isEnabled());
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/") + name + QStringLiteral(".png")));
    w->Abbruch()->click();
    EXPECT_FALSE(w->isVisible());
  }
}
