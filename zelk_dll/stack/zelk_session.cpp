// Session layer: application buffers, the client's transmit and receive steps,
// the server's receive and answer steps, diagnostic access, the control
// operation and the status snapshot.
#include <cstring>

#include "zelk_layers.h"

namespace zelk::stack {

namespace {
// A frame kind is the frame type with its top bit cleared.
constexpr uint8_t FK_DATA = ZELK_FT_DATA & 0x7F;        // frame kind of a data frame
constexpr uint8_t FK_SET_MODE = ZELK_FT_SET_MODE & 0x7F;  // mode request
constexpr uint8_t FK_RESET = ZELK_FT_RESET & 0x7F;        // link reset
// CR_PENDING marks a control request that ZELK_Control accepted. CR_SENT is added once the channel
// has taken its frame, and lets ZELK_SessionEvent match the result to it.
constexpr uint8_t CR_PENDING = 0x01;
constexpr uint8_t CR_SENT = 0x02;
constexpr const char* kDefaultAccess[3] = {"Cfwsr3", "Iouef5", "Xedli9"};
}  // namespace

ZelkLayers::ZelkLayers(Stack& stack) : stack_(stack) {
  for (uint8_t level = 1; level <= 3; ++level) setAccessString(level, kDefaultAccess[level - 1]);
}

// The permitted range leaves out blanks and control characters, so the newline added below cannot
// occur inside the string. checkAccessString depends on that to find the end. On failure the
// stored string stays unchanged.
bool ZelkLayers::setAccessString(uint8_t level, const char* six) {
  if (level < 1 || level > 3 || six == nullptr || std::strlen(six) != 6) return false;
  for (int i = 0; i < 6; ++i)
    if (six[i] < 0x21 || six[i] > 0x7E) return false;
  std::array<uint8_t, 7>& s = access_[level - 1];
  std::memcpy(s.data(), six, 6);
  s[6] = '\n';
  return true;
}

// ---- application buffers ----------------------------------------------------

void ZelkLayers::onInit() {
  // Occupied until the first step has restarted the layers.
  bufs_.client.flags.store(AB_OCCUPIED, std::memory_order_release);
  bufs_.server.flags.store(AB_OCCUPIED, std::memory_order_relaxed);
}

void ZelkLayers::onReset() {
  // After a reset the client buffer is free for a new request, while the server buffer is occupied
  // because there is no request to answer yet.
  bufs_.received.flags = 0;
  bufs_.client.flags.store(0, std::memory_order_release);
  bufs_.server.flags.store(AB_OCCUPIED, std::memory_order_relaxed);
  app_.rxBuffer = nullptr;
  app_.rxWords = 0;
  app_.linkState.store(ZELK_STATE_SETUP, std::memory_order_release);
  app_.role = ZELK_ROLE_LISTEN;
  app_.failFlags = 0;
  clientServiceId_ = 0;
  clientClosed_ = false;
  anotherRangeDropped_ = false;
  resetSession();
}

// sentKind_ lives outside the record but belongs to the same exchange. Left alone, it could make
// the next answer be judged against a message from before the reset.
void ZelkLayers::resetSession() {
  session_ = ZELK_SessionRecord{};
  sentKind_ = 0;
}

// The flags change only in the final commit, so a message that does not fit leaves the buffer in
// the state it had. The client buffer must not be occupied; the server buffer must hold a request
// that is still unanswered.
uint8_t ZelkLayers::ZELK_AppPutMessage(uint8_t selector, uint8_t address, const uint8_t* data, uint16_t length,
                                       uint8_t kind, uint8_t serviceId) {
  AppBuffer& b = buffer(selector);
  if (selector == ZELK_SEL_CLIENT && (b.flags.load(std::memory_order_acquire) & AB_OCCUPIED)) return ZELK_ERROR_RES;
  if (selector == ZELK_SEL_SERVER && b.flags.load(std::memory_order_relaxed) != AB_SENT) return ZELK_ERROR_RES;
  // Reserves position 0 for the service id. Id 0 means none, so a call without data and id commits
  // an empty message.
  uint16_t count = serviceId != 0 ? 1 : 0;
  if (length > 0) {
    const uint8_t r = ZELK_AppAppend(selector, count, data, length);
    if (r != ZELK_OK_RES) return r;
  }
  ZELK_AppCommit(selector, address, count, kind, serviceId);
  return ZELK_OK_RES;
}

uint8_t ZelkLayers::ZELK_AppAppend(uint8_t selector, uint16_t& count, const uint8_t* bytes, uint16_t n) {
  // The sum is formed in 32 bits, as 60000 + 10000 would wrap to 4464 in 16 bits and pass the
  // test. On overflow neither the buffer nor count changes.
  if (uint32_t(count) + n > ZELK_APP_DATA_MAX) return ZELK_OVERFLOW_RES;
  if (n > 0) std::memcpy(buffer(selector).frame + ZELK_APP_DATA_OFFSET + count, bytes, n);
  count = static_cast<uint16_t>(count + n);
  return ZELK_OK_RES;
}

// Writes the low byte first whatever the byte order of the machine: 0x1234 becomes 0x34, 0x12. n
// counts values, not bytes.
uint8_t ZelkLayers::ZELK_AppAppend16(uint8_t selector, uint16_t& count, const uint16_t* values, uint16_t n) {
  if (uint32_t(count) + 2u * n > ZELK_APP_DATA_MAX) return ZELK_OVERFLOW_RES;
  uint8_t* p = buffer(selector).frame + ZELK_APP_DATA_OFFSET + count;
  for (uint16_t i = 0; i < n; ++i) {
    p[2 * i] = static_cast<uint8_t>(values[i]);
    p[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
  }
  count = static_cast<uint16_t>(count + 2 * n);
  return ZELK_OK_RES;
}

// As with the 16-bit form the low byte goes first, so 0x11223344 becomes 0x44, 0x33, 0x22, 0x11.
uint8_t ZelkLayers::ZELK_AppAppend32(uint8_t selector, uint16_t& count, const uint32_t* values, uint16_t n) {
  if (uint32_t(count) + 4u * n > ZELK_APP_DATA_MAX) return ZELK_OVERFLOW_RES;
  uint8_t* p = buffer(selector).frame + ZELK_APP_DATA_OFFSET + count;
  for (uint16_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) p[4 * i + k] = static_cast<uint8_t>(values[i] >> (8 * k));
  count = static_cast<uint16_t>(count + 4 * n);
  return ZELK_OK_RES;
}

void ZelkLayers::ZELK_AppCommit(uint8_t selector, uint8_t address, uint16_t count, uint8_t kind, uint8_t serviceId) {
  AppBuffer& b = buffer(selector);
  b.length = count;
  b.kind = kind;
  // A server answer keeps the address that ZELK_AppReceive stored, so it returns to the station
  // that asked.
  if (selector == ZELK_SEL_CLIENT) b.address = address;
  if (serviceId != 0) b.frame[ZELK_APP_DATA_OFFSET] = serviceId;
  // Last write of a request: it hands the buffer to the stack thread.
  b.flags.store(AB_COMMITTED, std::memory_order_release);
}

// True as soon as one bit of the mask is set, which is weaker than the full AB_COMMITTED
// comparison in the session steps. A selector other than client or server reads the received
// message's flags.
bool ZelkLayers::ZELK_AppTestFlags(uint8_t mask, uint8_t selector) const {
  if (selector == ZELK_SEL_CLIENT) return (bufs_.client.flags.load(std::memory_order_acquire) & mask) != 0;
  if (selector == ZELK_SEL_SERVER) return (bufs_.server.flags.load(std::memory_order_relaxed) & mask) != 0;
  return (bufs_.received.flags & mask) != 0;
}

void ZelkLayers::ZELK_AppSetFlags(uint8_t bits, uint8_t selector, bool on) {
  if (selector == ZELK_SEL_CLIENT || selector == ZELK_SEL_SERVER) {
    AppBuffer& b = buffer(selector);
    if (on)
      b.flags.fetch_or(bits, std::memory_order_acq_rel);
    else
      b.flags.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel);
    return;
  }
  if (on)
    bufs_.received.flags |= bits;
  else
    bufs_.received.flags &= static_cast<uint8_t>(~bits);
}

void ZelkLayers::ZELK_AppResetFlags(uint8_t mask) {
  if (mask & 0x08) bufs_.received.flags = 0;
  if (mask & 0x02) bufs_.client.flags.store(0, std::memory_order_release);
  // Comes after the 0x02 case on purpose of order: with both bits given, the client buffer ends up
  // occupied, not free.
  if (mask & 0x04) bufs_.client.flags.store(AB_OCCUPIED, std::memory_order_release);
  if (mask & 0x01) bufs_.server.flags.store(AB_OCCUPIED, std::memory_order_relaxed);
}

void ZelkLayers::ZELK_AppReceive(const uint8_t* data, uint16_t length, uint8_t address, uint8_t level,
                                 bool asRequest) {
  ReceivedMessage& m = bufs_.received;
  // Only the pointer is kept, so the received frame has to stay in place until the application
  // step has finished with it.
  m.data = data;
  m.length = length;
  m.source = address;
  m.level = level;
  if (asRequest) {
    // A request also prepares the server buffer: its address becomes the destination of the
    // answer, and AB_SENT is the state the answer operations demand.
    bufs_.server.address = address;
    bufs_.server.flags.store(AB_SENT, std::memory_order_relaxed);
    m.flags = RM_WAITING;
  } else {
    // Added to the existing flags, because confirm has just noted there whether the answer belongs
    // to a request or to a cyclic station. The request branch replaces the flags instead.
    m.flags |= RM_WAITING;
  }
}

uint8_t ZelkLayers::ZELK_SetCyclic(uint8_t address, const uint32_t* data8, uint8_t serviceId, uint16_t period) {
  ZELK_StationList& list = stack_.stations();
  const int i = list.find(address);
  if (i == ZELK_StationList::kNotFound) return ZELK_ERROR_RES;
  ZELK_Station& s = list.at(i);
  for (int k = 0; k < 8; ++k) s.cyclicData[k] = data8[k];
  s.cyclicServiceId = serviceId;
  s.cyclicPeriod = period;
  s.cyclicElapsed = 0;
  // Due at once, so the first request does not wait for a full period.
  s.flags |= ST_CYCLIC_SET | ST_CYCLIC_DUE;
  return ZELK_OK_RES;
}

void ZelkLayers::ZELK_EndCyclic(uint8_t address) {
  // Dropping ST_CYCLIC_SENT as well means that an answer still under way no longer matches this
  // station.
  stack_.stations().clearFlags(address, ST_CYCLIC_SET | ST_CYCLIC_DUE | ST_CYCLIC_SENT);
}

int ZelkLayers::cyclicSentStation() const {
  return stack_.stations().findAllFlags(ST_CYCLIC_SENT);
}

// ---- transmit channel -------------------------------------------------------

uint8_t ZelkLayers::ZELK_SessionTx(uint8_t address, uint8_t frameKind, uint8_t messageKind, uint8_t* buf,
                                   uint16_t length) {
  TxChannel& tx = stack_.txChannel();
  // The channel takes one message at a time and stores only the pointer, so a buffer must not be
  // changed while its message is under way.
  if (tx.flags & CH_BUSY) return ZELK_ERROR_RES;
  tx.destination = address;
  tx.frameKind = frameKind;
  tx.messageKind = messageKind;
  tx.data = buf;
  tx.length = length;
  if (frameKind == FK_DATA) {
    // The message kind is written into the caller's buffer in front of the application data, and
    // the length grows by one for it. A cyclic request of 9 bytes becomes 10, and a fetch with
    // length 0 becomes 1.
    if (buf != nullptr) buf[PAYLOAD_OFFSET] = messageKind;
    tx.length = static_cast<uint16_t>(length + 1);
  }
  tx.flags |= CH_BUSY | CH_READY;
  return ZELK_OK_RES;
}

uint8_t ZelkLayers::sendControlMessage(uint8_t address, uint8_t frameKind, const uint8_t* payload, uint16_t n) {
  // Frames that are not data frames carry no message kind, so the payload starts directly at
  // PAYLOAD_OFFSET. The same control_ buffer also serves fetches and cyclic requests.
  if (n > 0) std::memcpy(control_ + PAYLOAD_OFFSET, payload, n);
  return ZELK_SessionTx(address, frameKind, 0, control_, n);
}

void ZelkLayers::sendLeaveUpdate(uint8_t address) {
  const uint8_t m = ZELK_MODE_LEAVE_UPDATE;
  // Marked as in flight only when the channel accepted the frame; otherwise the session would wait
  // for a result that cannot come. sentKind_ is 0 because a mode request has no message kind.
  if (sendControlMessage(address, FK_SET_MODE, &m, 1) == ZELK_OK_RES) {
    session_.flags |= SS_IN_FLIGHT;
    sentKind_ = 0;
  }
}

void ZelkLayers::requestRestart(uint8_t code) {
  // This only raises the event and sets a flag. The caller goes on running, which is why the steps
  // return right after calling it.
  stack_.ZELK_RaiseEvent(ZELK_LINK_EVT, code);
  stack_.setStackFlags(SF_REINIT);
}

void ZelkLayers::serverShortAnswer(uint8_t kind, const uint8_t* data, uint16_t n) {
  // Short answers have their own buffer, so a full answer waiting in the server buffer survives
  // them. serverTo_ must be set before the call.
  if (n > 0) std::memcpy(serverShort_ + ZELK_APP_DATA_OFFSET, data, n);
  ZELK_SessionTx(serverTo_, FK_DATA, kind, serverShort_, n);
}

// ---- cyclic timers ----------------------------------------------------------

void ZelkLayers::sessionTimers() {
  const uint32_t t = stack_.porting().ZELK_User_GetTimeMs();
  const uint32_t dt = elapsedMs(session_.lastTime, t);
  session_.lastTime = t;
  ZELK_StationList& list = stack_.stations();
  // Limited to 16 bits instead of cut off: a gap of 70000 ms counts as 65535, where a plain cast
  // would leave 4464.
  list.cyclicAdvance(static_cast<uint16_t>(dt > 0xFFFF ? 0xFFFF : dt));
  stack_.setSmallestCyclic(list.smallestRemainingCyclic());
  bool cyclic = false;
  for (int i = 0; i < list.count(); ++i)
    if ((list.at(i).flags & ST_CYCLIC_SET) && (list.at(i).flags & (ST_CYCLIC_DUE | ST_CYCLIC_SENT))) cyclic = true;
  // AB_COMMITTED is compared as a whole, since a buffer that is merely occupied shares part of its
  // bits and must not claim the bus.
  const bool committed =
      (bufs_.client.flags.load(std::memory_order_acquire) & AB_COMMITTED) == AB_COMMITTED;
  TxChannel& tx = stack_.txChannel();
  // The bus is wanted for a control request, a committed client request, or a cyclic request that
  // is due or still awaits its answer. A sleeping line is woken here, and the permission is
  // withdrawn first.
  if ((session_.control.flags & CR_PENDING) || committed || cyclic) {
    tx.flags |= CH_WANTS_BUS;
    if (stack_.stackFlags() & SF_SLEEP_PERMITTED) {
      stack_.clearStackFlags(SF_SLEEP_PERMITTED);
      stack_.porting().ZELK_User_WakeUp();
    }
  } else {
    tx.flags &= static_cast<uint8_t>(~CH_WANTS_BUS);
  }
}

// ---- transmit step ----------------------------------------------------------

void ZelkLayers::sessionTxStep() {
  if (session_.role == ZELK_ROLE_MASTER)
    clientTxStep();
  else
    serverTxStep();
}

void ZelkLayers::sendClientRequest() {
  AppBuffer& c = bufs_.client;
  // A committed request goes one of three ways: fetch its answer if it was sent already, ask for
  // the update state first, or send the request itself.
  const uint8_t f = c.flags.load(std::memory_order_acquire);
  if ((f & AB_COMMITTED) != AB_COMMITTED) return;
  if (f & AB_SENT) {
    // The fetch uses control_, because ZELK_SessionTx writes the message kind into the buffer it
    // is given and would alter the request kept in c.frame.
    if (ZELK_SessionTx(c.address, FK_DATA, ZELK_KIND_FETCH, control_, 0) != ZELK_OK_RES) return;
    sentKind_ = ZELK_KIND_FETCH;
  } else if (session_.state == ZELK_STATE_NORMAL && c.kind == ZELK_KIND_UPDATE_START) {
    // The partner first has to go to the update state.
    const uint8_t m = ZELK_STATE_UPDATE;
    // AB_SENT stays clear here, so the update start itself goes out in a later step, once the
    // state has changed.
    if (sendControlMessage(c.address, FK_SET_MODE, &m, 1) != ZELK_OK_RES) return;
    sentKind_ = 0;
  } else {
    if (ZELK_SessionTx(c.address, FK_DATA, c.kind, c.frame, c.length) != ZELK_OK_RES) return;
    clientServiceId_ = c.length > 0 ? c.frame[ZELK_APP_DATA_OFFSET] : 0;
    sentKind_ = c.kind;
    // Set only after the channel accepted the message. From now on the buffer counts as
    // outstanding, and the next transmit step fetches the answer instead of repeating the request.
    c.flags.fetch_or(AB_SENT, std::memory_order_acq_rel);
  }
  session_.flags |= SS_IN_FLIGHT;
}

void ZelkLayers::clientTxStep() {
  // One message may be outstanding at a time. In the normal state the order is: control request,
  // fetch of a cyclic answer, client request, then a cyclic request that is due.
  if (session_.flags & SS_IN_FLIGHT) return;
  TxChannel& tx = stack_.txChannel();
  // A message the link closed without an answer leaves the channel ready but not busy.
  if ((tx.flags & (CH_BUSY | CH_READY | CH_SENT)) == CH_READY) stack_.resetTxChannel(CH_KEEP_MASTER, false);
  if (tx.flags & (CH_BUSY | CH_READY)) return;
  // During an update only the client buffer is served; control and cyclic traffic is left aside.
  if (session_.state == ZELK_STATE_UPDATE) {
    sendClientRequest();
    return;
  }
  if (session_.state != ZELK_STATE_NORMAL) return;
  ZELK_StationList& list = stack_.stations();
  ZELK_ControlRequest& cr = session_.control;
  if ((cr.flags & CR_PENDING) && !(cr.flags & CR_SENT)) {
    uint8_t r;
    if (cr.kind == 4) {
      const uint8_t m = ZELK_STATE_SETUP;
      r = sendControlMessage(cr.address, FK_SET_MODE, &m, 1);
    } else if (cr.kind == 5) {
      r = sendControlMessage(cr.address, FK_RESET, nullptr, 0);
    } else {
      // Only kinds 4 and 5 can be sent. The request is cleared before the restart so that it is
      // not met again.
      cr = ZELK_ControlRequest{};
      requestRestart(15);
      return;
    }
    if (r == ZELK_OK_RES) {
      // If the channel refused the frame, CR_SENT stays clear and the request is tried again in a
      // later step.
      cr.flags |= CR_SENT;
      sentKind_ = 0;
      session_.flags |= SS_IN_FLIGHT;
    }
    return;
  }
  const int sent = cyclicSentStation();
  // An open cyclic exchange is finished before a new request starts, because confirm would
  // otherwise credit the cyclic answer to the client request.
  if (sent >= 0) {
    if (ZELK_SessionTx(list.at(sent).address(), FK_DATA, ZELK_KIND_FETCH, control_, 0) == ZELK_OK_RES) {
      sentKind_ = ZELK_KIND_FETCH;
      session_.flags |= SS_IN_FLIGHT;
    }
    return;
  }
  if ((bufs_.client.flags.load(std::memory_order_acquire) & AB_COMMITTED) == AB_COMMITTED) {
    sendClientRequest();
    return;
  }
  const int due = list.findAllFlags(ST_CYCLIC_SET | ST_CYCLIC_DUE);
  if (due >= 0) {
    ZELK_Station& s = list.at(due);
    uint8_t* p = control_ + ZELK_APP_DATA_OFFSET;
    p[0] = s.cyclicServiceId;
    // Packs the first two words with the low byte first; k = 5 takes the second byte of
    // cyclicData[1]. With the service id this makes the 9 bytes sent below.
    for (int k = 0; k < 8; ++k) p[1 + k] = static_cast<uint8_t>(s.cyclicData[k / 4] >> (8 * (k % 4)));
    if (ZELK_SessionTx(s.address(), FK_DATA, ZELK_KIND_REQUEST, control_, 9) == ZELK_OK_RES) {
      // The period starts when the request is handed over. A refused request stays due and keeps
      // its place.
      s.cyclicElapsed = 0;
      s.flags = static_cast<uint8_t>((s.flags & ~ST_CYCLIC_DUE) | ST_CYCLIC_SENT);
      sentKind_ = ZELK_KIND_REQUEST;
      session_.flags |= SS_IN_FLIGHT;
    }
    return;
  }
  // Reached only when there is nothing to send. The flag is held as long as some station has a
  // cyclic request set, and dropped otherwise.
  if (list.findAllFlags(ST_CYCLIC_SET) >= 0)
    tx.flags |= CH_KEEP_MASTER;
  else
    tx.flags &= static_cast<uint8_t>(~CH_KEEP_MASTER);
}

void ZelkLayers::serverTxStep() {
  // serverRxStep sets this flag for an accepted request or a matching fetch. It is cleared at
  // once, so each of them gets a single answer.
  if (!(session_.flags & SS_ANSWER_DUE)) return;
  session_.flags &= static_cast<uint8_t>(~SS_ANSWER_DUE);
  AppBuffer& s = bufs_.server;
  serverTo_ = s.address;
  // The application has not committed its answer yet. The client keeps its request marked as sent
  // after this reply and asks again with a fetch.
  if ((s.flags.load(std::memory_order_relaxed) & AB_COMMITTED) != AB_COMMITTED) {
    serverShortAnswer(ZELK_KIND_NOT_READY, nullptr, 0);
    return;
  }
  if (session_.state == ZELK_STATE_UPDATE) {
    // An answer of kind 132 lets serverRxStep accept finish and data messages, which it rejects
    // until then. Kind 133 closes that again.
    if (s.kind == 132) {
      session_.flags |= SS_UPDATE_STARTED;
      stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 2);
    } else if (s.kind == 133) {
      session_.flags &= static_cast<uint8_t>(~SS_UPDATE_STARTED);
    }
  }
  // The buffer stays committed after sending, so a repeated fetch from the same station gets the
  // same answer again.
  ZELK_SessionTx(s.address, FK_DATA, s.kind, s.frame, s.length);
}

