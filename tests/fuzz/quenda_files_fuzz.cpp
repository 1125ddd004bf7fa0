// libFuzzer entry: the files the CAN converter library reads: the parameter
// lists the program registers (lines of 14 fields split at semicolons) and the
// text files a block download joins into one image. The first byte picks
// which; for a list, every line with 14 fields and a known type must be a
// parameter afterwards; a joined image is the "hex" files in name order.
//
// Input list: [0][list text]. Input join: [1] then per file [name][length][bytes].
#include <QDir>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "QUENDA_BlockDownload.h"
#include "QUENDA_Parameters.h"
#include "fuzz_file.h"

using namespace quenda;

namespace {

void parameterList(const std::string& text) {
  QUENDA_ParameterHandler h;
  h.AddParameterText(text, 0);
  std::istringstream lines(text);
  std::string line;
  size_t valid = 0;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = splitParameterLine(line);
    size_t semicolons = 0, length = 0;
    for (char c : line) semicolons += c == ';';
    for (const std::string& field : f) length += field.size();
    if (f.empty() || f.size() > semicolons + 1 || length > line.size()) std::abort();
    if (f.size() != 14) continue;
    const int32_t type = atoiLike(f[2]);
    if (type < 1 || type > 6) continue;
    ++valid;
    const std::optional<QUENDA_Parameter> p = h.parameter(uint32_t(atoiLike(f[0]) + 16));
    if (!p || p->sizeType > 5) std::abort();
  }
  if (h.parameterCount() > valid) std::abort();
}

void joinedImage(const uint8_t* data, size_t size) {
  // Names that never tie when compared without case, so the order is one.
  static const char* const names[] = {"a_part.hex", "B_PART.HEX", "c_part.Hex", "d_part.txt", "e_parthex", "f.bin", "g.HEX"};
  const QString folder = fuzz::scratchFolder() + QStringLiteral("/join");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  std::map<std::string, std::string> files;
  for (size_t at = 0; at + 2 <= size;) {
    const std::string name = names[data[at] % 7];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    files[name] = std::string(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
  }
  for (const auto& [name, bytes] : files)
    fuzz::writeFileAt(folder + u'/' + QString::fromStdString(name), QByteArray::fromStdString(bytes));
  std::string want;
  bool any = false;
  for (const char* n : names) {
    const std::string name = n;
    const bool hex = name.size() >= 3 && strcasecmp(name.c_str() + name.size() - 3, "hex") == 0;
    if (const auto f = files.find(name); hex && f != files.end()) want += f->second, any = true;
  }
  const bool built = blockDownloadHandler().BuildBlockDownloadBinary(folder.toStdString(), "complete.bin");
  if (built != any) std::abort();
  std::ifstream out(folder.toStdString() + "/complete.bin", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  if (built && got != want) std::abort();
  // No part file is left behind.
  if (QDir(folder).entryList(QDir::Files | QDir::Hidden).size() != qsizetype(files.size() + 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The converter traces every line it reads on standard output.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size == 0) return 0;
  if (data[0] & 1)
    joinedImage(data + 1, size - 1);
  else
    parameterList(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
