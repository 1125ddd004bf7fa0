/*
 * Plays the serial adapter on the master end of a pseudo-terminal. A reader thread polls the line,
 * appends what arrives to a buffer and cuts it into 16-byte frames, which it records under one
 * mutex and then passes to the node hook. Output goes the other way through one paced writer with
 * its own mutex, so a hook can answer on the reader thread while other threads send. Tests take
 * copies of the records or wait on the condition variable that parsing signals.
 */
#include "can_adapter_sim.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

using Clock = std::chrono::steady_clock;

CanFrame CanFrame::make(uint16_t cob, std::vector<uint8_t> bytes, bool rtr) {
  CanFrame f;
  f.cob = cob;
  f.rtr = rtr;
  f.len = uint8_t(bytes.size() > 8 ? 8 : bytes.size());
  for (size_t i = 0; i < f.len; ++i) f.data[i] = bytes[i];
  return f;
}

// The second fold catches the carry of the first: a sum of 0x2FE folds to 0x100, then to 0x01, and
// gives 0xFE.
uint8_t CanAdapterSim::checksum(const uint8_t* frame) {
  // Sum of bytes 1..14 folded twice into 8 bits, one's complement.
  unsigned sum = 0;
  for (int i = 1; i < 15; ++i) sum += frame[i];
  unsigned folded = (sum & 0xFF) + (sum >> 8);
  folded = ((folded & 0xFF) + (folded >> 8)) & 0xFF;
  return uint8_t(0xFF - folded);
}

std::vector<uint8_t> CanAdapterSim::encode(uint8_t type, const CanFrame& f, bool goodChecksum) {
  std::vector<uint8_t> out(16, 0);
  out[0] = 0xAA;
  out[1] = 0x0F;
  out[2] = type;
  out[3] = uint8_t(f.cob >> 8);
  out[4] = uint8_t(f.cob);
  out[5] = f.rtr ? 1 : 0;
  out[6] = f.len;
  for (int i = 0; i < 8; ++i) out[7 + i] = i < f.len ? f.data[i] : 0;
  // Must come after bytes 1 to 14 are filled in, since it sums them.
  out[15] = checksum(out.data());
  if (!goodChecksum) out[15] ^= 0x5A;
  return out;
}

CanAdapterSim::CanAdapterSim(testsupport::PtyPair& pty) : pty_(pty) { reader_ = std::thread([this] { run(); }); }

CanAdapterSim::~CanAdapterSim() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void CanAdapterSim::setNodeHook(NodeHook hook) {
  std::lock_guard<std::mutex> g(mutex_);
  hook_ = std::move(hook);
}

void CanAdapterSim::writePaced(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(writeMutex_);
  if (hungUp_) return;
  if (!paced_) {
    pty_.write(bytes);
    return;
  }
  // 10 bit times per byte at 38400 baud.
  const auto byteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 38400);
  const auto now = Clock::now();
  // An idle line earns no credit: without this, a pause would let later frames go out in a burst.
  if (lineFree_ < now) lineFree_ = now;
  pty_.write(bytes);
  // 16 bytes take about 4.17 ms. The bytes are written at once and the caller is then held, with
  // the mutex, until they would have left the wire.
  lineFree_ += byteTime * int64_t(bytes.size());
  std::this_thread::sleep_until(lineFree_);
}

void CanAdapterSim::send(const CanFrame& f) { writePaced(encode(0x12, f)); }

void CanAdapterSim::sendWithBadChecksum(const CanFrame& f) { writePaced(encode(0x12, f, false)); }

// firstPart must not exceed the 16 bytes of the encoded frame.
void CanAdapterSim::sendSplit(const CanFrame& f, size_t firstPart, std::chrono::milliseconds gap) {
  const auto bytes = encode(0x12, f);
  writePaced({bytes.begin(), bytes.begin() + long(firstPart)});
  std::this_thread::sleep_for(gap);
  writePaced({bytes.begin() + long(firstPart), bytes.end()});
}

void CanAdapterSim::writeRaw(const std::vector<uint8_t>& bytes) { writePaced(bytes); }

std::vector<LineFrame> CanAdapterSim::received() const {
  std::lock_guard<std::mutex> g(mutex_);
  return received_;
}

