// CAN adapter driver: carries CAN frames between the CANopen stack and the
// machine's service module, which acts as a CAN adapter on a serial line.
// Every CAN frame travels as one 16-byte adapter frame (sync AA 0F, type,
// COB-ID big-endian, RTR, length, 8 data bytes, checksum over bytes 1..14).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com_ports.h"

namespace can_tarvix_servicemodule {

// Board description and CAN message record of the stack's driver interface.
struct s_BOARD {
  const char* busname;
  const char* baudrate;
};

struct CanMessage {
  uint16_t cob_id;
  uint8_t rtr;
  uint8_t len;
  uint8_t data[8];
};
static_assert(sizeof(CanMessage) == 12);

class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t kFrameSize = 16;
constexpr uint8_t kSync0 = 0xAA;
constexpr uint8_t kSync1 = 0x0F;
constexpr uint8_t kTypeToAdapter = 0x10;
constexpr uint8_t kTypeFromAdapter = 0x12;
constexpr uint8_t kTypeClose = 0x20;
constexpr int kWriteTimeoutMs = 1000;
constexpr int kReadPollMs = 500;

// One per opened board. The stack may still be blocked in a receive on it when
// it closes the board, so the adapter is reference counted: close wakes the
// receive and whichever of the two leaves last frees it.
struct CanAdapter {
  int port = -1;     // the serial device
  int wakeFd = -1;   // eventfd: signalled by close to wake a blocked receive
  std::vector<uint8_t> receiveBytes;  // read and not yet consumed (receive thread only)
  std::mutex sendMutex;
  std::atomic<bool> closed{false};
  std::atomic<int> refs{1};

  ~CanAdapter() {
    if (port >= 0) {
      // Unread input is dropped; output (the close frame) is left to drain.
      ::tcflush(port, TCIFLUSH);
      ::close(port);
    }
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

// Handles are checked against the adapters that are open, so that a call with
// a handle that has been closed returns "no port" instead of touching freed memory.
std::mutex g_registryMutex;
std::set<CanAdapter*> g_adapters;

CanAdapter* acquire(void* handle) {
  std::lock_guard<std::mutex> g(g_registryMutex);
  auto* a = static_cast<CanAdapter*>(handle);
  if (a == nullptr || g_adapters.count(a) == 0) return nullptr;
  a->refs.fetch_add(1);
  return a;
}

void release(CanAdapter* a) {
  if (a->refs.fetch_sub(1) == 1) delete a;
}

struct Ref {
  CanAdapter* a;
  explicit Ref(void* h) : a(acquire(h)) {}
  ~Ref() {
    if (a != nullptr) release(a);
  }
};

uint8_t checksum(const uint8_t* frame) {
  unsigned s = 0;
  for (size_t i = 1; i <= 14; ++i) s += frame[i];
  const unsigned t = (s % 256) + (s / 256);
  const unsigned u = ((t % 256) + (t / 256)) % 256;
  return uint8_t(255 - u);
}

void buildFrame(uint8_t type, const CanMessage* m, uint8_t* frame) {
  std::memset(frame, 0, kFrameSize);
  frame[0] = kSync0;
  frame[1] = kSync1;
  frame[2] = type;
  if (m != nullptr) {
    frame[3] = uint8_t(m->cob_id >> 8);
    frame[4] = uint8_t(m->cob_id & 0xFF);
    frame[5] = m->rtr;
    frame[6] = m->len;
    std::memcpy(frame + 7, m->data, m->len < 8 ? m->len : 8);
  }
  frame[15] = checksum(frame);
}

bool knownType(uint8_t t) { return t == kTypeToAdapter || t == kTypeFromAdapter || t == kTypeClose; }

enum class Parse { Frame, Skipped, NeedMore };

// Takes what the front of `buf` holds. A frame is 16 bytes with a known type in
// byte 2, at least one intact sync byte and a checksum that holds; one damaged
// sync byte is tolerated because the checksum still vouches for the rest. A
// frame whose checksum fails is never delivered: the serial line carries no
// other protection, and a flipped bit would otherwise reach the stack as a
// wrong SDO payload. Anything that is not a frame loses its first byte only,
// so that the reader finds the next sync behind garbage or behind a frame that
// lost a byte on the line. Frames of other types than 0x12 are skipped whole.
// A frame that has not fully arrived stays buffered for the next read.
Parse takeFrame(std::vector<uint8_t>& buf, CanMessage* m) {
  for (;;) {
    if (buf.size() < 3) return Parse::NeedMore;
    if (!knownType(buf[2]) || (buf[0] != kSync0 && buf[1] != kSync1)) {
      buf.erase(buf.begin());
      continue;
    }
    if (buf.size() < kFrameSize) return Parse::NeedMore;
    if (checksum(buf.data()) != buf[15]) {
      buf.erase(buf.begin());
      continue;
    }
    const bool deliver = buf[2] == kTypeFromAdapter;
    if (deliver) {
      std::memset(m, 0, sizeof *m);
      m->cob_id = uint16_t((buf[3] << 8) | buf[4]);
      m->rtr = buf[5];
      m->len = buf[6] > 8 ? 8 : buf[6];
      std::memcpy(m->data, buf.data() + 7, m->len);
    }
    buf.erase(buf.begin(), buf.begin() + kFrameSize);
    if (deliver) return Parse::Frame;
  }
}

// Writes all bytes within the time-out; returns the number written.
size_t writeAll(int fd, const uint8_t* data, size_t size, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) break;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
  }
  return done;
}

void openPort(CanAdapter& a, int n) {
  const std::string device = platform::comDevicePath(n);
  a.port = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (a.port < 0) throw error("cannot open " + device);
  // Not shared with other programs.
  ::ioctl(a.port, TIOCEXCL);
  termios tio{};
  if (::tcgetattr(a.port, &tio) != 0) throw error("not a serial device: " + device);
  // 38400 baud, 8 data bits, no parity, 1 stop bit, no line discipline (binary frames).
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B38400);
  ::cfsetospeed(&tio, B38400);
  if (::tcsetattr(a.port, TCSANOW, &tio) != 0) throw error("cannot set up " + device);
  ::tcflush(a.port, TCIOFLUSH);
  a.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (a.wakeFd < 0) throw error("no event");
}

}  // namespace can_tarvix_servicemodule