// ---- events -----------------------------------------------------------------

void ZelkLayers::ZELK_SessionEvent(uint32_t flags, uint8_t info) {
  // Only records the change. sessionStep does the work when it sees that the two states differ,
  // and makes them equal again afterwards.
  if (flags == ZELK_STATE_IND) {
    session_.previousState = session_.state;
    session_.state = info;
    return;
  }
  if (flags == ZELK_ROLE_IND) {
    session_.role = info == ZELK_ROLE_MASTER ? ZELK_ROLE_MASTER : ZELK_ROLE_LISTEN;
    // A role change discards open results, an answer that is due and the in-flight mark, none of
    // which has a meaning in the other role.
    session_.flags = 0;
    return;
  }
  if (flags == ZELK_SESSION_CLOSED_IND) {
    server_->ZELK_IndSessionClose(info);
    return;
  }
  if (flags == ZELK_SESSION_OPENED_IND) {
    server_->ZELK_IndSessionOpen(info, stack_.stations().securityLevel(info));
    return;
  }
  if (session_.role != ZELK_ROLE_MASTER) return;
  uint8_t& sf = session_.flags;
  if (flags & (ZELK_NO_ANSWER_EVT | ZELK_ANSWER_TOO_LONG_EVT | ZELK_WRONG_STATE_EVT | ZELK_TOO_LONG_EVT)) {
    // A failure with nothing under way belongs to no request. It is only noted here;
    // clientResultCheck reports it in the next session step.
    if (!(sf & SS_IN_FLIGHT)) {
      sf |= SS_STRAY_FAILURE;
      return;
    }
    sf &= static_cast<uint8_t>(~SS_IN_FLIGHT);
    AppBuffer& c = bufs_.client;
    // All three bits set means that a client request is committed and sent. It takes the failure
    // first; control and cyclic requests are considered only without one.
    if ((c.flags.load(std::memory_order_acquire) & 0x07) == 0x07) {
      if (c.kind == ZELK_KIND_ACCESS) {
        // An access request is completed right here: the buffer is freed before the callback, so
        // the callback can already place a new request.
        c.flags.fetch_and(static_cast<uint8_t>(~0x07), std::memory_order_acq_rel);
        client_->ZELK_ClnRespStartDiagnostic(info, 0, ZELK_ERROR_RES);
      } else {
        // Other requests are left to the application step, which learns from RM_REQUEST that its
        // request has ended, in this case without an answer.
        bufs_.received.flags |= RM_REQUEST;
        c.flags.fetch_and(static_cast<uint8_t>(~0x03), std::memory_order_acq_rel);
        clientClosed_ = true;
      }
      sf |= SS_CLOSED;
    } else if (session_.state == ZELK_STATE_NORMAL) {
      const int cs = cyclicSentStation();
      if (session_.control.flags & CR_SENT) {
        session_.control = ZELK_ControlRequest{};
        // The failed control request is dropped, not repeated. A cyclic request is matched only if
        // the failing address is its own station.
        sf |= SS_CLOSED;
      } else if (cs >= 0 && stack_.stations().at(cs).address() == info) {
        bufs_.received.flags |= RM_CYCLIC;
        sf |= SS_CLOSED;
      } else {
        sf |= SS_UNMATCHED;
      }
    } else {
      sf |= SS_UNMATCHED;
    }
    return;
  }
  if (flags == ZELK_UPDATE_LINK_EVT) {
    if (info != 4) return;
    if (sf & SS_IN_FLIGHT) {
      sf &= static_cast<uint8_t>(~SS_IN_FLIGHT);
      // With a client request outstanding this is a failed update step, which clientResultCheck
      // either repeats or ends. Without one the result has no owner.
      sf |= ((bufs_.client.flags.load(std::memory_order_acquire) & 0x07) == 0x07) ? SS_UPDATE_FAILED : SS_UNMATCHED;
    } else {
      sf |= SS_STRAY_FAILURE;
    }
    return;
  }
  // These events complete a control request. A mode request sent for an update start or to leave
  // the update has no CR_SENT behind it and is noted as unmatched.
  if (flags & (ZELK_RESET_DONE_EVT | ZELK_MODE_SET_EVT)) {
    if (sf & SS_IN_FLIGHT) {
      sf &= static_cast<uint8_t>(~SS_IN_FLIGHT);
      if (session_.control.flags & CR_SENT) {
        session_.control = ZELK_ControlRequest{};
        sf |= SS_CLOSED;
      } else {
        sf |= SS_UNMATCHED;
      }
    } else {
      sf |= SS_STRAY_FAILURE;
    }
  }
}

