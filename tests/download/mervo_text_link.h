#pragma once
// mervoTextDownload against the simulated Mervo controller (the compact side
// of the classic simulator with its display model) on a pseudo-terminal,
// through the program's engine and the Mervo connect, on a virtual clock:
// every pass of a wait is one millisecond of the link and every 1000th a
// seconds tick.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/program_state.h"
#include "download/texts/mervo_text_download.h"
#include "mervo_display.h"
#include "online/family_connect.h"
#include "platform/install_paths.h"
#include "sim_controller_link.h"
#include "link_common.h"

namespace mervotexttest {

using namespace download;

using linkcommon::text;

// Every block a little different, so a block in the wrong place shows.
inline QByteArray fileBytes(qint64 size, int seed = 0) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i % 64 + (i / 64) * 7 + seed * 13));
  return a;
}

// Node variants of the Mervo connect: 10 is the Q17N (list entry 2), 11 the
// Q26N (entry 4, 20-character lines).
struct MervoLink : SimControllerLink {
  QTemporaryDir root;
  svc::ManualClock waitClock;
  DownloadContext ctx;
  onlinetest::RecordingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};
  sim::MervoDisplay display{sim, 2};
  std::unique_ptr<MervoTextDownload> dl;
  std::vector<QString> procedures;
  std::vector<QString> spalte1;   // every text "Spalte1" showed
  std::vector<QString> messages;  // the yellow messages
  std::vector<int> commErrors;    // every error state the engine showed
  bool fertigBeforeEnd = false;   // Fertig usable before "download finished"
  std::function<void()> onStep;

  explicit MervoLink(uint8_t variant = 10, bool connect = true) {
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    win.onYield = [this] { step(); };
    sim.setClock([this] { return int64_t(clock); });
    sim.setNodeStatus(0x00, 0x00);
    sim.setNodeTable({{1, 10, variant, 0x35}}, 0, 0x35);
    st.ControllerFamily = 3;
    win.setFamilySelectorPosition(3);
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [this] { step(); };
    ctx.comOpen = [this] { return line.portOpen(); };
    dl = std::make_unique<MervoTextDownload>(ctx);
    dl->callProcedure = [this](svc::ProcedureId id) {
      procedures.push_back(svc::procedureName(id));
      if (id == svc::ProcedureId::ConnectMervo) fam.ConnectMervo();
      if (id == svc::ProcedureId::Disconnect) fam.Disconnect();
    };
    dl->seconds = [this] { return int(counters.SecondsCounter2); };
    dl->seconds1 = [this] { return int(counters.SecondsCounter1); };
    dl->resetSeconds1 = [this] { counters.SecondsCounter1 = 0; };
    dl->offlineMenu = [this] {
      st.OfflineTestMode = !st.OfflineTestMode;
      if (st.OfflineTestMode) {
        eng.req().JobCode = 0;
        st.Online = 1;
        st.NormalMode = true;
      } else {
        st.Online = 0;
        engine::ClearModeFlags(st);
      }
    };
    dl->frame.changed = [this] {
      const DownloadFrame& f = dl->frame;
      if (spalte1.empty() || spalte1.back() != f.panels[0]) spalte1.push_back(f.panels[0]);
      if (f.messageVisible) messages.push_back(f.messageText);
      if (f.fertigEnabled && !logHas(QStringLiteral("download finished"))) fertigBeforeEnd = true;
    };
    if (connect) {
      fam.ConnectMervo();
      EXPECT_EQ(st.Online, 1);
    }
  }
  ~MervoLink() { dl.reset(); }

  void step() {
    stepWithSeconds();
    if (eng.req().CommError != 0 && (commErrors.empty() || commErrors.back() != eng.req().CommError))
      commErrors.push_back(eng.req().CommError);
    // The yellow message waits for its button.
    if (dl && dl->frame.messageVisible && dl->okButtonVisible) dl->acknowledge();
    if (onStep) onStep();
  }
  void run(int ms) {
    for (int i = 0; i < ms; ++i) step();
  }

  QString folder(int entry, const QString& sub) {
    static const char* const models[] = {"q12s", "q12n", "q17n", "q21t", "q26n", "q318n"};
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "mervo\\" + models[entry] + "\\" + sub);
    QDir().mkpath(local);
    return local;
  }
  void put(int entry, const QString& sub, const QString& name, const QByteArray& bytes) {
    QFile f(folder(entry, sub) + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  std::vector<std::string> sent(size_t from) const { return sentHex(from); }
  // Indexes (into the requests) of the telegrams that start with `prefix`.
  std::vector<size_t> find(const std::string& prefix, size_t from) const {
    std::vector<size_t> out;
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (testsupport::hex(all[i].raw).rfind(prefix, 0) == 0) out.push_back(i);
    return out;
  }
  int64_t timeOf(size_t i) const { return sim.requests()[i].time; }
  bool logHas(const QString& t) const {
    const auto& l = dl->frame.logLines;
    return std::any_of(l.begin(), l.end(), [&](const LogLine& x) { return x.text == t; });
  }
  bool logHas(int number) const { return logHas(text(7, number)); }
  bool sawSpalte1(const QString& t) const { return std::find(spalte1.begin(), spalte1.end(), t) != spalte1.end(); }
  bool sawMessage(const QString& t) const { return std::find(messages.begin(), messages.end(), t) != messages.end(); }
  int calls(const char* name) const {
    return int(std::count(procedures.begin(), procedures.end(), QString::fromLatin1(name)));
  }
};

}  // namespace mervotexttest
