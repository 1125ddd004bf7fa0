#pragma once
// The input file of a tool. Only a regular file (also through a link) is
// opened: a named pipe of the input's name would block the open until some
// writer came, a device would never end. The open never waits.
#include <cstdio>
#include <string>

namespace flashtools {

// Bound on an input: a controller's flash holds a few megabytes.
inline constexpr long long kMaxInputBytes = 64LL * 1024 * 1024;

// The file opened for binary reading, or null when it is missing, unreadable,
// not a regular file or larger than kMaxInputBytes.
std::FILE* openRegularFile(const std::string& name);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace flashtools
