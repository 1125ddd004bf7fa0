/*
 * Simulates one CANopen node: network commands, guarding, heartbeat and an SDO server over an
 * in-memory object dictionary. Frames enter through receive and timed work through tick; both
 * change state under one mutex, collect their answers in a list and send them after unlocking. An
 * SDO transfer spans several frames, so sdo_ holds its phase and the t-prefixed fields its object,
 * data and toggle between calls. A finished download passes the access check, then the write hook,
 * then reaches the dictionary. Scripted faults act at the protocol step they disturb.
 */
#include "machine_node.h"

#include <thread>

#include <algorithm>

namespace simnode {

namespace {

constexpr uint8_t kBootup = 0x00, kStopped = 0x04, kOperational = 0x05, kPreOperational = 0x7F;

uint32_t getU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

std::vector<uint8_t> muxFrame(uint8_t cmd, uint16_t index, uint8_t sub) {
  return {cmd, uint8_t(index & 0xFF), uint8_t(index >> 8), sub, 0, 0, 0, 0};
}

}  // namespace

// Works bit by bit from the top bit with a start value of 0. The single byte 0x01 gives 0x1021,
// and empty input gives 0.
uint16_t crc16Ccitt(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (byte >> bit) & 1;
      const bool top = crc & 0x8000;
      crc = uint16_t(crc << 1);
      if (in != top) crc ^= 0x1021;
    }
  }
  return crc;
}

MachineNode::MachineNode(uint8_t nodeId) : id_(nodeId) {}

void MachineNode::setOutput(Output out) {
  std::lock_guard<std::mutex> g(mu_);
  out_ = std::move(out);
}

// The output is copied and called unlocked because it may block on a paced line. A flush already
// under way can therefore still use an output that has just been replaced. Without an output the
// frames are dropped.
void MachineNode::flush(std::vector<Frame>& out) {
  Output o;
  {
    std::lock_guard<std::mutex> g(mu_);
    o = out_;
  }
  if (o)
    for (auto& f : out) o(f);
}

void MachineNode::setSdoDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> g(mu_);
  sdoDelay_ = delay;
}

void MachineNode::removeObject(uint16_t index, uint8_t subIndex) {
  std::lock_guard<std::mutex> g(mu_);
  od_.erase({index, subIndex});
}

void MachineNode::powerOn() {
  std::vector<Frame> out;
  {
    std::lock_guard<std::mutex> g(mu_);
    bootUp(out);
  }
  flush(out);
}

// A restart forgets any running SDO transfer. The boot-up message shares the heartbeat's
// identifier and carries a zero.
void MachineNode::bootUp(std::vector<Frame>& out) {
  state_ = kPreOperational;
  guardToggle_ = 0;
  sdo_ = Sdo::Idle;
  out.push_back({uint16_t(0x700 + id_), false, {kBootup}});
}

void MachineNode::tick(uint64_t nowMs) {
  std::vector<Frame> out;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Without a return time the node stays down for good. Restart and delayed start go by the real
    // clock, while the heartbeat goes by the caller's time.
    if (down_ && backAt_ && std::chrono::steady_clock::now() >= *backAt_) {
      down_ = false;
      backAt_.reset();
      bootUp(out);
    }
    if (pendingStart_ && std::chrono::steady_clock::now() >= *pendingStart_) {
      pendingStart_.reset();
      if (state_ != kBootup) state_ = kOperational;
    }
    // A period of 0 turns the heartbeat off. The beat goes out at the first tick on or after the
    // period, so the tick interval limits its precision.
    if (heartbeatMs_ && !down_ && state_ != kBootup && nowMs - lastBeat_ >= heartbeatMs_) {
      lastBeat_ = nowMs;
      out.push_back({uint16_t(0x700 + id_), false, {state_}});
    }
  }
  flush(out);
}

void MachineNode::receive(const Frame& frame) {
  std::vector<Frame> out;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard<std::mutex> g(mu_);
    if (down_) return;
    if (frame.id == 0x000 && frame.data.size() >= 2) {
      onNmt(frame);
      if (frame.data[1] == 0 || frame.data[1] == id_) {
        // The two resets are handled here because they produce a boot-up frame and onNmt has no
        // list to put it in.
        if (frame.data[0] == 0x81 || frame.data[0] == 0x82) bootUp(out);
      }
    } else if (frame.id == 0x700 + id_ && frame.rtr) {
      // The top bit alternates between guard answers: in the pre-operational state the master sees
      // 0x7F, then 0xFF.
      out.push_back({uint16_t(0x700 + id_), false, {uint8_t(guardToggle_ | state_)}});
      guardToggle_ ^= 0x80;
    } else if (frame.id == 0x600 + id_ && !frame.rtr) {
      // A stopped node gives no SDO answers.
      if (state_ == kPreOperational || state_ == kOperational) onSdo(frame, out);
      delay = sdoDelay_;
    }
  }
  // Sleeping outside the mutex keeps the heartbeat going while an answer is late. The state has
  // already moved on by then.
  if (!out.empty() && delay.count() > 0) std::this_thread::sleep_for(delay);
  flush(out);
}

