/*
 * Turns the telegrams of the main program into answer telegrams and offers this through C exports.
 * Bytes from QUENDA_ConvWriteData pass through the in queue to handlePackage, which picks a
 * handler by the command byte and leaves the checksummed answer in the out queue, where
 * QUENDA_ConvReadData takes it byte by byte. One mark, idle, busy or error, links the handlers
 * with the requests they start: while it is busy, telegrams get a busy answer and no handler runs.
 * The data exports need QUENDA_DllInit first, and QUENDA_DllDeInit empties the objects, which
 * themselves live until the process ends.
 */
#include "QUENDA_Conv.h"

#include <cstring>
#include <string>

#include "QUENDA_BlockDownload.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Trace.h"
#include "platform/com_ports.h"

namespace quenda {

// ---- byte queue -------------------------------------------------------------------

QUENDA_ConvBuffer::QUENDA_ConvBuffer(uint32_t size) : bufferSize_(size), data_(size, 0) {}

// Takes all bytes or none. At least one byte stays free: with a size of 16 and the write position
// at 10, five bytes fit and six are refused. The sum is formed in 64 bits so that a huge length
// cannot wrap around and pass.
bool QUENDA_ConvBuffer::write(uint32_t length, const uint8_t* bytes) {
  std::lock_guard<std::mutex> lock(hAccess_);
  if (uint64_t(wrPos_) + length >= bufferSize_) return false;
  // A length of 0 succeeds without touching the pointer, which may then be null.
  if (length > 0) std::memcpy(data_.data() + wrPos_, bytes, length);
  wrPos_ += length;
  return true;
}

bool QUENDA_ConvBuffer::takeByte(uint8_t* byte) {
  std::lock_guard<std::mutex> lock(hAccess_);
  if (rdPos_ >= wrPos_) return false;
  *byte = data_[rdPos_++];
  // Room in front of the read position is not reused while bytes are waiting. Only an emptied
  // queue goes back to the start and has its full size again.
  if (rdPos_ == wrPos_) rdPos_ = wrPos_ = 0;
  return true;
}

// The index counts from the next unread byte and nothing is consumed, which lets appendChecksum
// read the answer before it is sent.
bool QUENDA_ConvBuffer::readByte(uint32_t index, uint8_t* byte) const {
  std::lock_guard<std::mutex> lock(hAccess_);
  if (index >= wrPos_ - rdPos_) return false;
  *byte = data_[rdPos_ + index];
  return true;
}

// Changes waiting bytes only and never lengthens the queue, so an answer must be written at full
// length before its fields are set.
bool QUENDA_ConvBuffer::changeByte(uint32_t index, uint8_t value) {
  std::lock_guard<std::mutex> lock(hAccess_);
  if (index >= wrPos_ - rdPos_) return false;
  data_[rdPos_ + index] = value;
  return true;
}

uint32_t QUENDA_ConvBuffer::getByteCount() const {
  std::lock_guard<std::mutex> lock(hAccess_);
  return wrPos_ - rdPos_;
}
uint32_t QUENDA_ConvBuffer::readPosition() const {
  std::lock_guard<std::mutex> lock(hAccess_);
  return rdPos_;
}
uint32_t QUENDA_ConvBuffer::writePosition() const {
  std::lock_guard<std::mutex> lock(hAccess_);
  return wrPos_;
}

void QUENDA_ConvBuffer::clear() {
  std::lock_guard<std::mutex> lock(hAccess_);
  std::fill(data_.begin(), data_.end(), 0);
  rdPos_ = wrPos_ = 0;
}

// ---- converter ----------------------------------------------------------------------

namespace {
// Set by the first instance() call; machine() dereferences it without a check.
QUENDA_Machine* g_machine = nullptr;
std::once_flag g_machineOnce;
// Stays null until the converter is first needed, which is how existing() can tell.
QUENDA_Conv* g_conv = nullptr;
}  // namespace

QUENDA_Conv::QUENDA_Conv() = default;

// The order matters: the machine comes first, then g_conv, then the command table and the client.
// Since g_conv is already set by then, a call back into instance() from those last steps returns
// at once instead of entering the setup again.
QUENDA_Conv& QUENDA_Conv::instance() {
  // The machine part lives until the process ends (static storage).
  std::call_once(g_machineOnce, [] {
    static QUENDA_Machine machine;
    g_machine = &machine;
  });
  if (g_conv != nullptr) return *g_conv;
  static QUENDA_Conv conv;
  g_conv = &conv;
  QUENDA_PkgHandler::buildCommandTable();
  conv.state_.store(STATE_IDLE, std::memory_order_release);
  QUENDA_Nodrel::instance();
  return *g_conv;
}

// For callers that must not create the converter, such as the clean-up in QUENDA_DllDeInit;
// returns null if it was never used.
QUENDA_Conv* QUENDA_Conv::existing() { return g_conv; }

QUENDA_Machine& QUENDA_Conv::machine() { return *g_machine; }

void QUENDA_Conv::setBusy() {
  qtrace("%s(): ++\n", "QUENDA_Conv::setBusy");
  // Release order, here and in the two marks below: a thread that reads the new mark with acquire
  // order also sees what was written before it, such as the values a completion has stored.
  state_.store(STATE_BUSY, std::memory_order_release);
  qtrace("%s(): --\n", "QUENDA_Conv::setBusy");
}
void QUENDA_Conv::setIdle() {
  qtrace("%s(): ++\n", "QUENDA_Conv::setIdle");
  state_.store(STATE_IDLE, std::memory_order_release);
  qtrace("%s(): --\n", "QUENDA_Conv::setIdle");
}
void QUENDA_Conv::setError() {
  qtrace("%s(): ++\n", "QUENDA_Conv::setError");
  state_.store(STATE_ERROR, std::memory_order_release);
  qtrace("%s(): --\n", "QUENDA_Conv::setError");
}

// Refused while a request runs, because the address and count stored here are still needed for
// that request's answer and for the length of the busy answers.
bool QUENDA_Conv::setCurrentRequest(uint32_t command, uint32_t address, uint8_t count, uint8_t node) {
  if (isBusy()) return false;
  currentCommand_ = command;
  currentAddress_ = address;
  currentCount_ = count;
  currentNode_ = node;
  return true;
}

// For address 0x1234 this gives 0x34, and getCurrentAddrHigh gives 0x12.
uint8_t QUENDA_Conv::getCurrentAddrLow() const {
  qtrace("%s(): current addr low: 0x%02x\n", "QUENDA_Conv::getCurrentAddrLow", currentAddress_ & 0xFF);
  return uint8_t(currentAddress_);
}
uint8_t QUENDA_Conv::getCurrentAddrHigh() const {
  qtrace("%s(): current addr high: 0x%02x\n", "QUENDA_Conv::getCurrentAddrHigh", (currentAddress_ >> 8) & 0xFF);
  return uint8_t(currentAddress_ >> 8);
}

// The converter and the machine are static and survive DeInit, so everything a next connection
// could mistake for its own is cleared by hand. The client must have ended before, or a late
// completion could write into the cleared state.
void QUENDA_Conv::resetAfterDeInit() {
  inBuffer_.clear();
  outBuffer_.clear();
  state_.store(STATE_IDLE, std::memory_order_release);
  currentCommand_ = currentAddress_ = 0;
  currentNode_ = currentCount_ = 0;
  pendingMode_ = {0, 0};
  machine().resetAll();
}

// ---- package handler ------------------------------------------------------------------

namespace {
std::map<uint8_t, CommandHandler> g_handlers;
std::map<uint8_t, uint8_t> g_answerLengths;
}  // namespace

// Fills both maps once. Several commands share a handler, which then tells them apart by the
// command byte or by the remembered request.
void QUENDA_PkgHandler::buildCommandTable() {
  if (!g_handlers.empty()) return;
  const struct {
    uint8_t command;
    CommandHandler handler;
    // Goes into the second header byte. For 0x10 the 27 are the fourth header byte, 25 data bytes
    // and the checksum.
    uint8_t length;
  } table[] = {
      {0xE6, QUENDA_ClbStandardservicemode, 2},      {0x0F, QUENDA_ClbModulConfigRequest, 2},
      {0x10, QUENDA_ClbModulConfigPick, 27},         {0xFA, QUENDA_ClbSinglesteuerungsMode, 2},
      {0xFB, QUENDA_ClbSinglesteuerungsModeAnswer, 23}, {0x07, QUENDA_ClbReadBlock, 2},
      {0x08, QUENDA_ClbReadBlockAnswer, 7},          {0x1D, QUENDA_ClbReadBlock, 2},
      {0x1E, QUENDA_ClbReadBlockAnswer, 7},          {0x0B, QUENDA_ClbWriteBlock, 2},
      {0x0C, QUENDA_ClbWriteBlockAnswer, 2},         {0x0D, QUENDA_ClbWriteBlock, 2},
      {0x1F, QUENDA_ClbWriteBlock, 2},               {0x0E, QUENDA_ClbWriteBlockAnswer, 2},
      {0x20, QUENDA_ClbWriteBlockAnswer, 2},         {0xD5, QUENDA_ClbWriteBlockDownloadFast, 2},
      {0x03, QUENDA_ClbReadBootStatus, 2},           {0x04, QUENDA_ClbReadBootStatusAnswer, 8},
      {0xFE, QUENDA_ClbResetSingleMode, 2},          {0x01, QUENDA_ClbServModulStatus, 6},
  };
  for (const auto& e : table) {
    g_handlers[e.command] = e.handler;
    g_answerLengths[e.command] = e.length;
  }
}

uint8_t QUENDA_PkgHandler::getAnswerLength(uint8_t command) {
  const auto it = g_answerLengths.find(command);
  return it == g_answerLengths.end() ? 0 : it->second;
}

bool QUENDA_PkgHandler::isKnown(uint8_t command) { return g_handlers.count(command) != 0; }

bool QUENDA_PkgHandler::setAnswerState(QUENDA_ConvBuffer& out, uint8_t state) {
  return out.changeByte(PROTO_CMD_STATE_POS, state);
}

bool QUENDA_PkgHandler::setAnswerByte(QUENDA_ConvBuffer& out, uint32_t position, uint8_t value) {
  return out.changeByte(position, value);
}

// Adds the bytes, folds the carries back into the low eight bits and inverts the result. For AA 02
// E6 01 the sum is 0x193, folded 0x94, and the checksum 0x6B. The second fold is needed when the
// first one carries again: 0x1FF becomes 0x100 and then 1.
uint8_t checksum8(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  sum = (sum >> 8) + (sum & 0xFF);
  sum = (sum >> 8) + (sum & 0xFF);
  return uint8_t(255 - (sum & 0xFF));
}

// Must be the last step of an answer: it covers every waiting byte, the state included, so any
// later change would make it wrong.
bool QUENDA_PkgHandler::appendChecksum(QUENDA_ConvBuffer& out) {
  const uint32_t n = out.getByteCount();
  std::vector<uint8_t> bytes(n);
  for (uint32_t i = 0; i < n; ++i) out.readByte(i, &bytes[i]);
  const uint8_t cs = checksum8(bytes.data(), n);
  return out.write(1, &cs);
}

// Has to match what the handlers append through appendZeros, because the busy answer is built
// without them. For 0x1E after a 0x1D read of 16 bytes it is 21. Commands whose answer has no data
// give 0.
uint32_t QUENDA_PkgHandler::dataByteCount(uint8_t command, const QUENDA_Conv& conv) {
  switch (command) {
    case 0x01: return 4;
    case 0x04: return 6;
    case 0x10: return 25;
    case 0xFB: return 21;
    case 0x08:
    case 0x1E: return conv.getCurrentCount() + (conv.getCurrentCommand() == 0x07 ? 4u : 5u);
    default: return 0;
  }
}

// Treats everything waiting in the in queue as one telegram and replaces the previous answer, even
// if that was not read to its end. An unknown command returns 4 and leaves the out queue empty.
int32_t QUENDA_PkgHandler::handlePackage(QUENDA_Conv& conv, QUENDA_ConvBuffer& in, QUENDA_ConvBuffer& out) {
  std::vector<uint8_t> telegram;
  uint8_t b = 0;
  while (in.takeByte(&b)) telegram.push_back(b);
  out.clear();
  // Bytes past the end of a short telegram read as 0.
  const uint8_t command = telegram.size() > 2 ? telegram[2] : 0;
  if (!isKnown(command)) {
    qtrace("%s(): unknown command detected! 0x%02x\n", "QUENDA_PkgHandler::handlePackage", command);
    return 4;
  }
  const uint8_t header[4] = {0xAA, getAnswerLength(command), command, 0};
  out.write(4, header);
  int32_t result = 0;
  // The handler is skipped entirely, so a poll cannot start a second request or disturb the
  // running one.
  if (conv.isBusy()) {
    // The busy answer has the length the main program waits for: the zeros
    // of the command's data bytes, then the checksum.
    const std::vector<uint8_t> zeros(dataByteCount(command, conv), 0);
    out.write(uint32_t(zeros.size()), zeros.data());
    setAnswerState(out, 2);
  } else {
    // The handlers index the telegram without checking its size. The furthest they reach is a
    // write of 255 bytes starting at 7, well inside 512.
    if (telegram.size() < 512) telegram.resize(512, 0);
    result = g_handlers[command](telegram, 4, out);
  }
  appendChecksum(out);
  return result;
}

// ---- library globals and exports ------------------------------------------------------

namespace {
std::atomic<bool> g_initialised{false};
std::atomic<int32_t> g_comPort{0};

// Keeps the part before the first "@", so "COM3@x" becomes "COM3". Null gives an empty text, and
// the exports can pass their pointers on unchecked.
std::string cutAt(const char* text) {
  if (text == nullptr) return {};
  std::string s(text);
  const auto at = s.find('@');
  if (at != std::string::npos) s.resize(at);
  return s;
}
}  // namespace

bool libraryInitialised() { return g_initialised.load(); }
int32_t comPortNumber() { return g_comPort.load(); }

}  // namespace quenda

