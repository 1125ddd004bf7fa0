// mervoTextDownload with the CANopen converter: every telegram goes through
// the program's binding to the test converter library, which answers as the
// Mervo controller's converter does (scripted one telegram ahead) and plays
// the join of the CAN folder, the block download's start and its progress,
// on the engine's virtual clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sstream>

#include "classic_controller.h"
#include "base/clock.h"
#include "base/program_state.h"
#include "download/texts/mervo_text_download.h"
#include "online_rig.h"
#include "platform/install_paths.h"
#include "pty_pair.h"
#include "tty_line.h"

namespace {

using namespace download;

QString text(int group, int number) { return QStringLiteral("(%1,%2)").arg(group).arg(number); }

struct CanLink {
  QTemporaryDir root;
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  engine::ConverterLibraries libs{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                  TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  onlinetest::RecordingHost host;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
  svc::ManualClock waitClock;
  DownloadContext ctx;
  std::unique_ptr<MervoTextDownload> dl;
  uint64_t answered = 0;
  int modeQueries = 0;       // (0, 0) queries answered with the mode still on
  int leaveAfter = 2;
  std::vector<QString> procedures;
  std::vector<QString> spalte3;

  CanLink() {
    host.counters = &counters;
    call<void (*)()>("QuendaStub_Reset")();
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    st.Online = 1;
    st.NormalMode = true;
    st.CompactProtocol = true;
    st.ControllerFamily = 3;
    st.ControllerNode = 1;
    st.MachineType = 34;
    st.MachineName = "Q26N";
    st.CanMode = true;
    eng.req().MaySend = 1;
    eng.setPacingEnabled(true);
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [this] { step(); };
    ctx.comOpen = [this] { return router.getComOpen(); };
    dl = std::make_unique<MervoTextDownload>(ctx);
    dl->converter = &libs;
    // The connect is a toggle: the first call disconnects, the next connects.
    dl->callProcedure = [this](svc::ProcedureId id) {
      procedures.push_back(svc::procedureName(id));
      if (id == svc::ProcedureId::ConnectMervo) st.Online = st.Online ? 0 : 1;
    };
    dl->seconds = [this] { return int(counters.SecondsCounter2); };
    dl->seconds1 = [this] { return int(counters.SecondsCounter1); };
    dl->resetSeconds1 = [this] { counters.SecondsCounter1 = 0; };
    dl->frame.changed = [this] {
      if (spalte3.empty() || spalte3.back() != dl->frame.panels[2]) spalte3.push_back(dl->frame.panels[2]);
    };
    step();
    EXPECT_TRUE(st.CanActive);
  }

  template <typename Fn>
  Fn call(const char* name) {
    auto f = reinterpret_cast<Fn>(libs.quenda().symbol(name));
    if (!f) throw std::runtime_error(std::string("missing in the test library: ") + name);
    return f;
  }
  std::vector<std::string> log() {
    auto f = call<uint32_t (*)(char*, uint32_t)>("QuendaStub_Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    s.resize(s.size() - 1);
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The telegrams handed to the library, without "ConvWriteData ".
  std::vector<std::string> telegrams() {
    std::vector<std::string> out;
    for (const auto& l : log())
      if (l.rfind("ConvWriteData ", 0) == 0) out.push_back(l.substr(14));
    return out;
  }
  std::vector<std::string> downloadCalls() {
    std::vector<std::string> out;
    for (const auto& l : log())
      if (l.find("Download") != std::string::npos) out.push_back(l);
    return out;
  }
  // The converter's answer to the job about to go out: the handshake finds
  // the display mode at once; after the transfer the mode stays for
  // `leaveAfter` queries.
  std::vector<uint8_t> answerFor(const engine::RequestInterface& r) {
    switch (r.JobCode) {
      case 4: {
        uint8_t mode = 0;
        if (r.StatusQueryParam2 == 4) mode = 0x08;
        if (r.StatusQueryParam2 == 8) mode = 0x04;
        if (r.StatusQueryParam2 == 0 && modeQueries++ < leaveAfter) mode = dl->grafikSelected ? 0x04 : 0x08;
        return sim::answer(4, {1, r.ReadModule, 0, 0, 0, mode, 0});
      }
      default: return sim::answer(uint8_t(r.JobCode), {1});
    }
  }
  void step() {
    engine::RequestInterface& r = eng.req();
    if (st.CanActive && r.JobCode != 0 && !r.TelegramSent && answered == eng.sendCount()) {
      const auto a = answerFor(r);
      call<void (*)(const uint8_t*, uint32_t)>("QuendaStub_QueueAnswer")(a.data(), uint32_t(a.size()));
      ++answered;
    }
    ++clock;
    if (clock % 1000 == 0) counters.tick();
    eng.tick();
    if (dl && dl->frame.messageVisible && dl->okButtonVisible) dl->acknowledge();
  }
  void run(int ms) {
    for (int i = 0; i < ms; ++i) step();
  }
  QString folder(const QString& sub) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "mervo\\q26n\\" + sub);
    QDir().mkpath(local);
    return local;
  }
  void put(const QString& sub, const QString& name, qint64 size) {
    QFile f(folder(sub) + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(int(size), 'x'));
  }
  int connects() const {
    return int(std::count(procedures.begin(), procedures.end(), QStringLiteral("unikompakt.ConnectMervo")));
  }
};

// The text choice joins the group-A CAN folder into "complete.bin" and sends
// it from 20480; success runs the closing part through the converter.
TEST(MervoTextCan, TextJoinsTheCanFolderAndSendsItFrom20480) {
  CanLink link;
  link.put("sprachgruppe_A\\CAN\\", "00_A_GB.hex", 2048);
  link.put("sprachgruppe_A\\CAN\\", "01_A_D.hex", 2048);
  link.dl->activate();
  ASSERT_EQ(link.dl->listIndex, 4);
  EXPECT_FALSE(link.dl->frame.fileListVisible) << "the whole folder goes";
  EXPECT_FALSE(link.dl->frameSprachgruppeVisible);
  EXPECT_FALSE(link.dl->grafikEnabled);
  ASSERT_TRUE(link.dl->frame.startEnabled);
  link.call<void (*)(int32_t, int32_t, int32_t)>("QuendaStub_ScriptTransfer")(1, -1, 0);
  link.dl->start();

  const std::string can = link.folder("sprachgruppe_A\\CAN\\").toStdString();
  EXPECT_EQ(link.downloadCalls(), (std::vector<std::string>{"ConvBuildBlockDownloadBinary " + can + " complete.bin",
                                                            "ConvStartBlockDownloadFile " + can + "/complete.bin 20480"}));
  const auto t = link.telegrams();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), "AA 04 03 01 00 04");
  // After 100 %: queries until the mode ends, the identify, disconnect and
  // reconnect through the Mervo connect.
  EXPECT_EQ(std::count(t.begin(), t.end(), "AA 04 03 01 00 00"), 3);
  EXPECT_EQ(t.back(), "AA 01 E6");
  EXPECT_EQ(link.connects(), 2);
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
  EXPECT_TRUE(link.dl->frame.fertigEnabled);
  EXPECT_TRUE(std::find(link.spalte3.begin(), link.spalte3.end(),
                        link.dl->frame.ProgressBar + " 100 %  " + text(7, 8)) != link.spalte3.end() ||
              link.dl->frame.panels[2].isEmpty());
  // A hundred polls in a tenth of a second: the bar is drawn at most once a
  // second and once more at 100.
  EXPECT_LE(link.spalte3.size(), 4u);
}

