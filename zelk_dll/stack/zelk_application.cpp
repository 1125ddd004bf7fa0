// Application layer, client side: request admission and building, delivery
// failures, the application step and the decoding of responses.
#include <cstring>
#include <new>

#include "zelk_layers.h"

namespace zelk::stack {

namespace {
// Both codes count as success. The decoder uses this to tell an empty answer that reports a
// failure from one that claims success but lacks its data.
bool successful(uint8_t result) { return result == ZELK_OK_RES || result == ZELK_EOL_RES; }
}  // namespace

// ---- admission and requests -------------------------------------------------

uint8_t ZelkLayers::ZELK_CheckServiceId(uint8_t serviceId) const {
  // The link state decides which ids may be sent: 0 and 252 to 255 in the update state, 0 to 31
  // and 252 in setup or normal, none in any other state. Id 253, for example, is refused in normal
  // and accepted in update. The acquire load pairs with the release store in ZELK_AppEvent.
  const uint8_t state = app_.linkState.load(std::memory_order_acquire);
  if (state == ZELK_STATE_UPDATE) return (serviceId == 0 || serviceId >= 252) ? ZELK_OK_RES : ZELK_ERROR_RES;
  if (state == ZELK_STATE_SETUP || state == ZELK_STATE_NORMAL)
    return (serviceId <= 31 || serviceId == 252) ? ZELK_OK_RES : ZELK_ERROR_RES;
  return ZELK_ERROR_RES;
}

// Common gate of the client requests. SF_SETUP_ONLY refuses every id, whatever the link state
// would allow.
uint8_t ZelkLayers::admit(uint8_t serviceId) const {
  if (stack_.stackFlags() & SF_SETUP_ONLY) return ZELK_ERROR_RES;
  return ZELK_CheckServiceId(serviceId);
}

uint8_t ZelkLayers::ZELK_ClnReqU8(uint8_t address, uint8_t value, uint8_t kind, uint8_t serviceId) {
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  return ZELK_AppPutMessage(ZELK_SEL_CLIENT, address, &value, 1, kind, serviceId);
}

uint8_t ZelkLayers::ZELK_ClnReqU8U8(uint8_t address, uint8_t a, uint8_t b, uint8_t serviceId) {
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  const uint8_t d[2] = {a, b};
  return ZELK_AppPutMessage(ZELK_SEL_CLIENT, address, d, 2, ZELK_KIND_REQUEST, serviceId);
}

uint8_t ZelkLayers::ZELK_ClnReqData(uint8_t address, const uint8_t* data, uint16_t length, uint8_t kind,
                                    uint8_t serviceId) {
  // A null pointer is accepted only with length 0, which makes a request without data.
  if (data == nullptr && length > 0) return ZELK_ERROR_RES;
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  return ZELK_AppPutMessage(ZELK_SEL_CLIENT, address, data, length, kind, serviceId);
}

namespace {
// Shapes built field by field: 255 when the buffer is occupied, the first
// append result other than 16, else the commit.
template <typename Build>
uint8_t buildRequest(ZelkLayers& l, uint8_t address, uint8_t kind, uint8_t serviceId, Build build) {
  // The occupied test comes first, so a request already in the client buffer is not overwritten.
  // One count, starting at 1, is shared by the build step and the commit. When an append fails,
  // the function returns before the commit and the partly built request is not released for
  // sending.
  if (l.ZELK_AppTestFlags(AB_OCCUPIED, ZELK_SEL_CLIENT)) return ZELK_ERROR_RES;
  uint16_t count = 1;
  const uint8_t r = build(count);
  if (r != ZELK_OK_RES) return r;
  l.ZELK_AppCommit(ZELK_SEL_CLIENT, address, count, kind, serviceId);
  return ZELK_OK_RES;
}
}  // namespace

uint8_t ZelkLayers::ZELK_ClnReqU8Data(uint8_t address, uint8_t value, const uint8_t* data, uint16_t length,
                                      uint8_t kind, uint8_t serviceId) {
  // Unlike ZELK_ClnReqData, this refuses null data even when the length is 0.
  if (data == nullptr) return ZELK_ERROR_RES;
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  return buildRequest(*this, address, kind, serviceId, [&](uint16_t& count) {
    uint8_t r = ZELK_AppAppend(ZELK_SEL_CLIENT, count, &value, 1);
    if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_CLIENT, count, data, length);
    return r;
  });
}

