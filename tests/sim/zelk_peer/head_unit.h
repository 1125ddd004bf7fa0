#pragma once
// A simulated STM32 head unit: a ZELK stack at address 3 with the real session
// and application layers, whose server callbacks a table-driven model serves
// from a fixture. The answer is committed inside the callback, so it leaves in
// the same exchange as the request.
//
// It runs either at station B of a LockstepBus (attach()) or on the master
// side of a pseudo-terminal with its own receive loop and 10 ms step thread
// (HeadUnitOnPty). Switches per service id make it misbehave: silence, bad
// CRC, not ready until the n-th fetch, a given result, a wrong service id, a
// malformed count, the negative answers 0xF7 and 0xFA, and a pulled cable.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lockstep.h"
#include "pty_pair.h"
#include "zelk_layers.h"

namespace zelksim {

struct HeadUnitFixture {
  std::array<uint8_t, 3> swVersion{2, 7, 1};
  std::string materialNumber = "1.234-567.0";  // 11 identification bytes
  std::vector<zelk::stack::ZELK_ModuleEntry> modules;
  std::map<uint32_t, uint32_t> parameters;  // by ZELK parameter number
  std::map<uint32_t, uint32_t> sensors;     // by index (0 when absent)
  std::map<uint32_t, uint32_t> outputs;
  std::map<uint32_t, uint32_t> measurements;  // by index
  std::string serialNumber = "SN-000815";
  uint32_t operatingSeconds = 3600 * 1234;
  std::vector<zelk::stack::ZELK_ErrMemRecord> errors;
  std::array<std::string, 3> access{"Cfwsr3", "Iouef5", "Xedli9"};
  // Parameter reads of this module (number >> 16; 0: none) are answered with
  // result 255, the others as usual.
  uint32_t refusedParameterModule = 0;

  // The identification carries no modules: they come as the module list
  // (service 30), at most modulesPerPart entries a part (0: all at once), the
  // last part with the end-of-list result.
  bool modulesAsList = false;
  uint32_t modulesPerPart = 0;

  // A head unit with two modules and parameters 0x10001.. of the head CPU.
  static HeadUnitFixture standard();
  // A head unit that identifies as machine type `type`: head CPU parameters
  // 1 to 4 are 5, 1, 0, type, with a head CPU and a drive module.
  static HeadUnitFixture machine(uint32_t type);
  // A module entry: material number, variant (byte 11), the two 4-bit fields
  // (bytes 15, 16), operating state (18) and mode (19).
  static zelk::stack::ZELK_ModuleEntry module(const char* materialNumber, uint8_t variant, uint8_t f15, uint8_t f16,
                                              uint8_t opState = 1, uint8_t mode = 1);
  // One parameter per node of a parameter-list file, as the library indexes
  // it (the checksum node of a bus module included), numbered from module x
  // 65536, each of value valueOf(local number). The number of nodes.
  uint32_t addParameterList(const std::string& path, uint8_t module, const std::function<uint32_t(uint32_t)>& valueOf);
  // List revisions: parameters 0xFFFFFF00 + k. A read from there answers the
  // revisions present with the end-of-list result.
  void setRevisions(const std::vector<uint32_t>& revisions);
};

enum class Misbehaviour {
  None,
  Silence,         // the answer is not sent
  BadCrc,          // the answer leaves with a broken CRC
  NotReady,        // answered 140 until the n-th fetch
  Result,          // the normal answer with another result (255: negative answer)
  WrongServiceId,  // answered under another service id
  MalformedCount,  // a count field one above the data
  NegUnknown,      // service id 1 with 0xF7
  NegNotAllowed,   // service id 1 with 0xFA
  PullCable,       // the line goes dead at this request
};

struct Switch {
  Misbehaviour what = Misbehaviour::None;
  int value = 0;  // the n of NotReady, the result of Result
};

struct RecordedRequest {
  uint8_t serviceId;
  uint8_t address;
  uint8_t level;
  std::vector<uint8_t> data;  // decoded arguments as bytes (little-endian)
};

class HeadUnit : public zelk::stack::ServerCallbacks {
 public:
  static constexpr uint8_t kAddress = 3;

  HeadUnit(zelk::stack::Stack& stack, HeadUnitFixture fixture = HeadUnitFixture::standard());

  // Station B of the bus: real layers in place of the stand-in session, its
  // receive buffer lent to them, the misbehaving frames filtered on the way.
  void attach(LockstepBus& bus);

  void setSwitch(uint8_t serviceId, Switch s) { switches_[serviceId] = s; }
  void clearSwitches() { switches_.clear(); }

  // Every frame this station transmits passes here: counts the 140 answers
  // of a not-ready request and commits the answer at the n-th. Returns false
  // when the frame must not leave (silence, a pulled cable); may break its CRC.
  bool outgoing(std::vector<uint8_t>& frame);
  bool cablePulled() const { return pulled_; }

  zelk::stack::ZelkLayers layers;
  HeadUnitFixture fixture;
  std::vector<RecordedRequest> requests;
  std::vector<std::pair<uint8_t, uint8_t>> sessionsOpened;  // address, level
  // Module modes: service 29 sets the mode byte of the module's entry (module
  // m is entry m - 1). Mode 2 on the head unit starts its update program,
  // which identifies as "9.999-999.9"; a finish (254) returns it to mode 1.
  // The firmware sink keeps the packages of service 255 by number.
  std::map<uint16_t, std::vector<uint8_t>> firmware;
  std::vector<uint8_t> updateStarts;  // modules of service 252
  std::vector<uint8_t> finishes;      // flags of service 254
  uint8_t headMode() const { return fixture.modules.empty() ? 0 : fixture.modules[0].id[19]; }

