#include "lockstep.h"

#include "zelk_crc.h"

namespace zelksim {

using namespace zelk::stack;

SimStation::SimStation(uint8_t address, const uint32_t& clock) : stack(*this, address), clock_(clock) {}

void SimStation::start(uint8_t updateOption) {
  stack.ZELK_Init(0, 0, 0, 0, 0, 0, updateOption);
  stack.ZELK_SetEventCallback(-1, [this](int flags, int info) {
    events.push_back(Event{ZELK_User_GetTimeMs(), static_cast<uint32_t>(flags), info});
    return 0;
  });
}

uint8_t SimStation::ZELK_User_UartInit(uint32_t baudRate) {
  baud = baudRate;
  ++uartInits;
  return 0;
}

uint8_t SimStation::ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) {
  sent.push_back(SentFrame{ZELK_User_GetTimeMs(), std::vector<uint8_t>(data, data + length)});
  if (txResult == ZELK_OK_RES) outbox.insert(outbox.end(), data, data + length);
  return txResult;
}

int SimStation::count(uint32_t flags, int info) const { return countSince(0, flags, info); }

int SimStation::countSince(uint32_t since, uint32_t flags, int info) const {
  int n = 0;
  for (const auto& e : events)
    if (e.time >= since && e.flags == flags && (info < 0 || e.info == info)) ++n;
  return n;
}

std::vector<SentFrame> SimStation::framesOfType(uint8_t type) const {
  std::vector<SentFrame> out;
  for (const auto& f : sent)
    if (f.type() == type) out.push_back(f);
  return out;
}

LockstepBus::LockstepBus(uint8_t addressA, uint8_t addressB) : a(addressA, tick_), b(addressB, tick_) {}

void LockstepBus::startBoth() {
  a.start();
  b.start();
  step();
}

void LockstepBus::deliver(SimStation& from, SimStation& to, bool toSilent,
                          const std::function<bool(std::vector<uint8_t>&)>& f) {
  if (from.outbox.empty()) return;
  std::vector<uint8_t> bytes(from.outbox.begin(), from.outbox.end());
  from.outbox.clear();
  if (toSilent) return;
  if (f && !f(bytes)) return;
  for (uint8_t x : bytes) to.stack.ZELK_RxByte(x);
}

void LockstepBus::step() {
  tick_ += 10;
  deliver(a, b, silentB, filterAtoB);
  deliver(b, a, silentA, filterBtoA);
  if (!silentA) a.exec();
  if (!silentB) b.exec();
}

void LockstepBus::run(uint32_t ms) {
  for (uint32_t t = 0; t < ms; t += 10) step();
}

bool LockstepBus::runUntil(const std::function<bool()>& pred, uint32_t maxMs) {
  for (uint32_t t = 0; t <= maxMs; t += 10) {
    if (pred()) return true;
    step();
  }
  return pred();
}

void LockstepBus::wakeUpBroadcast() {
  const auto f = wireFrame(ZELK_BROADCAST_ADDRESS, b.stack.ownAddress(), ZELK_FT_WAKE_UP);
  b.outbox.insert(b.outbox.end(), f.begin(), f.end());
}

bool LockstepBus::bringUp(uint32_t maxMs) {
  startBoth();
  wakeUpBroadcast();
  return runUntil([&] {
    return a.stack.link().state == ZELK_STATE_NORMAL && b.stack.link().state == ZELK_STATE_NORMAL;
  }, maxMs);
}

std::vector<uint8_t> wireFrame(uint8_t destination, uint8_t source, uint8_t type,
                               const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f{0xAA, static_cast<uint8_t>(destination << 4 | (source & 0x0F))};
  const uint16_t len = static_cast<uint16_t>(payload.size() + 1);
  f.push_back(static_cast<uint8_t>(len & 0xFF));
  f.push_back(static_cast<uint8_t>(len >> 8));
  f.push_back(type);
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = ZELK_Crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(0x02);
  return f;
}

}  // namespace zelksim
