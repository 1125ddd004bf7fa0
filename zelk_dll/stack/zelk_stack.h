#pragma once
// One ZELK station: frame layer, link layer (timing, stations, answers, states,
// roles, master and arbiter) and the stack step that ties them to the session
// and application layers above.
//
// All state lives in one instance, so several stations can run in one process
// (the tests join two of them). The stack owns no thread and no device: bytes
// come in through ZELK_RxByte (receive thread), time through the porting
// callback ZELK_User_GetTimeMs, and ZELK_Exec runs one step (every 10 ms, on
// one thread). Frames leave through ZELK_User_UartTxdPkg, events through the
// registered callback. Nothing allocates after construction.
#include <atomic>
#include <cstdint>
#include <functional>

#include "zelk_defs.h"
#include "zelk_frame.h"
#include "zelk_porting.h"
#include "zelk_stations.h"

namespace zelk::stack {

struct ZELK_LinkContext {
  uint8_t state = ZELK_STATE_SETUP;
  uint8_t requestedState = ZELK_STATE_SETUP;
  uint8_t previousState = ZELK_STATE_SETUP;
  uint8_t flags = 0;
  uint8_t role = ZELK_ROLE_LISTEN;
  uint8_t errorCount = 0;
  uint8_t updatePartner = 0;
  uint8_t subState = STEP_INIT;
  uint8_t controlFlags = 0;
  uint8_t retryCount = 0;
};

struct ZELK_LinkTimers {
  uint16_t responseElapsed = 0;
  uint16_t responseLimit = 0;
  uint16_t idleTime = 0;
  uint16_t answerWindow = 0;
  uint32_t lastTime = 0;
  uint8_t flags = 0;
};

// The session layer hands the link one message at a time.
struct TxChannel {
  uint8_t flags = 0;
  uint8_t destination = 0;
  uint8_t frameKind = 0;    // sent as frame type frameKind | 0x80
  uint8_t messageKind = 0;
  uint8_t* data = nullptr;  // frame buffer: offsets 0..4 free, message from offset 5
  uint16_t length = 0;      // message length (kind byte included)
};

struct RxChannel {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  uint8_t source = 0;
  uint8_t flags = 0;
};

using EventCallback = std::function<int(int flags, int info)>;

class Stack final : public EventSink {
 public:
  explicit Stack(Porting& porting, uint8_t ownAddress = ZELK_DEFAULT_OWN_ADDRESS);
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // ---- Interface of the stack ----
  // option 1 sets the reserved option; preAddress 1..14 pre-assigns preLevel to
  // that station; updateOption 1 makes the station work towards the update state.
  void ZELK_Init(uint8_t option, uint8_t unused1, uint8_t unused2, uint8_t unused3, uint8_t preAddress,
                 uint8_t preLevel, uint8_t updateOption);
  void ZELK_Exec();
  void ZELK_RxByte(uint8_t b) { frame_.ZELK_RxByte(b); }
  void ZELK_SetEventCallback(int mask, EventCallback callback);
  int ZELK_RaiseEvent(uint32_t flags, uint8_t info) override;
  int ZELK_RaiseIndication(uint8_t flags, uint8_t info) override;
  // The application permits sleep: 255 while the link has not left state 0x11.
  uint8_t ZELK_SleepRequest();
  void setUpperLayers(UpperLayers* upper) { upper_ = upper ? upper : &noUpper_; }

  // ---- Link layer (stack thread) ----
  uint8_t ZELK_LinkTiming();
  uint8_t ZELK_LinkErrorCount();
  uint8_t ZELK_LinkAnswer();
  void ZELK_LinkStep();
  void ZELK_LinkReset();
  void ZELK_LinkEnterState(uint8_t state);
  void takeRole(uint8_t role, bool resetFlag = false);
  void linkControlIndication(uint8_t info);

  void startResponseTimer(uint16_t limit);
  void stopResponseTimer() { timers_.flags &= static_cast<uint8_t>(~TF_RESP_RUNNING); }
  bool responseExpired() const { return (timers_.flags & TF_RESP_EXPIRED) != 0; }
  bool responseRunning() const { return (timers_.flags & TF_RESP_RUNNING) != 0; }
  void resetIdleTimer();
  void openAnswerWindow(uint16_t value);
  bool idleReached(uint8_t bit) const { return (timers_.flags & bit) != 0; }

  // Six bytes of status information for the given state.
  void statusInfo(uint8_t state, uint8_t* out) const;
  uint16_t largestPayload() const { return stations_.largestPayload(); }

