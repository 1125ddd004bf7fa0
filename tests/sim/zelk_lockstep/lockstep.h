#pragma once
// Lockstep bus: two ZELK stations (stack instances) joined by in-memory byte
// queues and stepped on one virtual clock, without threads. Each step advances
// the clock by 10 ms (the stack's tick), hands every byte that one station
// transmitted in an earlier step to the other one, and then runs one stack step
// on both stations (A first). A frame therefore reaches its peer one step after
// it was sent, as at 38400 baud on a line served every 10 ms.
//
// Station A plays the library (own address 1); station B plays the head unit
// (address 2 by default). Switches let a test silence a station, drop or
// corrupt bytes in either direction, or feed raw frames to a station.
//
// Bring-up by the peer station
// ----------------------------
// After ZELK_Init both stations restart their layers in the first step and sit
// in state 0x11 as listeners. A listener in 0x11 leaves it only on a station
// list, or 400 ms after a wake-up broadcast. So the peer starts the bus:
//
//  1. B sends the wake-up broadcast 0x89 to address 15 (wakeUpBroadcast()).
//  2. A remembers B as partner, waits 400 ms of bus silence and becomes master
//     in 0x11; B, which heard nothing addressed to it, stays listener.
//  3. A pings B (0x84); B answers 4 with its status information (state 0x11).
//     A adds B to its station list: ZELK_DEV_LST_CHANGED_EVT.
//  4. A pings the remaining unknown addresses 14..3 (no answer; every 200 ms
//     of silence it pings B again), then sets B's mode to 0x13 in its list and
//     sends B the station list with its own state 0x13.
//  5. B accepts the list (answer 5 [1]) and, with the answer sent, enters 0x13
//     as listener: ZELK_DEV_LST_CHANGED_EVT on B's side too.
//  6. A, with nobody left to tell, becomes arbiter in 0x11: the election among
//     stations in 0x13 picks B (address byte 0x22 above A's 0x21), so A offers
//     B the master role (0x81). B, in 0x13, is its own election winner and takes
//     the master role without answering; its first status poll (0x87) reaches
//     A's arbiter as a request, which A keeps for its listener and enters 0x13.
//  7. Both stations are in 0x13. B, as master and arbiter by turns, polls A
//     (status 0x87, poll 0x82) about every 300 ms and pings unknown addresses
//     now and then; A answers as listener and, when its session layer wants
//     the bus, takes the master role on B's poll (0x82) and acts as client.
//
// The head unit's own start is not part of the stack; the wake-up broadcast is
// the one frame in the protocol that makes a listener in 0x11 start the bus.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "zelk_layers.h"
#include "zelk_stack.h"

namespace zelksim {

struct Event {
  uint32_t time;
  uint32_t flags;
  int info;
};

struct SentFrame {
  uint32_t time;
  std::vector<uint8_t> bytes;
  uint8_t destination() const { return bytes.size() > 1 ? bytes[1] >> 4 : 0; }
  uint8_t type() const { return bytes.size() > 4 ? bytes[4] : 0; }
  std::vector<uint8_t> payload() const {
    return bytes.size() >= 8 ? std::vector<uint8_t>(bytes.begin() + 5, bytes.end() - 3) : std::vector<uint8_t>{};
  }
};

// A stand-in for the session layer, just enough to carry messages over the
// link: as client it offers one queued message at a time on the transmit
// channel and records the answer or the failure event; as server it answers
// every message it receives with kind 130 and the same data (or stays mute).
class SimSession : public zelk::stack::UpperLayers {
 public:
  explicit SimSession(zelk::stack::Stack& stack) : stack_(stack) {}

  static constexpr uint32_t kClosedWithoutAnswer = 0xFFFFFFFF;
  struct Outcome {
    uint8_t station;
    uint32_t event;                // 0 when answered, an event, or kClosedWithoutAnswer
    std::vector<uint8_t> answer;   // message kind and data
  };
  // frameKind 6 sends a data frame 0x86; 131 a mode request 0x83 with `message` as payload.
  void send(uint8_t destination, std::vector<uint8_t> message, uint8_t frameKind = 6) {
    queue_.push_back({destination, frameKind, std::move(message)});
  }
  bool idle() const { return queue_.empty() && !inFlight_; }

  bool answerRequests = true;
  std::vector<Outcome> outcomes;
  std::vector<std::vector<uint8_t>> served;  // messages received as server

  void onReset() override;
  void sessionTimers() override;
  void sessionTxStep() override;
  void sessionStep() override;
  void sessionEvent(uint32_t flags, uint8_t info) override;

