/*
 * Gives tests a serial line without hardware: the test side uses the master descriptor, and the
 * code under test opens the slave path. A slave descriptor held here keeps the line from hanging
 * up between opens, until slaveClosed gives it up. The master is non-blocking, so reads and writes
 * wait in poll instead.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testsupport {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal available");
  char name[128] = {};
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  slavePath_ = name;
  // Raw mode on the line so that no byte is translated or echoed.
  keepSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keepSlave_ >= 0) {
    termios tio{};
    ::tcgetattr(keepSlave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(keepSlave_, TCSANOW, &tio);
  }
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (keepSlave_ >= 0) ::close(keepSlave_);
  if (master_ >= 0) ::close(master_);
}

void PtyPair::write(const std::vector<uint8_t>& data) {
  size_t done = 0;
  // The kernel may take only part of the data, so done marks where the next write resumes. A full
  // buffer or an interrupted call leads to a wait of up to 100 ms and another try.
  while (done < data.size()) {
    const ssize_t n = ::write(master_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("pty write failed");
    } else {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

// Returns fewer than atLeast bytes on timeout or hang-up, and more when a chunk brings them: asked
// for 5 with 12 waiting, it returns 12.
std::vector<uint8_t> PtyPair::read(size_t atLeast, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < atLeast) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) out.insert(out.end(), buf, buf + n);
    else if (n < 0 && errno == EIO) break;  // nobody holds the slave side
  }
  return out;
}

bool PtyPair::slaveClosed(std::chrono::milliseconds timeout) {
  // Hang-up is reported only once no slave descriptor is open, so the one held here must go first.
  if (keepSlave_ >= 0) {
    ::close(keepSlave_);
    keepSlave_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLHUP)) return true;
    // Bytes still waiting are read and dropped here, so a later read() won't see them.
    if (p.revents & POLLIN) {
      uint8_t buf[256];
      if (::read(master_, buf, sizeof buf) < 0 && errno == EIO) return true;
    }
  }
  return false;
}

void PtyPair::closeMaster() {
  if (master_ >= 0) ::close(master_);
  // Keeps the destructor from closing a descriptor number that may since have been reused.
  master_ = -1;
}

std::string hex(const std::vector<uint8_t>& data) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", data[i]);
    if (i) s += ' ';
    s += b;
  }
  return s;
}

// Reverses hex(): "0A FF" gives 10 and 255. Tokens are split at whitespace and cut to their low
// byte, so "1FF" also gives 255.
std::vector<uint8_t> bytes(const std::string& hexText) {
  std::vector<uint8_t> out;
  std::istringstream in(hexText);
  std::string tok;
  while (in >> tok) out.push_back(uint8_t(std::strtoul(tok.c_str(), nullptr, 16)));
  return out;
}

}  // namespace testsupport