// ---- session step -----------------------------------------------------------

void ZelkLayers::sessionStep() {
  TxChannel& tx = stack_.txChannel();
  // While the link still waits for an answer, an abort or a state change is put off. Both stay
  // recorded in the session and are picked up by a later step.
  const bool linkWaits = (tx.flags & CH_SENT) != 0;
  if ((session_.flags & SS_ABORT) && !linkWaits) {
    // An abort drops every open exchange: the cyclic one, the client request and the control
    // request. Cyclic requests themselves stay set and run again when due.
    session_.flags &= static_cast<uint8_t>(~(SS_IN_FLIGHT | SS_ABORT));
    const int cs = cyclicSentStation();
    if (cs >= 0) stack_.stations().at(cs).flags &= static_cast<uint8_t>(~ST_CYCLIC_SENT);
    if (bufs_.client.flags.load(std::memory_order_acquire) & AB_OCCUPIED)
      bufs_.client.flags.store(0, std::memory_order_release);
    session_.control = ZELK_ControlRequest{};
    stack_.ZELK_RaiseEvent(ZELK_STATE_EVT, 6);
  }
  if (session_.state != session_.previousState && !linkWaits) {
    const uint8_t s = session_.state;
    if (session_.role == ZELK_ROLE_MASTER) {
      if (s == ZELK_STATE_NORMAL && session_.previousState == ZELK_STATE_UPDATE) {
        // Leaving the update state as master discards the client request and any unread message,
        // as both belong to the finished update.
        bufs_.received.flags = 0;
        bufs_.client.flags.store(0, std::memory_order_release);
        stack_.ZELK_RaiseEvent(ZELK_RESTART_EVT, 4);
      } else if (s == ZELK_STATE_UPDATE) {
        session_.control = ZELK_ControlRequest{};
        stack_.ZELK_RaiseEvent(ZELK_RESTART_EVT, 3);
        // A committed request loses its sent mark, so it is transmitted as a whole in the new
        // state instead of being fetched.
        bufs_.client.flags.fetch_and(static_cast<uint8_t>(~AB_SENT), std::memory_order_acq_rel);
      }
    }
    // Unlike the cases above this applies in both roles.
    if (s == ZELK_STATE_DISTURBED) {
      session_.control = ZELK_ControlRequest{};
      bufs_.received.flags = 0;
      bufs_.client.flags.store(0, std::memory_order_release);
      stack_.ZELK_RaiseEvent(ZELK_RESTART_EVT, 7);
    }
    // Done last, because the branches above need the previous state to tell which change took
    // place.
    session_.previousState = s;
  }
  if (session_.role == ZELK_ROLE_MASTER) {
    clientResultCheck();
    // A message handed to the application keeps the frame until the
    // application step has decoded it; that step releases it.
    if (clientRxStep() && !(bufs_.received.flags & RM_WAITING)) stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
  } else {
    serverRxStep();
  }
}

