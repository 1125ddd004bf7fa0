#pragma once
// The classic firmware window's sequence against the simulated classic
// controller on a pseudo-terminal through the program's engine, on a virtual
// clock: every pass of a wait is one millisecond of the link.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/program_state.h"
#include "download/firmware/software_update.h"
#include "engine/requests.h"
#include "platform/install_paths.h"
#include "sim_controller_link.h"
#include "link_common.h"

namespace dltest {

using namespace download;

using linkcommon::text;

// The head CPU image: block 88 holds 00..3F; the byte at 0x161F is `kind`.
inline QByteArray headImage(qint64 size, uint8_t kind) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) {
    const qint64 k = i - 0x1600;
    a[int(i)] = char(uint8_t(k + (k / 256) * 7));
  }
  if (size > 0x161F) a[0x161F] = char(kind);
  return a;
}

struct DownloadLink : SimControllerLink {
  QTemporaryDir root;
  svc::ManualClock waitClock;
  DownloadContext ctx;
  std::unique_ptr<SoftwareUpdate> update;
  int endServiceCalls = 0;

  DownloadLink() {
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    st.Online = 1;
    st.NormalMode = true;
    st.MachineType = 0;
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    sim.setClock([this] { return int64_t(clock); });
    sim.setUpdateModeDelay(1000);
    sim.setRestart(3000, 0x22);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [this] { stepLink(); };
    ctx.comOpen = [] { return true; };
    ctx.endServiceFunction = [this] {
      ++endServiceCalls;
      engine::ClearModeFlags(st);
      eng.req().JobCode = 230;
    };
    update = std::make_unique<SoftwareUpdate>(ctx);
  }
  ~DownloadLink() { dataFile().close(); }

  QString firmwareFolder(int entry) {
    const QString win = svc::state().paths.machineDataPath + softwareUpdateEntry(entry).machineFolder + "firmware\\";
    const QString local = svc::localPath(win);
    QDir().mkpath(local);
    return local;
  }
  void putImage(int entry, const QString& name, const QByteArray& bytes) {
    QFile f(firmwareFolder(entry) + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void run(int ms) {
    for (int i = 0; i < ms; ++i) stepLink();
  }
  // A machine already in its update mode, the head image `file` chosen: Start is next.
  void readyInUpdateMode(const QByteArray& file) {
    putImage(0, "kopf.pic", file);
    sim.setUpdateMode(true);
    run(600);
    update->activate();
    update->clickFile(0);
  }
  bool logHas(const DownloadFrame& f, int number) const {
    return std::any_of(f.logLines.begin(), f.logLines.end(), [&](const LogLine& l) { return l.text == text(7, number); });
  }
};


}  // namespace dltest