  // ---- Access for the layers above and for tests ----
  FrameLayer& frame() { return frame_; }
  const FrameLayer& frame() const { return frame_; }
  ZELK_LinkContext& link() { return link_; }
  const ZELK_LinkContext& link() const { return link_; }
  ZELK_LinkTimers& timers() { return timers_; }
  ZELK_StationList& stations() { return stations_; }
  const ZELK_StationList& stations() const { return stations_; }
  ZELK_ScanTable& scan() { return scan_; }
  TxChannel& txChannel() { return tx_; }
  RxChannel& rxChannel() { return rx_; }
  // The stack flags are read by client requests on a caller's thread.
  uint8_t stackFlags() const { return stackFlags_.load(std::memory_order_acquire); }
  void setStackFlags(uint8_t bits) { stackFlags_.fetch_or(bits, std::memory_order_acq_rel); }
  void clearStackFlags(uint8_t bits) { stackFlags_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  uint8_t ownAddress() const { return own_; }
  // The session layer stores the smallest remaining cyclic time here every step.
  void setSmallestCyclic(uint16_t ms) { smallestCyclic_ = ms; }
  Porting& porting() { return porting_; }
  // Transmit channel reset: keep the given flag bits, optionally mark busy.
  void resetTxChannel(uint8_t keep, bool markBusy);
  void resetRxChannel() { rx_ = RxChannel{}; }
  void clearTxChannelDone() { tx_.flags &= static_cast<uint8_t>(~(CH_BUSY | CH_SENT)); }

 private:
  void restartLayers();
  void reinitialise();
  void receiveStep(uint16_t dt);
  uint32_t now() { return porting_.ZELK_User_GetTimeMs(); }

  // Sequencers.
  enum class Choice { Master11, Master13, Master15, Arbiter11, Arbiter13 };
  uint8_t stateSetup();
  uint8_t stateNormal();
  uint8_t stateSleep();
  uint8_t stateUpdate();
  uint8_t masterSequencer(Choice choice);
  uint8_t listenerSequencer(bool setupFollowUp);
  uint8_t followUp(bool setupFollowUp);
  uint8_t standbyCheck();
  uint8_t waitFunction();
  uint8_t match();
  uint8_t retryCount();
  uint8_t previousAttemptCheck(bool flag);
  uint8_t applyStepResult(uint8_t r);

  // Master and arbiter decisions.
  uint8_t choose(Choice choice);
  uint8_t answered(Choice choice);
  uint8_t unanswered(Choice choice);
  uint8_t masterChoice11();
  uint8_t masterChoice13();
  uint8_t masterChoice15();
  uint8_t arbiterChoice11();
  uint8_t arbiterChoice13();
  uint8_t masterAnswered();
  uint8_t masterUnanswered();
  uint8_t arbiterAnswered();
  uint8_t arbiterUnanswered();
  uint8_t masterRetry();
  uint8_t arbiterRetry();
  uint8_t ownListState() const;
  bool addOrUpdateFromStatus(const uint8_t* info, uint8_t& result);
  uint8_t sendControl(uint8_t destination, uint8_t type, const uint8_t* payload = nullptr, uint16_t n = 0);
  uint8_t sendStationList(uint8_t destination, uint8_t ownState);
  uint8_t sendChannelMessage();
  uint8_t sentDestination() const { return frame_.txByte(1) >> 4; }
  uint8_t sentType() const { return frame_.txByte(4); }
  uint8_t buildAnswer(uint8_t destination, uint8_t type, const uint8_t* payload, uint16_t n);
  uint8_t answerWithStatus(uint8_t destination, uint8_t type, uint8_t first, uint8_t state);

  Porting& porting_;
  const uint8_t own_;
  UpperLayers noUpper_;
  UpperLayers* upper_ = &noUpper_;
  FrameLayer frame_;
  ZELK_LinkContext link_;
  ZELK_LinkTimers timers_;
  ZELK_StationList stations_;
  ZELK_ScanTable scan_;
  TxChannel tx_;
  RxChannel rx_;
  std::atomic<uint8_t> stackFlags_{0};
  uint16_t smallestCyclic_ = 0;
  uint32_t mask32_ = 0;
  uint8_t mask8_ = 0;
  EventCallback callback_;
  uint8_t linkBuf_[LINK_BUFFER_SIZE] = {};
};

}  // namespace zelk::stack
