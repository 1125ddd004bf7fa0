/*
 * Turns a serial port name or number into a Linux device path. deviceFromPortName takes the number
 * out of the text with parseComPortName and passes it to comDevicePath, which tries the
 * environment, then the map file through fromMapFile and comMapEntry, then the default. No state
 * is kept here, so a changed variable or map file counts at the next call.
 */
#include "platform/com_ports.h"

#include <cstdlib>
#include <sstream>

#include "platform/input_file.h"
#include "platform/install_paths.h"

namespace platform {

namespace {
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<std::string> fromMapFile(int port) {
  const InputFile file = readInputFile(installRoot() / kComMapFile, kMaxListFileBytes);
  // A missing or refused map file counts as one without entries, and the default applies.
  if (!file.ok()) return std::nullopt;
  return comMapEntry(file.bytes, port);
}
}  // namespace

std::optional<std::string> comMapEntry(std::string_view text, int port) {
  std::istringstream in{std::string(text)};
  const std::string wanted = "COM" + std::to_string(port);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The whole key must match, so COM1 does not take the line of COM10. A line with an empty
    // device is passed over, and a later one may still match.
    if (equalsIgnoreCase(trim(std::string_view(t).substr(0, eq)), wanted)) {
      std::string device = trim(std::string_view(t).substr(eq + 1));
      if (!device.empty()) return device;
    }
  }
  return std::nullopt;
}

std::string comDevicePath(int port) {
  const std::string envName = "TX_COM" + std::to_string(port);
  if (const char* env = std::getenv(envName.c_str()); env && *env) return env;
  if (auto mapped = fromMapFile(port)) return *mapped;
  return "/dev/ttyUSB" + std::to_string(port - 1);
}

std::optional<int> parseComPortName(std::string_view text) {
  if (const auto at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  if (text.size() >= 4 && text.substr(0, 4) == "\\\\.\\") text.remove_prefix(4);
  if (text.size() < 4 || !equalsIgnoreCase(text.substr(0, 3), "COM")) return std::nullopt;
  text.remove_prefix(3);
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value cannot overflow however long the text is.
    if (value > 9999) return std::nullopt;
  }
  return value;
}

std::string deviceFromPortName(std::string_view text) {
  if (auto port = parseComPortName(text)) return comDevicePath(*port);
  if (const auto at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  return std::string(text);
}

}  // namespace platform
