// The controllers' factory-parameter windows offscreen: opened by name through
// the window registry, a flow in the offline test mode, their captions from
// the language table and their pictures.
#include "addons/controller_factory_window.h"

#include "core/frm_meldung.h"
#include "core/frm_service.h"
#include "core/language_apply.h"
#include "core/program_state.h"
#include "core/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "online/online_binding.h"
#include "parameters/parameter_blocks.h"
#include "platform/install_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

using namespace addons;

namespace {

class ControllerFactoryWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    parameters::resetParameterData();
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // Fixture language: message (g, n) reads "Mg.n".
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : {1, 2, 10, 16})
      for (int n = 1; n <= 50; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    for (int n : {1, 10, 11, 12}) f.write(QStringLiteral("16;\"F\";%1;\"F16.%1\"\r\n").arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
    registerControllerFactoryWindows();
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  void put(const QString& rel, int n) {
    const QString p = tmp_.filePath(QStringLiteral("root/") + rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(n, '\x11'));
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  QTemporaryDir tmp_;
};

}  // namespace

TEST_F(ControllerFactoryWindows, FlowsOfflineAndTheirPictures) {
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  const auto binding = svc::bindOnline(main, libs);
  engine::MachineState& st = svc::machineState();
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
    const QString name = controllerWindowName(c.kind);
    SCOPED_TRACE(name.toStdString());
    st.MachineType = int16_t(c.type);
    st.ParameterMode = false;
    st.NormalMode = true;
    put("maschinendaten/" + c.standard, c.bytes);
    auto* w = qobject_cast<ControllerFactoryWindow*>(svc::WindowRegistry::instance().show(name, false));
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
