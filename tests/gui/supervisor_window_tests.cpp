// The password window over the main window: supervisor entry and the change
// of the stored password, with the message window answered by its close box.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/dispatch.h"
#include "app/frm_passworteingabe.h"
#include "base/installation_config.h"
#include "base/password_digest.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "core/window_registry.h"
#include "gui_fixture.h"

using guitest::CoreFixture;
using guitest::MessageResponder;

namespace {

// Names checked as both visible and enabled once the supervisor is in, for controller family 2.
// The converter names below are checked as enabled alone.
const QStringList kSupervisorItems = {"mnusafety", "mnusingle", "mnuDebug", "mnutesteingaben"};
const QStringList kConverterItems = {"mnuhexkonvkopfcpu",   "mnuHexKonvHybridKopfModul", "mnuhexkonvservicemodul",
                                     "mnuhexkonvDXRmodul",  "mnuhexkonvcleanmodul",      "mnuhexkonvzapifahrmodul",
                                     "mnuhybridkonvert",    "mnukompaktkonvert"};

// A test calls start() first: main is null until then, and open(), enter(), change() and item() go
// through it. enter() and change() drive the real window by its menu item and hand back the
// messages, so a test reads the outcome from the message text and from SupervisorMode.
class Supervisor : public CoreFixture {
 protected:
  // With withConfig false no installation config is written, so there is no initial password.
  // Otherwise "anfang" is the initial password and "gesperrt" the reserved entry.
  void start(bool withConfig = true) {
    makeTree(false);
    // The three added rows give the messages 13, 14 and 15 short texts of their own, by which the
    // tests tell refused, stored and not set up apart. They have to be on disk before the window
    // loads.
    writeLanguageFile(guitest::fixtureLanguageFile() +
                      "9;\"M\";13;\"falsch\"\r\n9;\"M\";14;\"gespeichert\"\r\n9;\"M\";15;\"keins\"\r\n");
    if (withConfig) writeInstallationConfig(QStringLiteral("anfang"), QStringLiteral("gesperrt"));
    main = makeWindow();
    ASSERT_TRUE(main->load());
  }
  // Null stands for a window that is not registered, has another type or is hidden, so callers
  // check the result before they use it.
  svc::FrmPassworteingabe* open(const char* item) {
    main->menuClick(QString::fromLatin1(item));
    auto* w = qobject_cast<svc::FrmPassworteingabe*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmPassworteingabe));
    return w && w->isVisible() ? w : nullptr;
  }
  // One entry in entry mode; the messages it brought.
  std::vector<MessageResponder::Seen> enter(const QString& entry) {
    // Has to exist before ok_Click(), because it answers the message windows that the click brings
    // up and records them.
    MessageResponder closeBox(MessageResponder::Action::CloseBox);
    svc::FrmPassworteingabe* w = open("mnupasswortenter");
    EXPECT_TRUE(w);
    // A fatal ASSERT needs a function returning void, so a missing window is reported by EXPECT
    // and left by an empty list.
    if (!w) return {};
    EXPECT_FALSE(w->changeMode());
    w->Passwort1()->setText(entry);
    w->ok_Click();
    EXPECT_TRUE(w->Passwort1()->text().isEmpty());
    // An accepted entry hides the window itself, a refused one leaves it open. Cancelling it here
    // lets the next call start from a closed window.
    if (w->isVisible()) w->abbruch_Click();
    return closeBox.seen();
  }
  // Callers unlock first, as the menu item for the change is disabled before that. The entries go
  // into the two boxes unchecked, so a test can pass different or empty ones.
  std::vector<MessageResponder::Seen> change(const QString& a, const QString& b) {
    MessageResponder closeBox(MessageResponder::Action::CloseBox);
    svc::FrmPassworteingabe* w = open("mnupasswortedit");
    EXPECT_TRUE(w);
    if (!w) return {};
    EXPECT_TRUE(w->changeMode());
    EXPECT_TRUE(w->Passwort2()->isVisible());
    EXPECT_FALSE(w->Label1()->isVisible());
    w->Passwort1()->setText(a);
    w->Passwort2()->setText(b);
    w->ok_Click();
    EXPECT_TRUE(w->Passwort1()->text().isEmpty());
    EXPECT_TRUE(w->Passwort2()->text().isEmpty());
    if (w->isVisible()) w->abbruch_Click();
    return closeBox.seen();
  }
  // The flag picks the property that is asked, not the expected value: true asks for visible,
  // false for enabled. An unknown name gives false either way.
  bool item(const char* name, bool visible) {
    QAction* a = main->menuItem(QString::fromLatin1(name));
    return a && (visible ? a->isVisible() : a->isEnabled());
  }
  std::unique_ptr<svc::FrmService> main;
};

