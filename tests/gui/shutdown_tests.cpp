#include <QAction>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>

#include "core/frm_meldung.h"

#include "base/program_state.h"
#include "gui_fixture.h"

using guitest::CoreFixture;

class ShutDown : public CoreFixture {};

TEST_F(ShutDown, BeendenAndTheCloseBoxStopBothConvertersOnce) {
  struct Case {
    const char* name;
    void (*end)(svc::FrmService&);
  };
  const Case cases[] = {
      {"&Beenden", [](svc::FrmService& w) { w.mnuFileExit()->trigger(); }},
      {"close box", [](svc::FrmService& w) { w.close(); }},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    makeTree();
    auto w = makeWindow();
    ASSERT_TRUE(w->load()) << c.name;
    w->show();
    ASSERT_EQ(w->mnuFileExit()->text(), QStringLiteral("&Beenden"));
    // Neither library was ever started.
    c.end(*w);
    EXPECT_EQ(zelkDeInitCalls(), 1) << c.name;
    EXPECT_EQ(quendaDeInitCalls(), 1) << c.name;
    EXPECT_EQ(endCalls(), 1) << c.name;
    EXPECT_EQ(svc::state().programEnding, 1) << c.name;
    EXPECT_FALSE(w->Timer3().isEnabled()) << c.name;
    // A later close of the ended window stops nothing a second time.
    w->close();
    EXPECT_EQ(zelkDeInitCalls(), 1) << c.name;
    EXPECT_EQ(quendaDeInitCalls(), 1) << c.name;
  }
}

TEST_F(ShutDown, MissingLibrariesOrFunctionsAreSkippedQuietly) {
  makeTree();
  // No library files at all.
  engine::ConverterLibraries missing(root().toStdString() + "/zelk_dll/libzelk_lib.so",
                                     root().toStdString() + "/can_dll/libquenda_dll.so");
  auto w = makeWindow(&missing);
  ASSERT_TRUE(w->load());
  w->close();
  EXPECT_EQ(endCalls(), 1);

  // A quenda library without its stop function (the ZELK stand-in in its place):
  // only the ZELK stop is called.
  engine::ConverterLibraries lacking(FAKE_ZELK_LIB, FAKE_ZELK_LIB);
  svc::resetState();
  auto w2 = makeWindow(&lacking);
  ASSERT_TRUE(w2->load());
  w2->close();
  EXPECT_EQ(endCalls(), 2);
  EXPECT_EQ(zelkDeInitCalls(), 1);
  EXPECT_EQ(quendaDeInitCalls(), 0);
}

// Run in a child process by the test below: the close box is clicked while a
// message is waited for; the real shut-down must end the process right there.
TEST_F(ShutDown, DISABLED_EndsFromInsideAWait) {
  makeTree();
  svc::FrmService::Hooks hooks;
  hooks.converters = &fakeLibraries();
  svc::FrmService w(hooks);
  ASSERT_TRUE(w.load());
  w.show();
  QTimer::singleShot(50, [&w] { w.close(); });
  svc::showNotice(1, 0, QStringLiteral("wartet"));
  std::puts("AFTER-WAIT");
  FAIL() << "the wait went on after the program ended";
}

TEST_F(ShutDown, TheCloseBoxDuringAWaitEndsTheProcessAtOnce) {
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=ShutDown.DISABLED_EndsFromInsideAWait")});
  ASSERT_TRUE(child.waitForFinished(60'000));
  const QByteArray out = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_FALSE(out.contains("AFTER-WAIT")) << out.toStdString();
  EXPECT_TRUE(out.contains("[ RUN      ] ShutDown.DISABLED_EndsFromInsideAWait")) << out.toStdString();
}
