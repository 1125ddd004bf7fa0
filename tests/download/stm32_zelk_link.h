#pragma once
// The STM32 head's firmware window without its window on the ZELK path: the
// rig of the engine, the real ZELK library and the simulated head unit on a
// pseudo-terminal in real time (zelk_engine_rig.h), the program's install tree
// in a folder of its own, and the window's model with its waits passing
// through the rig. Shared by the tests and the benchmark.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <memory>

#include "base/program_state.h"
#include "download/download_image.h"
#include "download/firmware/stm32_head_update.h"
#include "platform/install_paths.h"
#include "zelk_engine_rig.h"
#include "link_common.h"

namespace stm32zelk {

using namespace download;
using namespace std::chrono_literals;

using linkcommon::text;

inline QByteArray pattern(qint64 size, uint8_t seed) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i * 7 + (i >> 9) + seed));
  return a;
}

struct Stm32ZelkLink {
  QTemporaryDir root;
  std::unique_ptr<zelkengine::ZelkEngineRig> rig;
  DownloadContext ctx;
  std::unique_ptr<Stm32HeadUpdate> head;
  QStringList messages;
  int ended = 0, offline = 0;
  std::function<void()> onPass;

  // With `logTelegrams` the library logs every telegram it takes (level 2).
  explicit Stm32ZelkLink(bool logTelegrams = true) {
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    rig = std::make_unique<zelkengine::ZelkEngineRig>();
    if (logTelegrams) std::ofstream(QDir(rig->folder.path()).filePath("zelk_dll.cfg").toStdString()) << "dbg_level=2;\n";
    ctx.engine = &rig->eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.slice = 1ms;
    ctx.wait.eachPass = [this] {
      rig->pass();
      DownloadFrame& f = head->frame;
      if (f.messageVisible && !svc::state().MessageAcknowledged) {
        if (messages.isEmpty() || messages.back() != f.messageText) messages << f.messageText;
        if (f.messageText != text(7, 17)) f.acknowledge();
      }
      if (onPass) onPass();
    };
    ctx.comOpen = [this] { return rig->st.ZelkActive; };
    head = std::make_unique<Stm32HeadUpdate>(ctx);
    head->libraries = &rig->libs;
    head->endProgram = [this] { ++ended; };
    head->goOffline = [this] { ++offline; };
  }
  ~Stm32ZelkLink() { dataFile().close(); }

  bool put(const QString& machineFolder, const QString& name, const QByteArray& bytes) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + machineFolder);
    QDir().mkpath(local);
    QFile f(local + "/" + name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }
  std::string libraryLog() const {
    std::ifstream in(QDir(rig->folder.path()).filePath("ZELK_Dll_log.txt").toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t packages() {
    size_t n = 0;
    rig->unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { n = u.firmware.size(); });
    return n;
  }
  std::map<uint16_t, std::vector<uint8_t>> firmware() {
    std::map<uint16_t, std::vector<uint8_t>> out;
    rig->unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { out = u.firmware; });
    return out;
  }
};

}  // namespace stm32zelk
