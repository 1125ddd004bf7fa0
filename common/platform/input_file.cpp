/*
 * Opens, reads and replaces files, with the type and size checks made on the open descriptor
 * rather than on the path. readInputFile opens through openInputFile, whose InputFd closes the
 * descriptor on every way out, and fills its buffer with readUpTo. openOutputFile hands a bare
 * descriptor to the caller, while writeFileWhole goes its own way through a temporary file.
 * Failures come back as a status, as -1 or as the system's error text.
 */
#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

// The source is left with -1, so that only one of the two objects closes the descriptor.
InputFd::InputFd(InputFd&& other) noexcept
    : status(other.status), size(other.size), error(std::move(other.error)), fd_(std::exchange(other.fd_, -1)) {}

InputFd& InputFd::operator=(InputFd&& other) noexcept {
  // Without this test a move onto itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status = other.status;
    size = other.size;
    error = std::move(other.error);
  }
  return *this;
}

InputFd::~InputFd() {
  if (fd_ >= 0) ::close(fd_);
}

int InputFd::release() { return std::exchange(fd_, -1); }

namespace {

std::string tooLarge(std::int64_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace

InputFd openInputFile(const std::filesystem::path& path, std::int64_t maxBytes) {
  InputFd in;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    in.status = error == ENOENT || error == ENOTDIR ? InputStatus::Missing : InputStatus::Unreadable;
    in.error = std::strerror(error);
    return in;
  }
  in.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    in.status = InputStatus::Unreadable;
    in.error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    in.status = InputStatus::NotRegular;
    in.error = S_ISDIR(st.st_mode) ? "a folder, not a regular file" : "not a regular file";
  } else if (st.st_size > maxBytes) {
    in.status = InputStatus::TooLarge;
    in.error = tooLarge(maxBytes);
  } else {
    // Reads block again from here on: a regular file never waits for a writer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    in.status = InputStatus::Ok;
    in.size = st.st_size;
    return in;
  }
  ::close(std::exchange(in.fd_, -1));
  return in;
}

std::int64_t readUpTo(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

InputFile readInputFile(const std::filesystem::path& path, std::int64_t maxBytes) {
  InputFile result;
  InputFd in = openInputFile(path, maxBytes);
  result.status = in.status;
  result.error = in.error;
  if (!in.ok()) return result;
  // One byte more than the bound tells a file that grew past it while it was
  // read from one that ends exactly there.
  result.bytes.resize(static_cast<std::size_t>(in.size) + 1);
  std::size_t got = 0;
  for (;;) {
    // A full buffer means the file has grown since its size was taken. With size 100 the buffer
    // has 101 bytes; if all are filled it grows to 203, but never beyond maxBytes + 1, and a
    // buffer full at that size proves the file too large.
    if (got == result.bytes.size()) {
      if (static_cast<std::int64_t>(got) > maxBytes) {
        result = {InputStatus::TooLarge, {}, tooLarge(maxBytes)};
        return result;
      }
      result.bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(got) * 2 + 1, maxBytes + 1)));
    }
    const std::int64_t n = readUpTo(in.fd(), result.bytes.data() + got, result.bytes.size() - got);
    if (n < 0) {
      result = {InputStatus::Unreadable, {}, std::strerror(errno)};
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got < result.bytes.size()) break;
  }
  result.bytes.resize(got);
  return result;
}

int openOutputFile(const std::filesystem::path& path, int flags, std::int64_t* size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // With O_TRUNC in flags the file is already emptied here, so the size is 0.
  if (size) *size = st.st_size;
  return fd;
}

std::string writeFileWhole(const std::filesystem::path& path, std::string_view bytes) {
  const std::string target = path.string();
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary file stands in the target's own folder, since rename works only within one file
  // system. "/a/b.txt" gives "/a/.b.txt.XXXXXX", where mkstemp fills in the X's.
  std::string temp = folder + '.' + name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  // The error is passed in as a number because close and unlink may change errno.
  const auto fail = [&](int error, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return std::string(std::strerror(error));
  };
  // The new file gets the old one's permissions, else the usual ones.
  struct stat old {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // umask returns the old mask only by setting a new one, so the old one is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // mkstemp creates the file for its owner alone, hence the explicit mode.
  if (::fchmod(fd, mode) != 0) return fail(errno, true);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, true);
    }
    // A short write that makes no progress is a full disk that gave no error.
    if (n == 0) return fail(EIO, true);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the rename, or a power cut could leave the target's name
  // on an incomplete file.
  if (::fsync(fd) != 0) return fail(errno, true);
  // After a failed close the descriptor is not closed again: Linux has released its number by
  // then.
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);
  return {};
}

}  // namespace platform