  // ---- server callbacks ----
  void ZELK_IndSessionOpen(uint8_t a, uint8_t level) override { sessionsOpened.emplace_back(a, level); }
  void ZELK_SrvReqService2(uint8_t a, uint8_t l) override;
  void ZELK_SrvReqService3(uint8_t a, uint8_t l) override;
  void ZELK_SrvReqService4(uint8_t a, uint8_t l) override;
  void ZELK_SrvReqService7(uint8_t a, uint8_t l, uint8_t start, uint8_t count) override;
  void ZELK_SrvReqService10(uint8_t a, uint8_t l, uint32_t start, uint32_t count) override;
  void ZELK_SrvReqService12(uint8_t a, uint8_t l, uint32_t start, uint32_t count) override;
  void ZELK_SrvReqService13(uint8_t a, uint8_t l, uint32_t start, uint32_t count) override;
  void ZELK_SrvReqService14(uint8_t a, uint8_t l, uint32_t start, uint32_t count) override;
  void ZELK_SrvReqService16(uint8_t a, uint8_t l, uint32_t index, uint32_t value) override;
  void ZELK_SrvReqService17(uint8_t a, uint8_t l, uint32_t index, uint32_t value) override;
  void ZELK_SrvReqService21(uint8_t a, uint8_t l) override;
  void ZELK_SrvReqService23(uint8_t a, uint8_t l, const uint8_t* d, uint16_t n) override;
  void ZELK_SrvReqService25(uint8_t a, uint8_t l, const uint8_t* d, uint16_t n) override;
  void ZELK_SrvReqService28(uint8_t a, uint8_t l) override;
  void ZELK_SrvReqService29(uint8_t a, uint8_t l, uint8_t module, uint8_t mode) override;
  void ZELK_SrvReqService30(uint8_t a, uint8_t l, uint32_t start, uint32_t count) override;
  void ZELK_SrvReqService31(uint8_t a, uint8_t l, uint32_t seconds) override;
  void ZELK_SrvReqService252(uint8_t a, uint8_t l, uint8_t module) override;
  void ZELK_SrvReqService254(uint8_t a, uint8_t l, uint8_t flag) override;
  void ZELK_SrvReqService255(uint8_t a, uint8_t l, uint16_t number, const uint8_t* d, uint16_t n) override;

 private:
  void serveRange(uint8_t serviceId, uint8_t a, uint8_t l, uint32_t start, uint32_t count,
                  const std::map<uint32_t, uint32_t>& values);
  // Records the request and answers it through `build` (which commits the
  // normal answer with the given result), unless a switch says otherwise.
  void serve(uint8_t serviceId, uint8_t a, uint8_t level, std::vector<uint8_t> args,
             const std::function<void(uint8_t result, int countDelta)>& build);

  void setMode(uint8_t module, uint8_t mode);

  zelk::stack::Stack& stack_;
  std::string savedMaterial_;
  std::map<uint8_t, Switch> switches_;
  std::function<void()> deferred_;  // the answer of a not-ready request
  int notReadyLeft_ = 0;
  uint8_t silentService_ = 0;
  bool breakNext_ = false;
  bool dropNext_ = false;
  bool pulled_ = false;
};

// The head unit on a pseudo-terminal: its own stack and porting, a receive
// loop and a 10 ms step thread. Before the bus is up it answers one
// service-protocol identify AA 01 E6 6D with AA 02 E6 32 3A.
class HeadUnitOnPty : public zelk::stack::Porting {
 public:
  explicit HeadUnitOnPty(HeadUnitFixture fixture = HeadUnitFixture::standard());
  ~HeadUnitOnPty() override;

  const std::string& devicePath() const { return pty_.slavePath(); }
  void start();
  // Falls silent: the stack stops, the line stays open.
  void stop();
  // Hangs up: falls silent and closes its end of the line.
  void hangUp();
  // The wake-up broadcast that brings the bus up.
  void wakeUp();
  // Runs f with the model, between two steps.
  void with(const std::function<void(HeadUnit&, zelk::stack::Stack&)>& f);
  std::atomic<int> identifyAnswers{0};
  // The longest wall-clock time between two of its steps so far, in ms: how
  // long a busy computer held the simulated head unit.
  std::atomic<int64_t> longestStepGapMs{0};
  // The longest wall-clock time without a byte from the line once the bus is
  // up, in ms: the library's silence as this head unit saw it.
  std::atomic<int64_t> longestSilenceMs{0};
  // Steps of the head unit's stack so far (one each 10 ms).
  uint32_t steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tick_ / 10;
  }

  uint8_t ZELK_User_UartInit(uint32_t) override { return 0; }
  uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) override;
  uint8_t ZELK_User_UartTxdState() override { return zelk::stack::ZELK_OK_RES; }
  uint32_t ZELK_User_GetTimeMs() override { return tick_; }
  uint8_t ZELK_User_GetWakeUpInPin() override { return 1; }
  uint8_t ZELK_User_SetWakeUpOutPin(uint8_t) override { return 0; }
  uint8_t ZELK_User_Sleep() override { return 0; }
  uint8_t ZELK_User_WakeUp() override { return 0; }
  uint8_t ZELK_User_NeedNewAppBuf(uint16_t words) override;

 private:
  void loop();

  testsupport::PtyPair pty_;
  zelk::stack::Stack stack_;
  HeadUnit unit_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  uint32_t tick_ = 0;
  bool busUp_ = false;
  uint32_t setupSince_ = 0;  // ms in 0x11 without stations
  std::vector<uint8_t> preBus_;
  alignas(4) uint8_t appBuffer_[256 * 4] = {};
};

}  // namespace zelksim