// Two messages give "<2 messages>", which equals none of the expected texts, so a comparison fails
// and shows the count.
QString only(const std::vector<MessageResponder::Seen>& seen) {
  return seen.size() == 1 ? seen.front().text : QStringLiteral("<%1 messages>").arg(seen.size());
}

}  // namespace

TEST_F(Supervisor, WrongEntriesAreRefusedAndTheInitialPasswordUnlocks) {
  start();
  // An empty entry, a plain wrong one, the initial password in capitals (case counts) and the
  // reserved entry.
  for (const char* wrong : {"", "falsch", "ANFANG", "gesperrt"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(only(enter(QString::fromLatin1(wrong))), QStringLiteral("falsch"));
    EXPECT_FALSE(svc::machineState().SupervisorMode);
  }
  EXPECT_TRUE(item("mnupasswortenter", false));
  EXPECT_FALSE(item("mnupasswortedit", false));

  // The two RFID checks at the end depend on this value; the next test sets 5 and finds both menus
  // shown.
  svc::machineState().ControllerFamily = 2;
  // Success is silent, so the list of messages is empty.
  EXPECT_TRUE(enter(QStringLiteral("anfang")).empty());
  EXPECT_TRUE(svc::machineState().SupervisorMode);
  EXPECT_EQ(main->property("iconFile").toString(), svc::state().paths.installRoot + "Grafik\\supervisor.ico");
  EXPECT_FALSE(item("mnupasswortenter", false));
  EXPECT_TRUE(item("mnupasswortedit", false));
  EXPECT_TRUE(item("mnudisplayedit", false));
  EXPECT_TRUE(item("mnuhexkonv", true) && item("mnuhexkonv", false));
  for (const QString& name : kConverterItems) EXPECT_TRUE(item(name.toLatin1(), false)) << name.toStdString();
  for (const QString& name : kSupervisorItems)
    EXPECT_TRUE(item(name.toLatin1(), true) && item(name.toLatin1(), false)) << name.toStdString();
  EXPECT_FALSE(item("mnuKopieRFID", true));
  EXPECT_FALSE(item("mnuGenRfidTag", true));
}

TEST_F(Supervisor, FamilyFiveAlsoShowsTheRfidMenus) {
  start();
  svc::machineState().ControllerFamily = 5;
  EXPECT_TRUE(enter(QStringLiteral("anfang")).empty());
  EXPECT_TRUE(item("mnuKopieRFID", true));
  EXPECT_TRUE(item("mnuGenRfidTag", true) && item("mnuGenRfidTag", false));
}

TEST_F(Supervisor, ChangeStoresADigestAndKeepsTheInitialAndReservedRules) {
  start();
  ASSERT_TRUE(enter(QStringLiteral("anfang")).empty());
  // Taken as the reference whatever it holds; the test does not assume that it is empty.
  const QString before = svc::readSetting(svc::keySupervisorPassword());

  // Two different entries: nothing stored, both boxes cleared.
  EXPECT_EQ(only(change(QStringLiteral("neu1"), QStringLiteral("neu2"))), QStringLiteral("falsch"));
  EXPECT_EQ(svc::readSetting(svc::keySupervisorPassword()), before);
  // Two empty boxes are equal and are refused all the same, so an empty password cannot be stored.
  EXPECT_EQ(only(change({}, {})), QStringLiteral("falsch"));

  EXPECT_EQ(only(change(QStringLiteral("geheim7"), QStringLiteral("geheim7"))), QStringLiteral("gespeichert"));
  const QString stored = svc::readSetting(svc::keySupervisorPassword());
  EXPECT_NE(stored, before);
  EXPECT_FALSE(stored.contains(QStringLiteral("geheim7")));
  // Checked through passwordMatches() and not against a fixed digest, which leaves the stored form
  // open.
  EXPECT_TRUE(svc::passwordMatches(stored, QStringLiteral("geheim7")));

  struct Case {
    const char* entry;
    bool unlocks;
  };
  // The new password unlocks, the initial one goes on working beside it, and the entry from the
  // refused change does not.
  for (const Case& c : {Case{"geheim7", true}, Case{"anfang", true}, Case{"neu1", false}}) {
    SCOPED_TRACE(c.entry);
    // The mode outlasts a round. Left set by "anfang", it would make the refused "neu1" look
    // accepted.
    svc::machineState().SupervisorMode = false;
    enter(QString::fromLatin1(c.entry));
    EXPECT_EQ(svc::machineState().SupervisorMode, c.unlocks);
  }

  // The reserved entry can be stored, but it never unlocks.
  svc::machineState().SupervisorMode = true;
  EXPECT_EQ(only(change(QStringLiteral("gesperrt"), QStringLiteral("gesperrt"))), QStringLiteral("gespeichert"));
  svc::machineState().SupervisorMode = false;
  // Refused although it was stored a moment ago, so the reserved rule outranks a match. The
  // initial password below still gets in.
  EXPECT_EQ(only(enter(QStringLiteral("gesperrt"))), QStringLiteral("falsch"));
  EXPECT_FALSE(svc::machineState().SupervisorMode);
  enter(QStringLiteral("anfang"));
  EXPECT_TRUE(svc::machineState().SupervisorMode);
}

TEST_F(Supervisor, WithoutAnyPasswordSetEveryEntryIsRefusedWithTheSetUpHint) {
  start(false);
  // Without this the test would prove nothing: a stored password would make the refusals ordinary
  // ones.
  ASSERT_TRUE(svc::readSetting(svc::keySupervisorPassword()).isEmpty());
  for (const char* entry : {"", "anfang", "irgendwas"}) {
    SCOPED_TRACE(entry);
    // The hint, then where installation.ini lies on this computer.
    EXPECT_EQ(only(enter(QString::fromLatin1(entry))), QStringLiteral("keins\n") + svc::installationConfigPath());
  }
  EXPECT_FALSE(svc::machineState().SupervisorMode);
}

TEST_F(Supervisor, EnterSubmitsInEntryModeAndMovesOnInChangeMode) {
  start();
  {
    // The inner block ends this responder before the next one is made, so each counts the messages
    // of its own half.
    MessageResponder closeBox(MessageResponder::Action::CloseBox);
    svc::FrmPassworteingabe* w = open("mnupasswortenter");
    ASSERT_TRUE(w);
    w->Passwort1()->setText(QStringLiteral("falsch"));
    QTest::keyClick(w->Passwort1(), Qt::Key_Return);
    EXPECT_EQ(only(closeBox.seen()), QStringLiteral("falsch"));
    w->Passwort1()->setText(QStringLiteral("anfang"));
    QTest::keyClick(w->Passwort1(), Qt::Key_Return);
    EXPECT_TRUE(svc::machineState().SupervisorMode);
    EXPECT_FALSE(w->isVisible());
  }
  MessageResponder closeBox(MessageResponder::Action::CloseBox);
  svc::FrmPassworteingabe* w = open("mnupasswortedit");
  ASSERT_TRUE(w);
  w->activateWindow();
  w->Passwort1()->setText(QStringLiteral("abc"));
  QTest::keyClick(w->Passwort1(), Qt::Key_Return);
  EXPECT_TRUE(closeBox.seen().empty());
  // ok_Click() empties both boxes, so the kept text shows that Return did not submit here.
  EXPECT_EQ(w->Passwort1()->text(), QStringLiteral("abc"));
  // focusWidget() names the child that has the focus within its window, so the check does not need
  // the window to be the active one on the desktop.
  EXPECT_EQ(w->focusWidget(), w->Passwort2());
  w->Passwort2()->setText(QStringLiteral("abc"));
  QTest::keyClick(w->Passwort2(), Qt::Key_Return);
  EXPECT_EQ(only(closeBox.seen()), QStringLiteral("gespeichert"));
  EXPECT_FALSE(w->isVisible());
}