uint8_t ZelkLayers::ZELK_ClnReqU16Data(uint8_t address, uint16_t number, const uint8_t* data, uint16_t length,
                                       uint8_t kind, uint8_t serviceId) {
  if (data == nullptr) return ZELK_ERROR_RES;
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  return buildRequest(*this, address, kind, serviceId, [&](uint16_t& count) {
    // The number goes through the 16-bit append and the rest through the byte append, both on the
    // same count, so the data follows the number directly.
    uint8_t r = ZELK_AppAppend16(ZELK_SEL_CLIENT, count, &number, 1);
    if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_CLIENT, count, data, length);
    return r;
  });
}

uint8_t ZelkLayers::ZELK_ClnReqU32U32(uint8_t address, uint32_t a, uint32_t b, uint8_t serviceId) {
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  // Both values go in as one array, so a single append result covers the pair.
  return buildRequest(*this, address, ZELK_KIND_REQUEST, serviceId, [&](uint16_t& count) {
    const uint32_t v[2] = {a, b};
    return ZELK_AppAppend32(ZELK_SEL_CLIENT, count, v, 2);
  });
}

uint8_t ZelkLayers::ZELK_ClnReqU32U8(uint8_t address, uint32_t a, uint8_t b, uint8_t serviceId) {
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  return buildRequest(*this, address, ZELK_KIND_REQUEST, serviceId, [&](uint16_t& count) {
    uint8_t r = ZELK_AppAppend32(ZELK_SEL_CLIENT, count, &a, 1);
    if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_CLIENT, count, &b, 1);
    return r;
  });
}

uint8_t ZelkLayers::ZELK_ClnReqU8x3(uint8_t address, uint8_t a, uint8_t b, uint8_t c, uint8_t serviceId) {
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  return buildRequest(*this, address, ZELK_KIND_REQUEST, serviceId, [&](uint16_t& count) {
    const uint8_t v[3] = {a, b, c};
    return ZELK_AppAppend(ZELK_SEL_CLIENT, count, v, 3);
  });
}

uint8_t ZelkLayers::ZELK_ClnReqRange(uint8_t address, uint32_t start, uint32_t count, uint16_t period, uint8_t cyclic,
                                     uint8_t serviceId) {
  // Admission is tested before the cyclic branch, so storing or ending a cyclic request also needs
  // a link state that allows the service id.
  if (admit(serviceId) != ZELK_OK_RES) return ZELK_ERROR_RES;
  if (cyclic == 1) {
    // Stored in the station entry; the session layer sends it when due.
    if (period == 0) {
      // Period 0 with cyclic 1 means stop. The answer is success whether or not a cyclic request
      // was set for this address.
      ZELK_EndCyclic(address);
      return ZELK_OK_RES;
    }
    // The stored request has room for eight words. Only the first two are used here, and the
    // others are zeroed so that they have a defined content.
    const uint32_t data[8] = {start, count, 0, 0, 0, 0, 0, 0};
    return ZELK_SetCyclic(address, data, serviceId, period);
  }
  // Any cyclic value other than 1 sends the range once, and the period is then ignored.
  return buildRequest(*this, address, ZELK_KIND_REQUEST, serviceId, [&](uint16_t& n) {
    const uint32_t v[2] = {start, count};
    return ZELK_AppAppend32(ZELK_SEL_CLIENT, n, v, 2);
  });
}

uint8_t ZelkLayers::ZELK_ClnReqWriteSerialNr(uint8_t a, const char* text) {
  if (text == nullptr) return ZELK_ERROR_RES;
  // The terminating zero is part of the data: "ABC" gives n = 4, sent behind a leading 0 byte. The
  // limit is tested on the size_t value, before the cast to 16 bits could cut it.
  const size_t n = std::strlen(text) + 1;
  if (n > ZELK_APP_DATA_MAX) return ZELK_OVERFLOW_RES;
  return ZELK_ClnReqU8Data(a, 0, reinterpret_cast<const uint8_t*>(text), static_cast<uint16_t>(n), ZELK_KIND_REQUEST,
                           23);
}

