// libFuzzer entry: the small configuration files with parsers of their own:
// "bootblock.ini" of the hex converter, "zelk_dll.cfg" of the ZELK library and
// "comports.map" of the port mapping. The first byte picks the file; the rest
// is its text. Every value taken must be one its rule allows.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/zelk_config.h"
#include "platform/com_ports.h"
#include "tools/intelhexkonv.h"

namespace {

void bootBlocks(const QByteArray& text) {
  using namespace svc::tools;
  const BootBlocks b = BootBlocks::fromIni(text);
  // An entry is set only with exactly its target's byte count.
  const std::pair<const std::optional<QByteArray>*, int> entries[] = {
      {&b.headCpuPic, 6}, {&b.serviceModule, 6}, {&b.cleanModule, 6}, {&b.headCpuStm32, 2}, {&b.serviceModuleCan, 2}};
  for (const auto& [entry, bytes] : entries)
    if (*entry && (*entry)->size() != bytes) std::abort();
}

void zelkConfig(std::vector<char> text) {
  zelk::Config config;
  if (text.empty()) return;
  FILE* file = fmemopen(text.data(), text.size(), "r");
  if (!file) return;
  zelk::parseConfig(file, config);
  std::fclose(file);
  if (config.dbgLevel != 255 && (config.dbgLevel < 1 || config.dbgLevel > 5)) std::abort();
  if (config.fwUpdateCache < 0 || config.fwUpdateCache > 0xFFFF) std::abort();
  for (const auto& access : config.access) {
    if (access[6] != '\0') std::abort();
    for (int i = 0; i < 6; ++i)
      if (access[size_t(i)] < 0x21 || access[size_t(i)] > 0x7E || access[size_t(i)] == ';') std::abort();
  }
}

void comPorts(const std::string& text) {
  for (int port = 0; port <= 17; ++port) {
    const std::optional<std::string> device = platform::comMapEntry(text, port);
    if (!device) continue;
    // A device is the trimmed text after "=" of one line.
    if (device->empty() || device->find('\n') != std::string::npos || text.find(*device) == std::string::npos)
      std::abort();
    const char ends[] = {device->front(), device->back()};
    for (char c : ends)
      if (c == ' ' || c == '\t' || c == '\r') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  switch (data[0] % 3) {
    case 0: bootBlocks(QByteArray(text, qsizetype(n))); break;
    case 1: zelkConfig(std::vector<char>(text, text + n)); break;
    default: comPorts(std::string(text, n)); break;
  }
  return 0;
}
