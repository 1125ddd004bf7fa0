#pragma once
// The input file of a tool. Only a regular file (also through a link) is
// opened: a named pipe of the input's name would block the open until some
// writer came, a device would never end. The open never waits.
#include <cstdio>
#include <string>

namespace flashtools {

// The file opened for binary reading, or null when it is missing, unreadable
// or not a regular file.
std::FILE* openRegularFile(const std::string& name);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace flashtools
