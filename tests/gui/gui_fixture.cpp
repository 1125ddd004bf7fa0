/*
 * Gives each GUI test its own install tree and settings folder in a temporary directory and resets
 * the program's global state before and after it. SetUp comes first, because the file and settings
 * helpers build on the paths it sets. Main windows are made with hooks that count calls in the
 * fixture and, unless a test passes its own, with fake converter libraries shared by the whole
 * process. While a test runs, MessageResponder watches the message window from a timer, records
 * what it shows and hands over to act, which clicks, types or closes.
 */
#include "gui_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/password_digest.h"
#include "base/program_state.h"
#include "platform/install_paths.h"

namespace guitest {

// The last record also ends in a line break, so a test can append its own records directly.
QByteArray fixtureLanguageFile() {
  return QByteArray(
      "1;\"M\";1;\"eins\"\r\n"
      "1;\"M\";2;\"zwei\"\r\n"
      "1;\"M\";28;\"Sprachdatei fehlerhaft\"\r\n"
      "1;\"M\";29;\"Sprachdatei fehlt\"\r\n"
      "1;\"M\";33;\"Bildschirm zu klein\"\r\n"
      "14;\"F\";1;\"OK-Test\"\r\n"
      "14;\"F\";2;\"Ja-Test\"\r\n"
      "14;\"F\";3;\"Nein-Test\"\r\n"
      "2;\"M\";1;\"Kopf-CPU\"\r\n"
      "2;\"M\";2;\"Servicemodul\"\r\n");
}

namespace {
// Returns -1 when the library lacks the counter function, which keeps that case apart from zero
// calls.
int callsOf(engine::BoundLibrary& lib) {
  auto fn = reinterpret_cast<int32_t (*)()>(lib.symbol("FakeConverter_DeInitCalls"));
  return fn ? fn() : -1;
}
void resetOf(engine::BoundLibrary& lib) {
  if (auto fn = reinterpret_cast<void (*)()>(lib.symbol("FakeConverter_Reset"))) fn();
}
}  // namespace

void CoreFixture::SetUp() {
  endCalls_ = 0;
  fillCalls_ = 0;
  tmp_ = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(tmp_->isValid());
  // Only a path so far: the folder does not exist until makeTree, so a test can also run without
  // an install tree.
  root_ = tmp_->filePath(QStringLiteral("QV_TX_Service"));
  platform::setInstallRoot(root_.toStdString());
  newSettingsStore();
  svc::resetState();
  svc::resetLanguageTable();
  svc::setLanguageApplier(svc::applyLanguage);
  // The fake libraries outlive the single test, so their counters still hold the calls of earlier
  // ones.
  resetOf(fakeLibraries().zelk());
  resetOf(fakeLibraries().quenda());
}

void CoreFixture::TearDown() {
  if (svc::FrmMeldung* w = svc::messageWindow()) {
    // The flag is raised only around this close and lowered again at once.
    svc::machineState().ClosingAllForms = true;
    w->close();
    svc::machineState().ClosingAllForms = false;
  }
  // Objects given to deleteLater wait for an event loop, which may not run again between tests.
  // They are deleted here, before the language table and the state are reset.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  svc::setLanguageApplier({});
  svc::resetLanguageTable();
  svc::resetState();
}

// Without the file the folders still exist, so a test can check a missing file or write its own.
void CoreFixture::makeTree(bool withLanguageFile) {
  ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("Hilfe/language/deutsch")));
  ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("language/deutsch")));
  if (withLanguageFile) writeLanguageFile(fixtureLanguageFile());
}

