#include "tty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

TtyLine::~TtyLine() {
  if (fd_ >= 0) ::close(fd_);
}

bool TtyLine::setPortOpen(bool open) {
  if (!open) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return true;
  }
  if (fd_ >= 0) return true;
  fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios tio{};
  ::tcgetattr(fd_, &tio);
  ::cfmakeraw(&tio);
  ::cfsetspeed(&tio, B38400);
  ::tcsetattr(fd_, TCSANOW, &tio);
  return true;
}

int TtyLine::inBufferCount() {
  if (fd_ < 0) return -1;
  // One poll tells both whether the line is gone and whether anything waits;
  // the count is asked only then (an idle line costs one call).
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return -1;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
  if (!(p.revents & POLLIN)) return 0;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) return -1;
  return n;
}

int TtyLine::outBufferCount() {
  if (fd_ < 0) return -1;
  int n = 0;
  if (::ioctl(fd_, TIOCOUTQ, &n) != 0) return -1;
  return n;
}

std::optional<std::vector<uint8_t>> TtyLine::input(size_t maxBytes) {
  if (fd_ < 0) return std::nullopt;
  std::vector<uint8_t> out(maxBytes);
  const ssize_t n = ::read(fd_, out.data(), out.size());
  if (n < 0 && errno == EAGAIN) return std::vector<uint8_t>{};
  // An error or end of file: the other side of the line is gone.
  if (n <= 0) return std::nullopt;
  out.resize(size_t(n));
  return out;
}

bool TtyLine::output(const uint8_t* data, size_t count) {
  if (fd_ < 0) return false;
  written.emplace_back(data, data + count);
  return ::write(fd_, data, count) == ssize_t(count);
}

void TtyLine::discardInput() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void TtyLine::discardOutput() {
  if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

}  // namespace testsupport
