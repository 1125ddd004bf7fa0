/*
 * Joins the simulated controller, the engine, the connects and one download window into a single
 * object that a test can drive step by step. Waits of the download and yields of the window both
 * end in step(), which moves the link on, answers the yellow message and then runs the test's own
 * hook. Procedures the download asks for are routed back to the connects and recorded, as are
 * panel texts and messages, for the query methods at the end. A test writes its files with put()
 * or putLoader() before startWith() picks one.
 */
#pragma once
// The boot-loader download windows' sequences against the simulated
// controller's compact side on a pseudo-terminal, through the program's
// engine and the family connects, on a virtual clock: every pass of a wait
// is one millisecond of the link and every 1000th a seconds tick.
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
#include "download/boot_download.h"
#include "online/family_connect.h"
#include "platform/install_paths.h"
#include "sim_controller_link.h"
#include "link_common.h"

namespace boottest {

using namespace download;

using linkcommon::text;
using linkcommon::imageBytes;
using linkcommon::padded;

struct BootLink : SimControllerLink {
  QTemporaryDir root;
  svc::ManualClock waitClock;
  DownloadContext ctx;
  onlinetest::RecordingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};
  std::unique_ptr<BootDownload> dl;
  std::vector<QString> procedures;
  std::vector<QString> spalte2;  // every text "Spalte2" showed
  std::vector<QString> messages;  // the yellow messages
  std::function<void()> onStep;
  bool hybrid;

  // The window kind decides the family, and with it the node table and the connect used. With
  // connect false the link stays down until the test calls reconnect().
  explicit BootLink(BootWindow kind, bool connect = true) : hybrid(bootWindowSpec(kind).hybrid) {
    svc::resetState();
    // The root has to be set before the paths are built, so that the files land in the temporary
    // folder.
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    win.onYield = [this] { step(); };
    sim.setClock([this] { return int64_t(clock); });
    sim.setNodeStatus(0x00, 0x00);
    sim.setBootLoader(3, 2);
    if (hybrid) {
      st.ControllerFamily = 1;
      win.setFamilySelectorPosition(1);
      sim.setNodeTable({{128, 2, 0, 0x13}});
      sim.setMemory(128, 49, {0x31, 0x00});
    } else {
      st.ControllerFamily = 2;
      win.setFamilySelectorPosition(2);
      sim.setNodeTable({{1, 10, 1, 0x35}}, 0, 0x35);
    }
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [this] { step(); };
    ctx.comOpen = [this] { return line.portOpen(); };
    dl = std::make_unique<BootDownload>(ctx, kind);
    dl->callProcedure = [this](svc::ProcedureId id) {
      // Recorded before it runs, and also for procedures that are not carried out here, so
      // called() proves the request and not its success.
      procedures.push_back(svc::procedureName(id));
      if (id == svc::ProcedureId::ConnectKompakt) fam.ConnectKompakt();
      if (id == svc::ProcedureId::ConnectHybrid) fam.ConnectHybrid();
      if (id == svc::ProcedureId::Disconnect) fam.Disconnect();
    };
    dl->seconds = [this] { return int(counters.SecondsCounter2); };
    // As the main window's menu item does it.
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
      // A panel text is stored when it differs from the last one, but a message at each change
      // while it is visible, so messages can hold repeats.
      if (spalte2.empty() || spalte2.back() != dl->frame.panels[1]) spalte2.push_back(dl->frame.panels[1]);
      if (dl->frame.messageVisible) messages.push_back(dl->frame.messageText);
    };
    if (connect) reconnect();
  }
  // The members declared after dl would be destroyed before it, and its callbacks use them;
  // dropping it here keeps them alive until it is gone.
  ~BootLink() { dl.reset(); }

  void reconnect() {
    if (hybrid)
      fam.ConnectHybrid();
    else
      fam.ConnectKompakt();
    EXPECT_EQ(st.Online, 1);
  }

  void step() {
    // The link moves first, so an acknowledgement answers the state just reached, and onStep sees
    // the result of both. dl is checked because steps can run without a download.
    stepWithSeconds();
    // The yellow message waits for its button.
    if (autoAcknowledge && dl && dl->frame.messageVisible && dl->okButtonVisible) dl->acknowledge();
    if (onStep) onStep();
  }
  // Off: a test answers the yellow message itself.
  bool autoAcknowledge = true;
  void run(int ms) {
    for (int i = 0; i < ms; ++i) step();
  }

  QString folder(const QString& sub) {
    const QString model = hybrid ? "hybrid\\tx29_17TBpadv\\" : "kompakt\\qv14_12\\";
    const QString local = svc::localPath(svc::state().paths.machineDataPath + model + sub);
    QDir().mkpath(local);
    return local;
  }
  void put(const QString& sub, const QString& name, const QByteArray& bytes) {
    QFile f(folder(sub) + "/" + name);
    // A failed assertion leaves this helper but not the calling test, which goes on without the
    // file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void putLoader(const QByteArray& bytes) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "hybrid\\");
    QDir().mkpath(local);
    QFile f(local + "/bootloader_II.hex");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Opens the window, picks the first file and starts.
  void startWith(int file = 0) {
    dl->activate();
    dl->clickFile(file);
    // Marked after the file is picked, so the mark separates earlier traffic from what start()
    // sends.
    mark();
    dl->start();
  }
  std::vector<std::string> sent(size_t from) const { return sentHex(from); }
  bool logHas(int number) const {
    const auto& l = dl->frame.logLines;
    return std::any_of(l.begin(), l.end(), [&](const LogLine& x) { return x.text == text(7, number); });
  }
  bool sawMessage(const QString& t) const { return std::find(messages.begin(), messages.end(), t) != messages.end(); }
  bool sawSpalte2(const QString& t) const { return std::find(spalte2.begin(), spalte2.end(), t) != spalte2.end(); }
  bool called(const char* name) const {
    return std::find(procedures.begin(), procedures.end(), QString::fromLatin1(name)) != procedures.end();
  }
};

}  // namespace boottest
