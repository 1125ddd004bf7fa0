#pragma once
// Shared set-up of the diagnosis window tests: a fixture language whose message
// (g, n) reads "Mg.n", the settings in a temporary folder, and a main window
// that owns the program's engine (offline, nothing is sent). Each test suite
// names its message groups and registers its windows.
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "lists/name_tables.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

namespace diagnosistest {

class WindowFixture : public ::testing::Test {
 protected:
  // Writes and loads the fixture language: messages 1..`count` of `groups`.
  void loadFixtureLanguage(std::initializer_list<int> groups, int count) {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp_.path());
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : groups)
      for (int n = 1; n <= count; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
  }
  // The main window owns the program's engine; offline, nothing is sent.
  void offlineMainWindow() {
    hooks_.converters = &libs_;
    hooks_.endProcess = [] {};
    main_ = std::make_unique<svc::FrmService>(hooks_);
    engine::MachineState& st = svc::machineState();
    st.OfflineTestMode = true;
    st.Online = 1;
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    lists::clearNameTables();
    main_.reset();
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  QTemporaryDir tmp_;
  engine::ConverterLibraries libs_{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks_;
  std::unique_ptr<svc::FrmService> main_;
};

}  // namespace diagnosistest
