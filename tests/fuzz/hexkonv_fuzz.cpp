// libFuzzer entry: firmware files in Intel-HEX form as a technician picks
// them. The first byte picks the target and the conversion type; the rest is
// the file. A converted image must have its target's size.
#include "tools/intelhexkonv.h"

#include <cstdint>
#include <cstdlib>

using namespace svc::tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const HexTarget target = HexTarget(data[0] % 6);
  const Stm32Type type = Stm32Type((data[0] / 6) % 3);
  BootBlocks boot;
  // Half the runs with entries that every image can meet (0xFF: unprogrammed).
  if (data[0] & 0x80) {
    boot.headCpuPic = boot.serviceModule = boot.cleanModule = QByteArray(6, '\xFF');
    boot.headCpuStm32 = boot.serviceModuleCan = QByteArray(2, '\xFF');
  }
  const QByteArrayView source(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const ConversionResult r = convertHex(source, target, type, boot);
  if (r.ok) {
    const qsizetype expected = target == HexTarget::ServiceModule || target == HexTarget::CleanModule ? 0x10000
                               : target == HexTarget::HeadCpuStm32                                     ? 0x80000
                                                                                                       : 0x20000;
    if (r.image.size() != expected || !r.status.isEmpty()) std::abort();
  } else if (!r.image.isEmpty()) {
    std::abort();
  }
  return 0;
}
