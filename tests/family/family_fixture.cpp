/*
 * Builds a throwaway install tree, resets the program-wide state and starts the main window on it,
 * then takes all of this down again after the test. SetUp() chains prepareTree(), startWindow(),
 * showing and layout; derived fixtures call the parts themselves when something has to happen in
 * between, and startOnline() adds the online binding. A 5 ms timer started in prepareTree() notes
 * and answers each message window, so a message waiting for the user does not hold a test up.
 */
#include "family_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "platform/install_paths.h"

namespace familytest {

namespace {
// A record is group, kind, number and text, ended by CRLF. Tests compare these texts literally:
// group 15, "M", 4 is the "Position unbekannt" that the selector test expects, so both change
// together.
const char kLanguage[] =
    "1;\"M\";1;\"nicht online\"\r\n"
    "1;\"M\";5;\"Maschine\"\r\n"
    "1;\"M\";6;\"offline\"\r\n"
    "1;\"M\";7;\"Steuerung nicht verbunden\"\r\n"
    "1;\"M\";28;\"Sprachdatei fehlerhaft\"\r\n"
    "1;\"M\";29;\"Sprachdatei fehlt\"\r\n"
    "1;\"M\";40;\"falsche Maschine\"\r\n"
    "1;\"M\";46;\"Kopf-CPU nicht verbunden\"\r\n"
    "15;\"M\";4;\"Position unbekannt\"\r\n"
    "1;\"F\";1;\"Verbindung\"\r\n"
    "1;\"F\";2;\"Kopf-CPU klassisch\"\r\n"
    "1;\"F\";3;\"Hybrid\"\r\n"
    "1;\"F\";4;\"Kompakt\"\r\n"
    "1;\"F\";5;\"Mervo\"\r\n"
    "1;\"F\";6;\"Kopf-CPU STM32\"\r\n"
    "1;\"F\";7;\"Kompakt STM32\"\r\n"
    "1;\"F\";300;\"Buskonfiguration\"\r\n"
    "1;\"F\";303;\"Anbausaetze\"\r\n";
}  // namespace

void MainWindowFixture::SetUp() {
  prepareTree();
  // A failed ASSERT inside a helper only leaves that helper, so the caller has to look for the
  // failure itself.
  if (HasFatalFailure()) return;
  startWindow();
  if (HasFatalFailure()) return;
  window_->show();
  svc::LayoutByFamily();
}

void MainWindowFixture::prepareTree() {
  tmp_ = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(tmp_->isValid());
  root_ = tmp_->filePath(QStringLiteral("QV_TX_Service"));
  platform::setInstallRoot(root_.toStdString());
  QDir().mkpath(tmp_->filePath(QStringLiteral("config")));
  // Sends user-scope INI settings into the temporary folder. It has to come before the window,
  // because QSettings objects that already exist keep their old path.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp_->filePath(QStringLiteral("config")));
  ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("Hilfe/language/deutsch")));
  ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("language/deutsch")));
  QFile f(root_ + QStringLiteral("/language/deutsch/formular.dsch"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(kLanguage);
  f.close();
  svc::resetState();
  svc::resetLanguageTable();
  svc::setLanguageApplier({});
  svc::WindowRegistry::instance().reset();
  svc::FamilyCaptions() = {};
  QObject::connect(&responder_, &QTimer::timeout, [this] {
    svc::FrmMeldung* w = svc::messageWindow();
    if (!w || !w->isVisible()) {
      answered_ = false;
      return;
    }
    // answered_ lets one message through once. Without it the next tick, 5 ms later, could store
    // the same text again while the window is still visible.
    if (answered_ || (holdAnswer && holdAnswer())) return;
    answered_ = true;
    messages_.append(w->label()->text());
    if (w->button(0)->isVisible()) w->button(0)->click();
    else w->close();
  });
  responder_.start(5);
}

void MainWindowFixture::startWindow() {
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  hooks.converters = converters_;
  window_ = std::make_unique<svc::FrmService>(hooks);
  ASSERT_TRUE(window_->load());
  window_->Timer3().setEnabled(false);  // no cycle unless a test wants it
}

void MainWindowFixture::startOnline(engine::ConverterLibraries& libs, int port) {
  // Set before startWindow(), which copies the pointer into the window's hooks. The libraries stay
  // the caller's and have to outlive the window.
  converters_ = &libs;
  startWindow();
  if (::testing::Test::HasFatalFailure()) return;
  online_ = svc::bindOnline(*window_, libs);
  window_->show();
  window_->MSComm1().setPortOpen(false);
  window_->MSComm1().setCommPort(port);
}

void MainWindowFixture::TearDown() {
  // The binding was made on *window_, so it goes before the window does. The responder stops next,
  // so that closing a leftover message is not recorded as an answer.
  online_.reset();
  responder_.stop();
  if (svc::FrmMeldung* w = svc::messageWindow()) {
    svc::machineState().ClosingAllForms = true;
    w->close();
    svc::machineState().ClosingAllForms = false;
  }
  window_.reset();
  svc::WindowRegistry::instance().reset();
  // No event loop runs any more, so objects waiting in deleteLater() are destroyed here, before
  // the state is reset.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  svc::resetLanguageTable();
  svc::resetState();
}

void MainWindowFixture::useLanguageFile(const QString& file) {
  const QString target = root_ + QStringLiteral("/language/deutsch/formular.dsch");
  // QFile::copy() does not overwrite an existing file, so the old one goes first.
  QFile::remove(target);
  ASSERT_TRUE(QFile::copy(file, target)) << file.toStdString();
}

void MainWindowFixture::makePictures() {
  // The build's own placeholder pictures, as the staged install tree gets them.
  QProcess tool;
  tool.start(QStringLiteral(PLACEHOLDER_PICTURE_TOOL), {root_});
  ASSERT_TRUE(tool.waitForFinished(30000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

QStringList MainWindowFixture::opened() const { return svc::WindowRegistry::instance().log(); }

void MainWindowFixture::clearOpened() {
  svc::WindowRegistry::instance().clearLog();
  messages_.clear();
  answered_ = false;
}

QStringList visibleOf(svc::FrmService& w, const QStringList& names) {
  QStringList out;
  // Keeps the order of `names`, so results compare directly with expected lists. A name without a
  // menu item is left out just like a hidden one.
  for (const QString& n : names)
    if (QAction* a = w.menuItem(n); a && a->isVisible()) out << n;
  return out;
}

}  // namespace familytest
