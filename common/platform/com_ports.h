#pragma once
// Mapping of Windows serial port numbers (COM1..COM16) to Linux device paths.
// The same rule serves the program and the libraries, which receive the port
// as the text "\\.\COMn@".
//
// For port n, first match wins:
//   1. environment variable TX_COM<n>, e.g. TX_COM3=/dev/pts/7
//   2. a line "COM<n>=<device>" in the file "comports.map" in the install root
//      (blank lines and lines starting with '#' or ';' are ignored)
//   3. the default /dev/ttyUSB<n-1> (USB serial adapters, the usual case on a
//      service laptop)
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kMinComPort = 1;
inline constexpr int kMaxComPort = 16;
inline constexpr const char* kComMapFile = "comports.map";

// Device path for port n. Ports outside 1..16 are mapped as well (the rule is
// the same); callers decide whether such a number is valid.
std::string comDevicePath(int port);

// The device of port n in the text of a "comports.map" file (rule 2 above);
// nothing when no line maps it.
std::optional<std::string> comMapEntry(std::string_view text, int port);

// Parses "\\.\COM3@", "\\.\COM3", "COM3" (any case, text after '@' ignored) to 3.
std::optional<int> parseComPortName(std::string_view text);

// Resolves a port name as handed to the libraries to a device path; a text that
// is not a COM name is taken as a device path itself (cut at '@').
std::string deviceFromPortName(std::string_view text);

}  // namespace platform