TEST(MervoTextCan, GraphicGoesFrom21760) {
  CanLink link;
  link.st.CanMode = false;
  link.put("picture", "logo.G_hex", 4096);
  link.dl->activate();
  link.dl->clickGrafik();
  link.dl->clickFile(0);
  // The converter came up while the window was open.
  link.st.CanMode = true;
  link.dl->start();
  const std::string pic = link.folder("picture").toStdString();
  EXPECT_EQ(link.downloadCalls(), std::vector<std::string>{"ConvStartBlockDownloadFile " + pic + "/logo.G_hex 21760"});
  const auto t = link.telegrams();
  EXPECT_EQ(t.front(), "AA 04 03 01 00 08");
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
}

// Each failing call ends the download with text 9, its call number and the
// converter's result, and job 254 handed to the converter.
TEST(MervoTextCan, FailuresShowTheirCallNumbersAsOneTable) {
  struct Case {
    const char* what;
    int32_t buildResult, startResult, failAt;
    const char* numbers;
    size_t downloadCalls;
  } cases[] = {
      {"build fails", 4, 0, -1, "AufrufNr/canretval: 1/ 4", 1},
      {"start refused", 0, 4, -1, "AufrufNr/canretval: 2/ 4", 2},
      {"progress fails", 0, 0, 30, "AufrufNr/canretval: 3/ 4", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CanLink link;
    link.put("sprachgruppe_A\\CAN\\", "00_A_GB.hex", 2048);
    link.dl->activate();
    link.call<void (*)(int32_t)>("QuendaStub_SetBuildResult")(c.buildResult);
    link.call<void (*)(int32_t)>("QuendaStub_SetStartResult")(c.startResult);
    link.call<void (*)(int32_t, int32_t, int32_t)>("QuendaStub_ScriptTransfer")(10, c.failAt, 0);
    link.dl->start();
    link.run(1000);
    EXPECT_EQ(link.downloadCalls().size(), c.downloadCalls);
    EXPECT_EQ(link.dl->frame.panels[0], text(7, 9));
    EXPECT_EQ(link.dl->frame.panels[2], c.numbers);
    EXPECT_EQ(link.telegrams().back(), "AA 01 FE");
    EXPECT_EQ(link.connects(), 0);
    EXPECT_FALSE(link.dl->frame.fertigEnabled);
  }
}

TEST(MervoTextCan, APathWithAtIsRefusedBeforeTheConverter) {
  CanLink link;
  link.st.CanMode = false;
  link.put("picture", "lo@go.G_hex", 4096);
  link.dl->activate();
  link.dl->clickGrafik();
  link.dl->clickFile(0);
  link.st.CanMode = true;
  bool refused = false;
  link.dl->frame.changed = [&] { refused = refused || link.dl->frame.messageText == text(7, 22); };
  link.dl->start();
  EXPECT_TRUE(refused);
  EXPECT_EQ(link.downloadCalls(), std::vector<std::string>{});
  EXPECT_EQ(link.telegrams(), std::vector<std::string>{});
}

}  // namespace
