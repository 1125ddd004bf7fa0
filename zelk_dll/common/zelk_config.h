#pragma once
// The configuration file "zelk_dll.cfg" in the process's current folder.
//
// Read line by line, at most 99 characters per read. Lines starting with ';'
// (comment), an empty line and a bare line feed are skipped. Keys are
// case-sensitive and must start the line; the closing ';' is optional:
//   dbg_level=<n>;     accepted for 1..5, else the line is ignored   (default 255 = log off)
//   fw_upd_cache=<n>;  any number, its low 16 bits are kept; the
//                      firmware-update cache is used only for 1      (default 1)
//   access_level1=<six characters>;   the access strings of the diagnostic
//   access_level2=<six characters>;   session levels 1 to 3 (the line feed
//   access_level3=<six characters>;   that ends them is added); exactly six
//                                     printable characters, else ignored
// A later accepted line overrides an earlier one; any other line is ignored.
#include <array>
#include <cstdio>

namespace zelk {

inline constexpr const char* kConfigFileName = "zelk_dll.cfg";

struct Config {
  int dbgLevel = 255;
  int fwUpdateCache = 1;
  std::array<std::array<char, 7>, 3> access{{{"Cfwsr3"}, {"Iouef5"}, {"Xedli9"}}};
};

// Applies the lines of an open file to `config` (which holds the defaults).
void parseConfig(FILE* file, Config& config);

// Defaults, then the file at `path` if it can be opened.
Config readConfig(const char* path = kConfigFileName);

}  // namespace zelk