void CoreFixture::writeLanguageFile(const QByteArray& content) {
  QFile f(root_ + QStringLiteral("/language/deutsch/formular.dsch"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

void CoreFixture::writeInstallationConfig(const QString& initial, const QString& reserved) {
  QSettings ini(root_ + QStringLiteral("/installation.ini"), QSettings::IniFormat);
  // The part before the slash becomes the section of the ini file. The passwords are stored in the
  // form protectPassword gives them, not as plain text.
  ini.setValue(QStringLiteral("Supervisor/Initialpasswort"), svc::protectPassword(initial));
  ini.setValue(QStringLiteral("Supervisor/Reserviert"), svc::protectPassword(reserved));
  ini.sync();
}

void CoreFixture::newSettingsStore() {
  // Each call takes a new folder, config-1, then config-2, so settings written earlier in the test
  // are not found again. setPath affects only QSettings objects created after it.
  const QString dir = tmp_->filePath(QStringLiteral("config-%1").arg(++settingsGeneration_));
  QDir().mkpath(dir);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

// Paths are relative to the temporary directory and start with a slash, such as
// "/QV_TX_Service/language". Sorting makes two listings comparable, as the iterator promises no
// order.
QStringList CoreFixture::tree() const {
  QStringList entries;
  QDirIterator it(tmp_->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) entries << it.next().mid(tmp_->path().size());
  entries.sort();
  return entries;
}

std::unique_ptr<svc::FrmService> CoreFixture::makeWindow(engine::ConverterLibraries* libs) {
  svc::FrmService::Hooks hooks;
  // The hooks capture this, so the window must not outlive the fixture. Ending the process is only
  // counted, which keeps the test program running.
  hooks.endProcess = [this] { ++endCalls_; };
  hooks.fillMachineNameTables = [this] { ++fillCalls_; };
  hooks.converters = libs ? libs : &fakeLibraries();
  return std::make_unique<svc::FrmService>(hooks);
}

engine::ConverterLibraries& CoreFixture::fakeLibraries() {
  // Built on first use and kept until the process ends, so all tests share one pair.
  static engine::ConverterLibraries libs(FAKE_ZELK_LIB, FAKE_QUENDA_LIB);
  return libs;
}


int CoreFixture::zelkDeInitCalls() { return callsOf(fakeLibraries().zelk()); }
int CoreFixture::quendaDeInitCalls() { return callsOf(fakeLibraries().quenda()); }

// ---- MessageResponder ----------------------------------------------------------

MessageResponder::MessageResponder(Action action) : action_(action) {
  // The timer fires only while an event loop runs, which includes the inner loop of a modal
  // window.
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start(5);
}

MessageResponder::~MessageResponder() { timer_.stop(); }

void MessageResponder::poll() {
  svc::FrmMeldung* w = svc::messageWindow();
  const bool showing = w && w->isVisible();
  if (!showing) {
    armed_ = true;
    return;
  }
  // Records each message once. While "A" stays open, later ticks stop here; a change to "B" in the
  // open window is recorded, and so is a second "A" once a tick has seen the window hidden.
  if (!armed_ && (seen_.empty() || seen_.back().text == w->label()->text())) return;
  armed_ = false;
  Seen s;
  s.text = w->label()->text();
  s.colour = w->labelColour();
  for (int i = 0; i < 3; ++i) s.visible[static_cast<size_t>(i)] = w->button(i)->isVisible();
  // Recorded before acting, because the action may close the window and its texts and buttons
  // would no longer show this message.
  seen_.push_back(s);
  act(action_);
}

void act(MessageResponder::Action action) {
  svc::FrmMeldung* w = svc::messageWindow();
  if (!w) return;
  // Keys go to the child that has the focus, as with a real keyboard, or to the window itself when
  // there is none.
  QWidget* focus = w->focusWidget() ? w->focusWidget() : w;
  switch (action) {
    case MessageResponder::Action::None: break;
    case MessageResponder::Action::CloseBox: w->close(); break;
    case MessageResponder::Action::Click0: w->button(0)->click(); break;
    case MessageResponder::Action::Click1: w->button(1)->click(); break;
    case MessageResponder::Action::Click2: w->button(2)->click(); break;
    case MessageResponder::Action::Enter: QTest::keyClick(focus, Qt::Key_Return); break;
    case MessageResponder::Action::Escape: QTest::keyClick(focus, Qt::Key_Escape); break;
  }
}

}  // namespace guitest
