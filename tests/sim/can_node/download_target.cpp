/*
 * Receives a block download through the write and read hooks of a MachineNode. Writes come in
 * pairs: a control record gives the state and packet index, then a data write is copied into the
 * file at that index. A hook returns zero to let the node store the value, or an abort code for
 * the node to send. Hooks run while the node holds its own mutex, so they must not call its
 * locking methods.
 */
#include "download_target.h"

#include <algorithm>

namespace simnode {

namespace {
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
constexpr uint32_t kAbortGeneral = 0x08000000;
}  // namespace

DownloadTarget::DownloadTarget(MachineNode& node) : node_(node) {
  node.setWriteHook([this](uint16_t i, uint8_t s, const std::vector<uint8_t>& b) { return onWrite(i, s, b); });
  node.setReadHook([this](uint16_t i, uint8_t s) { return onRead(i, s); });
}

DownloadTarget::~DownloadTarget() {
  // The node swaps hooks under the mutex it calls them with, so no write hook is still running in
  // this object once this returns.
  node_.setWriteHook(nullptr);
  node_.setReadHook(nullptr);
}

void DownloadTarget::abortPacket(size_t n, int times) {
  std::lock_guard<std::mutex> g(mu_);
  abortPacket_ = n;
  abortTimes_ = times;
}
void DownloadTarget::abortRecordInState(uint16_t state) {
  std::lock_guard<std::mutex> g(mu_);
  abortRecordState_ = state;
}
void DownloadTarget::flashStatuses(std::vector<uint32_t> s) {
  std::lock_guard<std::mutex> g(mu_);
  statuses_ = std::move(s);
}

uint32_t DownloadTarget::onWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t>& b) {
  std::lock_guard<std::mutex> g(mu_);
  if (index == 0x5407 && sub == 1) {
    if (b.size() != 26) {
      errors_.push_back("record of " + std::to_string(b.size()) + " bytes");
      return 0x06070010;
    }
    // Six little-endian 32-bit fields fill bytes 0 to 23, and the 16-bit state takes bytes 24 and
    // 25.
    BlockRecord r{le32(&b[0]), le32(&b[4]), le32(&b[8]), le32(&b[12]), le32(&b[16]), le32(&b[20]),
                  uint16_t(b[24] | (b[25] << 8)), b};
    if (abortRecordState_ && *abortRecordState_ == r.state) {
      abortRecordState_.reset();
      // A refused record is kept too and so counts as the predecessor of the next one.
      records_.push_back(r);
      return kAbortGeneral;
    }
    const uint16_t prev = records_.empty() ? 0xFFFF : records_.back().state;
    // The expected run is 0, 1, 2, 4 repeated, 6, while 0 and 7 are taken at any point. A break is
    // only noted and the record is still accepted.
    const bool ok = (r.state == 0) || (r.state == 1 && prev == 0) || (r.state == 2 && prev == 1) ||
                    (r.state == 4 && (prev == 2 || prev == 4)) || (r.state == 6 && prev == 4) || r.state == 7;
    if (!ok) errors_.push_back("state " + std::to_string(r.state) + " after " + std::to_string(prev));
    if (r.state == 0) file_.clear();
    if (r.state == 4 && prev == 4 && r.packetIndex != expectIndex_ + 1)
      errors_.push_back("packet index " + std::to_string(r.packetIndex) + " after packet " + std::to_string(expectIndex_));
    if (r.state == 4) {
      expectIndex_ = r.packetIndex;
      // Resized only when the announced size changes, because assigning for each packet would wipe
      // the earlier ones.
      if (r.fileSize != 0 && file_.size() != r.fileSize) file_.assign(r.fileSize, 0);
      expectPacket_ = true;
    } else {
      expectPacket_ = false;
    }
    records_.push_back(r);
    return 0;
  }
  if (index == 0x5408 && sub == 1) {
    const size_t n = packets_.size();
    packets_.push_back(b.size());
    // The refused packet's repetitions follow it directly.
    if (n >= abortPacket_ && abortTimes_ > 0) {
      // With abortPacket(2, 3), arrivals 2, 3 and 4 are refused and 5 passes. The expected packet
      // stays open, so a repetition needs no new record.
      if (--abortTimes_ == 0) abortPacket_ = SIZE_MAX;
      return kAbortGeneral;
    }
    if (!expectPacket_ || records_.empty()) {
      errors_.push_back("packet without a state-4 record");
      return kAbortGeneral;
    }
    const BlockRecord& r = records_.back();
    // Index 2 with 512-byte packets starts at 1024, and a shorter last packet fits because only
    // its real length is checked.
    const size_t offset = size_t(expectIndex_) * r.packetSize;
    if (offset + b.size() > file_.size()) {
      errors_.push_back("packet beyond the announced size");
      return kAbortGeneral;
    }
    std::copy(b.begin(), b.end(), file_.begin() + long(offset));
    expectPacket_ = false;
    return 0;
  }
  return 0;
}

std::optional<std::vector<uint8_t>> DownloadTarget::onRead(uint16_t index, uint8_t sub) {
  if (index != 0x1F57 || sub != 1) return std::nullopt;
  std::lock_guard<std::mutex> g(mu_);
  // Statuses {1, 2} are read as 1, 2, 2 and so on, and an empty script reads as 0.
  const uint32_t v = statuses_.empty() ? 0 : statuses_[std::min(statusReads_, statuses_.size() - 1)];
  ++statusReads_;
  return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<BlockRecord> DownloadTarget::records() const {
  std::lock_guard<std::mutex> g(mu_);
  return records_;
}
std::vector<size_t> DownloadTarget::packetSizes() const {
  std::lock_guard<std::mutex> g(mu_);
  return packets_;
}
std::vector<uint8_t> DownloadTarget::file() const {
  std::lock_guard<std::mutex> g(mu_);
  return file_;
}
std::vector<std::string> DownloadTarget::sequenceErrors() const {
  std::lock_guard<std::mutex> g(mu_);
  return errors_;
}
size_t DownloadTarget::flashStatusReads() const {
  std::lock_guard<std::mutex> g(mu_);
  return statusReads_;
}

}  // namespace simnode