 private:
  struct Message {
    uint8_t destination;
    uint8_t frameKind;
    std::vector<uint8_t> data;
  };
  zelk::stack::Stack& stack_;
  std::deque<Message> queue_;
  bool inFlight_ = false;
  bool answerReady_ = false;
  uint8_t requester_ = 0;
  uint8_t txBuf_[1040] = {};
  uint16_t txLen_ = 0;
};

// One station on the simulated line: the porting callbacks of a stack.
class SimStation : public zelk::stack::Porting {
 public:
  SimStation(uint8_t address, const uint32_t& clock);

  // ZELK_Init with the library's arguments and a callback that records every
  // event and indication.
  void start(uint8_t updateOption = 0);
  // Plugs the session stand-in in (before start).
  void useSession() { stack.setUpperLayers(&session); }
  // Plugs real session and application layers in (before start); the station
  // lends them its receive buffer.
  void useLayers(zelk::stack::ZelkLayers& l) {
    layers = &l;
    stack.setUpperLayers(&l);
  }
  void exec() { stack.ZELK_Exec(); }

  uint8_t ZELK_User_UartInit(uint32_t baudRate) override;
  uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) override;
  uint8_t ZELK_User_UartTxdState() override { return txState; }
  uint32_t ZELK_User_GetTimeMs() override { return clock_ + timeOffset; }
  uint8_t ZELK_User_GetWakeUpInPin() override { return wakeUpIn; }
  uint8_t ZELK_User_SetWakeUpOutPin(uint8_t level) override { wakeUpOut = level; return 0; }
  uint8_t ZELK_User_Sleep() override { ++sleeps; return 0; }
  uint8_t ZELK_User_WakeUp() override { ++wakeUps; return 0; }
  uint8_t ZELK_User_NeedNewAppBuf(uint16_t words) override;

  // Queries of the recorded traffic and events.
  int count(uint32_t flags, int info = -1) const;
  int countSince(uint32_t since, uint32_t flags, int info = -1) const;
  bool has(uint32_t flags, int info = -1) const { return count(flags, info) > 0; }
  std::vector<SentFrame> framesOfType(uint8_t type) const;
  void clearRecords() { events.clear(); sent.clear(); }

  zelk::stack::Stack stack;
  SimSession session{stack};
  std::vector<Event> events;
  std::vector<SentFrame> sent;
  std::deque<uint8_t> outbox;  // transmitted, not yet on the other side
  uint32_t baud = 0;
  int uartInits = 0;
  uint8_t txState = zelk::stack::ZELK_OK_RES;
  uint8_t txResult = zelk::stack::ZELK_OK_RES;
  uint8_t wakeUpIn = 1;
  uint8_t wakeUpOut = 0xFF;
  int sleeps = 0;
  int wakeUps = 0;
  uint32_t timeOffset = 0;  // added to the shared clock: late steps for timing tests
  zelk::stack::ZelkLayers* layers = nullptr;
  bool lendNoBuffer = false;  // the porting callback hands no receive buffer
  int bufferRequests = 0;
  // Called with every frame the station transmits.
  std::function<void(const uint8_t*, uint16_t)> onTransmit;
  alignas(4) uint8_t appBuffer[256 * 4] = {};

 private:
  const uint32_t& clock_;
};

class LockstepBus {
 public:
  explicit LockstepBus(uint8_t addressA = 1, uint8_t addressB = 2);

  // Both stations: ZELK_Init and the first step (restart of the layers).
  void startBoth();
  void step();
  void run(uint32_t ms);
  // Steps until pred() holds or maxMs passed; true when it held.
  bool runUntil(const std::function<bool()>& pred, uint32_t maxMs);
  // The peer brings the bus up (see above) and both stations reach 0x13.
  bool bringUp(uint32_t maxMs = 5000);

  uint32_t now() const { return tick_; }
  SimStation a;
  SimStation b;

  // Switches: a silent station is not stepped and hears nothing; a filter may
  // change or drop the bytes of one frame on its way (return false to drop).
  bool silentA = false;
  bool silentB = false;
  std::function<bool(std::vector<uint8_t>&)> filterAtoB;
  std::function<bool(std::vector<uint8_t>&)> filterBtoA;

  // B sends the wake-up broadcast 0x89 to address 15.
  void wakeUpBroadcast();

 private:
  void deliver(SimStation& from, SimStation& to, bool toSilent, const std::function<bool(std::vector<uint8_t>&)>& f);
  uint32_t tick_ = 0;
};

// A frame as a peer puts it on the line, built independently of the frame layer.
std::vector<uint8_t> wireFrame(uint8_t destination, uint8_t source, uint8_t type,
                               const std::vector<uint8_t>& payload = {});

}  // namespace zelksim