using namespace quenda;

// Gives the function an unmangled C name and makes it visible outside the library even if the
// default is hidden.
#define QUENDA_EXPORT extern "C" __attribute__((visibility("default")))

// Only notes the port; the connection itself starts later with command 0xE6. A second call without
// a DeInit between returns 1 and keeps the first port.
QUENDA_EXPORT int32_t QUENDA_DllInit(const char* port) {
  const char* name = "QUENDA_DllInit";
  qtrace("%s(): ++\n", name);
  int32_t ret = 1;
  if (!g_initialised.load()) {
    g_initialised.store(true);
    qtrace("%s(): load quenda_dll version: %d.02%d.%d\n", name, 0, 3, 0);
    const std::string text = cutAt(port);
    // A text without a port number gives port 0.
    const int n = platform::parseComPortName(text).value_or(0);
    g_comPort.store(n);
    qtrace("%s(): found com port %d\n", name, n);
    ret = 0;
  }
  qtrace("%s(): -- (ret: 0x%02x)\n", name, ret);
  return ret;
}

QUENDA_EXPORT int32_t QUENDA_DllDeInit() {
  const char* name = "QUENDA_DllDeInit";
  qtrace("%s(): ++\n", name);
  int32_t ret = 2;
  if (g_initialised.load()) {
    // The client's threads end here; nothing of the machine that was
    // connected may answer for the next connection.
    QUENDA_Nodrel::DeInit();
    // Uses existing() so that a DeInit without any earlier telegram does not build a converter
    // just to empty it.
    if (QUENDA_Conv* conv = QUENDA_Conv::existing()) conv->resetAfterDeInit();
    blockDownloadHandler().resetAll();
    // Cleared last: until the clean-up is through, a new QUENDA_DllInit is still turned away with
    // 1.
    g_initialised.store(false);
    ret = 0;
  }
  qtrace("%s(): -- (ret: 0x%02x)\n", name, ret);
  return ret;
}

