#pragma once
// The Mervo and STM32-compact firmware windows' sequences: over the serial
// link against the simulated controller's compact side with its boot loader
// (as the boot-download tests run it, on a virtual clock: every pass of a
// wait is one millisecond and every 1000th a seconds tick), and through the
// CANopen converter against the test converter library, whose script answers
// the engine's telegrams and plays the downloads' progress.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/program_state.h"
#include "download/firmware/mervo_download.h"
#include "machines/machine_types.h"
#include "online/family_connect.h"
#include "platform/install_paths.h"
#include "sim_controller_link.h"
#include "tty_line.h"
#include "link_common.h"

namespace mervotest {

using namespace download;

using linkcommon::text;
using linkcommon::imageBytes;
using linkcommon::padded;

// A charger firmware: its name at offset 248.
inline QByteArray chargerImage(qint64 size, const char* name = "TCELader") {
  QByteArray a = imageBytes(size);
  if (size >= 256) a.replace(248, 8, QByteArray(name, 8));
  return a;
}

// What both links share: the install root, the wait options and the model
// with its recorded panels, messages and procedures.
struct MervoWindowRig {
  QTemporaryDir root;
  svc::ManualClock waitClock;
  DownloadContext ctx;
  std::unique_ptr<MervoDownload> dl;
  std::vector<QString> procedures;
  std::vector<QString> spalte1, spalte2;
  std::vector<QString> messages;
  bool ended = false;  // the program's end after text 18

  void setUp(engine::CommEngine& eng, MervoWindow kind) {
    svc::resetState();
    machines::fillMachineNameTables(eng.state());
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    dl = std::make_unique<MervoDownload>(ctx, kind);
    dl->endProgram = [this] { ended = true; };
    dl->frame.changed = [this] {
      const auto note = [](std::vector<QString>& v, const QString& t) {
        if (v.empty() || v.back() != t) v.push_back(t);
      };
      note(spalte1, dl->frame.panels[0]);
      note(spalte2, dl->frame.panels[1]);
      if (dl->frame.messageVisible) note(messages, dl->frame.messageText);
    };
  }

  QString machineData(const QString& sub) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + sub);
    QDir().mkpath(local);
    return local;
  }
  void put(const QString& sub, const QString& name, const QByteArray& bytes) {
    QFile f(machineData(sub) + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  bool logHas(int number) const {
    const auto& l = dl->frame.logLines;
    return std::any_of(l.begin(), l.end(), [&](const LogLine& x) { return x.text == text(7, number); });
  }
  bool sawMessage(const QString& t) const { return std::find(messages.begin(), messages.end(), t) != messages.end(); }
  bool sawSpalte1(const QString& t) const { return std::find(spalte1.begin(), spalte1.end(), t) != spalte1.end(); }
  bool sawSpalte2(const QString& t) const { return std::find(spalte2.begin(), spalte2.end(), t) != spalte2.end(); }
  bool called(const char* name) const {
    return std::find(procedures.begin(), procedures.end(), QString::fromLatin1(name)) != procedures.end();
  }
  // Picks the entry (unless -1), the file of that name and starts.
  void startWith(int row, const QString& file) {
    dl->frame.WindowActivated = false;
    dl->activate();
    if (row >= 0) dl->chooseRow(row);
    dl->clickFile(int(dl->files.indexOf(file)));
    dl->start();
  }
};

// The serial link.
struct MervoLink : SimControllerLink, MervoWindowRig {
  onlinetest::RecordingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};
  std::function<void()> onStep;
  bool mervo;

  // `variant` of the Mervo node (8..12 = types 30, 31, 32, 34, 35); 0: a
  // compact link for the STM32-compact window.
  MervoLink(MervoWindow kind, int variant) : mervo(kind == MervoWindow::Mervo) {
    setUp(eng, kind);
    win.onYield = [this] { step(); };
    sim.setClock([this] { return int64_t(clock); });
    sim.setNodeStatus(0x00, 0x00);
    sim.setBootLoader(1, 2);
    st.ControllerFamily = mervo ? 3 : 2;
    win.setFamilySelectorPosition(2);
    sim.setNodeTable({{1, 10, uint8_t(mervo ? variant : 1), 0x35}}, 0, 0x35);
    ctx.wait.eachPass = [this] { step(); };
    ctx.comOpen = [this] { return line.portOpen(); };
    dl->callProcedure = [this](svc::ProcedureId id) {
      procedures.push_back(svc::procedureName(id));
      if (id == svc::ProcedureId::ConnectMervo) fam.ConnectMervo();
      if (id == svc::ProcedureId::Disconnect) fam.Disconnect();
    };
    dl->seconds = [this] { return int(counters.SecondsCounter2); };
    connect();
  }
  ~MervoLink() { dl.reset(); }

  void connect() {
    if (mervo)
      fam.ConnectMervo();
    else
      fam.ConnectKompakt();
    EXPECT_EQ(st.Online, 1);
  }
  void step() {
    stepWithSeconds();
    if (dl && dl->frame.messageVisible && dl->okButtonVisible) dl->acknowledge();
    if (onStep) onStep();
  }
  void start(int row, const QString& file) {
    mark();
    startWith(row, file);
  }
  std::vector<std::string> sent(size_t from) const { return sentHex(from); }
  bool sentTelegram(const std::string& hex) const {
    const auto s = sent(firstRequest);
    return std::find(s.begin(), s.end(), hex) != s.end();
  }
  // Block numbers of the block telegrams (jobs 212, 213) since mark() (-1:
  // the end block), and their times.
  struct Sent {
    int number;
    int job;
    int64_t time;
  };
  std::vector<Sent> blocks() const {
    std::vector<Sent> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) {
      const auto& p = all[i].plain;
      const int c = all[i].command();
      if ((c != 212 && c != 213) || p.size() < 5) continue;
      out.push_back({testsupport::blockNumberOf(p), c, all[i].time});
    }
    return out;
  }
  std::vector<int> blockNumbers() const {
    std::vector<int> out;
    for (const Sent& b : blocks()) out.push_back(b.number);
    return out;
  }
};