uint8_t ZelkLayers::ZELK_ClnReqWriteMachineType(uint8_t a, const char* text) {
  if (text == nullptr) return ZELK_ERROR_RES;
  // Here the terminating zero is not sent, unlike in ZELK_ClnReqWriteSerialNr: "ABC" gives n = 3.
  // An empty text is allowed and leaves just the leading 0 byte.
  const size_t n = std::strlen(text);
  if (n > ZELK_APP_DATA_MAX) return ZELK_OVERFLOW_RES;
  return ZELK_ClnReqU8Data(a, 0, reinterpret_cast<const uint8_t*>(text), static_cast<uint16_t>(n), ZELK_KIND_REQUEST,
                           25);
}

// ---- events and the application step --------------------------------------

void ZelkLayers::ZELK_SetAppBuf(uint8_t* buffer, uint16_t words) {
  app_.rxBuffer = buffer;
  // A null buffer forces the size to 0, so no word count is left standing without memory behind
  // it. During decoding this has to be called before ZELK_User_NeedNewAppBuf returns, since the
  // fields are checked right after that call.
  app_.rxWords = buffer ? words : 0;
}

// Takes in state and role changes at once, but only records delivery failures: ZELK_AppRxDispatch
// reports them to the client in a later step. The meaning of info depends on the event: the new
// state, the new role, restart bits, or the address the failure belongs to.
void ZelkLayers::ZELK_AppEvent(uint32_t flags, uint8_t info) {
  if (flags == ZELK_STATE_IND) {
    app_.linkState.store(info, std::memory_order_release);
    return;
  }
  if (flags == ZELK_ROLE_IND) {
    app_.role = info;
    return;
  }
  if (flags == ZELK_RESTART_EVT) {
    // Only a restart with bit 0 set ends the cyclic requests, and then for every station in the
    // list.
    if (info & 1) {
      ZELK_StationList& list = stack_.stations();
      for (int i = 0; i < list.count(); ++i) ZELK_EndCyclic(list.at(i).address());
    }
    return;
  }
  uint8_t code;
  switch (flags) {
    case ZELK_NO_ANSWER_EVT: code = ZELK_NO_ANSWER_RES; break;
    case ZELK_ANSWER_TOO_LONG_EVT: code = ZELK_OVERFLOW_RES; break;
    case ZELK_WRONG_STATE_EVT: code = ZELK_NOT_ALLOWED_RES; break;
    case ZELK_TOO_LONG_EVT: code = ZELK_OVERFLOW_RES; break;
    case ZELK_NO_SESSION_EVT: code = ZELK_NO_SESSION_RES; break;
    case ZELK_REJECTED_EVT: code = ZELK_NOT_SUPPORTED_RES; break;
    case ZELK_UPDATE_NOT_STARTED_EVT: code = ZELK_UPDATE_NOT_STARTED_RES; break;
    case ZELK_NOT_ALLOWED_EVT: code = ZELK_NOT_ALLOWED_RES; break;
    default: return;
  }
  app_.failResult = code;
  app_.failSource = info;
  ReceivedMessage& m = bufs_.received;
  // The flags of the received-message record tell whether the failed exchange was a single request
  // or a cyclic one. With neither flag set no failure bit is raised, so nothing is reported.
  if (m.flags & RM_REQUEST) {
    // The sent request's service id was noted when it left; the buffer itself
    // may already hold the caller's next request.
    if (clientClosed_) {
      clientClosed_ = false;
      app_.failServiceId = clientServiceId_;
      uint8_t expected = AB_COMPLETE;
      // The buffer is freed only if its flags are exactly AB_COMPLETE. If the caller has already
      // begun the next request there, the exchange fails and that request stays untouched.
      bufs_.client.flags.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
      app_.failFlags |= 0x02;
    } else {
      // Bit 0x01 marks a failure that matches no sent request. The dispatch answers it with a
      // restart instead of a client callback.
      app_.failFlags |= 0x01;
    }
    return;
  }
  if (m.flags & RM_CYCLIC) {
    ZELK_StationList& list = stack_.stations();
    const int i = list.find(info);
    if (i >= 0 && (list.at(i).flags & ST_CYCLIC_SET)) {
      // The service id is read before ZELK_EndCyclic gives up the station's entry, because the
      // failure callback is chosen by it.
      app_.failServiceId = list.at(i).cyclicServiceId;
      ZELK_EndCyclic(info);
      app_.failFlags |= 0x04;
    } else {
      app_.failFlags |= 0x01;
    }
  }
  m.flags &= static_cast<uint8_t>(~(RM_CYCLIC | RM_REQUEST | RM_CYCLIC_ENDED));
}