std::vector<CanFrame> CanAdapterSim::receivedCan() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<CanFrame> out;
  for (const auto& r : received_)
    if (r.type == 0x10 && r.checksumOk) out.push_back(r.frame);
  return out;
}

size_t CanAdapterSim::garbageBytes() const {
  std::lock_guard<std::mutex> g(mutex_);
  return garbage_;
}

// The identify count and the protocol state are kept, so only the frame records start afresh.
void CanAdapterSim::clearReceived() {
  std::lock_guard<std::mutex> g(mutex_);
  received_.clear();
  garbage_ = 0;
}

bool CanAdapterSim::waitFor(const std::function<bool(const std::vector<LineFrame>&)>& pred,
                            std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mutex_);
  // The predicate runs with the mutex held, so it must not call the locking getters. The result is
  // false if it still fails at the timeout.
  return changed_.wait_for(lk, timeout, [&] { return pred(received_); });
}

bool CanAdapterSim::waitForCan(size_t count, std::chrono::milliseconds timeout) {
  return waitFor(
      [count](const std::vector<LineFrame>& r) {
        size_t n = 0;
        for (const auto& f : r) n += (f.type == 0x10 && f.checksumOk) ? 1 : 0;
        return n >= count;
      },
      timeout);
}

// The reader is joined before the descriptor it polls is closed. A node hook must not call this,
// as it runs on the thread being joined. Later writes are dropped silently.
void CanAdapterSim::hangUp() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> g(writeMutex_);
  hungUp_ = true;
  pty_.closeMaster();
}

void CanAdapterSim::run() {
  uint8_t buf[4096];
  while (!stop_) {
    pollfd p{pty_.masterFd(), POLLIN, 0};
    // The 20 ms timeout bounds how long a stop request goes unnoticed.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
    if (n > 0) {
      buffer_.insert(buffer_.end(), buf, buf + n);
      parse();
    } else {
      // Nobody has the line open (EIO) or nothing there: do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void CanAdapterSim::parse() {
  size_t pos = 0;
  std::vector<CanFrame> forNode;
  size_t identifies = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    while (true) {
      const size_t left = buffer_.size() - pos;
      // Until the first adapter frame (and again after the close frame) the
      // adapter's own controller answers the service protocol's identify.
      if (serviceProtocol_ && left >= 2 && buffer_[pos] == 0xAA && buffer_[pos + 1] == 0x01) {
        if (left < 4) break;
        if (buffer_[pos + 2] == 0xE6 && buffer_[pos + 3] == 0x6D) {
          ++identifies;
        } else {
          garbage_ += 4;
        }
        pos += 4;
        continue;
      }
      // An incomplete frame stays in the buffer until the next read completes it.
      if (left < 16) break;
      const uint8_t* f = buffer_.data() + pos;
      if (f[0] != 0xAA || f[1] != 0x0F || (f[2] != 0x10 && f[2] != 0x20)) {
        // Moving on by a single byte finds the next frame start after stray bytes: three of them
        // cost three garbage counts and no frame.
        ++garbage_;
        ++pos;
        continue;
      }
      LineFrame lf;
      lf.type = f[2];
      lf.frame.cob = uint16_t((f[3] << 8) | f[4]);
      lf.frame.rtr = f[5] != 0;
      lf.frame.len = f[6];
      for (int i = 0; i < 8; ++i) lf.frame.data[i] = f[7 + i];
      lf.checksumOk = checksum(f) == f[15];
      lf.at = Clock::now();
      received_.push_back(lf);
      // A damaged frame leaves the protocol state as it was.
      if (lf.checksumOk) serviceProtocol_ = lf.type == 0x20;
      if (lf.type == 0x10 && lf.checksumOk && !silent_) forNode.push_back(lf.frame);
      pos += 16;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + long(pos));
    identifies_ += identifies;
  }
  // Answered after unlocking, because a paced write sleeps and would hold up the getters.
  for (size_t i = 0; i < identifies; ++i) writeRaw({0xAA, 0x02, 0xE6, 0x33, 0x39});
  changed_.notify_all();
  NodeHook hook;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Calling a copy without the mutex lets the hook use the getters and replace itself.
    hook = hook_;
  }
  if (hook)
    for (const auto& f : forNode) hook(f, *this);
}

}  // namespace sim
