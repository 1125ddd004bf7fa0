// Link layer: timing step, reception, line quality and the answers this
// station gives when it is addressed.
#include <cstring>

#include "zelk_stack.h"

namespace zelk::stack {

// The count is in milliseconds and advances in ZELK_LinkTiming, so expiry is noticed at a step,
// not at the exact moment: a limit of 25 with steps of 10 ms counts 10, 20, 30 and expires on the
// third.
void Stack::startResponseTimer(uint16_t limit) {
  timers_.responseElapsed = 0;
  timers_.responseLimit = limit;
  timers_.flags = static_cast<uint8_t>((timers_.flags & ~TF_RESP_EXPIRED) | TF_RESP_RUNNING);
}

// Dropping TF_IDLE_750 matters as much as zeroing the time: ZELK_LinkTiming stops counting while
// that flag is set.
void Stack::resetIdleTimer() {
  timers_.idleTime = 0;
  timers_.flags &= static_cast<uint8_t>(~(TF_IDLE_750 | TF_IDLE_550 | TF_IDLE_200));
}

// The value is the time already used up, not the length of the window. ZELK_LinkTiming adds the
// step times to it and closes the window at 70 ms.
void Stack::openAnswerWindow(uint16_t value) {
  timers_.answerWindow = value;
  frame_.setStatus(FS_ANSWER_WINDOW);
}

// Fills six bytes, so out needs that much room. The master builds its station record from the
// first four, which makes their order part of the protocol.
void Stack::statusInfo(uint8_t state, uint8_t* out) const {
  out[0] = stations_.ownAddressByte();
  out[1] = state;
  out[2] = OWN_BUFFER_UNITS;
  out[3] = OWN_AUX_CAPABILITY;
  out[4] = link_.errorCount;
  out[5] = static_cast<uint8_t>(((tx_.flags & CH_WANTS_BUS) ? 0x04 : 0) |
                                (stackFlags_ & (SF_UPDATE_OPTION | SF_SLEEP_PERMITTED)));
}

void Stack::linkControlIndication(uint8_t info) {
  switch (info) {
    case 1: frame_.ZELK_RxReset(); break;
    case 2: link_.controlFlags |= CF_UPDATE_STARTED; break;
    case 3:
      // Both are reset together because ZELK_LinkErrorCount stops counting while LF_DISTURBED is
      // set.
      link_.errorCount = 0;
      link_.flags &= static_cast<uint8_t>(~LF_DISTURBED);
      break;
    default: break;
  }
}

uint8_t Stack::ZELK_LinkTiming() {
  const uint32_t t = now();
  // The first call takes the current time as the previous one, so it measures 0 ms instead of a
  // meaningless gap that could force a re-initialisation.
  if (!(link_.flags & LF_TIME_READ)) {
    link_.flags |= LF_TIME_READ;
    timers_.lastTime = t;
  }

  // Bus activity since the previous step.
  const uint8_t fs = frame_.status();
  if (frame_.activity() == 0) {
    link_.flags |= LF_BUS_IDLE;
    // A frame that stopped half-way would otherwise hold the receiver (and keep
    // the bus looking busy) for ever: drop it after 200 ms without a byte.
    if ((fs & FS_RECEIVING) && (timers_.flags & TF_IDLE_200)) frame_.ZELK_RxReset();
  } else {
    // Bytes that arrived while no frame is being received, waiting or held belong to nothing, so
    // the receiver starts afresh.
    if (!(fs & (FS_HELD_REQUEST | FS_RECEIVING | FS_FRAME_WAITING))) frame_.ZELK_RxReset();
    frame_.resetActivity();
    link_.flags &= static_cast<uint8_t>(~LF_BUS_IDLE);
    resetIdleTimer();
  }

  const uint16_t dt = static_cast<uint16_t>(elapsedMs(timers_.lastTime, t) & 0xFFFF);
  timers_.lastTime = t;

  // The reaction grows with the delay since the last step: 20 ms raises event 2 and goes on, 100
  // ms falls back to listening with event 3, and 300 ms asks for re-initialisation and leaves
  // before the timers or reception are touched.
  if (dt > 12) {
    if (dt > 255) {
      ZELK_RaiseEvent(ZELK_LINK_EVT, 1);
      stackFlags_ |= SF_REINIT;
      return ZELK_FAILED_RES;
    }
    if (dt <= 35) {
      ZELK_RaiseEvent(ZELK_LINK_EVT, 2);
    } else {
      if (link_.role == ZELK_ROLE_LISTEN)
        frame_.ZELK_RxReset();
      else
        takeRole(ZELK_ROLE_LISTEN);
      ZELK_RaiseEvent(ZELK_LINK_EVT, 3);
    }
  }

  if ((timers_.flags & TF_RESP_RUNNING) && !(timers_.flags & TF_RESP_EXPIRED)) {
    timers_.responseElapsed = static_cast<uint16_t>(timers_.responseElapsed + dt);
    if (timers_.responseElapsed >= timers_.responseLimit) timers_.flags |= TF_RESP_EXPIRED;
  }

  // Counting stops at 750 ms. As dt is at most 255 here, idleTime ends no higher than 749 + 255 =
  // 1004 and cannot wrap.
  if (!(timers_.flags & TF_IDLE_750)) {
    timers_.idleTime = static_cast<uint16_t>(timers_.idleTime + dt);
    if (timers_.idleTime >= 200) timers_.flags |= TF_IDLE_200;
    if (timers_.idleTime >= 550) timers_.flags |= TF_IDLE_550;
    if (timers_.idleTime >= 750) timers_.flags |= TF_IDLE_750;
  }

  // Runs after the idle count, so that a frame completed in this step sets it back to zero, and
  // before the window check, because it may open that window.
  receiveStep(dt);

  if (frame_.testStatus(FS_ANSWER_WINDOW)) {
    timers_.answerWindow = static_cast<uint16_t>(timers_.answerWindow + dt);
    if (timers_.answerWindow >= 70) frame_.clearStatus(FS_ANSWER_WINDOW);
  }

  if (link_.state != ZELK_STATE_SETUP) scan_.livenessStep(t);
  return ZELK_OK_RES;
}

// Decides through LF_FRAME_FOR_SEQ whether the sequencer gets to see a frame. The flag is cleared
// first, so it holds for one step.
void Stack::receiveStep(uint16_t dt) {
  link_.flags &= static_cast<uint8_t>(~LF_FRAME_FOR_SEQ);
  const uint8_t fs = frame_.status();
  if (!(fs & (FS_HELD_REQUEST | FS_FRAME_WAITING))) return;
  // A held request skips the checks below, which would also move the error count.
  if (fs & FS_HELD_REQUEST) {
    link_.flags |= LF_FRAME_FOR_SEQ;
    return;
  }
  frame_.clearStatus(FS_FRAME_WAITING);
  resetIdleTimer();

  uint8_t dst = 0, src = 0;
  if (frame_.ZELK_CheckFrame(0, dst, src) != ZELK_OK_RES) {
    frame_.ZELK_RxReset();
    return;
  }
  if (ZELK_LinkErrorCount() != ZELK_OK_RES) {
    if (link_.role == ZELK_ROLE_LISTEN)
      frame_.ZELK_RxReset();
    else
      link_.flags |= LF_FRAME_FOR_SEQ;  // the sequencer rejects it
    return;
  }
  // A master or arbiter gets any intact frame passed on, whatever its destination; the answer
  // handlers judge it with match().
  if (link_.role != ZELK_ROLE_LISTEN) {
    link_.flags |= LF_FRAME_FOR_SEQ;
    openAnswerWindow(dt);
    return;
  }
  const uint8_t type = frame_.rxType();
  if (dst == own_ || dst == ZELK_BROADCAST_ADDRESS) {
    // Bit 0x80 marks a request. A listener is not waiting for an answer, so one addressed to it is
    // dropped.
    if (type & 0x80) {
      openAnswerWindow(dt);
      link_.flags |= LF_FRAME_FOR_SEQ;
    } else {
      frame_.ZELK_RxReset();
    }
    return;
  }
  // Traffic between other stations tells what they are doing.
  if (type == ZELK_FT_PING) {
    scan_.mark(dst, now());
  } else if (type == (ZELK_FT_SET_MODE & 0x7F) && frame_.rxPayloadLength() >= 1) {
    // This answer carries the mode its sender has just taken, so the record of src changes, not
    // that of dst.
    stations_.setMode(src, frame_.rxPayload()[0]);
  }
  frame_.ZELK_RxReset();
}

// A bad frame adds 10, a good one takes 1 off. From zero, ten bad frames in a row give 100, still
// tolerated; the eleventh gives 110 and sets LF_DISTURBED. The count then freezes, but the result
// still tells good frames from bad.
uint8_t Stack::ZELK_LinkErrorCount() {
  const bool counting = !(link_.flags & (LF_DISTURBED | LF_NOT_NORMAL));
  if (frame_.testStatus(FS_BAD_FRAME)) {
    if (counting) {
      link_.errorCount = static_cast<uint8_t>(link_.errorCount + 10);
      if (link_.errorCount > 100) link_.flags |= LF_DISTURBED;
    }
    return ZELK_WRONG_RES;
  }
  if (counting && link_.errorCount > 0) --link_.errorCount;
  return ZELK_OK_RES;
}

uint8_t Stack::buildAnswer(uint8_t destination, uint8_t type, const uint8_t* payload, uint16_t n) {
  if (n > 0) std::memcpy(linkBuf_ + PAYLOAD_OFFSET, payload, n);
  frame_.ZELK_BuildFrame(destination, type, linkBuf_, n);
  return STEP_F;
}

// One result byte plus the six of statusInfo; masterAnswered accepts these answers at exactly
// seven bytes.
uint8_t Stack::answerWithStatus(uint8_t destination, uint8_t type, uint8_t first, uint8_t state) {
  uint8_t p[7];
  p[0] = first;
  statusInfo(state, p + 1);
  return buildAnswer(destination, type, p, sizeof p);
}

// Mode, ping, list, status and reset requests are answered even for senders not in the station
// list, so that a station can join; offers, polls and data need a known sender. State changes are
// not made here but left in requestedState.
uint8_t Stack::ZELK_LinkAnswer() {
  const uint8_t addr = frame_.rxAddressByte();
  // Address byte 0x52 means destination 5, source 2.
  const uint8_t dst = addr >> 4;
  const uint8_t src = addr & 0x0F;
  const uint8_t type = frame_.rxType();
  const uint8_t* p = frame_.rxPayload();
  const uint16_t n = frame_.rxPayloadLength();
  const uint8_t state = link_.state;

  if (src == 0) return STEP_A;

  // A broadcast wake-up gets no answer frame. Its sender is remembered as the partner that
  // masterChoice11 pings after 200 ms of silence.
  if (state == ZELK_STATE_SETUP && dst == ZELK_BROADCAST_ADDRESS && type == ZELK_FT_WAKE_UP) {
    link_.updatePartner = src;
    startResponseTimer(400);
    return STEP_D;
  }
  const uint8_t low = type & 0x7F;
  if (low == 0 || low >= 9) return buildAnswer(src, ZELK_FT_UNKNOWN_TYPE, nullptr, 0);

  // The refusal carries the current state, so the asker can correct its record.
  auto wrongState = [&] { return buildAnswer(src, ZELK_FT_WRONG_STATE, &state, 1); };
  auto modeTaken = [&](uint8_t m) { return buildAnswer(src, ZELK_FT_SET_MODE & 0x7F, &m, 1); };

  switch (type) {
    case ZELK_FT_SET_MODE: {
      if (n == 0) return buildAnswer(src, ZELK_FT_NO_PAYLOAD, nullptr, 0);
      const uint8_t wanted = p[0];
      if (wanted == state) return modeTaken(state);
      switch (wanted) {
        case ZELK_STATE_SETUP:
          if (state == ZELK_STATE_DISTURBED) return wrongState();
          link_.requestedState = ZELK_STATE_SETUP;
          return modeTaken(ZELK_STATE_SETUP);
        case ZELK_STATE_SLEEP:
          if (state == ZELK_STATE_UPDATE) return wrongState();
          if (!(stackFlags_ & SF_SLEEP_PERMITTED)) return buildAnswer(src, ZELK_FT_SLEEP_REFUSED, nullptr, 0);
          link_.requestedState = ZELK_STATE_SLEEP;
          return modeTaken(ZELK_STATE_SLEEP);
        case ZELK_STATE_UPDATE:
          if (state == ZELK_STATE_SETUP || state == ZELK_STATE_SLEEP) return wrongState();
          link_.requestedState = ZELK_STATE_UPDATE;
          return modeTaken(ZELK_STATE_UPDATE);
        case ZELK_MODE_LEAVE_UPDATE:
          if (state != ZELK_STATE_UPDATE) return wrongState();
          // Once an update has started, or the update option is set, the station goes through
          // SETUP instead of resuming its earlier state.
          link_.requestedState = ((link_.controlFlags & CF_UPDATE_STARTED) || (stackFlags_ & SF_UPDATE_OPTION))
                                     ? ZELK_STATE_SETUP
                                     : link_.previousState;
          return modeTaken(link_.requestedState);
        default:
          return buildAnswer(src, ZELK_FT_UNKNOWN_MODE, nullptr, 0);
      }
    }
    case ZELK_FT_PING:
      return answerWithStatus(src, ZELK_FT_PING & 0x7F, 0, state);
    case ZELK_FT_STATION_LIST: {
      const bool accepted = stations_.parsePayload(p, n) == ZELK_OK_RES;
      scan_.rearm(stations_);
      if (accepted) link_.controlFlags |= CF_ROUND;
      if (state == ZELK_STATE_SETUP)
        link_.requestedState = (stackFlags_ & SF_UPDATE_OPTION) ? ZELK_STATE_UPDATE : ZELK_STATE_NORMAL;
      // Reports the requested state, so the sender can record where this station is heading. A
      // first byte other than 1 makes the master retry.
      return answerWithStatus(src, ZELK_FT_STATION_LIST & 0x7F, accepted ? 1 : 2, link_.requestedState);
    }
    case ZELK_FT_STATUS:
      return answerWithStatus(src, ZELK_FT_STATUS & 0x7F, 0, state);
    case ZELK_FT_RESET:
      link_.errorCount = 0;
      link_.flags &= static_cast<uint8_t>(~LF_DISTURBED);
      link_.requestedState = ZELK_STATE_SETUP;
      return answerWithStatus(src, ZELK_FT_RESET & 0x7F, 0, ZELK_STATE_SETUP);
    default:
      break;
  }

  if (!stations_.contains(src)) return buildAnswer(src, ZELK_FT_UNKNOWN_SENDER, nullptr, 0);

  if (type == ZELK_FT_OFFER || type == ZELK_FT_POLL) {
    uint8_t a[2] = {0, state};
    if (state == ZELK_STATE_NORMAL) {
      const uint8_t e = stations_.election(false);
      if (type == ZELK_FT_POLL) {
        // A poll from a station whose election should have named this one means the two lists
        // differ; 4 sends the arbiter back to master to distribute its list again.
        if (e == own_) {
          a[0] = 4;
        } else if (tx_.flags & CH_WANTS_BUS) {
          // Taking the master role replaces the answer; no frame is built.
          resetTxChannel(CH_KEEP_MASTER, false);
          return ZELK_ROLE_MASTER;
        } else {
          a[0] = (stackFlags_ & SF_SLEEP_PERMITTED) ? 1 : 2;
        }
        return buildAnswer(src, ZELK_FT_POLL & 0x7F, a, 2);
      }
      if (e == own_) {
        resetTxChannel(CH_KEEP_MASTER, false);
        return ZELK_ROLE_MASTER;
      }
      a[0] = 4;
      return buildAnswer(src, ZELK_FT_OFFER & 0x7F, a, 2);
    }
    if (type == ZELK_FT_POLL) {
      a[0] = ((stackFlags_ & SF_SLEEP_PERMITTED) && state != ZELK_STATE_UPDATE) ? 1 : 5;
      return buildAnswer(src, ZELK_FT_POLL & 0x7F, a, 2);
    }
    a[0] = 5;
    return buildAnswer(src, ZELK_FT_OFFER & 0x7F, a, 2);
  }

  if (type == ZELK_FT_DATA && (state == ZELK_STATE_NORMAL || state == ZELK_STATE_UPDATE)) {
    // The channel keeps the payload pointer, not a copy, so the data must be used before the
    // receive buffer is filled again.
    rx_.data = p;
    rx_.length = n;
    rx_.source = src;
    rx_.flags |= RXCH_WAITING;
    // The channel the listener holds busy is free for the session's answer.
    tx_.flags &= static_cast<uint8_t>(~(CH_BUSY | CH_SENT));
    return STEP_E;
  }
  return wrongState();
}

}  // namespace zelk::stack
