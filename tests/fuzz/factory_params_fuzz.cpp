// libFuzzer entry: the standard and archive files of the factory-parameter
// windows (classic head CPU, hybrid module, STM32 head) as the module steps
// load them, for fuzz-chosen family, flow, module and machine. A load takes
// exactly the image's bytes from the file's start, and only from a file that
// holds them all; a standard file of the newer heads also needs its checksum.
//
// Input: [family][flow][module][machine type][sub-family][groups][variant][archive]
//        then the file.
#include <QDir>

#include <cstdlib>
#include <vector>

#include "addons/factory_parameters.h"
#include "base/program_state.h"
#include "engine/telegram.h"
#include "fuzz_file.h"
#include "platform/install_paths.h"
#include "silent_port.h"

using namespace addons;

namespace {

struct QuietHost : FactoryHost {
  QString text(int group, int number) override { return QStringLiteral("%1/%2").arg(group).arg(number); }
  bool ask(const QString&) override { return false; }
  void notice(const QString&) override {}
  QString fileDialog(const QString&, const QString&) override { return QStringLiteral("ABBRUCH"); }
  bool portOpen() override { return false; }
  void requestParameterMode() override {}
  void endServiceFunction() override {}
};

struct Rig : testsupport::SilentEngine {
  QuietHost host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString root = [] {
    const QString r = fuzz::scratchFolder() + QStringLiteral("/root");
    platform::setInstallRoot(r.toStdString());
    svc::buildInstallPaths(svc::state().paths);
    return r;
  }();
  static Rig* rig = new Rig;
  if (size < 8) return 0;
  QDir(root).removeRecursively();
  const FactoryFamily family = kFactoryFamilies[data[0] % 3];
  const Flow flow = Flow(data[1] % 3);
  const int module = data[2] % FactoryParameters::kModuleRows;
  engine::MachineState& st = rig->st;
  st.MachineType = int16_t(data[3] % 130);
  st.SubFamily = uint8_t(data[4] % 5);
  st.Stm32GroupTX = data[5] & 1, st.Stm32GroupQ336T = data[5] & 2, st.Stm32GroupQ355T = data[5] & 4,
  st.Stm32GroupQ31TU = data[5] & 8;
  st.TypeVariant.fill(uint8_t(data[6] % 4));
  const bool archive = data[7] & 1;
  const QByteArray file(reinterpret_cast<const char*>(data + 8), qsizetype(size - 8));

  FactoryParameters f(family, rig->eng, rig->host);
  FactoryMachine m;
  m.machineType = st.MachineType;
  m.subFamily = st.SubFamily;
  m.groupTX = st.Stm32GroupTX, m.groupQ336T = st.Stm32GroupQ336T, m.groupQ355T = st.Stm32GroupQ355T,
  m.groupQ31TU = st.Stm32GroupQ31TU;
  m.typeVariant.fill(uint8_t(data[6] % 4));
  const std::optional<FactoryModule> mod = factoryModule(family, flow, module, m);
  const bool classic = family == FactoryFamily::Classic;
  std::vector<uint8_t> before(FactoryParameters::kRowBytes, 0xEE);
  f.image(module) = before;

  bool loaded = false;
  if (archive) {
    const QString folder = QStringLiteral("C:\\Tarvix\\QV_TX_Service\\archivtest\\");
    f.setArchiveFolder(folder);
    if (mod) f.setImageLength(mod->n);
    const QString name =
        mod ? mod->archiveBase + (mod->archiveExt.isEmpty() ? QString() : QStringLiteral(".") + mod->archiveExt)
            : QStringLiteral("archiv");
    fuzz::writeFileAt(svc::localPath(folder + name), file);
    loaded = f.readArchiv(module, flow);
  } else {
    const QString path = svc::state().paths.machineDataPath +
                         standardFolder(family, m, machineFolder(family, m).value_or(QString())) +
                         QStringLiteral("standard") +
                         (mod && !mod->standardExt.isEmpty() ? QStringLiteral(".") + mod->standardExt : QString());
    fuzz::writeFileAt(svc::localPath(path), file);
    loaded = f.standardLoad(module, flow);
  }
  const int n = f.imageLength();
  if (n < 1 || n + 1 > FactoryParameters::kRowBytes) std::abort();
  const int need = classic ? 32 : n + 1;
  const std::vector<uint8_t>& img = f.image(module);
  if (img.size() != size_t(FactoryParameters::kRowBytes)) std::abort();
  if (loaded && file.size() < need) std::abort();
  // The image takes the file's first bytes and nothing past them.
  const bool copied = file.size() >= need;
  for (int i = 0; i < FactoryParameters::kRowBytes; ++i) {
    const uint8_t want = copied && i < need ? uint8_t(file[i]) : before[size_t(i)];
    if (img[size_t(i)] != want) std::abort();
  }
  // A standard file of the newer heads is taken only with its checksum.
  if (loaded && !archive && !classic && engine::checksumOf(img.data(), size_t(n)) != img[size_t(n)]) std::abort();
  return 0;
}
