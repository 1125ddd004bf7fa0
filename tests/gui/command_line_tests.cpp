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
// and no window (the program ends before its start-up).
TEST(CommandLine, HelpPrintsTheUsageAndEndsAsDone) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  for (const QStringList& arguments :
       {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("--root"), config.path(), QStringLiteral("--help")}}) {
    const std::string what = arguments.join(u' ').toStdString();
    QProcess service;
    ASSERT_TRUE(runService(service, config, arguments)) << what;
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(service.exitCode(), 0) << what;
    const QString out = QString::fromLocal8Bit(service.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QLatin1String("usage: service [--root DIR] [--help]"))) << what << ": " << out.toStdString();
    EXPECT_FALSE(QString::fromLocal8Bit(service.readAllStandardError()).contains(QLatin1String("unknown argument"))) << what;
  }
}
