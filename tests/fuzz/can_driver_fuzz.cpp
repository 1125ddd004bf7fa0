// libFuzzer entry: the CAN adapter driver's receive path. The line bytes come
// in packets at fuzz-chosen split points (a sequenced-packet socket pair
// stands in for the serial port, so every read returns exactly one packet);
// canReceive_driver takes frames until the line ends.
//
// Input: [mode][split lengths...][0][line bytes...]. Mode bit 0 mends the
// checksum of every 16 bytes that begin with a sync byte, so that garbled
// frames whose checksum happens to match are tried as well.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstdlib>

// The driver is one file with its frame logic in an unnamed part; it is built
// in whole here so that the harness can give it a port without a device.
#include "can_tarvix_servicemodule.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  size_t pos = 1;
  std::vector<size_t> splits;
  while (pos < size && data[pos] != 0 && splits.size() < 64) splits.push_back(data[pos++]);
  if (pos < size) ++pos;
  std::vector<uint8_t> line(data + pos, data + size);
  if (mode & 1) {
    for (size_t i = 0; i + kFrameSize <= line.size(); ++i)
      if (line[i] == kSync0 || line[i + 1] == kSync1) line[i + 15] = checksum(line.data() + i);
  }

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  int big = 1 << 20;
  ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
  // The packets: the split lengths in turn (repeated), the rest in one.
  size_t off = 0, k = 0;
  while (off < line.size()) {
    size_t n = splits.empty() ? line.size() - off : splits[k++ % splits.size()];
    if (n > line.size() - off) n = line.size() - off;
    if (::send(sv[1], line.data() + off, n, 0) != ssize_t(n)) break;  // socket full: the line ends here
    off += n;
  }
  ::close(sv[1]);  // end of the line: the next read returns 0

  auto* a = new CanAdapter;
  a->port = sv[0];
  a->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> g(g_registryMutex);
    g_adapters.insert(a);
  }
  CanMessage m;
  size_t frames = 0;
  while (canReceive_driver(a, &m) == 0) {
    if (m.len > 8) std::abort();
    if (++frames > line.size() / kFrameSize) std::abort();  // more frames than the line can hold
  }
  {
    std::lock_guard<std::mutex> g(g_registryMutex);
    g_adapters.erase(a);
  }
  release(a);
  return 0;
}
