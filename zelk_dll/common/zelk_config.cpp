#include "common/zelk_config.h"

#include "platform/input_file.h"

#include <cstring>

namespace zelk {

namespace {

// Parses the unsigned number right after `key`; false when the line does not
// start with the key or no number follows.
bool keyValue(const char* line, const char* key, unsigned& value) {
  const size_t keyLength = std::strlen(key);
  if (std::strncmp(line, key, keyLength) != 0) return false;
  return std::sscanf(line + keyLength, "%u", &value) == 1;
}

// Six printable characters right after `key`, ended by ';', a line end or the
// end of the line.
bool keySix(const char* line, const char* key, std::array<char, 7>& value) {
  const size_t keyLength = std::strlen(key);
  if (std::strncmp(line, key, keyLength) != 0) return false;
  const char* p = line + keyLength;
  for (int i = 0; i < 6; ++i)
    if (p[i] < 0x21 || p[i] > 0x7E || p[i] == ';') return false;
  const char end = p[6];
  if (end != '\0' && end != ';' && end != '\r' && end != '\n') return false;
  std::memcpy(value.data(), p, 6);
  value[6] = '\0';
  return true;
}

}  // namespace

void parseConfig(FILE* file, Config& config) {
  char line[100];  // a read takes at most 99 characters
  while (std::fgets(line, sizeof line, file)) {
    if (line[0] == ';' || line[0] == '\n' || line[0] == '\0') continue;
    unsigned value = 0;
    if (keyValue(line, "dbg_level=", value)) {
      if (value >= 1 && value <= 5) config.dbgLevel = int(value);
    } else if (keyValue(line, "fw_upd_cache=", value)) {
      config.fwUpdateCache = int(value & 0xFFFFu);
    } else {
      const char* keys[3] = {"access_level1=", "access_level2=", "access_level3="};
      for (int i = 0; i < 3; ++i) {
        std::array<char, 7> text{};
        if (keySix(line, keys[i], text)) config.access[size_t(i)] = text;
      }
    }
  }
}

Config readConfig(const char* path) {
  Config config;
  // A few lines; read whole and only from a regular file, so a pipe or a
  // device of the name cannot hold the library's start.
  platform::InputFile in = platform::readInputFile(path, platform::kMaxListFileBytes);
  if (!in.ok()) return config;
  if (FILE* file = ::fmemopen(in.bytes.data(), in.bytes.size(), "r")) {
    parseConfig(file, config);
    std::fclose(file);
  }
  return config;
}

}  // namespace zelk
