/*
 * Moves object dictionary values over CAN in the SDO protocol, as client towards other nodes and
 * as server for the own node. A client start claims a line, copies the data in and sends the first
 * request; from then on onFrame steps the line's phase with each response until finishClient
 * stores the result and calls the completion. The result stays on the line until it is fetched or
 * the line is closed, and until then that node gets no new transfer. Server requests run on one
 * separate line and reach the dictionary through objects_. Time-outs take effect only when onTimer
 * is called, and nothing here takes a lock or waits.
 */
#include "sdo.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace canopen {

namespace {

// Command bytes and masks of the SDO protocol.
constexpr uint8_t kCcsMask = 0xE0;
// Abort uses the whole byte in both directions, so it is compared before the mask is applied.
constexpr uint8_t kAbort = 0x80;
// client -> server
constexpr uint8_t kCcsDownloadSegment = 0x00;
constexpr uint8_t kCcsInitiateDownload = 0x20;
constexpr uint8_t kCcsInitiateUpload = 0x40;
constexpr uint8_t kCcsUploadSegment = 0x60;
constexpr uint8_t kCcsBlockDownload = 0xC0;
// server -> client
constexpr uint8_t kScsUploadSegment = 0x00;
// The same values mean different things in each direction: 0x60 is a segment request from a client
// but a download confirmation from a server. Pick the constant by the sender of the frame.
constexpr uint8_t kScsDownloadSegment = 0x20;
constexpr uint8_t kScsInitiateUpload = 0x40;
constexpr uint8_t kScsInitiateDownload = 0x60;
constexpr uint8_t kScsBlockDownload = 0xA0;
// sub-commands of block download responses (low two bits)
constexpr uint8_t kBlockSubMask = 0x03;
constexpr uint8_t kBlockInitiate = 0x00;
constexpr uint8_t kBlockEnd = 0x01;
constexpr uint8_t kBlockAck = 0x02;

// Sequence numbers in a sub-block have seven bits, as bit 7 of that byte marks the last segment.
constexpr uint8_t kMaxBlockSize = 127;

// Lowest byte first whatever the host order: 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// Fills bytes 1 to 3 and leaves byte 0 to the command: index 0x1018, sub-index 1 becomes 18 10 01.
void putMux(uint8_t* p, uint16_t index, uint8_t subIndex) {
  p[1] = uint8_t(index);
  p[2] = uint8_t(index >> 8);
  p[3] = subIndex;
}
uint16_t muxIndex(const uint8_t* p) { return uint16_t(p[1] | p[2] << 8); }

// Built once on first use. Each entry is the CRC of one byte, shifted out from the top bit with
// polynomial 0x1021: for i = 1 the set bit reaches 0x8000 after seven shifts, and the eighth gives
// t[1] = 0x1021.
const std::array<uint16_t, 256>& crcTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint64_t steadyMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

// Takes the CRC so far as a parameter, so a buffer can be checked in pieces by passing each result
// to the next call. With size 0 the given value comes back unchanged.
uint16_t sdoBlockCrc(const uint8_t* data, size_t size, uint16_t crc) {
  const auto& t = crcTable();
  for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ t[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

// State of one transfer, for the client lines and the server line alike. The phase decides which
// response is acceptable next; bound and fetched decide whether the line may be given away.
struct SdoEngine::Line {
  enum class Phase {
    Idle,            // free, or holding the result of an ended transfer
    UploadInit,      // client: waiting for the initiate-upload response
    UploadSegment,   // client: waiting for an upload segment
    DownloadInit,    // client: waiting for the initiate-download response
    DownloadSegment, // client: waiting for a download segment confirmation
    BlockInit,       // client: waiting for the initiate-block-download response
    BlockSub,        // client: sub-block sent, waiting for its acknowledgement
    BlockEnd,        // client: end sent, waiting for its confirmation
    ServerUpload,    // server: segmented upload running
    ServerDownload,  // server: segmented download running
  };

  explicit Line(size_t capacity) : buffer(new uint8_t[capacity]), capacity(capacity) {}

  // Running ends with the transfer, but a line with an unfetched result is neither running nor
  // free.
  bool running() const { return phase != Phase::Idle; }
  // A line is free when it never ran, was closed, or its ended transfer's
  // result has been fetched.
  bool isFree() const { return !bound || (!running() && fetched); }

  // Resets all protocol state but leaves the buffer and the deadline as they were. The caller
  // therefore has to set count and sizeKnown after this call where it knows them, and call touch,
  // or the line would run with the deadline of its previous transfer.
  void start(uint8_t n, uint16_t to, uint16_t from, Phase p, bool up, uint16_t idx, uint8_t sub,
             SdoCompletion cb) {
    bound = true;
    node = n;
    toNode = to;
    fromNode = from;
    phase = p;
    status = up ? sdo_status::kUploadInProgress : sdo_status::kDownloadInProgress;
    abortCode = 0;
    fetched = false;
    upload = up;
    index = idx;
    subIndex = sub;
    count = offset = 0;
    sizeKnown = false;
    toggle = 0;
    done = std::move(cb);
    serverCrc = false;
    blockSize = segmentsSent = 0;
    sentEnd = 0;
  }
  // Drops the result and the completion without calling it. The buffer stays allocated for the
  // next transfer.
  void release() {
    bound = false;
    phase = Phase::Idle;
    status = sdo_status::kReset;
    abortCode = 0;
    fetched = true;
    done = nullptr;
    count = offset = 0;
  }

  std::unique_ptr<uint8_t[]> buffer;  // the whole transfer, held in place
  size_t capacity;

  bool bound = false;  // belongs to `node` until freed
  uint8_t node = 0;
  // COB-IDs of the two directions; onFrame finds the line by fromNode. The server line leaves both
  // at 0 and works from the own node id.
  uint16_t toNode = 0, fromNode = 0;
  Phase phase = Phase::Idle;
  uint8_t status = sdo_status::kReset;
  uint32_t abortCode = 0;
  bool fetched = true;
  bool upload = false;
  uint16_t index = 0;
  uint8_t subIndex = 0;
  size_t count = 0;   // bytes of the transfer (known size) or received so far
  // Where this side receives, it counts the bytes stored so far; in a server upload it counts the
  // bytes already sent.
  size_t offset = 0;  // bytes confirmed by the peer
  bool sizeKnown = false;
  // Toggle bit expected in the next segment: 0 for the first one, then alternating, so that a
  // repeated or lost segment is noticed.
  uint8_t toggle = 0;
  // Clock value in the unit of now(); it has a meaning only while the line is running.
  uint64_t deadline = 0;
  SdoCompletion done;
  // block download
  bool serverCrc = false;
  uint8_t blockSize = 0;
  // Upper limit for the sequence number the peer may acknowledge.
  uint8_t segmentsSent = 0;
  // Segmented downloads use it too, for the end of the one segment awaiting confirmation.
  size_t sentEnd = 0;  // end of the data sent in the running sub-block
};

// Every line gets its full buffer here, so memory use is (clientLines + 1) * lineCapacity from the
// start and no transfer has to allocate its line buffer later. An empty clock falls back to the
// steady clock in milliseconds.
SdoEngine::SdoEngine(const SdoConfig& config, SdoSendFn send, SdoClockFn clock)
    : config_(config), send_(std::move(send)), clock_(std::move(clock)) {
  if (!clock_) clock_ = steadyMs;
  for (size_t i = 0; i < config_.clientLines; ++i) clientLines_.push_back(std::make_unique<Line>(config_.lineCapacity));
  serverLine_ = std::make_unique<Line>(config_.lineCapacity);
}

// Defined here because destroying the lines needs the complete Line type.
SdoEngine::~SdoEngine() = default;

uint64_t SdoEngine::now() const { return clock_(); }

// Frames go out with all 8 bytes; callers zero-initialise the array, so bytes a command does not
// use are 0.
void SdoEngine::send(uint16_t cobId, const uint8_t (&data)[8]) {
  SdoFrame f;
  f.cobId = cobId;
  f.len = 8;
  std::memcpy(f.data, data, 8);
  send_(f);
}

// Restarts the time-out, which thus limits the gap between two steps and not the length of the
// whole transfer.
void SdoEngine::touch(Line& line) { line.deadline = now() + config_.timeoutMs; }

SdoEngine::Line* SdoEngine::clientLineOf(uint8_t nodeId) {
  for (auto& l : clientLines_)
    if (l->bound && l->node == nodeId) return l.get();
  return nullptr;
}

// A node that has a line can only reuse that one, which keeps it to a single transfer at a time:
// while it runs or its result is unfetched, the start is refused even if other lines are free.
// Otherwise the first free line is taken, possibly one still bound to another node whose result
// was already fetched.
SdoEngine::Line* SdoEngine::freeClientLine(uint8_t nodeId) {
  if (Line* own = clientLineOf(nodeId)) return own->isFree() ? own : nullptr;
  for (auto& l : clientLines_)
    if (l->isFree()) return l.get();
  return nullptr;
}


// ---------------------------------------------------------------- client starts

uint8_t SdoEngine::readNetworkDictCallback(uint8_t nodeId, uint16_t index, uint8_t subIndex, SdoCompletion done) {
  // The default COB-IDs, 0x605 and 0x585 for node 5; lookup_, when set, is consulted and can
  // refuse the start.
  uint16_t toNode = uint16_t(0x600 + nodeId), fromNode = uint16_t(0x580 + nodeId);
  if (lookup_ && !lookup_(nodeId, toNode, fromNode)) return kSdoStartRefused;
  Line* line = freeClientLine(nodeId);
  if (!line) return kSdoStartRefused;
  line->start(nodeId, toNode, fromNode, Line::Phase::UploadInit, true, index, subIndex, std::move(done));
  uint8_t d[8] = {kCcsInitiateUpload};
  putMux(d, index, subIndex);
  touch(*line);
  send(line->toNode, d);
  return 0;
}

uint8_t SdoEngine::writeNetworkDictCallBack(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t count,
                                            const void* data, SdoCompletion done, bool blockMode) {
  return startWrite(nodeId, index, subIndex, count, data, std::move(done), blockMode);
}

// Without a completion the caller has to poll getWriteResultNetworkDict. That call also frees the
// line, so leaving it out blocks the node's next transfer.
uint8_t SdoEngine::writeNetworkDict(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t count,
                                    const void* data, bool blockMode) {
  return startWrite(nodeId, index, subIndex, count, data, nullptr, blockMode);
}

// Picks one of three forms: block download on request, expedited for 1 to 4 bytes, segmented for
// the rest. Zero bytes go the segmented way, because the expedited form can only express 1 to 4.
// All refusals come before a line is touched, so a refused start changes no transfer.
uint8_t SdoEngine::startWrite(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t count, const void* data,
                              SdoCompletion done, bool blockMode) {
  if (count > config_.lineCapacity || (count > 0 && !data)) return kSdoStartRefused;
  uint16_t toNode = uint16_t(0x600 + nodeId), fromNode = uint16_t(0x580 + nodeId);
  if (lookup_ && !lookup_(nodeId, toNode, fromNode)) return kSdoStartRefused;
  Line* line = freeClientLine(nodeId);
  if (!line) return kSdoStartRefused;
  uint8_t d[8] = {};
  putMux(d, index, subIndex);
  if (blockMode) {
    line->start(nodeId, toNode, fromNode, Line::Phase::BlockInit, false, index, subIndex, std::move(done));
    // client CRC support, size indicated
    d[0] = kCcsBlockDownload | 0x04 | 0x02;
    putLe32(d + 4, count);
  } else if (count >= 1 && count <= 4) {
    line->start(nodeId, toNode, fromNode, Line::Phase::DownloadInit, false, index, subIndex, std::move(done));
    // expedited, size indicated; n = bytes of d[4..7] without data
    d[0] = uint8_t(kCcsInitiateDownload | ((4 - count) << 2) | 0x02 | 0x01);
    // For count 2 the command byte is 0x20 | 2 << 2 | 3 = 0x2B, and the two unused bytes stay 0.
    std::memcpy(d + 4, data, count);
  } else {
    line->start(nodeId, toNode, fromNode, Line::Phase::DownloadInit, false, index, subIndex, std::move(done));
    d[0] = kCcsInitiateDownload | 0x01;  // segmented, size indicated
    putLe32(d + 4, count);
  }
  // The data is copied before returning, so the caller's memory need not outlive the call, and
  // block transfers can resend from the buffer. With count 0 data may be null, hence the test.
  if (count) std::memcpy(line->buffer.get(), data, count);
  line->count = count;
  line->sizeKnown = true;
  touch(*line);
  send(line->toNode, d);
  return 0;
}

// ---------------------------------------------------------------- client results

uint8_t SdoEngine::getReadResultNetworkDict(uint8_t nodeId, void* data, uint32_t* size, uint32_t* abortCode) {
  // Cleared first, so a caller never sees an old code while the transfer runs or when there is
  // none.
  if (abortCode) *abortCode = 0;
  Line* line = clientLineOf(nodeId);
  // Also the answer when the node's line last ran a write, since its buffer holds no read result.
  if (!line || !line->upload) return sdo_status::kAbortedInternal;
  if (line->running()) return line->status;
  if (abortCode) *abortCode = line->abortCode;
  if (line->status != sdo_status::kFinished) {
    // A failed transfer has no data to collect, so reporting it is enough to free the line.
    line->fetched = true;
    return line->status;
  }
  // The result is kept in this case: fetched stays false and the call can be repeated with a
  // larger buffer.
  if (!size || *size < line->count || (line->count && !data)) return sdo_status::kBufferTooSmall;
  if (line->count) std::memcpy(data, line->buffer.get(), line->count);
  *size = uint32_t(line->count);
  line->fetched = true;
  return sdo_status::kFinished;
}

// The first call after the end of the transfer frees the line, whether the write succeeded or not.
// While the transfer runs, the call only reports its status and changes nothing.
uint8_t SdoEngine::getWriteResultNetworkDict(uint8_t nodeId, uint32_t* abortCode) {
  if (abortCode) *abortCode = 0;
  Line* line = clientLineOf(nodeId);
  if (!line || line->upload) return sdo_status::kAbortedInternal;
  if (line->running()) return line->status;
  if (abortCode) *abortCode = line->abortCode;
  line->fetched = true;
  return line->status;
}

// For the server side nodeId is ignored, as there is only one server line. Closing an ended
// transfer just discards its result; kSdoStartRefused means that no line was bound.
uint8_t SdoEngine::closeSDOtransfer(uint8_t nodeId, uint8_t whoami) {
  if (whoami == kSdoServer) {
    Line& line = *serverLine_;
    if (!line.bound) return kSdoStartRefused;
    if (line.running()) serverAbort(line.index, line.subIndex, sdo_abort::kGeneralError);
    line.release();
    return 0;
  }
  Line* line = clientLineOf(nodeId);
  if (!line) return kSdoStartRefused;
  if (line->running()) {
    // Leaving a transfer half done would keep the server waiting for its
    // time-out; tell it the transfer is over.
    uint8_t d[8] = {kAbort};
    putMux(d, line->index, line->subIndex);
    putLe32(d + 4, sdo_abort::kGeneralError);
    send(line->toNode, d);
  }
  // The completion is dropped uncalled, so a caller waiting for it must not rely on being told
  // about the close.
  line->release();
  return 0;
}

// lineNo is a position among the client lines, not a node id. The answer is 0 for an unknown or
// idle line and while the size is not known; with 14 of 100 bytes confirmed it is 86.
uint32_t SdoEngine::getSDOlineRestBytes(uint8_t lineNo) const {
  if (lineNo >= clientLines_.size()) return 0;
  const Line& line = *clientLines_[lineNo];
  if (!line.running() || !line.sizeKnown || line.offset >= line.count) return 0;
  return uint32_t(line.count - line.offset);
}

// ---------------------------------------------------------------- frames and time

bool SdoEngine::onFrame(const SdoFrame& frame) {
  // The result tells whether the frame belonged to SDO, not whether it was acted on: frames of the
  // wrong length are claimed and dropped.
  if (frame.cobId == uint16_t(0x600 + config_.ownNodeId)) {
    if (frame.len != 8) return true;  // an SDO frame always carries 8 bytes
    onServerFrame(frame);
    return true;
  }
  // Lines that have ended still claim their COB-ID while bound, so late responses are swallowed
  // here and do not reach a finished transfer.
  for (auto& l : clientLines_) {
    if (l->bound && l->fromNode == frame.cobId) {
      if (l->running() && frame.len == 8) onClientFrame(*l, frame);
      return true;
    }
  }
  return false;
}

// An expired client line keeps its result, with kTimeout as abort code, and calls its completion.
// The server line has nobody to fetch a result, so it is released at once.
void SdoEngine::onTimer() {
  const uint64_t t = now();
  for (auto& l : clientLines_)
    if (l->running() && t >= l->deadline) abortClient(*l, sdo_abort::kTimeout);
  Line& s = *serverLine_;
  if (s.running() && t >= s.deadline) {
    serverAbort(s.index, s.subIndex, sdo_abort::kTimeout);
    s.release();
  }
}

// Earliest time at which onTimer would have work, or empty when no transfer is running.
std::optional<uint64_t> SdoEngine::nextDeadline() const {
  std::optional<uint64_t> next;
  auto consider = [&](const Line& l) {
    if (l.running() && (!next || l.deadline < *next)) next = l.deadline;
  };
  for (auto& l : clientLines_) consider(*l);
  consider(*serverLine_);
  return next;
}

// Common end of client transfers that finish, abort or time out. All result fields are set before
// the completion runs, so the completion can fetch the result at once.
void SdoEngine::finishClient(Line& line, uint8_t status, uint32_t abortCode) {
  line.phase = Line::Phase::Idle;
  line.status = status;
  line.abortCode = abortCode;
  line.fetched = false;
  if (status == sdo_status::kFinished) line.offset = line.count;
  // The callback may fetch the result and start the next transfer on this
  // line, so nothing of the line is touched after it.
  SdoCompletion done = std::move(line.done);
  // Moving alone does not guarantee an empty completion, so it is cleared by hand to keep it from
  // being called twice.
  line.done = nullptr;
  if (done) done(line.node);
}

// The abort frame goes out before finishClient, because the completion may start a new transfer on
// this line and so replace the index and COB-ID the frame needs.
void SdoEngine::abortClient(Line& line, uint32_t code) {
  uint8_t d[8] = {kAbort};
  putMux(d, line.index, line.subIndex);
  putLe32(d + 4, code);
  send(line.toNode, d);
  finishClient(line, sdo_status::kAbortedInternal, code);
}

// Handles one response as a step of the line's phase. A response that does not fit the phase
// aborts the transfer on both sides; nothing is skipped or waited for again.
void SdoEngine::onClientFrame(Line& line, const SdoFrame& frame) {
  const uint8_t* r = frame.data;
  const uint8_t cmd = r[0];
  if (cmd == kAbort) {
    // A peer's abort ends the transfer in every phase, and its index is not compared.
    finishClient(line, sdo_status::kAbortedByPeer, le32(r + 4));
    return;
  }
  touch(line);
  // Only initiate responses carry the index and sub-index. Segments do not, so there the toggle or
  // sequence number is the check.
  auto muxMatches = [&] { return muxIndex(r) == line.index && r[3] == line.subIndex; };

  switch (line.phase) {
    case Line::Phase::UploadInit: {
      if ((cmd & kCcsMask) != kScsInitiateUpload) return abortClient(line, sdo_abort::kInvalidCommand);
      if (!muxMatches()) return abortClient(line, sdo_abort::kGeneralError);
      const bool expedited = cmd & 0x02, sizeIndicated = cmd & 0x01;
      if (expedited) {
        // Bits 2 and 3 count the unused bytes: 0x4B gives 4 - 2 = 2 data bytes. Without a size
        // indication all four are taken.
        const size_t n = sizeIndicated ? 4 - ((cmd >> 2) & 0x03) : 4;
        std::memcpy(line.buffer.get(), r + 4, n);
        line.count = n;
        line.sizeKnown = true;
        return finishClient(line, sdo_status::kFinished, 0);
      }
      line.count = 0;
      line.offset = 0;
      line.sizeKnown = sizeIndicated;
      if (sizeIndicated) {
        line.count = le32(r + 4);
        // Refusing here spares the transfer of segments that could not be stored.
        if (line.count > line.capacity) return abortClient(line, sdo_abort::kOutOfMemory);
      }
      line.toggle = 0;
      line.phase = Line::Phase::UploadSegment;
      uint8_t d[8] = {kCcsUploadSegment};
      send(line.toNode, d);
      return;
    }
    case Line::Phase::UploadSegment: {
      if ((cmd & kCcsMask) != kScsUploadSegment) return abortClient(line, sdo_abort::kInvalidCommand);
      if (((cmd >> 4) & 1) != line.toggle) return abortClient(line, sdo_abort::kToggleNotAlternated);
      // Bits 1 to 3 count the unused bytes: command 0x05 is the last segment and carries 7 - 2 = 5
      // bytes.
      const size_t n = 7 - ((cmd >> 1) & 0x07);
      const bool last = cmd & 0x01;
      // This limit has to hold on its own for uploads without an announced size, where the next
      // test does not apply.
      if (line.offset + n > line.capacity) return abortClient(line, sdo_abort::kOutOfMemory);
      if (line.sizeKnown && line.offset + n > line.count) return abortClient(line, sdo_abort::kLengthTooHigh);
      std::memcpy(line.buffer.get() + line.offset, r + 1, n);
      line.offset += n;
      // With no announced size, count follows the received bytes, so the length test at the last
      // segment cannot fail.
      if (!line.sizeKnown) line.count = line.offset;
      if (last) {
        if (line.offset != line.count) return abortClient(line, sdo_abort::kLengthTooLow);
        line.sizeKnown = true;
        return finishClient(line, sdo_status::kFinished, 0);
      }
      line.toggle ^= 1;
      uint8_t d[8] = {uint8_t(kCcsUploadSegment | line.toggle << 4)};
      send(line.toNode, d);
      return;
    }
    case Line::Phase::DownloadInit: {
      if ((cmd & kCcsMask) != kScsInitiateDownload) return abortClient(line, sdo_abort::kInvalidCommand);
      if (!muxMatches()) return abortClient(line, sdo_abort::kGeneralError);
      // An expedited write is complete with this response. The range must match the one in
      // startWrite, or a value already sent would be sent again in segments.
      if (line.count >= 1 && line.count <= 4) return finishClient(line, sdo_status::kFinished, 0);
      line.toggle = 0;
      line.phase = Line::Phase::DownloadSegment;
      sendSegmentOfDownload(line);
      return;
    }
    case Line::Phase::DownloadSegment: {
      if ((cmd & kCcsMask) != kScsDownloadSegment) return abortClient(line, sdo_abort::kInvalidCommand);
      if (((cmd >> 4) & 1) != line.toggle) return abortClient(line, sdo_abort::kToggleNotAlternated);
      // Only the confirmation moves the offset. An empty transfer ends here after its single
      // segment without data, as 0 >= 0.
      line.offset = line.sentEnd;
      if (line.offset >= line.count) return finishClient(line, sdo_status::kFinished, 0);
      line.toggle ^= 1;
      sendSegmentOfDownload(line);
      return;
    }
    case Line::Phase::BlockInit: {
      if ((cmd & kCcsMask) != kScsBlockDownload || (cmd & kBlockSubMask) != kBlockInitiate)
        return abortClient(line, sdo_abort::kInvalidCommand);
      if (!muxMatches()) return abortClient(line, sdo_abort::kGeneralError);
      if (r[4] == 0 || r[4] > kMaxBlockSize) return abortClient(line, sdo_abort::kInvalidBlockSize);
      // Bit 2 says whether the server checks a CRC; if not, the end frame leaves the CRC bytes at
      // 0.
      line.serverCrc = cmd & 0x04;
      line.blockSize = r[4];
      line.offset = 0;
      sendSubBlock(line);
      return;
    }
    case Line::Phase::BlockSub: {
      if ((cmd & kCcsMask) != kScsBlockDownload || (cmd & kBlockSubMask) != kBlockAck)
        return abortClient(line, sdo_abort::kInvalidCommand);
      const uint8_t ackseq = r[1], nextSize = r[2];
      // A number above the count sent would confirm data that never left, and the offset would
      // skip it.
      if (ackseq > line.segmentsSent) return abortClient(line, sdo_abort::kInvalidSequence);
      if (nextSize == 0 || nextSize > kMaxBlockSize) return abortClient(line, sdo_abort::kInvalidBlockSize);
      const size_t subStart = line.offset;
      // Segments carry 7 bytes except a shorter last one, hence the limit: with 20 bytes in three
      // segments, ackseq 2 gives offset 14 and ackseq 3 gives 21, cut to 20.
      line.offset = std::min(line.count, subStart + size_t(ackseq) * 7);
      line.blockSize = nextSize;
      // Both parts are needed. With 100 bytes and block size 5, ackseq 5 confirms the whole
      // sub-block, but sentEnd is 35, so the next one starts there.
      const bool allAcked = ackseq == line.segmentsSent && line.sentEnd == line.count;
      if (!allAcked) {
        // Segments after the acknowledged one are sent again in the next sub-block.
        sendSubBlock(line);
        return;
      }
      line.offset = line.count;
      // Bytes of the last segment that carried no data.
      const size_t lastBytes = line.count == 0 ? 0 : ((line.count - 1) % 7) + 1;
      // For 20 bytes the last segment held (19 % 7) + 1 = 6, one byte was unused and the command
      // is 0xC5. Taking 1 off before the modulo makes 14 bytes give 7 and not 0.
      uint8_t d[8] = {uint8_t(0xC0 | ((7 - lastBytes) << 2) | 0x01)};
      if (line.serverCrc) {
        // Computed over the whole value in the buffer, so resent segments do not count twice.
        const uint16_t crc = sdoBlockCrc(line.buffer.get(), line.count);
        d[1] = uint8_t(crc);
        d[2] = uint8_t(crc >> 8);
      }
      line.phase = Line::Phase::BlockEnd;
      send(line.toNode, d);
      return;
    }
    case Line::Phase::BlockEnd: {
      if ((cmd & kCcsMask) != kScsBlockDownload || (cmd & kBlockSubMask) != kBlockEnd)
        return abortClient(line, sdo_abort::kInvalidCommand);
      return finishClient(line, sdo_status::kFinished, 0);
    }
    default:
      return;
  }
}

// Sends the next 7 bytes or fewer and leaves offset alone until the server confirms. Of 10 bytes,
// the first segment has command 0x00 and the second, with 3 bytes and toggle 1, has 0x10 | 4 << 1
// | 1 = 0x19.
void SdoEngine::sendSegmentOfDownload(Line& line) {
  const size_t n = std::min<size_t>(7, line.count - line.offset);
  const bool last = line.offset + n >= line.count;
  uint8_t d[8] = {uint8_t(kCcsDownloadSegment | line.toggle << 4 | (7 - n) << 1 | (last ? 1 : 0))};
  std::memcpy(d + 1, line.buffer.get() + line.offset, n);
  line.sentEnd = line.offset + n;
  send(line.toNode, d);
}

// Sends up to blockSize segments in a row from the confirmed offset, without waiting between them.
// Numbering starts at 1 in each sub-block: 20 bytes with block size 2 go out as 0x01 and 0x02,
// then as 0x81 with the last 6 bytes.
void SdoEngine::sendSubBlock(Line& line) {
  line.phase = Line::Phase::BlockSub;
  size_t pos = line.offset;
  uint8_t seq = 0;
  // The body runs at least once, so an empty transfer still sends one segment carrying the last
  // mark.
  do {
    const size_t n = std::min<size_t>(7, line.count - pos);
    ++seq;
    const bool last = pos + n >= line.count;
    uint8_t d[8] = {uint8_t((last ? 0x80 : 0) | seq)};
    std::memcpy(d + 1, line.buffer.get() + pos, n);
    pos += n;
    send(line.toNode, d);
    if (last) break;
  } while (seq < line.blockSize);
  line.segmentsSent = seq;
  line.sentEnd = pos;
  // Counted from the last segment, so the time spent sending the sub-block does not use up the
  // wait for its acknowledgement.
  touch(line);
}

// ---------------------------------------------------------------- server side

void SdoEngine::serverAbort(uint16_t index, uint8_t subIndex, uint32_t code) {
  // Only sends the frame; ending a running transfer is left to the caller, which releases the
  // line.
  uint8_t d[8] = {kAbort};
  putMux(d, index, subIndex);
  putLe32(d + 4, code);
  send(uint16_t(0x580 + config_.ownNodeId), d);
}

// Unlike the client's download, this advances offset at once: a segment is never repeated, and the
// client's next request stands for its confirmation.
void SdoEngine::sendServerSegment(Line& line) {
  const size_t n = std::min<size_t>(7, line.count - line.offset);
  const bool last = line.offset + n >= line.count;
  uint8_t d[8] = {uint8_t(kScsUploadSegment | line.toggle << 4 | (7 - n) << 1 | (last ? 1 : 0))};
  std::memcpy(d + 1, line.buffer.get() + line.offset, n);
  line.offset += n;
  send(uint16_t(0x580 + config_.ownNodeId), d);
  // The last segment ends the transfer with no further answer expected. The caller's toggle change
  // after this is harmless, as start sets the toggle to 0 again.
  if (last) line.release();
}

// Answers one request to the own node. There is a single server line, so a new initiate request
// replaces a transfer still running.
void SdoEngine::onServerFrame(const SdoFrame& frame) {
  const uint8_t* r = frame.data;
  const uint8_t cmd = r[0];
  Line& line = *serverLine_;
  const uint16_t tx = uint16_t(0x580 + config_.ownNodeId);
  const uint16_t index = muxIndex(r);
  const uint8_t sub = r[3];

  if (cmd == kAbort) {
    line.release();
    return;
  }
  switch (cmd & kCcsMask) {
    case kCcsInitiateUpload: {
      line.release();
      if (!objects_) return serverAbort(index, sub, sdo_abort::kNoObject);
      std::vector<uint8_t> value;
      if (uint32_t code = objects_->sdoRead(index, sub, value)) return serverAbort(index, sub, code);
      uint8_t d[8] = {};
      putMux(d, index, sub);
      // An empty value takes the segmented path, because the expedited form can only express 1 to
      // 4 bytes. A single byte gives command 0x40 | 3 << 2 | 3 = 0x4F.
      if (!value.empty() && value.size() <= 4) {
        d[0] = uint8_t(kScsInitiateUpload | ((4 - value.size()) << 2) | 0x02 | 0x01);
        std::memcpy(d + 4, value.data(), value.size());
        send(tx, d);
        return;
      }
      if (value.size() > line.capacity) return serverAbort(index, sub, sdo_abort::kOutOfMemory);
      line.start(0, 0, 0, Line::Phase::ServerUpload, true, index, sub, nullptr);
      // The client fetches from this copy, so the segments stay consistent even if the object
      // changes during the upload.
      std::memcpy(line.buffer.get(), value.data(), value.size());
      line.count = value.size();
      line.sizeKnown = true;
      d[0] = kScsInitiateUpload | 0x01;
      putLe32(d + 4, uint32_t(value.size()));
      touch(line);
      send(tx, d);
      return;
    }
    case kCcsUploadSegment: {
      if (line.phase != Line::Phase::ServerUpload) return serverAbort(0, 0, sdo_abort::kInvalidCommand);
      if (((cmd >> 4) & 1) != line.toggle) {
        serverAbort(line.index, line.subIndex, sdo_abort::kToggleNotAlternated);
        return line.release();
      }
      touch(line);
      sendServerSegment(line);
      line.toggle ^= 1;
      return;
    }
    case kCcsInitiateDownload: {
      line.release();
      if (!objects_) return serverAbort(index, sub, sdo_abort::kNoObject);
      const bool expedited = cmd & 0x02, sizeIndicated = cmd & 0x01;
      if (expedited) {
        const size_t n = sizeIndicated ? 4 - ((cmd >> 2) & 0x03) : 4;
        // Up to four bytes arrive with the request itself, so they are written directly and the
        // server line stays free.
        if (uint32_t code = objects_->sdoWrite(index, sub, r + 4, n)) return serverAbort(index, sub, code);
        uint8_t d[8] = {kScsInitiateDownload};
        putMux(d, index, sub);
        send(tx, d);
        return;
      }
      // A missing size counts as 0 here and passes the capacity test; sizeKnown then leaves the
      // limit to the check on each segment.
      const size_t size = sizeIndicated ? le32(r + 4) : 0;
      if (size > line.capacity) return serverAbort(index, sub, sdo_abort::kOutOfMemory);
      line.start(0, 0, 0, Line::Phase::ServerDownload, false, index, sub, nullptr);
      line.count = size;
      line.sizeKnown = sizeIndicated;
      touch(line);
      uint8_t d[8] = {kScsInitiateDownload};
      putMux(d, index, sub);
      send(tx, d);
      return;
    }
    case kCcsDownloadSegment: {
      if (line.phase != Line::Phase::ServerDownload) return serverAbort(0, 0, sdo_abort::kInvalidCommand);
      const uint16_t idx = line.index;
      const uint8_t si = line.subIndex;
      if (((cmd >> 4) & 1) != line.toggle) {
        serverAbort(idx, si, sdo_abort::kToggleNotAlternated);
        return line.release();
      }
      const size_t n = 7 - ((cmd >> 1) & 0x07);
      const bool last = cmd & 0x01;
      if (line.offset + n > line.capacity) {
        serverAbort(idx, si, sdo_abort::kOutOfMemory);
        return line.release();
      }
      if (line.sizeKnown && line.offset + n > line.count) {
        serverAbort(idx, si, sdo_abort::kLengthTooHigh);
        return line.release();
      }
      std::memcpy(line.buffer.get() + line.offset, r + 1, n);
      line.offset += n;
      // Built before the toggle changes, because the confirmation repeats the bit of the segment
      // it answers.
      uint8_t d[8] = {uint8_t(kScsDownloadSegment | line.toggle << 4)};
      if (last) {
        if (line.sizeKnown && line.offset != line.count) {
          serverAbort(idx, si, sdo_abort::kLengthTooLow);
          return line.release();
        }
        const size_t size = line.offset;
        // The value reaches the dictionary only when it arrived whole; a
        // refused write is answered with an abort in place of the confirmation.
        std::vector<uint8_t> value(line.buffer.get(), line.buffer.get() + size);
        line.release();
        // objects_ is not tested again, since the initiate request is refused without it and no
        // download could have started.
        if (uint32_t code = objects_->sdoWrite(idx, si, value.data(), value.size()))
          return serverAbort(idx, si, code);
        send(tx, d);
        return;
      }
      touch(line);
      line.toggle ^= 1;
      send(tx, d);
      return;
    }
    default:
      // Block transfers and unknown commands are not served by this node.
      line.release();
      return serverAbort(index, sub, sdo_abort::kInvalidCommand);
  }
}

}  // namespace canopen