void ZelkLayers::clientResultCheck() {
  uint8_t& sf = session_.flags;
  // The low four bits hold the results collected by ZELK_SessionEvent. They are handled together
  // and cleared, so each is reported once. If both are set, the unmatched result is reported in
  // place of the stray one.
  const uint8_t f = sf & 0x0F;
  if (f == 0) return;
  if (f & SS_UNMATCHED)
    stack_.ZELK_RaiseEvent(ZELK_LINK_EVT, 18);
  else if (f & SS_STRAY_FAILURE)
    stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 2);
  sf &= static_cast<uint8_t>(~0x0F);
  TxChannel& tx = stack_.txChannel();
  // A result means that the exchange is over, so a channel that is still busy contradicts it and
  // the layers are restarted.
  if (tx.flags & CH_BUSY) {
    requestRestart(11);
    return;
  }
  stack_.resetTxChannel(CH_KEEP_MASTER, false);
  if (f & SS_UPDATE_FAILED) {
    AppBuffer& c = bufs_.client;
    if (c.kind == ZELK_KIND_UPDATE_START) {
      // An update start remains committed and is sent again. Any other update message is given up,
      // and the partner is told to leave the update state.
      c.flags.fetch_and(static_cast<uint8_t>(~AB_SENT), std::memory_order_acq_rel);
    } else {
      // Read before the buffer is released, since the application may fill it with another address
      // right afterwards.
      const uint8_t destination = c.address;
      c.flags.fetch_and(static_cast<uint8_t>(~0x07), std::memory_order_acq_rel);
      sendLeaveUpdate(destination);
    }
  }
}

