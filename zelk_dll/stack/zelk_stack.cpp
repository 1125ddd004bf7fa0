/*
 * Sets up one station and drives it from ZELK_Exec, which runs the link layer and the layers above
 * in a fixed order. Init only marks a restart; the next ZELK_Exec resets the channels, the layers
 * above, the link and the frame layer before other link work. Events raised by the link go first
 * to the layers above and then, filtered by a mask, to the callback. stackFlags_ carries requests
 * such as restart, reinitialisation and sleep from step to step, so that they take effect at a
 * fixed point in ZELK_Exec.
 */
#include "zelk_stack.h"

namespace zelk::stack {

Stack::Stack(Porting& porting, uint8_t ownAddress)
    : porting_(porting),
      own_(ownAddress),
      frame_(porting, ownAddress),
      stations_(*this, ownAddress),
      scan_(ownAddress) {}

void Stack::ZELK_Init(uint8_t option, uint8_t, uint8_t, uint8_t, uint8_t preAddress, uint8_t preLevel,
                      uint8_t updateOption) {
  mask32_ = 0;
  mask8_ = 0;
  // Drops any earlier registration, so ZELK_SetEventCallback has to be called after this function.
  callback_ = nullptr;
  scan_.reset();
  porting_.ZELK_User_SetWakeUpOutPin(1);
  stations_.reset();
  if (preAddress >= 1 && preAddress <= 14) stations_.preAssign(preAddress, preLevel);
  const bool wasAsleep = (stackFlags_ & (SF_SLEEP_PERMITTED | SF_ASLEEP)) != 0;
  stackFlags_ = 0;
  if (updateOption == 1) stackFlags_ |= SF_UPDATE_OPTION;
  if (option == 1) stackFlags_ |= SF_RESERVED_OPTION;
  stackFlags_ |= SF_RUNNING | SF_RESTART | SF_SETUP_ONLY;
  upper_->onInit();
  if (wasAsleep) porting_.ZELK_User_WakeUp();
}

void Stack::ZELK_SetEventCallback(int mask, EventCallback callback) {
  const uint32_t m = static_cast<uint32_t>(mask);
  // The low byte filters indications, the upper 24 bits filter events: 0x0103 gives mask32_ 0x0100
  // and mask8_ 0x03.
  mask32_ = m & ~0xFFu;
  mask8_ = static_cast<uint8_t>(m & 0xFF);
  callback_ = std::move(callback);
}

int Stack::ZELK_RaiseEvent(uint32_t flags, uint8_t info) {
  // The layers above are told first and regardless of the registered mask, which only gates the
  // callback.
  if (flags & SESSION_EVENT_MASK) upper_->sessionEvent(flags, info);
  if (flags & APP_EVENT_MASK) upper_->appEvent(flags, info);
  if ((mask32_ & flags) == 0) return 0;
  if (!callback_) return static_cast<int>(mask32_ & flags);
  return callback_(static_cast<int>(flags), info);
}

int Stack::ZELK_RaiseIndication(uint8_t flags, uint8_t info) {
  if (flags & ZELK_LINK_CTRL_IND) linkControlIndication(info);
  if (flags & (ZELK_STATE_IND | ZELK_ROLE_IND | ZELK_SESSION_CLOSED_IND | ZELK_SESSION_OPENED_IND))
    upper_->sessionIndication(flags, info);
  if (flags & (ZELK_STATE_IND | ZELK_ROLE_IND)) upper_->appIndication(flags, info);
  if ((mask8_ & flags) == 0) return 0;
  if (!callback_) return mask8_ & flags;
  return callback_(flags, info);
}

uint8_t Stack::ZELK_SleepRequest() {
  if (stackFlags_ & SF_SETUP_ONLY) return ZELK_FAILED_RES;
  stackFlags_ |= SF_SLEEP_PERMITTED;
  return ZELK_OK_RES;
}

void Stack::resetTxChannel(uint8_t keep, bool markBusy) {
  const uint8_t flags = static_cast<uint8_t>((tx_.flags & keep) | (markBusy ? CH_BUSY : 0));
  tx_ = TxChannel{};
  tx_.flags = flags;
}

void Stack::restartLayers() {
  tx_ = TxChannel{};
  rx_ = RxChannel{};
  // Comes before the link reset because ZELK_LinkReset already raises state and role indications
  // to these layers.
  upper_->onReset();
  ZELK_LinkReset();
  ZELK_RaiseEvent(ZELK_RESTART_EVT, 7);
  frame_.ZELK_FrameInit(ZELK_BAUD_RATE);
}

void Stack::reinitialise() {
  const bool wasAsleep = (stackFlags_ & (SF_SLEEP_PERMITTED | SF_ASLEEP)) != 0;
  stackFlags_ = static_cast<uint8_t>((stackFlags_ & (SF_RUNNING | SF_UPDATE_OPTION | SF_RESERVED_OPTION)) |
                                     SF_SETUP_ONLY);
  scan_.reset();
  porting_.ZELK_User_SetWakeUpOutPin(1);
  stations_.reset();
  frame_.ZELK_FrameClearTxMarks();
  frame_.ZELK_RxReset();
  tx_ = TxChannel{};
  rx_ = RxChannel{};
  upper_->onReset();
  ZELK_LinkReset();
  if (wasAsleep) porting_.ZELK_User_WakeUp();
  ZELK_RaiseEvent(ZELK_RESTART_EVT, 7);
}

void Stack::ZELK_Exec() {
  if (!(stackFlags_ & SF_RUNNING)) {
    porting_.ZELK_User_SetWakeUpOutPin(0);
    return;
  }
  if (stackFlags_ & SF_RESTART) {
    restartLayers();
    stackFlags_ &= static_cast<uint8_t>(~SF_RESTART);
  }
  if (stackFlags_ & SF_REINIT) {
    // 0 means still sending. SF_REINIT stays set, so the next step tries again and no frame is cut
    // off.
    if (porting_.ZELK_User_UartTxdState() == 0) return;
    reinitialise();
  }
  if (stackFlags_ & SF_ASLEEP) {
    // Waking only sets SF_REINIT, which is handled further up, so the restart follows one step
    // later.
    if (porting_.ZELK_User_GetWakeUpInPin() == 1 || frame_.activity() != 0) stackFlags_ |= SF_REINIT;
    return;
  }
  if (ZELK_LinkTiming() != ZELK_OK_RES) return;
  upper_->sessionTimers();
  upper_->sessionTxStep();
  ZELK_LinkStep();
  upper_->sessionStep();
  upper_->appDispatch();
  if (upper_ == &noUpper_ && (rx_.flags & RXCH_WAITING)) {
    // Without a session layer nobody takes a received message; drop it so the
    // receiver is free for the next frame.
    rx_.flags &= static_cast<uint8_t>(~RXCH_WAITING);
    ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
  }
}

}  // namespace zelk::stack
