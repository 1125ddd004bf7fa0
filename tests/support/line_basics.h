#pragma once
// What every rig on the simulated classic controller shares, with or without
// the main window: the converter libraries it names and the requests it
// looks at.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "classic_controller.h"
#include "pty_pair.h"

namespace testsupport {

// Converter libraries of the engine: absent unless a test names its own.
struct ConverterPaths {
  std::filesystem::path zelk = "/nonexistent/libzelk_lib.so";
  std::filesystem::path quenda = "/nonexistent/libquenda_dll.so";
};

#ifdef TX_CONVERTER_STUB_ROOT
// The test converter libraries that stand in for the ZELK and the CANopen converter.
inline ConverterPaths stubConverters() {
  const std::filesystem::path root(TX_CONVERTER_STUB_ROOT);
  return {root / "zelk_dll" / "libzelk_lib.so", root / "can_dll" / "libquenda_dll.so"};
}
#endif

// The block number a download telegram carries (-1: the end block).
inline int blockNumberOf(const std::vector<uint8_t>& plain) {
  return plain[3] == 0xAA && plain[4] == 0xAA ? -1 : plain[3] | (plain[4] << 8);
}

// The controller's requests from `from` on, status polls left out, as hex.
inline std::vector<std::string> requestsWithoutPolls(const sim::ClassicController& controller, size_t from = 0) {
  std::vector<std::string> out;
  const auto all = controller.requests();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].command() != 1) out.push_back(hex(all[i].raw));
  return out;
}

}  // namespace testsupport
