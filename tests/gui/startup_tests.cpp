#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>

#include "core/frm_meldung.h"
#include "base/installation_config.h"
#include "base/language_apply.h"
#include "base/password_digest.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "app/startup.h"
#include "base/supervisor_access.h"
#include "gui_fixture.h"
#include "outside_file_cases.h"
#include "lists/language_table.h"
#include "lists/name_tables.h"

using guitest::CoreFixture;
using guitest::MessageResponder;
using Action = guitest::MessageResponder::Action;

namespace {
const QColor kSalmon(255, 144, 128);

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}
}  // namespace

class StartUp : public CoreFixture {};

TEST_F(StartUp, FirstStartWithAnEmptyStore) {
  makeTree();
  writeInstallationConfig(QStringLiteral("tx-test-initial"), QStringLiteral("tx-test-reserved"));
  MessageResponder responder(Action::CloseBox);
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  EXPECT_TRUE(responder.seen().empty()) << responder.seen().front().text.toStdString();

  EXPECT_EQ(svc::readSetting(svc::keySoftwareVersion()), QStringLiteral("V8.31"));
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("1"));
  const QString sv = svc::readSetting(svc::keySupervisorPassword());
  EXPECT_TRUE(svc::isProtectedForm(sv)) << sv.toStdString();
  EXPECT_TRUE(svc::passwordMatches(sv, QStringLiteral("tx-test-initial")));
  EXPECT_FALSE(svc::passwordMatches(sv, QStringLiteral("tx-test-reserved")));

  const svc::ProgramState& st = svc::state();
  EXPECT_EQ(st.programEnding, 0);
  EXPECT_EQ(st.languageIndex, 0);
  EXPECT_EQ(st.loadedLanguageIndex, 0);
  EXPECT_EQ(svc::languageTable().text(1, 33), QStringLiteral("Bildschirm zu klein"));
  EXPECT_EQ(w->MSComm1().commPort(), 1);
  EXPECT_EQ(engine::familyOf(svc::machineState()), engine::Family::Classic);
  EXPECT_EQ(svc::machineState().MachineType, -1);
  EXPECT_TRUE(svc::machineState().MachineName.isEmpty());
  EXPECT_EQ(st.paths.helpPath, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\Hilfe\\language\\"));
  EXPECT_EQ(st.paths.batteryPicturePath, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\Grafik\\Batterie\\"));

  // The serial-port component as configured by start-up (not opened).
  const svc::MSComm& comm = w->MSComm1();
  EXPECT_EQ(comm.settings(), QStringLiteral("38400,N,8,1"));
  EXPECT_EQ(comm.handshaking(), svc::MSComm::NoHandshaking);
  EXPECT_EQ(comm.inputLen(), 512);
  EXPECT_EQ(comm.outBufferSize(), 512);
  EXPECT_EQ(comm.rThreshold(), 0);
  EXPECT_EQ(comm.sThreshold(), 0);
  EXPECT_FALSE(comm.nullDiscard());
  EXPECT_EQ(comm.inputMode(), svc::MSComm::InputModeBinary);
  EXPECT_FALSE(comm.portOpen());

  // Timers: intervals and states as designed, Timer3 and TimerZyklus running.
  struct T {
    const char* name;
    svc::Timer& timer;
    int interval;
    bool enabled;
  };
  const T timers[] = {{"Timer1", w->Timer1(), 2000, false}, {"Timer2", w->Timer2(), 500, false},
                      {"Timer3", w->Timer3(), 1, true},     {"Timer4", w->Timer4(), 1000, true},
                      {"TimerZyklus", w->TimerZyklus(), 2000, true}};
  for (const T& t : timers) {
    EXPECT_EQ(t.timer.interval(), t.interval) << t.name;
    EXPECT_EQ(t.timer.isEnabled(), t.enabled) << t.name;
  }

  // 95 % x 85 % of the 1024 x 768 reference, centred on the 1280 x 1024 screen.
  EXPECT_EQ(w->size(), QSize(973, 653));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(w->pos(), QPoint((screen.width() - 973) / 2, (screen.height() - 653) / 2));
  EXPECT_EQ(endCalls(), 0);
  EXPECT_EQ(fillCalls(), 1);

  // The message window takes its button captions from the loaded language.
  svc::showMessage(2, 0, QStringLiteral("Frage"));
  EXPECT_EQ(svc::messageWindow()->button(0)->text(), QStringLiteral("OK-Test"));
  EXPECT_EQ(svc::messageWindow()->button(2)->text(), QStringLiteral("Nein-Test"));
  svc::hideMessage();
}

TEST_F(StartUp, StoredSettingsAreRepairedOrTakenAsTheyAre) {
  makeTree();
  writeInstallationConfig(QStringLiteral("tx-test-initial"), QStringLiteral("tx-test-reserved"));
  const QString keptDigest = svc::protectPassword(QStringLiteral("schon-geschuetzt"));
  struct Case {
    const char* name;
    QString key;
    QString stored;
    QString afterwards;  // expected stored text after start-up
    int port;
    int language;
  };
  const Case cases[] = {
      {"older version", svc::keySoftwareVersion(), QStringLiteral("V8.30"), QStringLiteral("V8.31"), 1, 0},
      {"other version text", svc::keySoftwareVersion(), QStringLiteral("irgendwas"), QStringLiteral("V8.31"), 1, 0},
      {"port 5", svc::keyComPort(), QStringLiteral("5"), QStringLiteral("5"), 5, 0},
      {"port 16", svc::keyComPort(), QStringLiteral("16"), QStringLiteral("16"), 16, 0},
      {"port not a number", svc::keyComPort(), QStringLiteral("abc"), QStringLiteral("abc"), 1, 0},
      {"port out of range", svc::keyComPort(), QStringLiteral("17"), QStringLiteral("17"), 1, 0},
      {"port zero", svc::keyComPort(), QStringLiteral("0"), QStringLiteral("0"), 1, 0},
      // The language application saves the index it applied.
      {"language not a number", svc::keyLanguage(), QStringLiteral("x"), QStringLiteral("0"), 1, 0},
      {"language out of range", svc::keyLanguage(), QStringLiteral("18"), QStringLiteral("0"), 1, 0},
      {"protected password kept", svc::keySupervisorPassword(), keptDigest, keptDigest, 1, 0},
  };
  for (const Case& c : cases) {
    newSettingsStore();
    svc::resetState();
    svc::resetLanguageTable();
    svc::writeSetting(c.key, c.stored);
    auto w = makeWindow();
    ASSERT_TRUE(w->load()) << c.name;
    EXPECT_EQ(svc::readSetting(c.key), c.afterwards) << c.name;
    EXPECT_EQ(w->MSComm1().commPort(), c.port) << c.name;
    EXPECT_EQ(svc::state().languageIndex, c.language) << c.name;
    EXPECT_EQ(svc::readSetting(svc::keySoftwareVersion()), QStringLiteral("V8.31")) << c.name;
  }
}

TEST_F(StartUp, SupervisorPasswordIsNeverLeftInPlainText) {
  makeTree();
  // An older installation stored the password itself: it is taken over in
  // protected form and still verifies.
  svc::writeSetting(svc::keySupervisorPassword(), QStringLiteral("alt-geheim"));
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  const QString sv = svc::readSetting(svc::keySupervisorPassword());
  EXPECT_TRUE(svc::isProtectedForm(sv));
  EXPECT_TRUE(svc::passwordMatches(sv, QStringLiteral("alt-geheim")));

  // No installation configuration: nothing to write, the value stays empty.
  newSettingsStore();
  svc::resetState();
  auto w2 = makeWindow();
  ASSERT_TRUE(w2->load());
  EXPECT_TRUE(svc::readSetting(svc::keySupervisorPassword()).isEmpty());

  // The shipped configuration holds only protected forms, and no initial
  // password: one shared by every installation would be known to all.
  QSettings shipped(QStringLiteral(SHIPPED_INSTALL_TREE "/installation.ini"), QSettings::IniFormat);
  EXPECT_FALSE(shipped.contains(QStringLiteral("Supervisor/Initialpasswort")));
  EXPECT_TRUE(svc::isProtectedForm(shipped.value(QStringLiteral("Supervisor/Reserviert")).toString()));
}

// The shipped tree as it is installed: start-up leaves "SV-PW" empty, every
// entry is refused with the message that says how to set a password, and a
// password the installation sets for itself then works.
TEST_F(StartUp, ShippedTreeHasNoSupervisorPasswordUntilTheInstallationSetsOne) {
  makeTree(false);
  QFile language(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"));
  ASSERT_TRUE(language.open(QIODevice::ReadOnly));
  writeLanguageFile(language.readAll());
  const QString ini = root() + QStringLiteral("/installation.ini");
  ASSERT_TRUE(QFile::copy(QStringLiteral(SHIPPED_INSTALL_TREE "/installation.ini"), ini));
  MessageResponder responder(Action::CloseBox);
  {
    auto w = makeWindow();
    ASSERT_TRUE(w->load());
  }
  EXPECT_TRUE(svc::readSetting(svc::keySupervisorPassword()).isEmpty());
  for (const char* entry : {"", "tx-service", "tx-reserviert", "irgendwas"})
    EXPECT_EQ(svc::checkSupervisorEntry(QString::fromUtf8(entry)), svc::SupervisorEntry::NoPasswordSet) << entry;
  const QString message = svc::supervisorRefusalText(svc::SupervisorEntry::NoPasswordSet);
  // It names the file on this computer where the initial password goes.
  EXPECT_EQ(message, QStringLiteral("Kein Supervisor-Passwort eingerichtet.\nInitialpasswort in installation.ini eintragen "
                                    "(siehe README).\n") + ini);
  EXPECT_EQ(message, QString::fromUtf8(svc::kNoSupervisorPasswordFallback) + QLatin1Char('\n') + ini)
      << "the fallback says the same";

  // The installation sets its own, with a salt of its own; the next start takes it.
  {
    QSettings cfg(ini, QSettings::IniFormat);
    cfg.setValue(QStringLiteral("Supervisor/Initialpasswort"), svc::protectPassword(QStringLiteral("eigenes-PW")));
  }
  svc::resetState();
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  EXPECT_TRUE(svc::passwordMatches(svc::readSetting(svc::keySupervisorPassword()), QStringLiteral("eigenes-PW")));
  EXPECT_EQ(svc::checkSupervisorEntry(QStringLiteral("eigenes-PW")), svc::SupervisorEntry::Accepted);
  EXPECT_EQ(svc::checkSupervisorEntry(QStringLiteral("tx-service")), svc::SupervisorEntry::Refused);
}

// The start-up applies the language under the classic head CPU: the test
// windows of the families whose texts do not hold them (hybrid, Mervo, STM32
// compact) show the classic window's column headings and state words. And
// the toolkit's own dialogs speak German.
TEST_F(StartUp, ShippedLanguageLeavesTheClassicTestWindowWordsAndTheToolkitInGerman) {
  makeTree(false);
  QFile language(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"));
  ASSERT_TRUE(language.open(QIODevice::ReadOnly));
  writeLanguageFile(language.readAll());
  lists::clearNameTables();
  MessageResponder responder(Action::CloseBox);
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  EXPECT_EQ(svc::machineState().MachineType, -1) << "no machine after start-up";
  for (int h : {1, 2, 3, 4, 5, 6, 11, 12})
    EXPECT_FALSE(lists::ValueTableHeadings()[size_t(h)].isEmpty()) << "heading " << h;
  EXPECT_EQ(lists::ValueTableHeadings()[2], QStringLiteral("Aktuell"));
  // The words of the buttons and of the states (on/off, positions, modes).
  for (int i : {0, 1, 10, 11, 12, 13, 14, 15, 16, 19})
    EXPECT_FALSE(lists::OptionTexts()[size_t(i)].isEmpty()) << "OptionTexts " << i;
  // The file dialog's own captions.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Öffnen"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Suchen in:"));
  lists::clearNameTables();
}

// What scripts/start-service.sh does for its staged tree: stage the shipped
// tree, give it a random initial password of its own (printed once), and keep
// it when the tree is staged again. The program's own check accepts it.
TEST_F(StartUp, StagedTreeGetsItsOwnInitialPasswordOnce) {
  auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  auto stage = [&] {
    run(QStringLiteral(TX_CMAKE_COMMAND), {QStringLiteral("-DSOURCE=" SHIPPED_INSTALL_TREE), QStringLiteral("-DTARGET=") + root(),
                                           QStringLiteral("-P"), QStringLiteral(TX_SCRIPTS_DIR "/stage_install_tree.cmake")});
  };
  const QString script = QStringLiteral(TX_SCRIPTS_DIR "/set-initial-password.sh");
  stage();
  const QString printed = run(script, {root()});
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("\\(shown only now\\): (\\S+)\n")).match(printed);
  ASSERT_TRUE(m.hasMatch()) << printed.toStdString();
  const QString password = m.captured(1);
  EXPECT_GE(password.size(), 12);
  const QString digest = svc::readInstallationConfig().initialPasswordDigest;
  ASSERT_TRUE(svc::isProtectedForm(digest));
  QFile ini(root() + QStringLiteral("/installation.ini"));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_FALSE(ini.readAll().contains(password.toUtf8())) << "only the protected form is stored";

  // Staged again and asked again: the same password, nothing printed.
  stage();
  EXPECT_EQ(run(script, {root()}), QString());
  EXPECT_EQ(svc::readInstallationConfig().initialPasswordDigest, digest);

  MessageResponder responder(Action::CloseBox);
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  EXPECT_EQ(svc::checkSupervisorEntry(password), svc::SupervisorEntry::Accepted);
  EXPECT_EQ(svc::checkSupervisorEntry(QStringLiteral("tx-service")), svc::SupervisorEntry::Refused);

  // Another tree gets another password under another salt.
  const QString other = root() + QStringLiteral("-2");
  ASSERT_TRUE(QDir().mkpath(other));
  ASSERT_TRUE(QFile::copy(QStringLiteral(SHIPPED_INSTALL_TREE "/installation.ini"), other + QStringLiteral("/installation.ini")));
  const QString printed2 = run(script, {other});
  EXPECT_FALSE(printed2.contains(password));
  QSettings otherCfg(other + QStringLiteral("/installation.ini"), QSettings::IniFormat);
  const QString digest2 = otherCfg.value(QStringLiteral("Supervisor/Initialpasswort")).toString();
  ASSERT_TRUE(svc::isProtectedForm(digest2));
  EXPECT_NE(digest2.section(QLatin1Char('$'), 2, 2), digest.section(QLatin1Char('$'), 2, 2)) << "salts differ";
}

// The staged tree's own configuration files (its password, its port map, its
// boot-block values) are the installation's: staging again keeps them as the
// installation left them and brings back only one that is gone.
TEST_F(StartUp, StagingAgainKeepsTheInstallationsOwnFiles) {
  const QString target = root() + QStringLiteral("/staged");
  auto stage = [&] {
    QProcess p;
    p.start(QStringLiteral(TX_CMAKE_COMMAND), {QStringLiteral("-DSOURCE=" SHIPPED_INSTALL_TREE), QStringLiteral("-DTARGET=") + target,
                                               QStringLiteral("-P"), QStringLiteral(TX_SCRIPTS_DIR "/stage_install_tree.cmake")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  };
  auto write = [](const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  };
  stage();
  const char* own[] = {"installation.ini", "comports.map", "bootblock.ini"};
  for (const char* name : own) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fileBytes(target + QLatin1Char('/') + QLatin1String(name)),
              fileBytes(QStringLiteral(SHIPPED_INSTALL_TREE "/") + QLatin1String(name)));
    write(target + QLatin1Char('/') + QLatin1String(name), QByteArray("# set by the installation: ") + name + "\nCOM1=/dev/ttyS0\n");
  }
  // A shipped data file changed in the staged tree is the shipped one again.
  const QString language = target + QStringLiteral("/language/deutsch/formular.dsch");
  write(language, "verdorben");
  stage();
  for (const char* name : own)
    EXPECT_EQ(fileBytes(target + QLatin1Char('/') + QLatin1String(name)),
              QByteArray("# set by the installation: ") + name + "\nCOM1=/dev/ttyS0\n") << name;
  EXPECT_EQ(fileBytes(language), fileBytes(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch")));
  ASSERT_TRUE(QFile::remove(target + QStringLiteral("/comports.map")));
  stage();
  EXPECT_EQ(fileBytes(target + QStringLiteral("/comports.map")), fileBytes(QStringLiteral(SHIPPED_INSTALL_TREE "/comports.map")));
}

// An installation sets an initial password of its own choosing in place of
// the one it has (also a lost one): read from standard input, never from the
// command line, stored only in protected form. The earlier one then no
// longer opens a fresh settings store; an empty entry, the reserved entry and
// a password on the command line change nothing.
TEST_F(StartUp, AnInstallationReplacesItsInitialPasswordWithOneItChooses) {
  makeTree();
  writeInstallationConfig(QStringLiteral("alt-initial"), QStringLiteral("tx-reserviert"));
  const QString ini = root() + QStringLiteral("/installation.ini");
  const QString script = QStringLiteral(TX_SCRIPTS_DIR "/set-initial-password.sh");
  struct Run {
    int status;
    QString out, err;
  };
  auto run = [&](const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(script, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return Run{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  };
  auto config = [&] { return fileBytes(ini); };

  const QByteArray before = config();
  struct Refused {
    const char* what;
    QStringList args;
    QByteArray input;
    int status;
  };
  const Refused refused[] = {
      {"empty entry", {QStringLiteral("--replace"), root()}, "\n", 1},
      {"blank entry", {QStringLiteral("--replace"), root()}, "   \n", 1},
      {"reserved entry", {QStringLiteral("--replace"), root()}, "tx-reserviert\n", 1},
      {"password on the command line", {QStringLiteral("--replace"), root(), QStringLiteral("neu-gewaehlt")}, "", 2},
  };
  for (const Refused& r : refused) {
    const Run result = run(r.args, r.input);
    EXPECT_EQ(result.status, r.status) << r.what << ": " << result.err.toStdString();
    EXPECT_EQ(config(), before) << r.what;
  }

  const Run replaced = run({QStringLiteral("--replace"), root()}, "neu gew\xc3\xa4hlt\n");
  ASSERT_EQ(replaced.status, 0) << replaced.err.toStdString();
  EXPECT_FALSE(replaced.out.contains(QString::fromUtf8("neu gewählt")));
  const QByteArray after = config();
  EXPECT_FALSE(after.contains("neu gew")) << "only the protected form is stored";
  EXPECT_EQ(after.count("Initialpasswort="), 1);
  const svc::InstallationConfig cfg = svc::readInstallationConfig();
  EXPECT_TRUE(svc::passwordMatches(cfg.initialPasswordDigest, QString::fromUtf8("neu gewählt")));
  EXPECT_TRUE(svc::passwordMatches(cfg.reservedEntryDigest, QStringLiteral("tx-reserviert"))) << "the reserved entry stays";

  MessageResponder responder(Action::CloseBox);
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  EXPECT_EQ(svc::checkSupervisorEntry(QString::fromUtf8("neu gewählt")), svc::SupervisorEntry::Accepted);
  EXPECT_EQ(svc::checkSupervisorEntry(QStringLiteral("alt-initial")), svc::SupervisorEntry::Refused);

  // A random password printed once names the way to a password of one's own.
  const QString other = root() + QStringLiteral("-2");
  ASSERT_TRUE(QDir().mkpath(other));
  const Run random = run({other}, "");
  ASSERT_EQ(random.status, 0) << random.err.toStdString();
  EXPECT_TRUE(random.out.contains(script + QStringLiteral(" --replace ") + other)) << random.out.toStdString();
}

TEST_F(StartUp, SupervisorEntryDecisions) {
  makeTree();
  using E = svc::SupervisorEntry;
  const QString protectedNew = svc::protectPassword(QStringLiteral("neu"));
  const QString protectedReserved = svc::protectPassword(QStringLiteral("resv"));
  struct Case {
    const char* what;
    const char* initial;   // configured initial password, nullptr for none
    const char* reserved;  // configured reserved entry, nullptr for none
    QString stored;        // "SV-PW"
    const char* entry;
    E expected;
  } cases[] = {
      {"initial password", "init", "resv", {}, "init", E::Accepted},
      {"wrong entry", "init", "resv", {}, "falsch", E::Refused},
      {"empty entry", "init", "resv", {}, "", E::Refused},
      {"reserved entry", "init", "resv", {}, "resv", E::Refused},
      {"changed password", "init", "resv", protectedNew, "neu", E::Accepted},
      {"initial still works after a change", "init", "resv", protectedNew, "init", E::Accepted},
      {"changed to the reserved entry", "init", "resv", protectedReserved, "resv", E::Refused},
      {"only a stored password", nullptr, nullptr, protectedNew, "neu", E::Accepted},
      {"only a stored password, wrong entry", nullptr, nullptr, protectedNew, "init", E::Refused},
      {"nothing set up", nullptr, nullptr, {}, "init", E::NoPasswordSet},
      {"only the reserved entry configured", nullptr, "resv", {}, "resv", E::NoPasswordSet},
  };
  const QString ini = root() + QStringLiteral("/installation.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(ini);
    {
      QSettings cfg(ini, QSettings::IniFormat);
      if (c.initial) cfg.setValue(QStringLiteral("Supervisor/Initialpasswort"), svc::protectPassword(c.initial));
      if (c.reserved) cfg.setValue(QStringLiteral("Supervisor/Reserviert"), svc::protectPassword(c.reserved));
    }
    newSettingsStore();
    svc::writeSetting(svc::keySupervisorPassword(), c.stored);
    EXPECT_EQ(svc::checkSupervisorEntry(QString::fromUtf8(c.entry)), c.expected);
  }
}

TEST_F(StartUp, MissingFolderTreeShowsTheMessageAndEndsLeavingNothingBehind) {
  struct Case {
    const char* name;
    QStringList folders;
  };
  const Case cases[] = {
      {"help folder without its language folder", {QStringLiteral("Hilfe"), QStringLiteral("language/deutsch")}},
      {"help folder missing", {QStringLiteral("language/deutsch")}},
      {"install root missing", {}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    for (const QString& f : c.folders) ASSERT_TRUE(QDir(root()).mkpath(f));
    if (!c.folders.isEmpty()) writeLanguageFile(guitest::fixtureLanguageFile());
    // The settings store lives outside the install tree; only the tree is compared.
    const QStringList before = tree().filter(QStringLiteral("/QV_TX_Service"));
    MessageResponder responder(Action::CloseBox);
    auto w = makeWindow();
    EXPECT_FALSE(w->load()) << c.name;
    ASSERT_EQ(responder.seen().size(), 1u) << c.name;
    EXPECT_EQ(responder.seen()[0].text, QStringLiteral("Verzeichnisstruktur nicht korrekt erzeugt, Programm wird beendet!"));
    EXPECT_EQ(responder.seen()[0].colour, kSalmon) << c.name;
    EXPECT_EQ(responder.seen()[0].visible, (std::array<bool, 3>{false, false, false})) << c.name;
    EXPECT_EQ(svc::state().programEnding, 1) << c.name;
    EXPECT_EQ(endCalls(), 1) << c.name;
    EXPECT_EQ(zelkDeInitCalls(), 1) << c.name;
    EXPECT_EQ(quendaDeInitCalls(), 1) << c.name;
    EXPECT_EQ(fillCalls(), 0) << c.name;  // start-up stopped at the check
    EXPECT_FALSE(w->Timer3().isEnabled()) << c.name;  // the cycle never started
    EXPECT_EQ(tree().filter(QStringLiteral("/QV_TX_Service")), before) << c.name;
  }
}

TEST_F(StartUp, LanguageFileProblems) {
  struct Case {
    const char* name;
    bool fileThere;
    QByteArray content;
    QString message;
    QColor colour;
    bool starts;
  };
  const Case cases[] = {
      {"no file", false, {}, QString::fromUtf8(lists::kNoLanguageFileText), svc::FrmMeldung::designColour(), false},
      {"empty file", true, {}, QString::fromUtf8(lists::kNoLanguageFileText), svc::FrmMeldung::designColour(), false},
      // Too few records: the texts read so far stay, the program goes on.
      {"three records", true, QByteArray("1;\"M\";28;\"Sprachdatei fehlerhaft\"\r\n1;\"M\";1;\"a\"\r\n1;\"M\";2;\"b\"\r\n"),
       QStringLiteral("Sprachdatei fehlerhaft"), kSalmon, true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    makeTree(c.fileThere);
    if (c.fileThere) writeLanguageFile(c.content);
    MessageResponder responder(Action::CloseBox);
    auto w = makeWindow();
    EXPECT_EQ(w->load(), c.starts) << c.name;
    ASSERT_EQ(responder.seen().size(), 1u) << c.name;
    // The message names the file where the program looked for it.
    EXPECT_EQ(responder.seen()[0].text, c.message + QStringLiteral("\n") + root() + QStringLiteral("/language/deutsch/formular.dsch"))
        << c.name;
    EXPECT_EQ(responder.seen()[0].colour, c.colour) << c.name;
    EXPECT_TRUE(svc::state().languageError) << c.name;
    // Start-up ran to its end before the program ended.
    EXPECT_EQ(fillCalls(), 1) << c.name;
    EXPECT_EQ(endCalls(), c.starts ? 0 : 1) << c.name;
    // Reading never creates or deletes the file.
    EXPECT_EQ(QFile::exists(root() + QStringLiteral("/language/deutsch/formular.dsch")), c.fileThere) << c.name;
    if (!c.starts) {
      EXPECT_TRUE(svc::readSetting(svc::keyLanguage()).isEmpty()) << c.name;
    }
  }
}

TEST_F(StartUp, SmallScreenShowsItsMessageOnceAndStartsAnyway) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (screen.width() >= 1024 && screen.height() >= 768) GTEST_SKIP() << "needs TX_TEST_SCREEN below 1024x768";
  makeTree();
  MessageResponder responder(Action::CloseBox);
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  ASSERT_EQ(responder.seen().size(), 1u);
  EXPECT_EQ(responder.seen()[0].text, QStringLiteral("Bildschirm zu klein"));
  EXPECT_EQ(responder.seen()[0].colour, kSalmon);
  EXPECT_LT(svc::state().screenScaleX, 1.0f);
  // The size does not follow the screen: larger than an 800 x 600 screen.
  EXPECT_EQ(w->size(), QSize(973, 653));
  EXPECT_TRUE(w->Timer3().isEnabled());
}

// Qt keeps the key "COM-Anschluß" in the file as "COM-Anschlu%DF". A file
// written so by an earlier run, or by hand with the key as it reads, gives
// its port; the next save writes the escaped form, the only one then there.
TEST_F(StartUp, ThePortKeyIsReadInEitherFormAndWrittenEscaped) {
  makeTree();
  const QString file = svc::settingsFilePath();
  EXPECT_EQ(file, QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvane")).fileName());
  EXPECT_TRUE(file.endsWith(QLatin1String("/Korvane.ini"))) << file.toStdString();
  struct Case {
    const char* what;
    const char* line;
    int port;
  };
  const Case cases[] = {
      {"as the program writes it", "COM-Anschlu%DF=7", 7},
      {"by hand, as it reads (UTF-8)", "COM-Anschlu\xc3\x9f=9", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newSettingsStore();
    svc::resetState();
    {
      QFile f(svc::settingsFilePath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QByteArray("[Einstellungen]\n") + c.line + "\nSoftware-Version=V8.31\nLandes-Sprache=0\n");
    }
    EXPECT_EQ(svc::readSetting(svc::keyComPort()), QString::number(c.port));
    auto w = makeWindow();
    ASSERT_TRUE(w->load());
    EXPECT_EQ(w->MSComm1().commPort(), c.port);
    svc::writeSetting(svc::keyComPort(), QStringLiteral("12"));
    const QByteArray written = fileBytes(svc::settingsFilePath());
    EXPECT_TRUE(written.contains("COM-Anschlu%DF=12\n")) << written.toStdString();
    EXPECT_FALSE(written.contains("COM-Anschlu\xc3\x9f")) << written.toStdString();
    EXPECT_EQ(written.count("COM-Anschlu"), 1) << written.toStdString();
  }
}

TEST_F(StartUp, AGarbledSettingsFileGivesTheDefaults) {
  makeTree();
  const QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvane")).fileName();
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    static const char kGarbage[] =
        "\x00\xff\xfe[[[\n=\n[Einstellungen]\nCOM-Anschlu%DF=@Variant(\\0\\0\\0\\x7f)\n"
        "Landes-Sprache=a, b, c\nSoftware-Version=\x01\x02\n";
    f.write(kGarbage, sizeof kGarbage - 1);
  }
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  EXPECT_EQ(w->MSComm1().commPort(), 1);
  EXPECT_EQ(svc::state().languageIndex, 0);
  EXPECT_EQ(svc::readSetting(svc::keySoftwareVersion()), QStringLiteral("V8.31"));
}

// The installation's configuration is read like every outside file: whatever
// stands in its place configures nothing, at once, and a file that is no
// regular one or is too large is refused unread with its reason.
TEST_F(StartUp, OutsideInputsInTheInstallationConfigsPlace) {
  makeTree();
  writeInstallationConfig(QStringLiteral("anfang"), QStringLiteral("gesperrt"));
  const QString path = root() + QStringLiteral("/installation.ini");
  QFile good(path);
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  testsupport::OutsideFileLoader loader;
  loader.path = path.toStdString();
  loader.good = good.readAll().toStdString();
  good.close();
  // Cut inside the initial password's protected form.
  const size_t key = loader.good.find("Initialpasswort=");
  ASSERT_NE(key, std::string::npos);
  loader.truncatedLength = key + 24;
  loader.load = [&](std::string& message) {
    const svc::InstallationConfig cfg = svc::readInstallationConfig();
    message = cfg.error.toStdString();
    return !cfg.initialPasswordDigest.isEmpty() || !cfg.reservedEntryDigest.isEmpty();
  };
  testsupport::expectOutsideInputsRefused(loader);

  // Each refusal unread says why; the other inputs are read and hold nothing.
  for (testsupport::OutsideInput kind : testsupport::kOutsideInputs) {
    SCOPED_TRACE(testsupport::outsideInputName(kind));
    testsupport::placeOutsideInput(kind, loader.path, loader.good, loader.truncatedLength);
    std::string message;
    ASSERT_TRUE(testsupport::returnsWithoutPipeWriter([&] { loader.load(message); }, loader.path));
    const bool unread = kind == testsupport::OutsideInput::Fifo || kind == testsupport::OutsideInput::Device ||
                        kind == testsupport::OutsideInput::Folder || kind == testsupport::OutsideInput::Huge;
    EXPECT_EQ(message.empty(), !unread) << message;
  }
  std::error_code ec;
  std::filesystem::remove_all(loader.path, ec);
}