void MachineNode::onNmt(const Frame& f) {
  if (f.data[1] != 0 && f.data[1] != id_) return;
  switch (f.data[0]) {
    case 0x01:
      ++nmtStarts_;
      if (!startDelay_) break;  // never starts
      if (startDelay_->count() == 0)
        state_ = kOperational;
      else if (!pendingStart_)
        pendingStart_ = std::chrono::steady_clock::now() + *startDelay_;
      break;
    case 0x02:
      // Cancels a delayed start, which would otherwise override this command later.
      pendingStart_.reset();
      state_ = kStopped;
      break;
    case 0x80:
      pendingStart_.reset();
      state_ = kPreOperational;
      break;
    default: break;
  }
}

void MachineNode::reply(std::vector<Frame>& out, std::vector<uint8_t> d) {
  d.resize(8, 0);
  ++sdoOut_;
  out.push_back({uint16_t(0x580 + id_), false, std::move(d)});
}

void MachineNode::sdoAbort(uint16_t index, uint8_t sub, uint32_t code, std::vector<Frame>& out) {
  auto d = muxFrame(0x80, index, sub);
  // The code goes out low byte first, so 0x06020000 is sent as 00 00 02 06.
  for (int i = 0; i < 4; ++i) d[4 + i] = uint8_t(code >> (8 * i));
  sdo_ = Sdo::Idle;
  reply(out, d);
}

// Tells a missing subindex of a known object from an object that does not exist at all. Uploads
// use it for the same two codes, with a size that plays no part there.
uint32_t MachineNode::checkWrite(uint16_t index, uint8_t sub, size_t size) const {
  auto it = od_.find({index, sub});
  if (it == od_.end()) {
    for (auto& [key, obj] : od_)
      if (key.first == index) return 0x06090011;
    return 0x06020000;
  }
  if (it->second.readOnly) return 0x06010002;
  if (it->second.fixedSize && size != it->second.value.size()) return 0x06070010;
  return 0;
}

uint32_t MachineNode::store(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes) {
  // The hook sees the bytes before they are stored, and its nonzero code leaves the old value in
  // place. It runs under the node's mutex.
  if (writeHook_)
    if (uint32_t code = writeHook_(index, sub, bytes)) return code;
  od_[{index, sub}].value = std::move(bytes);
  if (restartObject_ && *restartObject_ == std::make_pair(index, sub)) {
    // The confirmation still goes out; then the node is gone.
    down_ = true;
    ++restarts_;
    backAt_.reset();
    if (restartDownTime_) backAt_ = std::chrono::steady_clock::now() + *restartDownTime_;
  }
  return 0;
}

void MachineNode::setWriteHook(WriteHook hook) {
  std::lock_guard<std::mutex> g(mu_);
  writeHook_ = std::move(hook);
}

void MachineNode::setReadHook(ReadHook hook) {
  std::lock_guard<std::mutex> g(mu_);
  readHook_ = std::move(hook);
}

void MachineNode::restartOnWrite(uint16_t index, uint8_t subIndex, std::optional<std::chrono::milliseconds> downTime) {
  std::lock_guard<std::mutex> g(mu_);
  restartObject_ = std::make_pair(index, subIndex);
  restartDownTime_ = downTime;
}

size_t MachineNode::restarts() const {
  std::lock_guard<std::mutex> g(mu_);
  return restarts_;
}