// Returns 2 before QUENDA_DllInit, 4 when there is no complete command yet or it is unknown, and
// otherwise the result of the handler.
QUENDA_EXPORT int32_t QUENDA_ConvWriteData(uint32_t length, const uint8_t* bytes) {
  if (!g_initialised.load()) return 2;
  const char* name = "QUENDA_ConvWriteData";
  QUENDA_Conv& conv = QUENDA_Conv::instance();
  qtrace("%s(): ++\n", name);
  if (bytes != nullptr) conv.inBuffer().write(length, bytes);
  for (uint32_t i = 0; bytes != nullptr && i < length; ++i) qtrace("%s(): 0x%02x\n", name, bytes[i]);
  int32_t ret = 4;
  // The command is the third byte, so fewer than three cannot be handled. They stay queued and are
  // joined with the next call: two bytes followed by five make one telegram of seven.
  if (conv.inBuffer().getByteCount() > 2) ret = QUENDA_PkgHandler::handlePackage(conv, conv.inBuffer(), conv.outBuffer());
  qtrace("%s(): -- (ret: 0x%02x)\n", name, ret);
  return ret;
}

QUENDA_EXPORT int32_t QUENDA_ConvReadData(uint8_t* byte) {
  if (!g_initialised.load()) return 2;
  QUENDA_Conv& conv = QUENDA_Conv::instance();
  uint8_t b = 0;
  // 3 means that no byte is waiting. A byte taken here is gone from the queue even if the caller
  // passed null.
  if (!conv.outBuffer().takeByte(&b)) return 3;
  if (byte != nullptr) *byte = b;
  qtrace("%s(): 0x%02x\n", "QUENDA_ConvReadData", b);
  return 0;
}