using namespace can_tarvix_servicemodule;

extern "C" {

__attribute__((visibility("default"))) void* canOpen_driver(s_BOARD* board) {
  auto* a = new CanAdapter;
  try {
    if (board == nullptr || board->busname == nullptr || board->baudrate == nullptr) throw error("no board");
    int n = 0;
    if (std::sscanf(board->busname, "%d", &n) != 1) throw error("bus name is not a port number");
    if (std::strcmp(board->baudrate, "500K") != 0) throw error("unsupported bit rate");
    openPort(*a, n);
  } catch (const error&) {
    delete a;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_registryMutex);
  g_adapters.insert(a);
  return a;
}

__attribute__((visibility("default"))) int canClose_driver(void* handle) {
  CanAdapter* a = nullptr;
  {
    std::lock_guard<std::mutex> g(g_registryMutex);
    auto* candidate = static_cast<CanAdapter*>(handle);
    if (candidate == nullptr || g_adapters.erase(candidate) == 0) return 1;
    a = candidate;  // takes over the registry's reference
  }
  {
    std::lock_guard<std::mutex> g(a->sendMutex);
    uint8_t frame[kFrameSize];
    buildFrame(kTypeClose, nullptr, frame);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    if (writeAll(a->port, frame, kFrameSize, kWriteTimeoutMs) == kFrameSize) {
      // Let the close frame leave the output queue before the port is purged.
      int pending = 0;
      while (::ioctl(a->port, TIOCOUTQ, &pending) == 0 && pending > 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(1000);
    }
    a->closed = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(a->wakeFd, &one, sizeof one);
  release(a);
  return 1;
}

__attribute__((visibility("default"))) uint8_t canReceive_driver(void* handle, CanMessage* m) {
  Ref ref(handle);
  CanAdapter* a = ref.a;
  if (a == nullptr || m == nullptr) return 1;
  uint8_t buf[2048];
  for (;;) {
    if (a->closed) return 1;
    if (takeFrame(a->receiveBytes, m) == Parse::Frame) return 0;
    pollfd p[2] = {{a->port, POLLIN, 0}, {a->wakeFd, POLLIN, 0}};
    const int r = ::poll(p, 2, kReadPollMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (a->closed || (p[1].revents & POLLIN)) return 1;
    if (p[0].revents & POLLNVAL) return 1;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(a->port, buf, sizeof buf);
      if (n > 0) {
        a->receiveBytes.insert(a->receiveBytes.end(), buf, buf + n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return 1;  // device gone (the adapter hung up)
      }
    }
  }
}

__attribute__((visibility("default"))) uint8_t canSend_driver(void* handle, const CanMessage* m) {
  Ref ref(handle);
  CanAdapter* a = ref.a;
  if (a == nullptr || m == nullptr) return 1;
  std::lock_guard<std::mutex> g(a->sendMutex);
  if (a->closed) return 1;
  uint8_t frame[kFrameSize];
  buildFrame(kTypeToAdapter, m, frame);
  return writeAll(a->port, frame, kFrameSize, kWriteTimeoutMs) == kFrameSize ? 0 : 1;
}

__attribute__((visibility("default"))) uint8_t canChangeBaudRate_driver(void*, const char*) {
  return 0;  // the adapter's bit rate is fixed
}

}  // extern "C"
