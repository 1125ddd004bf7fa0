#include "engine/port_router.h"

#include "engine/converter_libraries.h"
#include "engine/machine_state.h"

namespace engine {

namespace {
// The component reads at most this much per call; a library answer is at most
// 247 bytes and is collected into a 257-byte buffer.
constexpr size_t kSerialReadLength = 512;
constexpr size_t kLibraryAnswerBuffer = 257;
}  // namespace

PortRouter::PortRouter(SerialLine& line, ConverterLibraries& libraries, MachineState& state)
    : line_(line), libs_(libraries), state_(state) {}

PortRouter::Route PortRouter::route() const {
  if (state_.ZelkActive) return Route::Zelk;
  if (state_.CanActive) return Route::Can;
  return Route::Serial;
}

void PortRouter::fail(PortFailure f) {
  if (failure_ == PortFailure::None) failure_ = f;
}

PortFailure PortRouter::takeFailure() {
  const PortFailure f = failure_;
  failure_ = PortFailure::None;
  return f;
}

bool PortRouter::getComOpen() {
  switch (route()) {
    case Route::Zelk: return state_.ZelkPortOpen;
    case Route::Can: return state_.CanPortOpen;
    case Route::Serial: return line_.portOpen();
  }
  return false;
}

void PortRouter::setComOpen(bool open) {
  switch (route()) {
    case Route::Zelk: state_.ZelkPortOpen = open; return;
    case Route::Can: state_.CanPortOpen = open; return;
    case Route::Serial:
      // A port that cannot be opened is not reported here: the exchanges that
      // follow time out and the cycle handles the loss.
      if (line_.portOpen() != open) line_.setPortOpen(open);
      return;
  }
}

std::vector<uint8_t> PortRouter::getComInput() {
  std::vector<uint8_t> out;
  const Route r = route();
  if (r == Route::Serial) {
    if (!line_.portOpen()) return out;
    auto data = line_.input(kSerialReadLength);
    if (!data) {
      fail(PortFailure::Io);
      return out;
    }
    return std::move(*data);
  }
  for (;;) {
    uint8_t byte = 0;
    const int32_t rc = r == Route::Zelk ? libs_.zelkConvReadData(&byte) : libs_.quendaConvReadData(&byte);
    if (rc == kNotAvailable) fail(PortFailure::Io);
    if (rc != kConvOk) break;
    // Bytes beyond the answer buffer are left to the next call.
    out.push_back(byte);
    if (out.size() >= kLibraryAnswerBuffer) break;
  }
  return out;
}

void PortRouter::setComOutput(int last, const uint8_t* buffer) {
  if (last < 0) return;
  switch (route()) {
    case Route::Zelk:
      // A library answers for the protocol itself: it gets the telegram
      // without its checksum byte.
      if (libs_.zelkConvWriteData(buffer, uint32_t(last)) == kNotAvailable) fail(PortFailure::Io);
      return;
    case Route::Can:
      if (libs_.quendaConvWriteData(buffer, uint32_t(last)) == kNotAvailable) fail(PortFailure::Io);
      return;
    case Route::Serial:
      if (!line_.portOpen()) return;
      if (!line_.output(buffer, size_t(last) + 1)) fail(PortFailure::Io);
      return;
  }
}

uint8_t PortRouter::getComInBufferCount() {
  const Route r = route();
  if (r == Route::Serial) {
    if (!line_.portOpen()) return 0;
    const int n = line_.inBufferCount();
    if (n < 0) {
      fail(PortFailure::Io);
      return 0;
    }
    return n > 255 ? 0 : uint8_t(n);
  }
  uint32_t count = 0;
  const int32_t rc = r == Route::Zelk ? libs_.zelkConvGetByteCount(&count) : libs_.quendaConvGetByteCount(&count);
  // A converter that lost its machine (the adapter's line hung up, the
  // machine's heartbeat stopped) says so here, as a hung-up serial port does.
  if (rc == kNotAvailable || rc == kConvFailure) fail(PortFailure::Io);
  if (rc != kConvOk || count > 255) return 0;
  return uint8_t(count);
}

void PortRouter::setComInBufferCount(int value) {
  if (route() != Route::Serial || !line_.portOpen()) return;
  if (value == 0) line_.discardInput();
}

uint8_t PortRouter::getComOutBufferCount() {
  if (route() != Route::Serial || !line_.portOpen()) return 0;
  const int n = line_.outBufferCount();
  if (n < 0) {
    fail(PortFailure::Io);
    return 0;
  }
  return n > 255 ? 0 : uint8_t(n);
}

void PortRouter::setComOutBufferCount(int value) {
  if (route() != Route::Serial || !line_.portOpen()) return;
  if (value == 0) line_.discardOutput();
}

}  // namespace engine