QUENDA_EXPORT int32_t QUENDA_ConvGetByteCount(uint32_t* count) {
  if (!g_initialised.load()) return 2;
  QUENDA_Conv& conv = QUENDA_Conv::instance();
  const uint32_t n = conv.outBuffer().getByteCount();
  // Stored before the test for a lost machine, so the count is valid even when 4 is returned.
  if (count != nullptr) *count = n;
  qtrace("%s(): 0x%04x\n", "QUENDA_ConvGetByteCount", n);
  // The main program asks for the count on every idle run, also when it sends
  // nothing: a machine that has gone is reported here at once.
  if (QUENDA_Nodrel::machineLost()) {
    qtrace("%s(): machine lost\n", "QUENDA_ConvGetByteCount");
    return 4;
  }
  return 0;
}

QUENDA_EXPORT int32_t QUENDA_ConvGetSWRevision(uint32_t length, uint8_t* revision) {
  QUENDA_Conv& conv = QUENDA_Conv::instance();
  const char* name = "callQUENDA_ConvGetSWRevision";
  // The version may still be on its way while a request runs, so busy is refused in the same way
  // as a missing connection.
  if (conv.isBusy() || !conv.machine().isConnected()) {
    qtrace("%s(): no machine connected\n", name);
    return 4;
  }
  if (length < 3 || revision == nullptr) {
    qtrace("%s(): unable to store software revision - buffer length invalid!\n", name);
    return 4;
  }
  const auto& v = conv.machine().getSwVersion();
  revision[0] = v[0];
  revision[1] = v[1];
  revision[2] = v[2];
  return 0;
}