void MachineNode::onSdo(const Frame& f, std::vector<Frame>& out) {
  ++sdoIn_;
  // A silent node still counts the frame but changes nothing, not even for an abort.
  if (silent_) return;
  uint8_t b[8] = {};
  for (size_t i = 0; i < f.data.size() && i < 8; ++i) b[i] = f.data[i];
  const uint16_t index = uint16_t(b[1] | (b[2] << 8));
  const uint8_t sub = b[3];

  // Tested ahead of the block phase, where the first byte is a sequence number. There is no clash:
  // sequence numbers start at 1, so a last segment is never plain 0x80.
  if (b[0] == 0x80) {  // abort from the client, in any phase
    abortsIn_.push_back(getU32(b + 4));
    sdo_ = Sdo::Idle;
    return;
  }

  if (sdo_ == Sdo::Block) {
    const int seq = b[0] & 0x7F;
    const bool last = b[0] & 0x80;
    ++blockSegmentsSeen_;
    // With a limit of 3, the fourth segment silences the node, and it stays so until
    // setSilent(false).
    if (silentAfterBlock_ && blockSegmentsSeen_ > *silentAfterBlock_) {
      silent_ = true;
      return;
    }
    bool lost = false;
    // Counted from 0 over the whole transfer, repetitions included. The fault is cleared once
    // used, so the repeated segment gets through.
    if (loseSegment_ && blockSegmentsSeen_ - 1 == *loseSegment_) {
      lost = true;
      loseSegment_.reset();
    }
    if (corruptSegment_ && blockSegmentsSeen_ - 1 == *corruptSegment_) {
      // The damaged byte is stored like a good one, so only the CRC can reveal it.
      b[1] ^= 0x10;
      corruptSegment_.reset();
    }
    // After a gap the rest of the block is ignored. If segment 2 of 4 is lost, 3 and 4 are skipped
    // and the answer confirms 1, so the client resumes from there.
    if (!lost && seq == expectSeq_) {
      tData_.insert(tData_.end(), b + 1, b + 8);
      ++expectSeq_;
      if (last) sdo_ = Sdo::BlockEnd;
    }
    // Also answers when the closing segment itself was lost. The phase then stays in the block,
    // ready for the repetition.
    if (seq == blockSize_ || last) {
      reply(out, {0xA2, uint8_t(expectSeq_ - 1), blockSize_});
      expectSeq_ = 1;
    }
    return;
  }

  if (sdo_ == Sdo::BlockEnd) {
    if ((b[0] & 0xE3) != 0xC1) return sdoAbort(tIndex_, tSub_, 0x05040001, out);
    // Segments always carry seven bytes, so the end frame says how many to cut: 10 bytes arrive as
    // 14 with 4 unused.
    const int unused = (b[0] >> 2) & 7;
    tData_.resize(tData_.size() - std::min<size_t>(tData_.size(), size_t(unused)));
    if (tSizeGiven_ && tData_.size() != tSize_) return sdoAbort(tIndex_, tSub_, 0x06070010, out);
    crcChecked_ = false;
    // The CRC counts only if both sides announced it.
    if (clientCrc_ && blockCrc_) {
      const uint16_t got = uint16_t(b[1] | (b[2] << 8));
      if (got != crc16Ccitt(tData_)) return sdoAbort(tIndex_, tSub_, 0x05040004, out);
      crcChecked_ = true;
    }
    if (uint32_t code = checkWrite(tIndex_, tSub_, tData_.size())) return sdoAbort(tIndex_, tSub_, code, out);
    if (uint32_t code = store(tIndex_, tSub_, std::move(tData_))) return sdoAbort(tIndex_, tSub_, code, out);
    tData_.clear();
    sdo_ = Sdo::Idle;
    return reply(out, {0xA1});
  }

  const int ccs = b[0] >> 5;
  // Only frames that open a transfer are matched, because in segments the index bytes hold data.
  if (ccs == 1 || ccs == 2 || ccs == 6) {
    auto scripted = scriptedAborts_.find({index, sub});
    if (scripted != scriptedAborts_.end()) return sdoAbort(index, sub, scripted->second, out);
  }

  switch (ccs) {
    case 2: {  // initiate upload
      auto it = od_.find({index, sub});
      if (it == od_.end()) return sdoAbort(index, sub, checkWrite(index, sub, 0), out);
      std::optional<std::vector<uint8_t>> hooked;
      if (readHook_) hooked = readHook_(index, sub);
      // A hooked answer replaces the stored value for this read only. The hook is not asked about
      // objects missing from the dictionary.
      const std::vector<uint8_t>& v = hooked ? *hooked : it->second.value;
      // Up to four bytes fit in the answer itself, and two bytes give the command 0x4B. An empty
      // value or a scripted size takes the segmented way.
      if (!announceSize_ && !v.empty() && v.size() <= 4) {
        auto d = muxFrame(uint8_t(0x43 | ((4 - v.size()) << 2)), index, sub);
        for (size_t i = 0; i < v.size(); ++i) d[4 + i] = v[i];
        sdo_ = Sdo::Idle;
        return reply(out, d);
      }
      const uint32_t announced = announceSize_ ? *announceSize_ : uint32_t(v.size());
      auto d = muxFrame(0x41, index, sub);
      for (int i = 0; i < 4; ++i) d[4 + i] = uint8_t(announced >> (8 * i));
      sdo_ = Sdo::Upload;
      tIndex_ = index;
      tSub_ = sub;
      // Works on a copy, so a later write to the object does not alter a running upload.
      tData_ = v;
      tPos_ = 0;
      tToggle_ = 0;
      tSegment_ = 0;
      return reply(out, d);
    }
    case 3: {  // upload segment
      if (sdo_ != Sdo::Upload) return sdoAbort(index, sub, 0x05040001, out);
      if (((b[0] >> 4) & 1) != tToggle_) return sdoAbort(tIndex_, tSub_, 0x05030000, out);
      const size_t n = std::min<size_t>(7, tData_.size() - tPos_);
      const bool last = tPos_ + n == tData_.size();
      int t = tToggle_;
      // Only the bit sent is flipped. The node's own toggle runs on correctly.
      if (tSegment_ == flipToggleAt_) t ^= 1;
      std::vector<uint8_t> d(8, 0);
      // Ten bytes go out as a full segment with command 0x00 and a last one of three bytes with
      // 0x19. An empty value gives one segment with 0x0F.
      d[0] = uint8_t((t << 4) | ((7 - n) << 1) | (last ? 1 : 0));
      for (size_t i = 0; i < n; ++i) d[1 + i] = tData_[tPos_ + i];
      tPos_ += n;
      tToggle_ ^= 1;
      ++tSegment_;
      if (last) sdo_ = Sdo::Idle;
      return reply(out, d);
    }
    case 1: {  // initiate download
      const bool expedited = b[0] & 0x02, sized = b[0] & 0x01;
      if (expedited) {
        // Command 0x2B leaves two bytes unused, so two are stored. Without the size bit all four
        // count.
        const size_t n = sized ? 4 - ((b[0] >> 2) & 3) : 4;
        if (uint32_t code = checkWrite(index, sub, n)) return sdoAbort(index, sub, code, out);
        if (uint32_t code = store(index, sub, std::vector<uint8_t>(b + 4, b + 4 + n)))
          return sdoAbort(index, sub, code, out);
        sdo_ = Sdo::Idle;
        return reply(out, muxFrame(0x60, index, sub));
      }
      tSizeGiven_ = sized;
      tSize_ = sized ? getU32(b + 4) : 0;
      // With no announced size, a length mismatch proves nothing yet, so that code is passed over
      // and the real length is checked at the last segment.
      if (uint32_t code = checkWrite(index, sub, tSize_); code && (sized || code != 0x06070010))
        return sdoAbort(index, sub, code, out);
      sdo_ = Sdo::Download;
      tIndex_ = index;
      tSub_ = sub;
      tData_.clear();
      tToggle_ = 0;
      return reply(out, muxFrame(0x60, index, sub));
    }
    case 0: {  // download segment
      if (sdo_ != Sdo::Download) return sdoAbort(index, sub, 0x05040001, out);
      if (((b[0] >> 4) & 1) != tToggle_) return sdoAbort(tIndex_, tSub_, 0x05030000, out);
      const size_t n = 7 - ((b[0] >> 1) & 7);
      tData_.insert(tData_.end(), b + 1, b + 1 + n);
      // Built before the toggle flips, as the confirmation repeats the client's bit: 0x20, then
      // 0x30.
      const uint8_t confirm = uint8_t(0x20 | (tToggle_ << 4));
      tToggle_ ^= 1;
      if (b[0] & 0x01) {
        // An announced size must match exactly. Any refusal here sends an abort in place of the
        // confirmation.
        if (tSizeGiven_ && tData_.size() != tSize_) return sdoAbort(tIndex_, tSub_, 0x06070010, out);
        if (uint32_t code = checkWrite(tIndex_, tSub_, tData_.size())) return sdoAbort(tIndex_, tSub_, code, out);
        if (uint32_t code = store(tIndex_, tSub_, std::move(tData_))) return sdoAbort(tIndex_, tSub_, code, out);
        tData_.clear();
        sdo_ = Sdo::Idle;
      }
      return reply(out, {confirm});
    }
    case 6: {  // block download initiate
      if (b[0] & 0x01) return sdoAbort(index, sub, 0x05040001, out);
      clientCrc_ = b[0] & 0x04;
      tSizeGiven_ = b[0] & 0x02;
      tSize_ = tSizeGiven_ ? getU32(b + 4) : 0;
      // As for a segmented download, a missing size puts the length check off to the end frame.
      if (uint32_t code = checkWrite(index, sub, tSize_); code && (tSizeGiven_ || code != 0x06070010))
        return sdoAbort(index, sub, code, out);
      sdo_ = Sdo::Block;
      tIndex_ = index;
      tSub_ = sub;
      tData_.clear();
      tData_.reserve(tSize_);
      expectSeq_ = 1;
      blockSegmentsSeen_ = 0;
      // Offers the CRC in the answer, together with the number of segments the client may send
      // before it waits.
      auto d = muxFrame(uint8_t(0xA0 | (blockCrc_ ? 0x04 : 0)), index, sub);
      d[4] = blockSize_;
      return reply(out, d);
    }
    default:
      return sdoAbort(index, sub, 0x05040001, out);
  }
}

