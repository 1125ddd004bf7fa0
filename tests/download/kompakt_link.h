/*
 * Gives the compact-test cases a ready bench: a simulated controller, the program's engine and a
 * KompaktTest whose outside contacts are replaced by scripted or recording hooks. A case queues
 * dialog answers and files, calls a method of the model, and then reads back the telegrams, status
 * lines and messages. While the model waits, each pass comes back through the wait hook, which
 * moves the link on and then lets the case act in the middle of the operation. The constructor
 * sets up state, paths and controller, so a case can put files in place at once; most then call
 * identified() before they operate the model.
 */
#pragma once
// The compact communication test against the simulated controller's compact
// side on a pseudo-terminal, through the program's engine, on a virtual clock:
// every pass of a wait is one millisecond of the link and every 1000th a
// seconds tick.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/program_state.h"
#include "download/firmware/kompakt_test.h"
#include "platform/install_paths.h"
#include "sim_controller_link.h"
#include "link_common.h"

namespace kompakttest {

using namespace download;

using linkcommon::text;

struct KompaktLink : SimControllerLink {
  QTemporaryDir root;
  svc::ManualClock waitClock;
  DownloadContext ctx;
  // Built from ctx, so ctx has to stay declared above it; the constructor fills the context in
  // afterwards.
  KompaktTest kt{ctx};
  std::deque<QString> choices;      // what the open dialog answers ("" cancels)
  std::vector<QString> dialogFolders;
  std::vector<QString> messages;
  std::vector<QString> statusLines;  // every status line shown, in order
  std::function<void()> onStep;
  int discards = 0;

  KompaktLink() {
    // The state is reset before the install root and paths are set, so the machine folders end up
    // under this case's own temporary directory.
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    sim.setClock([this] { return int64_t(clock); });
    sim.setNodeStatus(0x00, 0x00);
    sim.setBootLoader(1, 2);
    sim.setNodeTable({{1, 10, 1, 0x35}}, 0, 0x35);
    st.ControllerFamily = 2;
    router.setComOpen(true);
    (void)router.takeFailure();
    st.CompactProtocol = true;  // as the compact connect leaves it
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [this] { step(); };
    kt.seconds = [this] { return int(counters.SecondsCounter2); };
    kt.discardPortBuffers = [this] { ++discards; };
    // Answers are taken from the front, one per dialog. An empty queue answers like a cancelled
    // dialog, so a case that forgets an answer ends in an abort and not in a hang.
    kt.chooseFile = [this](const QString& folder) {
      dialogFolders.push_back(folder);
      if (choices.empty()) return QString();
      const QString c = choices.front();
      choices.pop_front();
      return c;
    };
    kt.showMessage = [this](const QString& t) { messages.push_back(t); };
    // Runs on each change the model reports. A text equal to the last one is dropped, so the list
    // shows the sequence of texts and not the number of updates.
    kt.changed = [this] {
      if (statusLines.empty() || statusLines.back() != kt.LabelStatus) statusLines.push_back(kt.LabelStatus);
    };
  }

  void step() {
    stepWithSeconds();
    // Runs after the link has moved on, so a case's hook sees the telegrams of the same pass.
    if (onStep) onStep();
  }

  std::vector<std::string> sent(size_t from) const { return sentHex(from); }
  bool sawStatus(const QString& t) const {
    return std::find(statusLines.begin(), statusLines.end(), t) != statusLines.end();
  }
  QString hybridFolder(const QString& sub = {}) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "hybrid\\" + sub);
    QDir().mkpath(local);
    return local;
  }
  QString put(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = folder + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  void putLoader(const QByteArray& bytes) { put(hybridFolder(), "bootloader_II.hex", bytes); }
  QString putFirmware(const QString& name, const QByteArray& bytes) {
    return put(hybridFolder("qv19_29\\firmware\\"), name, bytes);
  }
  // Activated and identified, writing `count` bytes.
  void identified() {
    kt.activate();
    // A failed ASSERT leaves this helper alone; the calling test carries on.
    ASSERT_EQ(kt.LabelStatus, QStringLiteral("Adressierung Singlesteuerung abgeschlossen"));
  }
};

// The seed sets the first byte and each further byte is 3 higher, modulo 256: seed 1 gives 1, 4,
// 7. Different seeds keep loader, firmware and text images apart.
inline QByteArray bytesOf(int size, int seed) {
  QByteArray a(size, 0);
  for (int i = 0; i < size; ++i) a[i] = char(uint8_t(i * 3 + seed));
  return a;
}

}  // namespace kompakttest