// Finds the owner of an answer: the outstanding client request first, then, in the normal state,
// the cyclic station with this address. False means that nobody waits for it, and an event has
// been raised.
bool ZelkLayers::confirm(uint8_t source, uint8_t clearBits, bool mark) {
  AppBuffer& c = bufs_.client;
  if ((c.flags.load(std::memory_order_acquire) & 0x07) == 0x07) {
    // clearBits decides what becomes of the request. Clearing only AB_SENT leaves it committed, so
    // it is sent again; the wider masks end it.
    c.flags.fetch_and(static_cast<uint8_t>(~clearBits), std::memory_order_acq_rel);
    if (mark) bufs_.received.flags |= RM_REQUEST;
    if (mark && (clearBits & AB_OCCUPIED)) clientClosed_ = true;
    return true;
  }
  if (session_.state == ZELK_STATE_NORMAL) {
    const int cs = cyclicSentStation();
    if (cs >= 0 && stack_.stations().at(cs).address() == source) {
      stack_.stations().at(cs).flags &= static_cast<uint8_t>(~ST_CYCLIC_SENT);
      if (mark) bufs_.received.flags |= RM_CYCLIC;
      return true;
    }
  }
  stack_.ZELK_RaiseEvent(ZELK_LINK_EVT, 18);
  return false;
}

