// libFuzzer entry: the module editors' parameter files as a technician picks
// them (ReadDatei after the file dialog) and as the standard file of the
// module or model (StandardLoad), for every editor with fuzz-chosen module,
// model and machine; the file's contents are the rest of the input. The
// install root is a scratch folder.
//
// Input: the context and the way in come from the end, the file from the front.
#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

#include "base/program_state.h"
#include "fuzz_file.h"
#include "parameters/parameter_files.h"
#include "platform/install_paths.h"

namespace {

struct QuietHost : params::FileMessageHost {
  QString text(int group, int number) override { return QStringLiteral("%1/%2").arg(group).arg(number); }
  bool noticeAndWait(int, const QString&, bool) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString root = [] {
    const QString r = fuzz::scratchFolder() + QStringLiteral("/root");
    platform::setInstallRoot(r.toStdString());
    return r;
  }();
  FuzzedDataProvider in(data, size);
  QDir(root).removeRecursively();
  QDir().mkpath(root + QStringLiteral("/maschinendaten/user"));

  params::FileContext ctx;
  ctx.editor = params::FileEditor(in.ConsumeIntegralInRange<int>(0, 6));
  ctx.selectedModule = in.ConsumeIntegralInRange<int>(0, 25);
  ctx.selectedMachineType = in.ConsumeIntegralInRange<int>(0, 130);
  ctx.machineType = in.ConsumeIntegralInRange<int>(0, 130);
  for (int i = 0; i < params::kSlots; ++i) ctx.typeVariant[i] = in.ConsumeIntegralInRange<uint8_t>(0, 4);
  ctx.subFamily = in.ConsumeIntegralInRange<uint8_t>(0, 4);
  const uint8_t groups = in.ConsumeIntegral<uint8_t>();
  ctx.groupTX = groups & 1, ctx.groupQ355T = groups & 2, ctx.groupQ336T = groups & 4, ctx.groupQ31TU = groups & 8;
  ctx.parameterCount = in.ConsumeBool() ? 32 : 42;
  ctx.imageSize = in.ConsumeBool() ? 128 : 238;
  ctx.n = in.ConsumeIntegralInRange<int>(0, 300);
  const bool standard = in.ConsumeBool();
  const size_t imageSize = in.ConsumeIntegralInRange<size_t>(0, 600);
  const auto bytes = in.ConsumeRemainingBytes<char>();
  const QByteArray file(bytes.data(), qsizetype(bytes.size()));

  QuietHost host;
  std::vector<uint8_t> image(imageSize, 0xEE);
  params::FileOutcome o;
  if (standard) {
    const params::FileSpec spec = params::standardFileSpec(ctx);
    const QString local = svc::localPath(spec.standardPath);
    if (!local.startsWith(root)) std::abort();  // the standard file lies below the install root
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile f(local);
    if (f.open(QIODevice::WriteOnly)) f.write(file);
    f.close();
    o = params::standardLoad(ctx, image, host);
  } else {
    QFile f(root + QStringLiteral("/maschinendaten/user/mine.bin"));
    if (f.open(QIODevice::WriteOnly)) f.write(file);
    f.close();
    o = params::readUserFile(ctx, image, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten\\user\\mine.bin"),
                             host);
  }
  if (o.loadedCount < 0 || o.loadedFrom < 0) std::abort();
  return 0;
}
