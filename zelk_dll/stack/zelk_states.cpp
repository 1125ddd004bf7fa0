// Link states, roles and the master and listener sequencers.
#include "zelk_stack.h"

namespace zelk::stack {

namespace {
// Sequencer results share one byte: step letters, states and roles are told apart by range or by
// bit.
bool isStep(uint8_t r) { return r >= STEP_INIT && r <= STEP_H; }
bool isState(uint8_t r) { return r >= ZELK_STATE_SETUP && r <= ZELK_STATE_UPDATE; }
}  // namespace

void Stack::ZELK_LinkReset() {
  // The fresh context already stands in setup, so entering setup below raises no leave event for
  // the state held before.
  link_ = ZELK_LinkContext{};
  link_.flags = 0;
  link_.state = ZELK_STATE_SETUP;
  link_.errorCount = 0;
  timers_ = ZELK_LinkTimers{};
  ZELK_LinkEnterState(ZELK_STATE_SETUP);
  link_.flags &= static_cast<uint8_t>(~LF_LEFT_SETUP);
}

// Raises the leave event of the old state, switches, takes the role that fits the new state, then
// raises the state indication and the enter event for disturbed or update. A callback can
// therefore run while the change is only partly done.
void Stack::ZELK_LinkEnterState(uint8_t s) {
  if (link_.state == ZELK_STATE_DISTURBED) ZELK_RaiseEvent(ZELK_STATE_EVT, 2);
  if (link_.state == ZELK_STATE_UPDATE) ZELK_RaiseEvent(ZELK_STATE_EVT, 4);
  if (s != ZELK_STATE_SETUP) {
    stackFlags_ &= static_cast<uint8_t>(~SF_SETUP_ONLY);
    link_.flags |= LF_LEFT_SETUP;
  }
  link_.previousState = link_.state;
  link_.state = s;
  // Clears any pending request; followUp() treats a difference between requestedState and state as
  // a change still to be made.
  link_.requestedState = s;
  if (s != ZELK_STATE_UPDATE) link_.updatePartner = 0;
  // LF_TAKE_MASTER works once: it decides the role in normal and update and is cleared below for
  // every state, used or not.
  const bool master = (link_.flags & LF_TAKE_MASTER) != 0;
  if (s == ZELK_STATE_NORMAL) {
    link_.flags &= static_cast<uint8_t>(~LF_NOT_NORMAL);
    takeRole(master ? ZELK_ROLE_MASTER : ZELK_ROLE_LISTEN);
  } else {
    link_.flags |= LF_NOT_NORMAL;
    if (s == ZELK_STATE_UPDATE)
      takeRole(master ? ZELK_ROLE_MASTER : ZELK_ROLE_LISTEN);
    else
      takeRole(ZELK_ROLE_LISTEN);
    if (s == ZELK_STATE_SLEEP) {
      // Must follow takeRole(), because the listen role stops the response timer. stateSleep()
      // waits for this timer to expire before it lets the device sleep.
      startResponseTimer(400);
      porting_.ZELK_User_SetWakeUpOutPin(0);
      ZELK_RaiseEvent(ZELK_STATE_EVT, 3);
    }
  }
  link_.flags &= static_cast<uint8_t>(~LF_TAKE_MASTER);
  ZELK_RaiseIndication(ZELK_STATE_IND, s);
  if (s == ZELK_STATE_DISTURBED) ZELK_RaiseEvent(ZELK_STATE_EVT, 1);
  if (s == ZELK_STATE_UPDATE) ZELK_RaiseEvent(ZELK_STATE_EVT, 5);
}

void Stack::takeRole(uint8_t role, bool resetFlag) {
  switch (role) {
    case ZELK_ROLE_MASTER:
      link_.role = ZELK_ROLE_MASTER;
      link_.controlFlags = CF_NEW_MASTER;
      stations_.clearFlagsAll(ST_SILENT | ST_SERVED | ST_WANTS_SLEEP);
      // A busy channel needs STEP_A, which waits for the transmitter and empties the channel. A
      // free one starts at STEP_B, so its contents survive the role change.
      link_.subState = (tx_.flags & CH_BUSY) ? STEP_A : STEP_B;
      if (resetFlag) {
        stations_.clearFlagsAll(ST_SEND_LIST);
        scan_.reset();
      }
      break;
    case ZELK_ROLE_ARBITER:
      link_.role = ZELK_ROLE_ARBITER;
      link_.controlFlags = 0;
      stations_.clearFlagsAll(ST_SILENT | ST_SERVED | ST_WANTS_SLEEP);
      link_.subState = STEP_A;
      break;
    case ZELK_ROLE_STANDBY:
      link_.role = ZELK_ROLE_STANDBY;
      resetTxChannel(CH_WANTS_BUS | CH_KEEP_MASTER, true);
      resetRxChannel();
      break;
    default:
      // Unknown values also end up here, so the indication below reports the role really taken.
      role = ZELK_ROLE_LISTEN;
      link_.role = ZELK_ROLE_LISTEN;
      link_.controlFlags = 0;
      stopResponseTimer();
      link_.subState = STEP_INIT;
      break;
  }
  ZELK_RaiseIndication(ZELK_ROLE_IND, role);
}

void Stack::ZELK_LinkStep() {
  uint8_t r;
  switch (link_.state) {
    case ZELK_STATE_SETUP: r = stateSetup(); break;
    // Disturbed lasts a single link step and then falls back to setup.
    case ZELK_STATE_DISTURBED: r = ZELK_STATE_SETUP; break;
    case ZELK_STATE_NORMAL: r = stateNormal(); break;
    case ZELK_STATE_SLEEP: r = stateSleep(); break;
    case ZELK_STATE_UPDATE: r = stateUpdate(); break;
    default:
      ZELK_RaiseEvent(ZELK_LINK_EVT, 12);
      stackFlags_ &= static_cast<uint8_t>(~SF_RUNNING);
      return;
  }
  // A sequencer that met an impossible role or step has stopped the stack, so its result is
  // dropped.
  if (!(stackFlags_ & SF_RUNNING)) return;
  // Bit 0x20 marks a role and is tested before bit 0x10, which marks a state. Results with neither
  // bit change nothing here.
  if (r & 0x20)
    takeRole(r);
  else if (r & 0x10)
    ZELK_LinkEnterState(r);
}

uint8_t Stack::stateSetup() {
  // LF_LEFT_SETUP is set on entering any other state, so a station that has never left setup may
  // wait in silence without restarting.
  if ((timers_.flags & TF_IDLE_750) && (link_.flags & LF_LEFT_SETUP)) {
    // Silence after the bus had been up: start over.
    link_.flags &= static_cast<uint8_t>(~LF_LEFT_SETUP);
    stackFlags_ |= SF_REINIT;
    return RESULT_STAY;
  }
  switch (link_.role) {
    case ZELK_ROLE_MASTER: return masterSequencer(Choice::Master11);
    case ZELK_ROLE_ARBITER: {
      const uint8_t r = masterSequencer(Choice::Arbiter11);
      // The arbiter may only decide that setup is over. Which state follows depends on this
      // station: update option first, then disturbed, otherwise normal.
      if (isState(r)) return ownListState();
      return r;
    }
    case ZELK_ROLE_LISTEN: {
      const uint8_t r = listenerSequencer(true);
      // The role is taken here so that the reset flag can be passed, which also clears the
      // ST_SEND_LIST marks and the scan table. Returning the role instead would make ZELK_LinkStep
      // take it again without that flag.
      if (r == ZELK_ROLE_MASTER) {
        takeRole(ZELK_ROLE_MASTER, true);
        return RESULT_STAY;
      }
      return r;
    }
    default:
      ZELK_RaiseEvent(ZELK_LINK_EVT, 13);
      stackFlags_ &= static_cast<uint8_t>(~SF_RUNNING);
      return RESULT_STAY;
  }
}

uint8_t Stack::stateNormal() {
  if (timers_.flags & TF_IDLE_550) return ZELK_STATE_SETUP;
  if (link_.flags & LF_DISTURBED) return ZELK_STATE_DISTURBED;
  switch (link_.role) {
    case ZELK_ROLE_MASTER: return masterSequencer(Choice::Master13);
    case ZELK_ROLE_ARBITER: return masterSequencer(Choice::Arbiter13);
    case ZELK_ROLE_LISTEN: return listenerSequencer(false);
    case ZELK_ROLE_STANDBY: return standbyCheck();
    default:
      ZELK_RaiseEvent(ZELK_LINK_EVT, 13);
      stackFlags_ &= static_cast<uint8_t>(~SF_RUNNING);
      return RESULT_STAY;
  }
}

uint8_t Stack::stateSleep() {
  // The station keeps listening and answering until the 400 timer started on entry has expired.
  const uint8_t r = listenerSequencer(false);
  if (responseExpired()) {
    // Sleep needs both an inactive wake-up input and a quiet bus; otherwise the stack is
    // reinitialised on the next step instead.
    if (porting_.ZELK_User_GetWakeUpInPin() != 1 && (link_.flags & LF_BUS_IDLE)) {
      porting_.ZELK_User_Sleep();
      stackFlags_ |= SF_ASLEEP;
    } else {
      stackFlags_ |= SF_REINIT;
    }
  }
  return r;
}

uint8_t Stack::stateUpdate() {
  if (timers_.flags & TF_IDLE_550) return ZELK_STATE_SETUP;
  // With the update option set this station listens even if it holds the master role.
  if ((stackFlags_ & SF_UPDATE_OPTION) || link_.role != ZELK_ROLE_MASTER) return listenerSequencer(false);
  return masterSequencer(Choice::Master15);
}

uint8_t Stack::standbyCheck() {
  if ((timers_.flags & TF_IDLE_200) || (tx_.flags & CH_WANTS_BUS) || scan_.anyDue()) {
    // Dropping CH_BUSY first makes takeRole(ZELK_ROLE_MASTER) start at STEP_B, so the channel is
    // not reset once more in STEP_A.
    resetTxChannel(CH_KEEP_MASTER, false);
    return ZELK_ROLE_MASTER;
  }
  return RESULT_STAY;
}

uint8_t Stack::ownListState() const {
  if (stackFlags_ & SF_UPDATE_OPTION) return ZELK_STATE_UPDATE;
  if (link_.flags & LF_DISTURBED) return ZELK_STATE_DISTURBED;
  return ZELK_STATE_NORMAL;
}

// Applies the result of a choose/answered/unanswered function: a step letter
// becomes the sub-state, anything else is the result of the link step.
uint8_t Stack::applyStepResult(uint8_t r) {
  if (isStep(r)) {
    link_.subState = r;
    return RESULT_STAY;
  }
  return r;
}

// Shared by master and arbiter; choice selects the decision functions. The path is A to G: clear
// the channel, clear the retries, choose a frame, send it, wait until it has left, wait for the
// answer, evaluate. Cases fall through, so one call can get from A to E.
uint8_t Stack::masterSequencer(Choice choice) {
  const bool arbiter = link_.role == ZELK_ROLE_ARBITER;
  const uint8_t sub = link_.subState;
  // Activity is expected while a frame leaves or an answer is due (E, F). In other steps somebody
  // else is talking: a complete frame costs this station its role and stays flagged for the
  // listener, while mere activity sends it back to STEP_B.
  if (!(link_.flags & LF_BUS_IDLE) && sub != STEP_E && sub != STEP_F && sub != STEP_INIT) {
    if (link_.flags & LF_FRAME_FOR_SEQ) return link_.state == ZELK_STATE_UPDATE ? ZELK_STATE_NORMAL : ZELK_ROLE_LISTEN;
    link_.subState = STEP_B;
    return RESULT_STAY;
  }
  switch (link_.subState) {
    case STEP_A:
      if (porting_.ZELK_User_UartTxdState() == 0) return RESULT_STAY;
      if (arbiter)
        resetTxChannel(CH_WANTS_BUS | CH_KEEP_MASTER, true);
      else
        resetTxChannel(CH_KEEP_MASTER, false);
      resetRxChannel();
      [[fallthrough]];
    case STEP_B:
      // Only STEP_B clears the retry count. A repeat enters at STEP_C, so it keeps the count and
      // the transmit marks.
      link_.retryCount = 0;
      frame_.ZELK_FrameClearTxMarks();
      stopResponseTimer();
      [[fallthrough]];
    case STEP_C: {
      link_.subState = STEP_C;
      link_.controlFlags &= static_cast<uint8_t>(~CF_POLL_SENT);
      const uint8_t r = choose(choice);
      if (r != STEP_D) return applyStepResult(r);
      link_.controlFlags &= static_cast<uint8_t>(~CF_NEW_MASTER);
      link_.subState = STEP_D;
      [[fallthrough]];
    }
    case STEP_D:
      // A timer still running at this point delays the frame until it expires.
      if (responseRunning()) {
        if (!responseExpired()) return RESULT_STAY;
        stopResponseTimer();
      }
      if (frame_.ZELK_TxFrame() != ZELK_OK_RES) {
        ZELK_RaiseEvent(ZELK_LINK_EVT, 17);
        link_.subState = STEP_B;
        return RESULT_STAY;
      }
      link_.subState = STEP_E;
      [[fallthrough]];
    case STEP_E: {
      const uint8_t s = porting_.ZELK_User_UartTxdState();
      if (s == 0) return RESULT_STAY;
      if (s != ZELK_OK_RES) {
        ZELK_RaiseEvent(ZELK_LINK_EVT, 9);
        return link_.state == ZELK_STATE_UPDATE ? ZELK_STATE_NORMAL : ZELK_ROLE_LISTEN;
      }
      // The idle time counts from the end of the frame, which holds off the 550 limit that would
      // end the update state.
      if (link_.state == ZELK_STATE_UPDATE) resetIdleTimer();
      // Started only once the frame has left completely, so the 75 covers the wait for the answer
      // and not the sending time.
      startResponseTimer(75);
      link_.subState = STEP_F;
      return RESULT_STAY;
    }
    case STEP_F: {
      const uint8_t w = waitFunction();
      if (w == RESULT_STAY) return RESULT_STAY;
      stopResponseTimer();
      if (w == ZELK_ROLE_LISTEN) return w;
      // Set before evaluating: a result that is not a step letter, such as RESULT_STAY, leaves G
      // in place, and the next step then calls unanswered().
      link_.subState = STEP_G;
      const uint8_t r = (w == RESULT_ANSWERED) ? answered(choice) : unanswered(choice);
      if (!arbiter) {
        if (r == RESULT_TO_SESSION) {
          link_.subState = STEP_B;  // the session layer still reads the received frame
          return RESULT_STAY;
        }
        frame_.ZELK_RxReset();
        return applyStepResult(r);
      }
      if ((link_.controlFlags & CF_HELD_FOR_LISTENER) && (r == ZELK_ROLE_LISTEN || r == ZELK_STATE_NORMAL))
        return r;  // the request stays for the listener
      frame_.ZELK_RxReset();
      return applyStepResult(r);
    }
    case STEP_G: {
      const uint8_t r = unanswered(choice);
      if (!arbiter && r == RESULT_TO_SESSION) {
        link_.subState = STEP_B;
        return RESULT_STAY;
      }
      if (arbiter && (link_.controlFlags & CF_HELD_FOR_LISTENER) && (r == ZELK_ROLE_LISTEN || r == ZELK_STATE_NORMAL))
        return r;
      frame_.ZELK_RxReset();
      return applyStepResult(r);
    }
    default:
      ZELK_RaiseEvent(ZELK_LINK_EVT, 14);
      stackFlags_ &= static_cast<uint8_t>(~SF_RUNNING);
      return RESULT_STAY;
  }
}

// Master and arbiter treat activity without a complete frame differently. For the arbiter it only
// sets CF_ROUND while the timer runs on, and on expiry means giving way to the listener role. For
// the master it restarts the timer, so an answer still arriving is not timed out and only 75 of
// silence counts as unanswered.
uint8_t Stack::waitFunction() {
  const bool activity = !(link_.flags & LF_BUS_IDLE);
  if (link_.role == ZELK_ROLE_ARBITER) {
    if (link_.flags & LF_FRAME_FOR_SEQ) {
      link_.flags &= static_cast<uint8_t>(~LF_FRAME_FOR_SEQ);
      link_.controlFlags &= static_cast<uint8_t>(~CF_ROUND);
      return RESULT_ANSWERED;
    }
    if (activity) link_.controlFlags |= CF_ROUND;
    if (responseExpired()) return (link_.controlFlags & CF_ROUND) ? ZELK_ROLE_LISTEN : RESULT_UNANSWERED;
    return RESULT_STAY;
  }
  if (link_.flags & LF_FRAME_FOR_SEQ) {
    link_.flags &= static_cast<uint8_t>(~LF_FRAME_FOR_SEQ);
    return RESULT_ANSWERED;
  }
  if (activity) startResponseTimer(75);
  if (responseExpired()) return RESULT_UNANSWERED;
  return RESULT_STAY;
}

// Compares the received frame with the one sent. The address byte holds the destination in the
// high nibble and the sender in the low one: as station 1 having asked station 2, only 0x12
// passes. If type 0x83 was sent, 0x03 returns 16 (its answer), 0x84 returns 3 (bit 0x80 set) and
// 0x04 returns 243.
uint8_t Stack::match() {
  if (frame_.testStatus(FS_BAD_FRAME)) return 255;
  const uint8_t addr = frame_.rxAddressByte();
  if ((addr >> 4) != own_) return 244;
  if ((addr & 0x0F) != sentDestination()) return 255;
  const uint8_t type = frame_.rxType();
  if (type & 0x80) return 3;
  if (static_cast<uint8_t>(type + 0x80) == sentType()) return 16;
  return 243;
}

uint8_t Stack::retryCount() {
  ++link_.retryCount;
  // Counts 1 and 2 repeat from STEP_C and the third failure gives up, so a frame is tried three
  // times in all.
  if (link_.retryCount < 3) return STEP_C;
  if (frame_.testStatus(FS_EXPECT_ANSWER)) {
    clearTxChannelDone();
    if (link_.state == ZELK_STATE_UPDATE)
      ZELK_RaiseEvent(ZELK_UPDATE_LINK_EVT, 4);
    else
      ZELK_RaiseEvent(ZELK_NO_ANSWER_EVT, sentDestination());
  }
  return RESULT_STAY;  // used up
}

uint8_t Stack::previousAttemptCheck(bool flag) {
  // Three outcomes: not handled when no transmission is pending, OK while the caller's flag is off
  // or the bus has not been idle for 200, and failed once that silence is reached. In normal state
  // the last one also marks a station that owed an answer as silent.
  if (!frame_.testStatus(FS_TX_PENDING)) return ZELK_NOT_HANDLED_RES;
  if (!flag || !(timers_.flags & TF_IDLE_200)) return ZELK_OK_RES;
  if (frame_.testStatus(FS_EXPECT_ANSWER) && link_.state == ZELK_STATE_NORMAL) {
    link_.controlFlags |= CF_POLL_SILENT;
    stations_.setFlags(sentDestination(), ST_SILENT);
  }
  link_.controlFlags |= CF_ROUND;
  return ZELK_FAILED_RES;
}

uint8_t Stack::listenerSequencer(bool setupFollowUp) {
  if (link_.subState == STEP_INIT) {
    if (porting_.ZELK_User_UartTxdState() == 0) return RESULT_STAY;
    resetTxChannel(CH_WANTS_BUS | CH_KEEP_MASTER, true);
    resetRxChannel();
    link_.subState = STEP_B;
    return RESULT_STAY;
  }
  const bool byteReceived = !(link_.flags & LF_BUS_IDLE);
  // STEP_A is the common abort step: later steps set it on failure and the next call cleans up
  // here. A byte arriving outside B and G aborts in the same way, and the pending state change is
  // cancelled because its answer will not be completed. Control then goes on into STEP_B, so a
  // frame already waiting is answered in this call.
  if (link_.subState == STEP_A ||
      (byteReceived && link_.subState != STEP_B && link_.subState != STEP_G)) {
    link_.requestedState = link_.state;
    resetTxChannel(CH_WANTS_BUS | CH_KEEP_MASTER, true);
    ZELK_RaiseEvent(ZELK_LINK_EVT, 5);
    if (link_.subState == STEP_D) stopResponseTimer();
    link_.subState = STEP_B;
    if (link_.flags & LF_FRAME_FOR_SEQ)
      frame_.clearStatus(FS_TX_PENDING | FS_EXPECT_ANSWER);
    else
      frame_.ZELK_FrameClearTxMarks();
  }
  switch (link_.subState) {
    case STEP_B: {
      if (!(link_.flags & LF_FRAME_FOR_SEQ)) return RESULT_STAY;
      link_.flags &= static_cast<uint8_t>(~LF_FRAME_FOR_SEQ);
      const uint8_t r = ZELK_LinkAnswer();
      // STEP_E means the answer has to come from the session layer, so the received frame is kept
      // for it.
      if (r != STEP_E) frame_.ZELK_RxReset();
      return applyStepResult(r);
    }
    case STEP_D:
      if (byteReceived) {
        stopResponseTimer();
        link_.subState = STEP_B;
        return RESULT_STAY;
      }
      // Reaching the end of the timer with the bus still quiet makes this station master.
      if (responseRunning() && !responseExpired()) return RESULT_STAY;
      stopResponseTimer();
      return ZELK_ROLE_MASTER;
    case STEP_E: {
      // There is no waiting here. The layers above have the rest of the ZELK_Exec step that chose
      // STEP_E, plus sessionTxStep() of the next one, to fill the channel; after that the answer
      // is abandoned.
      if (!frame_.testStatus(FS_ANSWER_WINDOW) || (tx_.flags & (CH_BUSY | CH_READY)) != (CH_BUSY | CH_READY)) {
        link_.subState = STEP_A;
        return RESULT_STAY;
      }
      // With a largest payload of 100, a length of 102 still goes out and 103 is answered with an
      // empty too-long frame, without setting CH_SENT.
      if (tx_.length > largestPayload() + 2) {
        frame_.ZELK_BuildFrame(tx_.destination, ZELK_FT_TOO_LONG, linkBuf_, 0);
      } else if (tx_.data == nullptr) {
        ZELK_RaiseEvent(ZELK_LINK_EVT, 16);
        link_.subState = STEP_A;
        return RESULT_STAY;
      } else {
        tx_.flags |= CH_SENT;
        // Bit 0x80 is masked off because answers carry the request type without it, as match()
        // expects.
        frame_.ZELK_BuildFrame(tx_.destination, ZELK_FT_DATA & 0x7F, tx_.data, tx_.length);
      }
      link_.subState = STEP_F;
      return RESULT_STAY;
    }
    case STEP_F:
      // Tested again because the window may have closed since STEP_E ran one step earlier.
      if (!frame_.testStatus(FS_ANSWER_WINDOW)) {
        ZELK_RaiseEvent(ZELK_LINK_EVT, 8);
        link_.subState = STEP_A;
        return RESULT_STAY;
      }
      if (frame_.ZELK_TxFrame() != ZELK_OK_RES) {
        ZELK_RaiseEvent(ZELK_LINK_EVT, 17);
        link_.subState = STEP_A;
        return RESULT_STAY;
      }
      link_.subState = STEP_G;
      return RESULT_STAY;
    case STEP_G: {
      const uint8_t s = porting_.ZELK_User_UartTxdState();
      if (s == 0) return RESULT_STAY;
      if (s != ZELK_OK_RES) {
        ZELK_RaiseEvent(ZELK_LINK_EVT, 9);
        link_.subState = STEP_A;
        return RESULT_STAY;
      }
      frame_.ZELK_FrameClearTxMarks();
      resetTxChannel(CH_WANTS_BUS | CH_KEEP_MASTER, true);
      link_.subState = STEP_B;
      // Runs only after the answer has left, so a requested state change cannot cut off its own
      // confirmation.
      return applyStepResult(followUp(setupFollowUp));
    }
    case STEP_C:
    // Nothing happens in these two steps until a received byte moves the sequencer to STEP_B
    // above.
    case STEP_H:
      return RESULT_STAY;
    default:
      ZELK_RaiseEvent(ZELK_LINK_EVT, 14);
      stackFlags_ &= static_cast<uint8_t>(~SF_RUNNING);
      return RESULT_STAY;
  }
}

uint8_t Stack::followUp(bool setupFollowUp) {
  if (setupFollowUp && link_.state == ZELK_STATE_SETUP && (link_.controlFlags & CF_ROUND)) return ownListState();
  // For example, a sleep request accepted in normal state is returned here and then entered by
  // ZELK_LinkStep.
  if (link_.requestedState != link_.state) return link_.requestedState;
  return STEP_B;
}

}  // namespace zelk::stack