// The link sends a request again when its answer is late, so a slow peer
// answers it twice, and the second answer can arrive while the next request
// is outstanding. Nothing on the line tells the two apart, but a range read
// echoes the start it was asked for: an answer of the outstanding service
// with another start belongs to an earlier request. (A wrong service is left
// to the application step, which reports it.)
bool ZelkLayers::answersAnotherRange(const uint8_t* data, uint16_t length) const {
  const AppBuffer& c = bufs_.client;
  // Both sides start with the service id, but the answer has the result byte behind it. The
  // positions compared below therefore differ by at least one.
  if ((c.flags.load(std::memory_order_acquire) & 0x07) != 0x07 || c.length < 1 || length < 2) return false;
  const uint8_t* asked = c.frame + ZELK_APP_DATA_OFFSET;  // service id, then the arguments
  if (data[0] != asked[0]) return false;
  switch (asked[0]) {
    case 7:
    case 8:  // start and count in bytes
      // The answer is id, result, start, so its byte 2 is compared with byte 1 of the request. A
      // negative answer of two bytes fails the length test and is passed on normally.
      return c.length >= 3 && length >= 3 && data[2] != asked[1];
    case 9: case 10: case 11: case 12: case 13: case 14:  // first, start, count
      // Start is at byte 6 of the answer, behind id, result and the four bytes of first. If 100
      // was asked for and 0 comes back, the answer belongs to an earlier read.
      return c.length >= 9 && length >= 10 && u32At(data + 6) != u32At(asked + 1);
    case 30:  // start, count
      return c.length >= 9 && length >= 6 && u32At(data + 2) != u32At(asked + 1);
    default:
      return false;
  }
}

void ZelkLayers::handOver(const uint8_t* data, uint16_t length, uint8_t source) {
  // Passed as an answer, not as a request, so the server buffer is left alone and the flags set by
  // confirm are kept.
  ZELK_AppReceive(data, length, source, stack_.stations().securityLevel(source), false);
}