// The CANopen converter's path: the engine hands its telegrams to the test
// converter library, which answers them from a script queued here.
struct MervoCanLink : MervoWindowRig {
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
  uint64_t answered = 0;
  // The mode-byte answers in turn (the handshake's, then the final queries'); the last one stays.
  std::vector<uint8_t> modeBytes{0x04, 0x04, 0x00};
  size_t modeAnswer = 0;

  explicit MervoCanLink(MervoWindow kind) {
    host.counters = &counters;
    setUp(eng, kind);
    call<void (*)()>("QuendaStub_Reset")();
    st.Online = 1;
    st.NormalMode = true;
    st.CompactProtocol = true;
    st.ControllerNode = 1;
    st.ControllerFamily = kind == MervoWindow::Mervo ? 3 : 6;
    st.MachineType = kind == MervoWindow::Mervo ? 30 : 40;
    st.CanMode = true;
    eng.req().MaySend = 1;
    eng.setPacingEnabled(true);
    step();
    EXPECT_TRUE(st.CanActive);
    ctx.wait.eachPass = [this] { step(); };
    ctx.comOpen = [] { return true; };
    dl->libraries = &libs;
    dl->seconds = [this] { return int(counters.SecondsCounter2); };
    // The Mervo connect toggles: offline when online, else online again
    // with the machine identified.
    dl->callProcedure = [this](svc::ProcedureId id) {
      procedures.push_back(svc::procedureName(id));
      if (id == svc::ProcedureId::ConnectMervo) st.Online = st.Online == 1 ? 0 : 1;
      if (id == svc::ProcedureId::Disconnect) st.Online = 0;
    };
  }
  ~MervoCanLink() { dl.reset(); }

  template <typename Fn>
  Fn call(const char* name) {
    auto f = reinterpret_cast<Fn>(libs.quenda().symbol(name));
    if (!f) throw std::runtime_error(std::string("missing in the test library: ") + name);
    return f;
  }
  std::string log() {
    auto f = call<uint32_t (*)(char*, uint32_t)>("QuendaStub_Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
  std::vector<std::string> lines(const char* prefix) {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<uint8_t> answerFor(const engine::RequestInterface& r) {
    if (r.JobCode == 4) {
      const uint8_t mode = modeBytes[std::min(modeAnswer, modeBytes.size() - 1)];
      ++modeAnswer;
      return sim::answer(4, {1, r.ReadModule, 0, 0, 0, mode, 0});
    }
    return sim::answer(uint8_t(r.JobCode), {1});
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
};

}  // namespace mervotest