void MachineNode::addObject(uint16_t index, uint8_t subIndex, std::vector<uint8_t> value, bool readOnly,
                            bool fixedSize) {
  std::lock_guard<std::mutex> g(mu_);
  od_[{index, subIndex}] = Object{std::move(value), readOnly, fixedSize};
}

std::optional<std::vector<uint8_t>> MachineNode::value(uint16_t index, uint8_t subIndex) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = od_.find({index, subIndex});
  if (it == od_.end()) return std::nullopt;
  return it->second.value;
}

void MachineNode::setHeartbeatPeriod(uint32_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  heartbeatMs_ = ms;
}
void MachineNode::abortOn(uint16_t index, uint8_t subIndex, uint32_t code) {
  std::lock_guard<std::mutex> g(mu_);
  if (code == 0) scriptedAborts_.erase({index, subIndex});  // answers again
  else scriptedAborts_[{index, subIndex}] = code;
}
void MachineNode::setSilent(bool silent) {
  std::lock_guard<std::mutex> g(mu_);
  silent_ = silent;
}
void MachineNode::setBlockSize(uint8_t size) {
  std::lock_guard<std::mutex> g(mu_);
  blockSize_ = size;
}
void MachineNode::corruptBlockSegment(std::optional<size_t> n) {
  std::lock_guard<std::mutex> g(mu_);
  corruptSegment_ = n;
}