// One application step: a recorded failure is handled first, then at most one waiting message. A
// failure that leads to a restart ends the step, while a reported one lets the message still be
// looked at.
void ZelkLayers::ZELK_AppRxDispatch() {
  if (app_.failFlags) {
    const uint8_t f = app_.failFlags;
    app_.failFlags = 0;
    if (f & 0x01) {
      requestRestart(11);
      return;
    }
    // The failure has been matched; a stale mark would otherwise make the next
    // failure look like one of this request.
    bufs_.received.flags &= static_cast<uint8_t>(~(RM_CYCLIC | RM_REQUEST | RM_CYCLIC_ENDED));
    // The last argument marks a local failure: there is no data, and failResult stands where the
    // peer's result would be.
    ZELK_ClnRespDispatch(nullptr, 0, app_.failServiceId, app_.failSource, app_.failResult, true);
  }
  ReceivedMessage& m = bufs_.received;
  if (!(m.flags & RM_WAITING)) return;
  // Cleared before any of the early returns below, so a message is handled once even when it is
  // rejected.
  m.flags &= static_cast<uint8_t>(~RM_WAITING);
  if (m.data == nullptr) {
    requestRestart(16);
    return;
  }
  const uint16_t length = m.length;
  const uint8_t source = m.source;
  const uint8_t* d = m.data;
  // As master the message is an answer to one of our requests; in any other role it is a request
  // for the server side. Both start with the service id, but only an answer has a result byte
  // after it.
  if (app_.role == ZELK_ROLE_MASTER) {
    uint8_t expected;
    if (m.flags & RM_REQUEST) {
      // An answer to a single request needs one that was sent and is still open. Otherwise the two
      // sides no longer agree on what is pending, and a restart is requested.
      if (!clientClosed_) {
        requestRestart(11);
        return;
      }
      clientClosed_ = false;
      expected = clientServiceId_;
      uint8_t complete = AB_COMPLETE;
      // The buffer is released before the callback runs, so a callback can already place the next
      // request. As in ZELK_AppEvent, only a buffer in the AB_COMPLETE state is touched.
      bufs_.client.flags.compare_exchange_strong(complete, 0, std::memory_order_acq_rel);
    } else if (m.flags & RM_CYCLIC) {
      ZELK_StationList& list = stack_.stations();
      const int i = list.find(source);
      if (i < 0 || !(list.at(i).flags & ST_CYCLIC_SET)) {
        requestRestart(11);
        return;
      }
      // Copied first, because the next line may end the cyclic request while the expected id is
      // still needed for the comparison below.
      expected = list.at(i).cyclicServiceId;
      if (m.flags & RM_CYCLIC_ENDED) ZELK_EndCyclic(source);
    } else {
      requestRestart(11);
      return;
    }
    m.flags &= static_cast<uint8_t>(~(RM_CYCLIC | RM_REQUEST | RM_CYCLIC_ENDED));
    // The shortest usable answer has two bytes, service id and result. A shorter one raises events
    // and reaches no client callback.
    if (length < 2) {
      stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
      stack_.ZELK_RaiseEvent(ZELK_REQ_FAILED_EVT, source);
    } else if (ZELK_CheckResponse(d[0], app_.linkState.load(std::memory_order_relaxed), d[1], source) ==
               ZELK_NOT_HANDLED_RES) {
      // An ordinary answer must carry the id that was asked for. If 12 was requested and 13 comes
      // back, the data is dropped and two events are raised. Ids that ZELK_CheckResponse handles
      // do not get this far.
      if (d[0] != expected) {
        stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 6);
        stack_.ZELK_RaiseEvent(ZELK_REQ_FAILED_EVT, source);
      } else {
        ZELK_ClnRespDispatch(d + 2, static_cast<uint16_t>(length - 2), d[0], source, d[1]);
      }
    }
    // Reached after good and bad answers alike, but not on the paths that requested a restart.
    stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
    return;
  }
  if (length == 0) {
    stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
    stack_.ZELK_RaiseEvent(ZELK_NET_EVT, 1);
    // An empty request has no service id to answer to, so the reply goes out under id 1, which
    // ZELK_CheckResponse on a receiving client treats as a negative answer.
    const uint8_t ff = 0xFF;
    ZELK_AppPutMessage(ZELK_SEL_SERVER, source, &ff, 1, ZELK_KIND_LAST, 1);
    return;
  }
  if (ZELK_CheckRequest(d[0], app_.linkState.load(std::memory_order_relaxed)) == ZELK_NOT_HANDLED_RES)
    ZELK_SrvReqDispatch(d + 1, static_cast<uint16_t>(length - 1), d[0], source);
  stack_.ZELK_RaiseIndication(ZELK_LINK_CTRL_IND, 1);
}

