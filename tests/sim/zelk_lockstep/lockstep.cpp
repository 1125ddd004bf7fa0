/*
 * Runs two protocol stations against each other in memory, one 10 ms step at a time. Each
 * station's stack transmits into its outbox; the bus empties both outboxes into the opposite
 * stacks and then executes the stations, which share the bus's clock by reference. SimSession sits
 * on top of a stack and trades messages with it through the channel flags. A client message stays
 * at the front of the queue while it is in flight and leaves it together with its recorded
 * outcome.
 */
#include "lockstep.h"

#include "zelk_crc.h"

namespace zelksim {

using namespace zelk::stack;

// The queue is kept, so a message that was in flight is offered again after the reset, while a
// prepared answer is dropped.
void SimSession::onReset() {
  inFlight_ = false;
  answerReady_ = false;
}

void SimSession::sessionTimers() {
  TxChannel& tx = stack_.txChannel();
  // An answer or a failure event clears inFlight_ itself, so a message gets one outcome and this
  // branch takes only what neither of them closed.
  if (inFlight_ && !(tx.flags & CH_BUSY)) {
    // The link closed the message without handing an answer up (a mode
    // request that was taken, or a channel reset).
    outcomes.push_back(Outcome{queue_.front().destination, kClosedWithoutAnswer, {}});
    queue_.pop_front();
    inFlight_ = false;
  }
  if (!queue_.empty() || answerReady_)
    tx.flags |= CH_WANTS_BUS;
  else
    tx.flags &= static_cast<uint8_t>(~CH_WANTS_BUS);
}

void SimSession::sessionTxStep() {
  TxChannel& tx = stack_.txChannel();
  const bool master = stack_.link().role == ZELK_ROLE_MASTER;
  if (master && !inFlight_ && !queue_.empty() && !(tx.flags & CH_BUSY)) {
    const Message& m = queue_.front();
    txLen_ = static_cast<uint16_t>(m.data.size());
    // Data start at offset 5 because a frame has five bytes before its payload, and the bound
    // leaves three at the end for checksum and end byte.
    for (size_t i = 0; i < m.data.size() && i + 5 < sizeof txBuf_ - 3; ++i) txBuf_[5 + i] = m.data[i];
    tx.destination = m.destination;
    tx.frameKind = m.frameKind;
    tx.messageKind = m.data.empty() ? 0 : m.data[0];
    tx.data = txBuf_;
    tx.length = txLen_;
    tx.flags |= CH_BUSY | CH_READY;
    inFlight_ = true;
  } else if (!master && answerReady_) {
    tx.destination = requester_;
    tx.frameKind = ZELK_FT_DATA & 0x7F;
    tx.messageKind = txBuf_[5];
    tx.data = txBuf_;
    tx.length = txLen_;
    tx.flags |= CH_BUSY | CH_READY;
    answerReady_ = false;
  }
}

void SimSession::sessionStep() {
  RxChannel& rx = stack_.rxChannel();
  if (!(rx.flags & RXCH_WAITING)) return;
  // The data are copied out before the waiting bit is cleared, as the channel may be filled again
  // from then on.
  std::vector<uint8_t> data(rx.data, rx.data + rx.length);
  rx.flags &= static_cast<uint8_t>(~RXCH_WAITING);
  if (stack_.link().role == ZELK_ROLE_MASTER) {
    if (inFlight_ && !queue_.empty()) {
      outcomes.push_back(Outcome{queue_.front().destination, 0, data});
      queue_.pop_front();
    }
    inFlight_ = false;
  } else {
    served.push_back(data);
    if (answerRequests && !data.empty()) {
      requester_ = rx.source;
      txLen_ = static_cast<uint16_t>(data.size());
      txBuf_[5] = 130;
      for (size_t i = 1; i < data.size() && i + 5 < sizeof txBuf_ - 3; ++i) txBuf_[5 + i] = data[i];
      answerReady_ = true;
    }
  }
  stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);  // the received frame is consumed
}

void SimSession::sessionEvent(uint32_t flags, uint8_t /*info*/) {
  if (!(flags & (ZELK_NO_ANSWER_EVT | ZELK_ANSWER_TOO_LONG_EVT | ZELK_WRONG_STATE_EVT | ZELK_TOO_LONG_EVT))) return;
  if (inFlight_ && !queue_.empty()) {
    outcomes.push_back(Outcome{queue_.front().destination, flags, {}});
    queue_.pop_front();
  }
  inFlight_ = false;
}

// Members are built in declaration order, so clock_ is bound after the stack; the time callback
// works only once construction is complete.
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

uint8_t SimStation::ZELK_User_NeedNewAppBuf(uint16_t words) {
  ++bufferRequests;
  if (layers == nullptr) return 0;
  if (words <= 256 && !lendNoBuffer)
    layers->ZELK_SetAppBuf(appBuffer, 256);
  else
    layers->ZELK_SetAppBuf(nullptr, 0);
  return 0;
}

uint8_t SimStation::ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) {
  // The hook runs before txResult is read and can therefore still decide the fate of this frame. A
  // refused frame is recorded in sent but never reaches the outbox.
  if (onTransmit) onTransmit(data, length);
  sent.push_back(SentFrame{ZELK_User_GetTimeMs(), std::vector<uint8_t>(data, data + length)});
  if (txResult == ZELK_OK_RES) outbox.insert(outbox.end(), data, data + length);
  return txResult;
}

int SimStation::count(uint32_t flags, int info) const { return countSince(0, flags, info); }

int SimStation::countSince(uint32_t since, uint32_t flags, int info) const {
  int n = 0;
  // Flags have to match as a whole, not as a mask, and a negative info matches any.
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
  // Emptied before the silence check: bytes sent to a silent station are lost, not kept for later.
  from.outbox.clear();
  if (toSilent) return;
  if (f && !f(bytes)) return;
  for (uint8_t x : bytes) to.stack.ZELK_RxByte(x);
}

void LockstepBus::step() {
  tick_ += 10;
  // Both deliveries come before either exec(), so what A sends in this step cannot reach B before
  // the next one.
  deliver(a, b, silentB, filterAtoB);
  deliver(b, a, silentA, filterBtoA);
  if (!silentA) a.exec();
  if (!silentB) b.exec();
}

void LockstepBus::run(uint32_t ms) {
  // Part steps round up: 25 ms makes three steps.
  for (uint32_t t = 0; t < ms; t += 10) step();
}

bool LockstepBus::runUntil(const std::function<bool()>& pred, uint32_t maxMs) {
  // The condition is tested before each step and once after the last. With maxMs at 20 that is up
  // to three steps.
  for (uint32_t t = 0; t <= maxMs; t += 10) {
    if (pred()) return true;
    step();
  }
  return pred();
}

void LockstepBus::wakeUpBroadcast() {
  const auto f = wireFrame(ZELK_BROADCAST_ADDRESS, b.stack.ownAddress(), ZELK_FT_WAKE_UP);
  // Goes straight into the outbox, so it is missing from b.sent but still passes filterBtoA.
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
  // The length counts the type byte and the payload: 3 payload bytes give 4, in a frame of 11
  // bytes. The checksum leaves out the leading 0xAA.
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