QUENDA_EXPORT int32_t QUENDA_ConvClearParameterList() {
  QUENDA_Conv::instance().machine().parameters().ClearParameterList();
  return 0;
}
// Only the low eight bits of the list number are passed on, so 257 would select the same list as
// 1.
QUENDA_EXPORT int32_t QUENDA_ConvAddParameterDescription(const char* path, int32_t list) {
  QUENDA_Conv& conv = QUENDA_Conv::instance();
  // The path is used as given (cut at its "@"): the program hands over the
  // list file it chose itself.
  return conv.machine().parameters().AddParameterDescription(cutAt(path), uint8_t(list)) ? 0 : 4;
}

// The download exports: the program polls the progress while the transfer
// runs on the stack's threads.
QUENDA_EXPORT int32_t QUENDA_ConvStartFirmwareDownload(const char* path) {
  QUENDA_Conv::instance();
  if (blockDownloadHandler().StartFirmwareDownload(cutAt(path))) return 0;
  qtrace("%s(): failed to add firmware file to block download handler\n", "callQUENDA_ConvStartFirmwareDownload");
  return 4;
}
QUENDA_EXPORT int32_t QUENDA_ConvGetFirmwareDownloadProgress(uint8_t* percent) {
  QUENDA_Conv::instance();
  QUENDA_BlockDownloadHandler& h = blockDownloadHandler();
  // Taken before the poll, so that the trace describes the transfer as the poll found it and not
  // as it was afterwards.
  const bool running = h.running() != 0;
  const int32_t r = h.GetFirmwareDownloadProgress(percent);
  if (r != 0)
    qtrace(running ? "%s(): unable to get firmware download progress\n" : "%s(): no firmware download active\n",
           "callQUENDA_ConvGetFirmwareDownloadProgress");
  return r;
}
// Returns as soon as the transfer has been started; its end is learned only by polling
// QUENDA_ConvGetBlockDownloadProgress.
QUENDA_EXPORT int32_t QUENDA_ConvStartBlockDownloadFile(const char* path, int32_t address) {
  QUENDA_Conv::instance();
  if (blockDownloadHandler().StartBlockDownload(cutAt(path), uint32_t(address))) return 0;
  qtrace("%s(): failed to add file to block download handler\n", "callQUENDA_ConvStartBlockDownloadFile");
  return 4;
}
QUENDA_EXPORT int32_t QUENDA_ConvGetBlockDownloadProgress(uint8_t* percent) {
  QUENDA_Conv::instance();
  QUENDA_BlockDownloadHandler& h = blockDownloadHandler();
  // Read first for the same reason as in the firmware poll; it affects only the wording of the
  // trace, not the result.
  const bool running = h.running() != 0;
  const int32_t r = h.GetBlockDownloadProgress(percent);
  if (r != 0)
    qtrace(running ? "%s(): unable to get block download progress\n" : "%s(): no block download active\n",
           "callQUENDA_ConvGetBlockDownloadProgress");
  return r;
}
// Both texts are cut at their "@" separately, so each may carry its own suffix.
QUENDA_EXPORT int32_t QUENDA_ConvBuildBlockDownloadBinary(const char* folder, const char* name) {
  QUENDA_Conv::instance();
  return blockDownloadHandler().BuildBlockDownloadBinary(cutAt(folder), cutAt(name)) ? 0 : 4;
}