void MachineNode::setBlockCrc(bool askForCrc) {
  std::lock_guard<std::mutex> g(mu_);
  blockCrc_ = askForCrc;
}
// Segments count from 0 in each upload. The setting is not used up, so it strikes in every upload
// that gets that far.
void MachineNode::flipUploadToggleAt(int segment) {
  std::lock_guard<std::mutex> g(mu_);
  flipToggleAt_ = segment;
}
void MachineNode::announceUploadSize(std::optional<uint32_t> size) {
  std::lock_guard<std::mutex> g(mu_);
  announceSize_ = size;
}
void MachineNode::silentAfterBlockSegments(std::optional<size_t> n) {
  std::lock_guard<std::mutex> g(mu_);
  silentAfterBlock_ = n;
}
void MachineNode::loseBlockSegment(std::optional<size_t> n) {
  std::lock_guard<std::mutex> g(mu_);
  loseSegment_ = n;
}
uint8_t MachineNode::nmtState() const {
  std::lock_guard<std::mutex> g(mu_);
  return state_;
}
size_t MachineNode::sdoFramesReceived() const {
  std::lock_guard<std::mutex> g(mu_);
  return sdoIn_;
}
// Affects later start commands only: zero starts at once, and no value means they are counted
// without effect.
void MachineNode::delayStart(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard<std::mutex> g(mu_);
  startDelay_ = delay;
}
size_t MachineNode::nmtStartsReceived() const {
  std::lock_guard<std::mutex> g(mu_);
  return nmtStarts_;
}
size_t MachineNode::sdoFramesSent() const {
  std::lock_guard<std::mutex> g(mu_);
  return sdoOut_;
}
std::vector<uint32_t> MachineNode::abortsReceived() const {
  std::lock_guard<std::mutex> g(mu_);
  return abortsIn_;
}
// Tells of the latest block download that passed its size check; one aborted earlier leaves the
// previous answer standing.
bool MachineNode::lastBlockCrcChecked() const {
  std::lock_guard<std::mutex> g(mu_);
  return crcChecked_;
}

}  // namespace simnode
