// The program's command line, run as a user runs it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    service.setProcessEnvironment(env);
    service.start(QStringLiteral(SERVICE_PROGRAM), c.arguments);
    ASSERT_TRUE(service.waitForFinished(60000)) << what;
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(service.exitCode(), 2) << what;
    const QString err = QString::fromLocal8Bit(service.readAllStandardError());
    EXPECT_TRUE(err.contains(QLatin1String(c.refused))) << what << ": " << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("usage: service [--root DIR]"))) << what << ": " << err.toStdString();
    for (const char* qt : {"-platform", "offscreen", "-style", "fusion", "-reverse"})
      EXPECT_FALSE(err.contains(QLatin1String("argument ") + QLatin1String(qt))) << what << ": " << err.toStdString();
  }
}
