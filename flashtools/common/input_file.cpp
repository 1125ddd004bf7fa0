/*
 * Opens an input through the platform layer and hands its descriptor to a stdio stream, closing it
 * if fdopen fails.
 */
#include "input_file.h"

#include <unistd.h>

#include "platform/input_file.h"

namespace flashtools {

std::FILE* openRegularFile(const std::string& name) {
  platform::InputFd in = platform::openInputFile(name, kMaxInputBytes);
  if (!in.ok()) return nullptr;
  const int fd = in.release();
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace flashtools
