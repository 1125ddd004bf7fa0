#include "common/zelk_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/zelk_log.h"

namespace zelk {

SerialPort::SerialPort() {
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

SerialPort::~SerialPort() {
  close();
  for (int& fd : stopPipe_)
    if (fd >= 0) ::close(fd);
}

bool SerialPort::open(const std::string& device) {
  close();
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool exclusiveSet = false;
  auto fail = [fd, &exclusiveSet]() {
    const int saved = errno;
    // The exclusive mark stays on the line while others hold it open; take it
    // off again, or the next start would find the line taken.
    if (exclusiveSet) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    errno = saved;
    return false;
  };
  // Exclusive use: the advisory lock is what other programs of ours check, and it
  // holds for privileged users too, whom TIOCEXCL does not keep out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail();

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    ZELK_LOG_ERROR("Unable to build dcb!");  // not a serial line at all
    return fail();
  }
#ifdef TIOCGEXCL
  // Someone else set exclusive mode (a privileged opener gets past it, so check).
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
    errno = EBUSY;
    return fail();
  }
#endif
  if (::ioctl(fd, TIOCEXCL) != 0) return fail();
  exclusiveSet = true;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;  // reads return at once with what has arrived
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B38400) != 0 || ::cfsetospeed(&tio, B38400) != 0) {
    ZELK_LOG_ERROR("Unable to build dcb!");
    return fail();
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail();
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return true;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

size_t SerialPort::write(const uint8_t* data, size_t length, int timeoutMs) {
  if (fd_ < 0) {
    errno = EBADF;
    return 0;
  }
  size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (done < length) {
    const ssize_t n = ::write(fd_, data + done, length - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      break;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) break;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = EIO;
      break;
    }
  }
  return done;
}

SerialPort::ReadResult SerialPort::read(uint8_t* buffer, size_t capacity, size_t& got, int timeoutMs, int& errorCode) {
  got = 0;
  errorCode = 0;
  pollfd p[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  const int n = ::poll(p, 2, timeoutMs);
  if (n < 0) {
    errorCode = errno;
    return errorCode == EINTR ? ReadResult::Timeout : ReadResult::Error;
  }
  if (p[1].revents & POLLIN) return ReadResult::Stopped;
  if (n == 0) return ReadResult::Timeout;
  if (p[0].revents & POLLIN) {
    const ssize_t r = ::read(fd_, buffer, capacity);
    if (r > 0) {
      got = size_t(r);
      return ReadResult::Data;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::Timeout;
    errorCode = r < 0 ? errno : EIO;
  } else {
    errorCode = (p[0].revents & POLLNVAL) ? EBADF : EIO;  // hang-up: the line is gone
  }
  // The line reports a fault at once and would again on the next poll: wait the
  // time-out (or a stop) so that a pulled cable does not turn the caller into a busy loop.
  pollfd stop{stopPipe_[0], POLLIN, 0};
  if (::poll(&stop, 1, timeoutMs) > 0) return ReadResult::Stopped;
  return ReadResult::Error;
}

void SerialPort::requestStop() {
  if (stopPipe_[1] >= 0) {
    const uint8_t b = 1;
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &b, 1);
  }
}

void SerialPort::clearStop() {
  uint8_t buf[16];
  if (stopPipe_[0] >= 0)
    while (::read(stopPipe_[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace zelk