// Returns true once a frame has been taken, even if it was rejected. sessionStep then releases the
// frame unless the application still has to read it.
bool ZelkLayers::clientRxStep() {
  RxChannel& rx = stack_.rxChannel();
  if (!(rx.flags & RXCH_WAITING)) return false;
  rx.flags &= static_cast<uint8_t>(~RXCH_WAITING);
  TxChannel& tx = stack_.txChannel();
  // A valid answer finds the channel ready but no longer busy. Any other combination means that
  // link and session disagree, and leads to a restart.
  if ((tx.flags & (CH_BUSY | CH_READY)) != CH_READY) {
    requestRestart(11);
    return true;
  }
  const uint8_t kindSent = sentKind_;
  stack_.resetTxChannel(CH_KEEP_MASTER, false);
  // The frame came without an open exchange, for instance after an abort, and is reported and
  // dropped.
  if (!(session_.flags & SS_IN_FLIGHT)) {
    stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 2);
    return true;
  }
  session_.flags &= static_cast<uint8_t>(~SS_IN_FLIGHT);
  if (rx.data == nullptr) {
    requestRestart(16);
    return true;
  }
  if (rx.length == 0) {
    stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
    return true;
  }
  const uint8_t k = rx.data[0];
  const uint8_t s = rx.source;
  const uint8_t* d = rx.data + 1;
  const uint16_t n = static_cast<uint16_t>(rx.length - 1);
  // Answers have the top bit set, so smaller kinds are requests, which a master does not serve.
  if (k < 128) {
    stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 3);
    return true;
  }
  if (kindSent == ZELK_KIND_ACCESS) {
    if (k == ZELK_KIND_ACCESS_ANSWER) {
      // The answer carries the granted level; an empty one counts as level 0. The buffer is freed
      // completely here because the result goes to the callback and not through the application
      // step.
      if (confirm(s, 0x07, false)) client_->ZELK_ClnRespStartDiagnostic(s, n >= 1 ? d[0] : 0, ZELK_OK_RES);
    } else {
      // The wrong kind came back. Only the sent mark is removed, so the access request goes out
      // once more.
      confirm(s, AB_SENT, false);
      stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
    }
    return true;
  }
  const bool cyclicOrRequestSent =
      (bufs_.client.flags.load(std::memory_order_acquire) & 0x07) == 0x07 || cyclicSentStation() >= 0;
  if (session_.state == ZELK_STATE_NORMAL) {
    switch (k) {
      case ZELK_KIND_ANSWER:
        // The flag permits a single repeat. If the next answer differs as well it is accepted, so
        // that a partner that echoes another start cannot keep the request going forever.
        if (!anotherRangeDropped_ && answersAnotherRange(d, n)) {
          // Sent again as a new request: a reading service may be served twice.
          anotherRangeDropped_ = true;
          confirm(s, AB_SENT, false);
          stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 5);
        } else if (confirm(s, 0x03, true)) {
          // A matching answer rearms the check for the next request.
          anotherRangeDropped_ = false;
          handOver(d, n, s);
        }
        break;
      case ZELK_KIND_ACCESS_ANSWER:
        stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
        break;
      case ZELK_KIND_NO_SESSION:
        if (confirm(s, 0x03, true)) stack_.ZELK_RaiseEvent(ZELK_NO_SESSION_EVT, s);
        break;
      case ZELK_KIND_UNKNOWN:
        if (confirm(s, 0x03, true)) stack_.ZELK_RaiseEvent(ZELK_REJECTED_EVT, s);
        break;
      case ZELK_KIND_WRONG_STATE:
        if (confirm(s, 0x03, true)) stack_.ZELK_RaiseEvent(ZELK_NOT_ALLOWED_EVT, s);
        break;
      case ZELK_KIND_LAST:
        if (confirm(s, 0x03, true)) {
          bufs_.received.flags |= RM_CYCLIC_ENDED;
          handOver(d, n, s);
        }
        break;
      case ZELK_KIND_NOTHING:
        // The partner holds no request to answer, so a fetch is useless. Without the sent mark,
        // the client request is transmitted again in full.
        confirm(s, AB_SENT, false);
        break;
      case ZELK_KIND_NOT_READY:
        // With a request outstanding nothing changes, and the next transmit step fetches again.
        // Otherwise the reply belongs to nothing and is reported.
        if (!cyclicOrRequestSent) stack_.ZELK_RaiseEvent(ZELK_LINK_EVT, 18);
        break;
      default:
        if (confirm(s, 0x03, true)) {
          if (k < 142) {
            stack_.ZELK_RaiseEvent(ZELK_NOT_ALLOWED_EVT, s);
            stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 4);
          } else {
            stack_.ZELK_RaiseEvent(ZELK_REJECTED_EVT, s);
          }
        }
        break;
    }
    return true;
  }
  if (session_.state == ZELK_STATE_UPDATE) {
    if (k >= 132 && k <= 134) {
      // An answer kind is the request kind plus 128: 4 expects 132, 6 expects 134. After a fetch
      // the original kind is no longer in sentKind_, so any of the three is accepted.
      if (k == static_cast<uint8_t>(kindSent + 128) || kindSent == ZELK_KIND_FETCH) {
        const bool finish = k == 133;
        if (confirm(s, 0x03, true)) handOver(d, n, s);
        // Kind 133 ends the update, so the partner is asked to leave the state even if confirm
        // found no owner for the answer.
        if (finish) sendLeaveUpdate(s);
      } else {
        stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
      }
    } else if (k == ZELK_KIND_ACCESS_ANSWER) {
      stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
    } else if (k == ZELK_KIND_LAST) {
      if (confirm(s, 0x03, true)) handOver(d, n, s);
      sendLeaveUpdate(s);
    } else if (k == ZELK_KIND_NOTHING) {
      confirm(s, AB_SENT, false);
    } else if (k == ZELK_KIND_NOT_READY) {
      if (!cyclicOrRequestSent) stack_.ZELK_RaiseEvent(ZELK_LINK_EVT, 18);
    } else {
      if (confirm(s, 0x03, true)) {
        if (k == ZELK_KIND_NO_SESSION) {
          stack_.ZELK_RaiseEvent(ZELK_NO_SESSION_EVT, s);
        } else if (k == ZELK_KIND_NOT_STARTED) {
          stack_.ZELK_RaiseEvent(ZELK_UPDATE_NOT_STARTED_EVT, s);
        } else if (k == ZELK_KIND_UNKNOWN || k >= 142) {
          stack_.ZELK_RaiseEvent(ZELK_REJECTED_EVT, s);
        } else {
          stack_.ZELK_RaiseEvent(ZELK_NOT_ALLOWED_EVT, s);
          if (k != ZELK_KIND_WRONG_STATE) stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 4);
        }
      }
      // Any other refusal also ends the update, whatever event was raised for it.
      sendLeaveUpdate(s);
    }
  }
  return true;
}

// ---- server receive step ----------------------------------------------------

uint8_t ZelkLayers::checkAccessString(const uint8_t* data, uint16_t length, const std::array<uint8_t, 7>& s) const {
  for (uint16_t i = 0; i < s.size(); ++i) {
    // The length is tested before the byte is read, so a short message ends the comparison without
    // reading past its end.
    if (i >= length || data[i] != s[i]) return 0;
    // The newline must be the last byte of the message. With six characters this means exactly 7
    // bytes; anything behind the newline is a mismatch.
    if (s[i] == '\n') return i + 1 == length ? 1 : 0;
  }
  return 0;
}