// Filters answers that belong to no client callback and turns them into an event. The order of the
// tests counts: id 40 is reported as unknown in every state, while id 12 is reported as not
// allowed only in the update state. ZELK_NOT_HANDLED_RES means the answer is ordinary and the
// caller goes on with it.
uint8_t ZelkLayers::ZELK_CheckResponse(uint8_t serviceId, uint8_t state, uint8_t result, uint8_t address) {
  uint32_t event = 0;
  if (serviceId == 0)
    event = ZELK_REQ_FAILED_EVT;
  else if (serviceId == 1)
    event = result == ZELK_NEG_UNKNOWN_SID   ? ZELK_SID_UNKNOWN_EVT
            : result == ZELK_NEG_NOT_ALLOWED ? ZELK_SID_NOT_ALLOWED_EVT
                                             : ZELK_REQ_FAILED_EVT;
  else if (serviceId >= 32 && serviceId <= 251)
    event = ZELK_SID_UNKNOWN_EVT;
  else if (state == ZELK_STATE_UPDATE && serviceId < 252)
    event = ZELK_SID_NOT_ALLOWED_EVT;
  else if (state != ZELK_STATE_UPDATE && serviceId > 31)
    event = ZELK_SID_NOT_ALLOWED_EVT;
  if (event == 0) return ZELK_NOT_HANDLED_RES;
  stack_.ZELK_RaiseEvent(event, address);
  return ZELK_OK_RES;
}

// Checks that the bytes after the header match the announced amount, then asks for memory to
// decode into. An empty answer gives ZELK_ERROR_RES, a cut or overlong one ZELK_LENGTH_RES.
uint8_t ZelkLayers::ZELK_PrepareAppBuf(uint32_t length, uint32_t header, uint64_t expected) {
  if (length < header) return length == 0 ? ZELK_ERROR_RES : ZELK_LENGTH_RES;
  const uint32_t rest = length - header;
  if (rest != expected) return ZELK_LENGTH_RES;
  // The old buffer is forgotten first, so that one lent for an earlier answer cannot pass as the
  // new one.
  app_.rxBuffer = nullptr;
  app_.rxWords = 0;
  // The size is rounded up to whole words: 14 bytes ask for (14 + 3) / 4 = 4 words. Even for 0
  // bytes a buffer must be lent, or the result is ZELK_NO_MEM_RES.
  stack_.porting().ZELK_User_NeedNewAppBuf(static_cast<uint16_t>((rest + 3) / 4));
  return (app_.rxBuffer != nullptr && uint32_t(app_.rxWords) * 4 >= rest) ? ZELK_OK_RES : ZELK_NO_MEM_RES;
}

// ---- response decoding ------------------------------------------------------
//
// A response that cannot be decoded (too short, a count that disagrees with
// the data, no buffer for it) reaches its callback as a failure call with the
// code 255, 245 or 253 in place of the peer's result: with the peer's success
// result an empty or cut answer would otherwise read as a valid one. A peer
// that reports a failure without data gets its own result passed on.

