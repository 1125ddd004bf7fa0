// What the master and the arbiter send in each state and how they judge the
// answers.
#include <cstring>

#include "zelk_stack.h"

namespace zelk::stack {

// The payload is copied before the frame is built, so callers may pass the address of a local
// variable. Returning STEP_D lets a choice function end with this call.
uint8_t Stack::sendControl(uint8_t destination, uint8_t type, const uint8_t* payload, uint16_t n) {
  if (n > 0) std::memcpy(linkBuf_ + PAYLOAD_OFFSET, payload, n);
  frame_.ZELK_BuildFrame(destination, type, linkBuf_, n);
  return STEP_D;
}

uint8_t Stack::sendStationList(uint8_t destination, uint8_t ownState) {
  const uint16_t n = stations_.buildPayload(ownState, linkBuf_ + PAYLOAD_OFFSET);
  frame_.ZELK_BuildFrame(destination, ZELK_FT_STATION_LIST, linkBuf_, n);
  return STEP_D;
}

// Sends the session layer's message; the caller checked that it fits.
uint8_t Stack::sendChannelMessage() {
  // FS_EXPECT_ANSWER ties the frame to the session's channel: the answer handlers test it to
  // decide whether the outcome must complete the channel and raise an event, or concerns link
  // traffic alone.
  tx_.flags |= CH_SENT;
  frame_.setStatus(FS_EXPECT_ANSWER);
  frame_.ZELK_BuildFrame(tx_.destination, static_cast<uint8_t>(tx_.frameKind | 0x80), tx_.data, tx_.length);
  return STEP_D;
}

uint8_t Stack::choose(Choice choice) {
  switch (choice) {
    case Choice::Master11: return masterChoice11();
    case Choice::Master13: return masterChoice13();
    case Choice::Master15: return masterChoice15();
    case Choice::Arbiter11: return arbiterChoice11();
    case Choice::Arbiter13: return arbiterChoice13();
  }
  return RESULT_STAY;
}

// The master choices share one pair of handlers and the arbiter choices another; the handlers tell
// the states apart through link_.state.
uint8_t Stack::answered(Choice choice) {
  return (choice == Choice::Arbiter11 || choice == Choice::Arbiter13) ? arbiterAnswered() : masterAnswered();
}

uint8_t Stack::unanswered(Choice choice) {
  return (choice == Choice::Arbiter11 || choice == Choice::Arbiter13) ? arbiterUnanswered() : masterUnanswered();
}

// Works down a fixed order: the update partner on a silent bus, due pings, sleeping stations,
// station lists, then the arbiter role. One frame is sent per call, so a later item waits until
// the earlier ones are done.
uint8_t Stack::masterChoice11() {
  // The 25 ms pause follows a status answer once: the flag set by masterAnswered is used up here.
  auto pauseAfterStatus = [&] {
    if (link_.controlFlags & CF_STATUS_ANSWER) {
      link_.controlFlags &= static_cast<uint8_t>(~CF_STATUS_ANSWER);
      startResponseTimer(25);
    }
  };
  if (timers_.flags & TF_IDLE_200) {
    const uint8_t partner = link_.updatePartner;
    if (partner == 0 || partner > 14) return ZELK_ROLE_LISTEN;
    pauseAfterStatus();
    return sendControl(partner, ZELK_FT_PING);
  }
  if (frame_.testStatus(FS_TX_PENDING)) return STEP_D;
  const uint8_t due = scan_.nextDue(now());
  if (due != ZELK_FAILED_RES) {
    pauseAfterStatus();
    return sendControl(due, ZELK_FT_PING);
  }
  int i = stations_.findMode(ZELK_STATE_SLEEP);
  if (i >= 0) {
    const uint8_t m = ZELK_STATE_SETUP;
    return sendControl(stations_.at(i).address(), ZELK_FT_SET_MODE, &m, 1);
  }
  i = stations_.findAllFlags(ST_SEND_LIST);
  if (i >= 0) {
    const uint8_t destination = stations_.at(i).address();
    // Stations in SETUP leave that state when they get the list, so they are entered as NORMAL
    // first. This has to precede sendStationList, which builds its payload from these records.
    for (int j = 0; j < stations_.count(); ++j)
      if (stations_.at(j).mode == ZELK_STATE_SETUP) stations_.setMode(stations_.at(j).address(), ZELK_STATE_NORMAL);
    return sendStationList(destination, ownListState());
  }
  if (stations_.count() > 0) return ZELK_ROLE_ARBITER;
  // With nobody found there is no one to arbitrate between, so the stack asks to be
  // re-initialised.
  stackFlags_ |= SF_REINIT;
  return ZELK_ROLE_LISTEN;
}

// The order is the priority: a running status round, the previous attempt, silent stations,
// sleepers, stations in SETUP, the session's message, the search for stations, and outstanding
// lists. Mastership is given up once none of these has work.
uint8_t Stack::masterChoice13() {
  const uint16_t r = smallestCyclic_;
  const bool idle200 = (timers_.flags & TF_IDLE_200) != 0;

  if (link_.controlFlags & CF_ROUND) {
    if (idle200) {
      // In this round ST_SERVED marks a station still to be polled and is removed as its request
      // goes out. The arbiter uses the same flag the other way round, for stations already asked.
      const int i = stations_.findAllFlags(ST_SERVED);
      if (i >= 0) {
        stations_.at(i).flags &= static_cast<uint8_t>(~ST_SERVED);
        // Tells masterUnanswered to go on without a retry or removal, so one dead station does not
        // hold up the round.
        link_.controlFlags |= CF_POLL_SENT;
        return sendControl(stations_.at(i).address(), ZELK_FT_STATUS);
      }
      stations_.setFlagsAll(ST_SERVED);
      return stations_.count() > 0 ? STEP_B : ZELK_ROLE_LISTEN;
    }
    // A received frame resets the idle timer, so losing TF_IDLE_200 shows that the bus is alive
    // again and the round can end.
    stations_.clearFlagsAll(ST_SERVED);
    link_.controlFlags &= static_cast<uint8_t>(~CF_ROUND);
  }

  const uint8_t pc = previousAttemptCheck(true);
  if (pc == ZELK_FAILED_RES) {
    stations_.setFlagsAll(ST_SERVED);
    return STEP_B;
  }
  if (pc == ZELK_OK_RES) return STEP_D;

  // Asks the stations marked ST_SILENT for their status. An answer takes the mark off, and the
  // phase ends when no mark is left.
  if (link_.controlFlags & CF_POLL_SILENT) {
    const int i = stations_.findAllFlags(ST_SILENT);
    if (i >= 0) return sendControl(stations_.at(i).address(), ZELK_FT_STATUS);
    link_.controlFlags &= static_cast<uint8_t>(~CF_POLL_SILENT);
  }

  // A woken station reports SETUP, which the next search then finds, so waking and sending the
  // list take two passes.
  int i = stations_.findMode(ZELK_STATE_SLEEP);
  if (i >= 0) {
    const uint8_t m = ZELK_STATE_SETUP;
    return sendControl(stations_.at(i).address(), ZELK_FT_SET_MODE, &m, 1);
  }
  i = stations_.findMode(ZELK_STATE_SETUP);
  if (i >= 0) return sendStationList(stations_.at(i).address(), ZELK_STATE_NORMAL);

  // A message waits while CF_UNKNOWN_TO_PEER is set, because a peer that does not know this
  // station would refuse it.
  if ((tx_.flags & (CH_BUSY | CH_READY)) == (CH_BUSY | CH_READY) && !(link_.controlFlags & CF_UNKNOWN_TO_PEER)) {
    const uint8_t d = tx_.destination;
    if (d >= 1 && d <= 14 && d != own_) {
      if (!stations_.contains(d)) {
        if (!(link_.controlFlags & CF_NEW_MASTER) && !idle200) {
          // An unknown station is pinged first; the message follows once it answered.
          scan_.mark(d, now());
          // Marks the ping as made for the message: if it stays unanswered, masterUnanswered
          // completes the channel with a no-answer event. If it is answered and the station gets
          // recorded, a later pass finds it in the list and sends the message.
          frame_.setStatus(FS_EXPECT_ANSWER);
          startResponseTimer(25);
          return sendControl(d, ZELK_FT_PING);
        }
      } else if (tx_.length <= largestPayload() + 2) {
        return sendChannelMessage();
      } else {
        // The channel is released and the pass continues with the remaining work.
        clearTxChannelDone();
        ZELK_RaiseEvent(ZELK_TOO_LONG_EVT, d);
      }
    } else {
      clearTxChannelDone();
      ZELK_RaiseEvent(ZELK_NO_ANSWER_EVT, d);
    }
  }

  // A value of 0 counts as no limit. With r = 100 the status round may start but the search for
  // stations below, which needs more than 150, is skipped; with r = 30 both are.
  if (idle200 && (r > 50 || r == 0)) {
    link_.controlFlags |= CF_ROUND;
    stations_.setFlagsAll(ST_SERVED);
    return RESULT_STAY;
  }

  if (link_.controlFlags & CF_NEW_MASTER) {
    if (stations_.count() == 0) return ZELK_ROLE_LISTEN;
    return sendControl(stations_.at(0).address(), ZELK_FT_STATUS);
  }

  if (!(link_.controlFlags & CF_UNKNOWN_TO_PEER) && (r > 150 || r == 0)) {
    const uint8_t due = scan_.nextDue(now());
    if (due != ZELK_FAILED_RES) return sendControl(due, ZELK_FT_PING);
  }

  i = stations_.findAllFlags(ST_SEND_LIST);
  if (i >= 0) return sendStationList(stations_.at(i).address(), ZELK_STATE_NORMAL);
  // Reached when no station needs the list any more, which lets held messages go out again.
  link_.controlFlags &= static_cast<uint8_t>(~CF_UNKNOWN_TO_PEER);
  if (tx_.flags & CH_KEEP_MASTER) return RESULT_STAY;
  return stations_.count() > 0 ? ZELK_ROLE_ARBITER : ZELK_STATE_SETUP;
}

// Here a single partner matters, so the status round is one request to it, repeated while the bus
// stays silent. Leaving for NORMAL sets LF_TAKE_MASTER each time.
uint8_t Stack::masterChoice15() {
  const uint8_t partner = link_.updatePartner;
  const bool idle200 = (timers_.flags & TF_IDLE_200) != 0;
  if (link_.controlFlags & CF_ROUND) {
    if (idle200) {
      link_.controlFlags |= CF_POLL_SENT;
      return sendControl(partner, ZELK_FT_STATUS);
    }
    link_.controlFlags &= static_cast<uint8_t>(~CF_ROUND);
  }
  const uint8_t pc = previousAttemptCheck(true);
  if (pc == ZELK_FAILED_RES) return STEP_B;
  if (pc == ZELK_OK_RES) return STEP_D;

  const int partnerMode = stations_.mode(partner);
  if (partnerMode == ZELK_STATE_SETUP || (link_.controlFlags & CF_UNKNOWN_TO_PEER)) {
    // With one partner a single list settles the matter, so the flag is dropped before sending.
    link_.controlFlags &= static_cast<uint8_t>(~CF_UNKNOWN_TO_PEER);
    return sendStationList(partner, ZELK_STATE_UPDATE);
  }
  if (partnerMode != ZELK_STATE_UPDATE) {
    ZELK_RaiseEvent(ZELK_UPDATE_LINK_EVT, 3);
    link_.flags |= LF_TAKE_MASTER;
    return ZELK_STATE_NORMAL;
  }
  if ((tx_.flags & (CH_BUSY | CH_READY)) == (CH_BUSY | CH_READY)) {
    const uint8_t type = static_cast<uint8_t>(tx_.frameKind | 0x80);
    // A message of another kind, or for another station, ends this state but stays in the channel,
    // as it is not completed here.
    if (type != ZELK_FT_DATA && type != ZELK_FT_SET_MODE) {
      ZELK_RaiseEvent(ZELK_UPDATE_LINK_EVT, 2);
      link_.flags |= LF_TAKE_MASTER;
      return ZELK_STATE_NORMAL;
    }
    if (tx_.destination != partner) {
      ZELK_RaiseEvent(ZELK_UPDATE_LINK_EVT, 1);
      link_.flags |= LF_TAKE_MASTER;
      return ZELK_STATE_NORMAL;
    }
    if (tx_.length <= largestPayload() + 2) return sendChannelMessage();
    clearTxChannelDone();
    ZELK_RaiseEvent(ZELK_TOO_LONG_EVT, partner);
  }
  if (idle200) link_.controlFlags |= CF_ROUND;
  return RESULT_STAY;
}

// Tells three outcomes apart: stored as is, failed, or any other value, which the ping branch uses
// as the address whose scan bits to clear. True is returned for the third. info must hold at least
// four bytes.
bool Stack::addOrUpdateFromStatus(const uint8_t* info, uint8_t& result) {
  result = stations_.addOrUpdate(StationRecord{info[0], info[1], info[2], info[3]});
  return result != ZELK_FAILED_RES && result != ZELK_OK_RES;
}

// Passes STEP_C on while attempts remain. After that the station leaves the list but stays watched
// by the scan; in UPDATE the partner is kept.
uint8_t Stack::masterRetry() {
  if (retryCount() == STEP_C) return STEP_C;
  if (link_.state != ZELK_STATE_UPDATE) {
    const uint8_t d = sentDestination();
    stations_.removeAddress(d);
    scan_.setBits(d, ZELK_ScanTable::kWatched);
  }
  return STEP_B;
}

// Sorts by match() first: 243 covers refusals, 3 gives up the role or the update state, 16 leads
// to the regular answers, and the rest count as failed attempts. Regular answers are then checked
// by state, type and exact length, and whatever fits nowhere ends in masterRetry.
uint8_t Stack::masterAnswered() {
  if (!frame_.testStatus(FS_TX_PENDING)) return STEP_B;
  const uint8_t m = match();
  const uint8_t state = link_.state;
  const uint8_t type = frame_.rxType();
  const uint8_t* p = frame_.rxPayload();
  const uint16_t n = frame_.rxPayloadLength();
  const uint8_t src = frame_.rxAddressByte() & 0x0F;
  const bool expected = frame_.testStatus(FS_EXPECT_ANSWER);

  if (m == 243) {
    if (type == ZELK_FT_UNKNOWN_SENDER) {
      // Outside UPDATE all stations are marked for a new list; in UPDATE the flag alone makes
      // masterChoice15 send it to the partner.
      if (state != ZELK_STATE_SETUP) link_.controlFlags |= CF_UNKNOWN_TO_PEER;
      if (state != ZELK_STATE_UPDATE) stations_.setFlagsAll(ST_SEND_LIST);
      return STEP_B;
    }
    if (type == ZELK_FT_WRONG_STATE && n >= 1) {
      if (stations_.setMode(src, p[0]) == ZELK_OK_RES) {
        stations_.setFlagsAll(ST_SEND_LIST);
        return STEP_B;
      }
      if (expected) {
        clearTxChannelDone();
        ZELK_RaiseEvent(ZELK_WRONG_STATE_EVT, src);
      }
      return STEP_B;
    }
    if (type == ZELK_FT_TOO_LONG && expected) {
      clearTxChannelDone();
      ZELK_RaiseEvent(ZELK_ANSWER_TOO_LONG_EVT, src);
      return STEP_B;
    }
    return masterRetry();
  }
  if (m == 3) return state == ZELK_STATE_UPDATE ? ZELK_STATE_NORMAL : ZELK_ROLE_LISTEN;
  if (m != 16) return masterRetry();

  uint8_t result = 0;
  if (state == ZELK_STATE_SETUP || state == ZELK_STATE_NORMAL) {
    if (type == (ZELK_FT_PING & 0x7F) && n == 7) {
      link_.controlFlags |= CF_STATUS_ANSWER;
      const bool changed = addOrUpdateFromStatus(p + 1, result);
      if (changed) scan_.clearBits(result, ZELK_ScanTable::kDue | ZELK_ScanTable::kWatched);
      // The answering station could not be recorded, so the known ones are marked for a status
      // check, which can remove those that no longer respond.
      if (result == ZELK_FAILED_RES && state == ZELK_STATE_NORMAL) {
        link_.controlFlags |= CF_POLL_SILENT;
        stations_.setFlagsAll(ST_SILENT);
      }
      return STEP_B;
    }
    if (type == (ZELK_FT_STATION_LIST & 0x7F) && n == 7) {
      if (p[0] != 1) return masterRetry();
      addOrUpdateFromStatus(p + 1, result);
      // Until this succeeds the mark stays and the list is sent again.
      if (result == ZELK_OK_RES) stations_.clearFlags(p[1] & 0x0F, ST_SEND_LIST);
      return STEP_B;
    }
  }
  if (state == ZELK_STATE_NORMAL) {
    if (type == (ZELK_FT_SET_MODE & 0x7F) && n == 1) {
      if (stations_.setMode(src, p[0]) == ZELK_OK_RES) stations_.setFlagsAll(ST_SEND_LIST);
      if (!expected) return STEP_B;
      if (p[0] == ZELK_STATE_SETUP) {
        clearTxChannelDone();
        ZELK_RaiseEvent(ZELK_MODE_SET_EVT, src);
        return STEP_B;
      }
      // Compares the mode taken with the first payload byte sent, so UPDATE is entered only if
      // that is what was asked for.
      if (p[0] == ZELK_STATE_UPDATE && p[0] == frame_.txByte(PAYLOAD_OFFSET)) {
        clearTxChannelDone();
        link_.updatePartner = src;
        link_.flags |= LF_TAKE_MASTER;
        return ZELK_STATE_UPDATE;
      }
      return masterRetry();
    }
    if (type == (ZELK_FT_STATUS & 0x7F) && n == 7) {
      // Ends both kinds of polling for this station.
      stations_.clearFlags(src, ST_SILENT | ST_SERVED);
      addOrUpdateFromStatus(p + 1, result);
      return STEP_B;
    }
    if (type == (ZELK_FT_RESET & 0x7F) && n == 7) {
      addOrUpdateFromStatus(p + 1, result);
      clearTxChannelDone();
      ZELK_RaiseEvent(ZELK_RESET_DONE_EVT, src);
      return STEP_B;
    }
  }
  if (state == ZELK_STATE_SETUP && type == (ZELK_FT_SET_MODE & 0x7F) && n == 1) {
    if (stations_.setMode(src, p[0]) == ZELK_OK_RES) stations_.setFlagsAll(ST_SEND_LIST);
    return STEP_B;
  }
  if (state == ZELK_STATE_UPDATE) {
    if (type == (ZELK_FT_SET_MODE & 0x7F) && n == 1) {
      stations_.setMode(src, p[0]);
      if (!expected) return STEP_B;
      // An answer to the session's own mode request closes the update, so the link returns to
      // NORMAL as master.
      clearTxChannelDone();
      link_.flags |= LF_TAKE_MASTER;
      return ZELK_STATE_NORMAL;
    }
    if ((type == (ZELK_FT_STATION_LIST & 0x7F) && n == 7 && p[0] == 1) ||
        (type == (ZELK_FT_STATUS & 0x7F) && n == 7)) {
      addOrUpdateFromStatus(p + 1, result);
      return STEP_B;
    }
  }
  if ((state == ZELK_STATE_NORMAL || state == ZELK_STATE_UPDATE) && type == (ZELK_FT_DATA & 0x7F)) {
    rx_.data = p;
    rx_.length = n;
    rx_.source = src;
    rx_.flags |= RXCH_WAITING;
    clearTxChannelDone();
    return RESULT_TO_SESSION;
  }
  return masterRetry();
}

uint8_t Stack::masterUnanswered() {
  if (!frame_.testStatus(FS_TX_PENDING)) return STEP_B;
  const uint8_t type = sentType();
  // A ping is not repeated and removes nobody: silence is a normal result when searching for
  // stations. Only one sent for a waiting message is reported.
  if (type == ZELK_FT_PING) {
    if (frame_.testStatus(FS_EXPECT_ANSWER)) {
      clearTxChannelDone();
      ZELK_RaiseEvent(ZELK_NO_ANSWER_EVT, sentDestination());
    }
    return STEP_B;
  }
  if (type == ZELK_FT_STATUS && (link_.controlFlags & CF_POLL_SENT)) return STEP_B;
  const bool expected = frame_.testStatus(FS_EXPECT_ANSWER);
  if (retryCount() == STEP_C) return STEP_C;
  if (link_.state != ZELK_STATE_UPDATE) {
    const uint8_t d = sentDestination();
    stations_.removeAddress(d);
    scan_.setBits(d, ZELK_ScanTable::kWatched);
    return STEP_B;
  }
  // An unanswered mode request from the session ends the update state, just as an answered one
  // does.
  if (type == ZELK_FT_SET_MODE && expected) return ZELK_STATE_NORMAL;
  return STEP_B;
}

uint8_t Stack::arbiterChoice11() {
  if (frame_.testStatus(FS_TX_PENDING)) return STEP_D;
  const bool exclude = (stackFlags_ & SF_UPDATE_OPTION) || (link_.flags & LF_DISTURBED);
  const uint8_t e = stations_.election(exclude);
  if (e == ZELK_FAILED_RES) {
    ZELK_RaiseEvent(ZELK_LINK_EVT, 6);
    return ZELK_ROLE_LISTEN;
  }
  // Winning its own election, the station becomes master without a frame on the bus.
  if (e == own_) {
    link_.flags |= LF_TAKE_MASTER;
    resetTxChannel(CH_KEEP_MASTER, false);
    return ZELK_STATE_NORMAL;
  }
  return sendControl(e, ZELK_FT_OFFER);
}

// Offers mastership to the elected station, else polls for one that wants it. When all have been
// asked it ends in standby or, if everyone agrees, in a sleep round. In that round
// CF_UNKNOWN_TO_PEER serves as the marker and has nothing to do with unknown peers.
uint8_t Stack::arbiterChoice13() {
  if (frame_.testStatus(FS_TX_PENDING)) return STEP_D;
  if (!(link_.controlFlags & CF_UNKNOWN_TO_PEER)) {
    const uint8_t e = stations_.election(false);
    if (e != own_ && e != ZELK_FAILED_RES) return sendControl(e, ZELK_FT_OFFER);
    uint8_t w = stations_.election(true);
    if (w == ZELK_FAILED_RES) {
      const int i = stations_.findNoneFlags(ST_SERVED);
      if (i >= 0) w = stations_.at(i).address();
    }
    if (w != ZELK_FAILED_RES) return sendControl(w, ZELK_FT_POLL);
    // Cleared before the sleep round starts, since that round uses the same flag to find stations
    // not yet told to sleep.
    stations_.clearFlagsAll(ST_SERVED);
    if (stations_.allHaveFlags(ST_WANTS_SLEEP) && (stackFlags_ & SF_SLEEP_PERMITTED)) {
      link_.controlFlags |= CF_UNKNOWN_TO_PEER;  // sleep round
      return RESULT_STAY;
    }
    return ZELK_ROLE_STANDBY;
  }
  const int i = stations_.findNoneFlags(ST_SERVED);
  if (i >= 0) {
    const uint8_t m = ZELK_STATE_SLEEP;
    return sendControl(stations_.at(i).address(), ZELK_FT_SET_MODE, &m, 1);
  }
  return ZELK_STATE_SLEEP;
}

// After the last attempt the station is removed and made due in the scan, and the master role is
// taken back, where due stations are pinged.
uint8_t Stack::arbiterRetry() {
  if (retryCount() == STEP_C) return STEP_C;
  const uint8_t d = sentDestination();
  stations_.removeAddress(d);
  scan_.makeDue(d);
  return ZELK_ROLE_MASTER;
}

uint8_t Stack::arbiterAnswered() {
  if (!frame_.testStatus(FS_TX_PENDING)) return ZELK_ROLE_LISTEN;
  const uint8_t m = match();
  const uint8_t state = link_.state;
  const uint8_t type = frame_.rxType();
  const uint8_t* p = frame_.rxPayload();
  const uint16_t n = frame_.rxPayloadLength();
  const uint8_t src = frame_.rxAddressByte() & 0x0F;

  if (m == 3) {
    // Keeps the received request alive across the change of role: receiveStep passes a held
    // request on to the sequencer.
    frame_.setStatus(FS_HELD_REQUEST);
    link_.controlFlags |= CF_HELD_FOR_LISTENER;
  }
  if (m == 3 || m == 244) return state == ZELK_STATE_SETUP ? ZELK_STATE_NORMAL : ZELK_ROLE_LISTEN;

  if (m == 16 && state == ZELK_STATE_NORMAL) {
    if (type == (ZELK_FT_SET_MODE & 0x7F) && n == 1) {
      stations_.setMode(src, p[0]);
      stations_.setFlags(src, ST_SERVED);
      return STEP_B;
    }
    if ((type == (ZELK_FT_POLL & 0x7F) || type == (ZELK_FT_OFFER & 0x7F)) && n == 2) {
      const uint8_t c = p[0];
      // The other station's election came out differently, so the lists must be sent out again,
      // which is the master's job.
      if (c == 4) {
        stations_.setFlagsAll(ST_SEND_LIST);
        return ZELK_ROLE_MASTER;
      }
      if (type == (ZELK_FT_POLL & 0x7F)) {
        // Only 1 counts as agreement to sleep. The other accepted values just mark the station as
        // asked, so a single one of them prevents the sleep round.
        if (c == 1)
          stations_.setFlags(src, ST_SERVED | ST_WANTS_SLEEP);
        else if (c == 2 || c == 3 || c == 5)
          stations_.setFlags(src, ST_SERVED);
        else
          return arbiterRetry();
      } else {
        if (c == 3 || c == 5)
          stations_.setFlags(src, ST_SERVED);
        else
          return arbiterRetry();
      }
      if (stations_.setMode(src, p[1]) == ZELK_OK_RES) {
        stations_.setFlagsAll(ST_SEND_LIST);
        return ZELK_ROLE_MASTER;
      }
      return STEP_B;
    }
    return arbiterRetry();
  }
  if (m == 16 && state == ZELK_STATE_SETUP) {
    if (type == (ZELK_FT_OFFER & 0x7F) && n == 2) {
      if (p[0] == 3) {
        stations_.setFlags(src, ST_SERVED);
        return STEP_B;
      }
      // setMode runs for code 5 alone; with 4 the second byte is not used.
      if (p[0] == 4 || (p[0] == 5 && stations_.setMode(src, p[1]) == ZELK_OK_RES)) {
        stations_.setFlagsAll(ST_SEND_LIST);
        return ZELK_ROLE_MASTER;
      }
    }
    return arbiterRetry();
  }
  if (m == 243) {
    if (type == ZELK_FT_SLEEP_REFUSED) {
      // One refusal makes all stations count as not yet asked.
      stations_.clearFlagsAll(ST_SERVED);
      return STEP_B;
    }
    if (type == ZELK_FT_UNKNOWN_SENDER ||
        (type == ZELK_FT_WRONG_STATE && n >= 1 && stations_.setMode(src, p[0]) == ZELK_OK_RES)) {
      stations_.setFlagsAll(ST_SEND_LIST);
      return ZELK_ROLE_MASTER;
    }
  }
  return arbiterRetry();
}

uint8_t Stack::arbiterUnanswered() {
  if (!frame_.testStatus(FS_TX_PENDING)) return ZELK_ROLE_LISTEN;
  return arbiterRetry();
}

}  // namespace zelk::stack
