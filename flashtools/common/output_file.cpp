#include "output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace flashtools {

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open() {
  if (fd_ >= 0) return true;
  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  const std::string base = "." + target_.filename().string() + "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = folder / (base + "." + std::to_string(attempt) + ".tmp");
    // 0666 so that the umask decides the final permissions, as for a file
    // created directly under the target's name.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(candidate);
      failed_ = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_) return false;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  // On the disk before the rename: else a power cut can leave the new name
  // on an empty file.
  int rc = ::fsync(fd_);
  if (::close(fd_) != 0) rc = -1;
  fd_ = -1;
  if (rc != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace flashtools