void ZelkLayers::serverRxStep() {
  RxChannel& rx = stack_.rxChannel();
  if (!(rx.flags & RXCH_WAITING)) return;
  // Cleared first, so the frame is not handled twice when the step returns early.
  rx.flags &= static_cast<uint8_t>(~RXCH_WAITING);
  if (rx.data == nullptr) {
    requestRestart(16);
    return;
  }
  if (rx.length == 0) {
    // Releases the frame here, because this path returns before the common release at the end.
    stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
    stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
    return;
  }
  if (stack_.txChannel().flags & CH_BUSY) {
    requestRestart(11);
    return;
  }
  const uint8_t k = rx.data[0];
  const uint8_t s = rx.source;
  const uint8_t* d = rx.data + 1;
  const uint16_t n = static_cast<uint16_t>(rx.length - 1);
  const uint8_t state = session_.state;
  // Needed by serverShortAnswer, which sends to this address.
  serverTo_ = s;
  bool toApp = false;
  if (k & 0x80) {
    // Answers are not answered.
  } else if (k == 0 || k >= 7) {
    serverShortAnswer(ZELK_KIND_UNKNOWN, nullptr, 0);
  } else if (k == ZELK_KIND_ACCESS) {
    uint8_t level = 0;
    // The strings are tried from level 1 upwards and the first match decides. Without a match the
    // level stays 0.
    for (uint8_t i = 0; i < 3 && level == 0; ++i)
      if (checkAccessString(d, n, access_[i])) level = static_cast<uint8_t>(i + 1);
    const uint8_t old = stack_.stations().securityLevel(s);
    // Stored even when nothing matched, so a failed attempt also ends a session that the station
    // had open, and the close is reported only in that case.
    stack_.stations().setSecurityLevel(s, level);
    if (level != 0)
      server_->ZELK_IndSessionOpen(s, level);
    else if (old != 0)
      server_->ZELK_IndSessionClose(s);
    serverShortAnswer(ZELK_KIND_ACCESS_ANSWER, &level, 1);
  } else if (k == ZELK_KIND_FETCH) {
    AppBuffer& b = bufs_.server;
    const uint8_t f = b.flags.load(std::memory_order_relaxed);
    // Only the station whose request is in the buffer gets the answer. If the application is not
    // finished, serverTxStep replies that it is not ready; other stations are told that there is
    // nothing for them.
    if ((f == AB_SENT || f == AB_COMMITTED) && b.address == s) {
      session_.flags |= SS_ANSWER_DUE;
    } else if (f == AB_SENT || f == AB_COMMITTED || f == AB_OCCUPIED) {
      serverShortAnswer(ZELK_KIND_NOTHING, nullptr, 0);
    } else {
      // The flags fit no known state, so the buffer is put back to occupied and the unread message
      // is dropped.
      stack_.ZELK_RaiseEvent(ZELK_LINK_EVT, 10);
      bufs_.received.flags = 0;
      b.flags.store(AB_OCCUPIED, std::memory_order_relaxed);
    }
  } else if (state == ZELK_STATE_UPDATE) {
    if (k == ZELK_KIND_UPDATE_START)
      toApp = true;
    else if (k == ZELK_KIND_UPDATE_FINISH || k == ZELK_KIND_UPDATE_DATA) {
      // Finish and data messages need an accepted update start first, which serverTxStep records
      // when it sends the kind 132 answer.
      if (session_.flags & SS_UPDATE_STARTED)
        toApp = true;
      else
        serverShortAnswer(ZELK_KIND_NOT_STARTED, nullptr, 0);
    } else {
      serverShortAnswer(ZELK_KIND_WRONG_STATE, &state, 1);
    }
  } else {
    if (k == ZELK_KIND_REQUEST)
      toApp = true;
    else
      serverShortAnswer(ZELK_KIND_WRONG_STATE, &state, 1);
  }
  if (toApp) {
    const uint8_t level = stack_.stations().securityLevel(s);
    // Level 0 means that the station has no session, and the request never reaches the
    // application.
    if (level != 0) {
      // The answer is due from now on, even before the application has run. If it is late, the
      // transmit step reports "not ready" and the client fetches later.
      session_.flags |= SS_ANSWER_DUE;
      ZELK_AppReceive(d, n, s, level, true);
      return;  // the application step releases the frame
    }
    serverShortAnswer(ZELK_KIND_NO_SESSION, nullptr, 0);
  }
  stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
}

// ---- control operation and status --------------------------------------------

uint8_t ZelkLayers::ZELK_Control(uint8_t address, uint8_t kind) {
  // Address 1 acts on this stack directly and sends no frame. The kinds here are numbered
  // separately from those for other stations, so kind 5 means something else below.
  if (address == 1) {
    switch (kind) {
      case 1: stack_.setStackFlags(SF_RESTART); return ZELK_OK_RES;
      case 2: session_.flags |= SS_ABORT; return ZELK_OK_RES;
      case 3: stack_.clearStackFlags(SF_RUNNING); return ZELK_OK_RES;
      case 5: stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 3); return ZELK_OK_RES;
      case 6: stack_.setStackFlags(SF_RESERVED_OPTION); return ZELK_OK_RES;
      case 7: stack_.clearStackFlags(SF_RESERVED_OPTION); return ZELK_OK_RES;
      default: return ZELK_ERROR_RES;
    }
  }
  if (address < 2 || address > 15 || (kind != 4 && kind != 5)) return ZELK_ERROR_RES;
  // Only one control request may wait at a time, and none is accepted in setup-only operation or
  // during an update.
  if ((stack_.stackFlags() & SF_SETUP_ONLY) || (session_.control.flags & CR_PENDING) ||
      session_.state == ZELK_STATE_UPDATE)
    return ZELK_ERROR_RES;
  // Only queued here: sessionTimers then claims the bus and clientTxStep sends it. ZELK_OK_RES
  // therefore says that the request was accepted, not that it was carried out.
  session_.control = ZELK_ControlRequest{kind, address, CR_PENDING};
  return ZELK_OK_RES;
}

uint8_t ZelkLayers::ZELK_GetStatus(ZELK_StatusSnapshot* out) const {
  if (out == nullptr) return ZELK_ERROR_RES;
  out->sessionFlags = session_.flags;
  out->state = session_.state;
  out->previousState = session_.previousState;
  out->control = session_.control;
  out->lastCyclicTime = session_.lastTime;
  // The role is the application layer's copy, while the other values come from the session record.
  out->role = app_.role;
  return ZELK_OK_RES;
}

}  // namespace zelk::stack