void ZelkLayers::ZELK_ClnRespDispatch(const uint8_t* d, uint16_t L, uint8_t sid, uint8_t a, uint8_t result,
                                      bool failure) {
  ClientCallbacks& c = *client_;
  // With L at 0 no branch below reads d, which is null for a local failure.
  if (failure) L = 0;
  // Result for a fixed-size answer of n data bytes; 16 means "decode it".
  auto fixed = [&](uint16_t n) -> uint8_t {
    if (failure) return result;
    if (L == n) return ZELK_OK_RES;
    if (L == 0 && !successful(result)) return result;
    return L == 0 ? ZELK_ERROR_RES : ZELK_LENGTH_RES;
  };
  // Result for a structured answer whose check gave `check`.
  auto structured = [&](uint8_t check) -> uint8_t {
    if (failure) return result;
    if (L == 0 && !successful(result)) return result;
    return check;
  };
  switch (sid) {
    // These answers carry only a result; data bytes behind it are ignored.
    case 2: c.ZELK_ClnRespDelErrMem(a, result); return;
    case 15: c.ZELK_ClnRespService15(a, result); return;
    case 16: c.ZELK_ClnRespWriteParameter(a, result); return;
    case 17: c.ZELK_ClnRespWriteStaticOutput(a, result); return;
    case 18: c.ZELK_ClnRespService18(a, result); return;
    case 23: c.ZELK_ClnRespWriteSerialNr(a, result); return;
    case 24: c.ZELK_ClnRespService24(a, result); return;
    case 25: c.ZELK_ClnRespWriteMachineType(a, result); return;
    case 27: c.ZELK_ClnRespService27(a, result); return;
    case 29: c.ZELK_ClnRespSetModuleMode(a, result); return;
    case 31: c.ZELK_ClnRespWriteOpHr(a, result); return;
    // The bytes are handed on with their length and without a copy: the pointer leads into the
    // received message and no terminator is added. Without data it is null.
    case 4: c.ZELK_ClnRespReadSerialNr(a, L, L ? d : nullptr, result); return;
    case 22: c.ZELK_ClnRespService22(a, L, L ? d : nullptr, result); return;
    case 3: {
      const uint8_t r = fixed(4);
      if (r == ZELK_OK_RES) c.ZELK_ClnRespReadOpHr(a, u32At(d), result);
      else c.ZELK_ClnRespReadOpHr(a, 0, r);
      return;
    }
    case 19: {
      const uint8_t r = fixed(4);
      if (r == ZELK_OK_RES) c.ZELK_ClnRespService19(a, u32At(d), result);
      else c.ZELK_ClnRespService19(a, 0, r);
      return;
    }
    case 20: {
      const uint8_t r = fixed(3);
      if (r == ZELK_OK_RES) c.ZELK_ClnRespService20(a, d[0], d[1], d[2], result);
      else c.ZELK_ClnRespService20(a, 0, 0, 0, r);
      return;
    }
    case 21: {
      const uint8_t r = fixed(3);
      if (r == ZELK_OK_RES) c.ZELK_ClnRespReadSwVersion(a, d[0], d[1], d[2], result);
      else c.ZELK_ClnRespReadSwVersion(a, 0, 0, 0, r);
      return;
    }
    case 26: {
      const uint8_t r = fixed(1);
      if (r == ZELK_OK_RES) c.ZELK_ClnRespService26(a, d[0], result);
      else c.ZELK_ClnRespService26(a, 0, r);
      return;
    }
    case 252:
    case 253:
    case 254: {
      const uint8_t r = fixed(1);
      // The three services share one layout, a single data byte. Their callbacks take the result
      // before the value, the reverse of the order in case 26.
      const uint8_t res = r == ZELK_OK_RES ? result : r;
      const uint8_t v = r == ZELK_OK_RES ? d[0] : 0;
      if (sid == 252) c.ZELK_ClnRespStartFirmwareUpdate(a, res, v);
      else if (sid == 253) c.ZELK_ClnRespCancelFirmwareUpdate(a, res, v);
      else c.ZELK_ClnRespFinishFirmwareUpdate(a, res, v);
      return;
    }
    case 255: {
      const uint8_t r = fixed(2);
      if (r == ZELK_OK_RES) c.ZELK_ClnRespSendFirmwareUpdatePkg(a, result, u16At(d));
      else c.ZELK_ClnRespSendFirmwareUpdatePkg(a, r, 0);
      return;
    }
    case 7:
    case 8: {
      // The header is a start and a count byte, followed by records of 14 bytes for id 7 or 12 for
      // id 8. Three records thus need L = 2 + 42 = 44 or 2 + 36 = 38.
      uint8_t r = L < 2 ? (L == 0 ? ZELK_ERROR_RES : ZELK_LENGTH_RES) : ZELK_OK_RES;
      const uint8_t start = L >= 2 ? d[0] : 0;
      const uint8_t count = L >= 2 ? d[1] : 0;
      if (r == ZELK_OK_RES) {
        r = ZELK_PrepareAppBuf(L, 2, uint64_t(count) * (sid == 7 ? 14 : 12));
        // Decoded records take 16 bytes each in memory: at most 64 in the buffer.
        if (r == ZELK_OK_RES && sid == 7 && uint32_t(app_.rxWords) * 4 < uint32_t(count) * sizeof(ZELK_ErrMemRecord))
          r = ZELK_NO_MEM_RES;
      }
      r = structured(r);
      if (r != ZELK_OK_RES) {
        if (sid == 7) c.ZELK_ClnRespReadErrMem(a, 0, 0, nullptr, r);
        else c.ZELK_ClnRespService8(a, 0, 0, nullptr, r);
        return;
      }
      if (sid == 8) {
        // Records of id 8 are passed on as raw bytes, so the wire size is also the size in memory.
        std::memcpy(app_.rxBuffer, d + 2, size_t(count) * 12);
        c.ZELK_ClnRespService8(a, start, count, app_.rxBuffer, result);
        return;
      }
      auto* records = reinterpret_cast<ZELK_ErrMemRecord*>(app_.rxBuffer);
      for (unsigned i = 0; i < count; ++i) {
        const uint8_t* p = d + 2 + 14 * i;
        // Each record is built from its fields, since the wire form is packed more tightly than
        // the struct. Record 2 starts at d + 30. Placement new creates the object in the lent byte
        // buffer.
        new (&records[i]) ZELK_ErrMemRecord{u16At(p), u16At(p + 2), u16At(p + 4), u16At(p + 6), u32At(p + 8),
                                            p[12], p[13]};
      }
      c.ZELK_ClnRespReadErrMem(a, start, count, records, result);
      return;
    }
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14: {
      // The header holds three 32-bit words, the last being the count. Items are single bytes for
      // id 9 and 32-bit words for the others, so three items need L = 15 or L = 24.
      uint8_t r = L < 12 ? (L == 0 ? ZELK_ERROR_RES : ZELK_LENGTH_RES) : ZELK_OK_RES;
      const uint32_t first = L >= 12 ? u32At(d) : 0;
      const uint32_t start = L >= 12 ? u32At(d + 4) : 0;
      const uint32_t count = L >= 12 ? u32At(d + 8) : 0;
      // In 64 bits: a count near 2^30 must not wrap to a small byte count.
      if (r == ZELK_OK_RES) r = ZELK_PrepareAppBuf(L, 12, sid == 9 ? uint64_t(count) : uint64_t(count) * 4);
      r = structured(r);
      if (sid == 9) {
        if (r != ZELK_OK_RES) {
          c.ZELK_ClnRespService9(a, 0, 0, 0, nullptr, r);
        } else {
          std::memcpy(app_.rxBuffer, d + 12, count);
          c.ZELK_ClnRespService9(a, first, start, count, app_.rxBuffer, result);
        }
        return;
      }
      const uint32_t* values = nullptr;
      // These defaults are what the callback gets on failure: zeros, a null pointer and the error
      // code. Only a complete decode replaces them, and res then becomes the peer's result.
      uint32_t f = 0, s = 0, n = 0, res = r;
      if (r == ZELK_OK_RES) {
        auto* v = reinterpret_cast<uint32_t*>(app_.rxBuffer);
        for (uint32_t i = 0; i < count; ++i) v[i] = u32At(d + 12 + 4 * i);
        values = v;
        f = first;
        s = start;
        n = count;
        res = result;
      }
      const uint8_t rr = static_cast<uint8_t>(res);
      switch (sid) {
        case 10: c.ZELK_ClnRespReadMeasurement(a, f, s, n, values, rr); break;
        case 11: c.ZELK_ClnRespService11(a, f, s, n, values, rr); break;
        case 12: c.ZELK_ClnRespReadParameter(a, f, s, n, values, rr); break;
        case 13: c.ZELK_ClnRespReadSensors(a, f, s, n, values, rr); break;
        default: c.ZELK_ClnRespReadStaticOutput(a, f, s, n, values, rr); break;
      }
      return;
    }
    case 28: {
      uint8_t r = ZELK_OK_RES;
      uint8_t count = 0;
      // The first 11 bytes are passed on undecoded and byte 11 is the number of 24-byte entries,
      // so two entries need L = 12 + 48 = 60.
      if (L < 12) {
        r = ZELK_ERROR_RES;
      } else {
        count = d[11];
        if (uint32_t(count) * 24 != uint32_t(L) - 12u) {
          // With no entries L is exactly 12 and no buffer is asked for, so such an answer succeeds
          // without any memory being lent.
          r = ZELK_LENGTH_RES;
        } else if (L > 12) {
          app_.rxBuffer = nullptr;
          app_.rxWords = 0;
          stack_.porting().ZELK_User_NeedNewAppBuf(static_cast<uint16_t>((L - 12) / 4));
          if (app_.rxBuffer == nullptr || uint32_t(app_.rxWords) * 4 < uint32_t(L) - 12u) r = ZELK_NO_MEM_RES;
        }
      }
      r = structured(r);
      if (r != ZELK_OK_RES) {
        c.ZELK_ClnRespReadMachineIdentification(a, 0, nullptr, 0, nullptr, r);
        return;
      }
      const ZELK_ModuleEntry* entries = nullptr;
      if (count > 0) {
        auto* e = reinterpret_cast<ZELK_ModuleEntry*>(app_.rxBuffer);
        for (unsigned i = 0; i < count; ++i) {
          const uint8_t* p = d + 12 + 24 * i;
          new (&e[i]) ZELK_ModuleEntry{};
          // An entry is 20 id bytes followed by a 32-bit value. The id is copied as it is, with no
          // terminator added.
          std::memcpy(e[i].id, p, 20);
          e[i].value = u32At(p + 20);
        }
        entries = e;
      }
      c.ZELK_ClnRespReadMachineIdentification(a, 11, d, count, entries, result);
      return;
    }
    case 30: {
      if (failure) {
        c.ZELK_ClnRespReadModules(a, 0, 0, nullptr, ZELK_ERROR_RES);
        return;
      }
      uint8_t r = ZELK_OK_RES;
      uint32_t start = 0, count = 0;
      if (L < 8) {
        r = ZELK_ERROR_RES;
      } else {
        start = u32At(d);
        count = u32At(d + 4);
        // Compared in 64 bits: a count of 2^29 times 24 would wrap to 0 in 32 bits and match an
        // answer that ends after its 8-byte header.
        if (uint64_t(count) * 24 != uint64_t(L) - 8u) {
          r = ZELK_LENGTH_RES;
        } else {
          app_.rxBuffer = nullptr;
          app_.rxWords = 0;
          stack_.porting().ZELK_User_NeedNewAppBuf(static_cast<uint16_t>((L - 8) / 4));
          if (app_.rxBuffer == nullptr || uint32_t(app_.rxWords) * 4 < uint32_t(L) - 8u) r = ZELK_NO_MEM_RES;
        }
      }
      if (r != ZELK_OK_RES) {
        c.ZELK_ClnRespReadModules(a, 0, 0, nullptr, r);
        return;
      }
      auto* e = reinterpret_cast<ZELK_ModuleEntry*>(app_.rxBuffer);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = d + 8 + 24 * i;
        new (&e[i]) ZELK_ModuleEntry{};
        std::memcpy(e[i].id, p, 20);
        e[i].value = u32At(p + 20);
      }
      // With a count of 0 the callback gets a null pointer, although a buffer had to be lent to
      // get here.
      c.ZELK_ClnRespReadModules(a, start, count, count ? e : nullptr, result);
      return;
    }
    default:
      // An id without a callback is reported only as an event for the station.
      stack_.ZELK_RaiseEvent(ZELK_REQ_FAILED_EVT, a);
      return;
  }
}

}  // namespace zelk::stack
