// The program's command line, run as a user runs it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// Runs the program with `arguments` to its end; false when it did not end.
bool runService(QProcess& service, const QTemporaryDir& config, const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  service.setProcessEnvironment(env);
  service.start(QStringLiteral(SERVICE_PROGRAM), arguments);
  return service.waitForFinished(60000);
}

}  // namespace

TEST(CommandLine, UnknownArgumentsAreRefusedWithTheUsageLineAndQtOptionsPassThrough) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  struct Case {
    QStringList arguments;
    const char* refused;  // what the refusal names
  };
  const Case cases[] = {
      {{QStringLiteral("--bogus")}, "unknown argument --bogus"},
      {{QStringLiteral("-bogus"), QStringLiteral("--root"), config.path()}, "unknown argument -bogus"},
      {{QStringLiteral("--root=") + config.path(), QStringLiteral("stray")}, "unknown argument stray"},
      {{QStringLiteral("--root")}, "--root needs a folder"},
      // Qt's own options and their values are Qt's: only the unknown one is named.
      {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"), QStringLiteral("fusion"),
        QStringLiteral("-reverse"), QStringLiteral("--bogus")},
       "unknown argument --bogus"},
  };
  for (const Case& c : cases) {
    const std::string what = c.arguments.join(u' ').toStdString();
    QProcess service;
    ASSERT_TRUE(runService(service, config, c.arguments)) << what;
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(service.exitCode(), 2) << what;
    const QString err = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_TRUE(err.contains(QLatin1String(c.refused))) << what << ": " << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("usage: service [--root DIR]"))) << what << ": " << err.toStdString();
    for (const char* qt : {"-platform", "offscreen", "-style", "fusion", "-reverse"})
      EXPECT_FALSE(err.contains(QLatin1String("argument ") + QLatin1String(qt))) << what << ": " << err.toStdString();
  }
}

// --help is an answer, not a fault: the usage on standard output, status 0,
// and no window (the program ends before its start-up), also where there is
// no screen at all and whatever else stands beside it. It names what the
// program reads from its environment and where this call's files are: the
// install root as --root or TX_SERVICE_ROOT gives it, its comports.map, the
// settings file in XDG_CONFIG_HOME and the key the port number is stored under.
TEST(CommandLine, HelpNamesTheEnvironmentAndThisCallsFilesAndEndsAsDone) {
  QTemporaryDir config;
  QTemporaryDir root;
  ASSERT_TRUE(config.isValid() && root.isValid());
  struct Case {
    const char* what;
    QStringList arguments;
    QString rootFromEnvironment;  // TX_SERVICE_ROOT, empty: unset
    QString rootShown;
    const char* rootSource;
  };
  const QString envRoot = root.path() + QStringLiteral("/aus-der-umgebung");
  const QString defaultRoot = config.path() + QStringLiteral("/data/Tarvix/QV_TX_Service");
  const Case cases[] = {
      {"alone", {QStringLiteral("--help")}, {}, defaultRoot, "(the default, missing)"},
      {"after --root", {QStringLiteral("--root"), root.path(), QStringLiteral("--help")}, envRoot, root.path(), "(from --root)"},
      {"before --root=", {QStringLiteral("--help"), QStringLiteral("--root=") + root.path()}, {}, root.path(), "(from --root)"},
      {"root from the environment", {QStringLiteral("--help")}, envRoot, envRoot, "(from TX_SERVICE_ROOT, missing)"},
      {"beside Qt options and an unknown argument",
       {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--bogus"), QStringLiteral("--help")},
       {}, defaultRoot, "(the default, missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No screen: Qt would end the program before it reads its options.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "TX_SERVICE_ROOT"})
      env.remove(QLatin1String(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), config.path() + QStringLiteral("/data"));
    if (!c.rootFromEnvironment.isEmpty()) env.insert(QStringLiteral("TX_SERVICE_ROOT"), c.rootFromEnvironment);
    QProcess service;
    service.setProcessEnvironment(env);
    service.start(QStringLiteral(SERVICE_PROGRAM), c.arguments);
    ASSERT_TRUE(service.waitForFinished(60000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    const QString out = QString::fromUtf8(service.readAllStandardOutput());
    const QString err = QString::fromUtf8(service.readAllStandardError());
    EXPECT_TRUE(out.startsWith(QLatin1String("usage: service [--root DIR] [--help]"))) << out.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    for (const QString& named :
         {QStringLiteral("TX_SERVICE_ROOT"), QStringLiteral("TX_COM<n>"), QStringLiteral("TX_COM1=/dev/ttyUSB0"),
          QStringLiteral("COM<n>=<device>"), QStringLiteral("/dev/ttyUSB<n-1>"), QStringLiteral("dialout"),
          QStringLiteral("install root  ") + c.rootShown + QLatin1Char(' ') + QLatin1String(c.rootSource),
          QStringLiteral("comports.map  ") + c.rootShown + QStringLiteral("/comports.map"),
          QStringLiteral("settings      ") + config.path() + QStringLiteral("/Korvane.ini"),
          QString::fromUtf8("\"COM-Anschluß\""), QStringLiteral("COM-Anschlu%DF=<n>")})
      EXPECT_TRUE(out.contains(named)) << named.toStdString() << " in\n" << out.toStdString();
  }
}
