// Application layer, server side: request check, request dispatch and the
// answer operations.
#include <cstring>

#include "zelk_layers.h"

namespace zelk::stack {

// Forces the server flags to AB_SENT first, because ZELK_AppPutMessage refuses the server selector
// in any other state. An answer that is already committed can therefore still be replaced. The
// destination is the address that ZELK_AppReceive stored with the request.
uint8_t ZelkLayers::serverNegative(uint8_t kind, uint8_t serviceId, uint8_t code) {
  // The negative answer replaces whatever request the buffer was answering.
  bufs_.server.flags.store(AB_SENT, std::memory_order_relaxed);
  // The service id takes position 0 and the code follows it, so id 9 with code 255 gives the two
  // bytes 9, 255.
  return ZELK_AppPutMessage(ZELK_SEL_SERVER, bufs_.server.address, &code, 1, kind, serviceId);
}

// ZELK_OK_RES means that a negative answer is already in the server buffer and the request is
// finished. ZELK_NOT_HANDLED_RES means that the request passed and still has to be dispatched.
uint8_t ZelkLayers::ZELK_CheckRequest(uint8_t serviceId, uint8_t state) {
  // After this test only the ids 2 to 31 and 252 to 255 remain, which the range test below relies
  // on. The refusal goes out under id 1, not under the id that was asked for.
  if (serviceId <= 1 || (serviceId >= 32 && serviceId <= 251)) {
    serverNegative(ZELK_KIND_LAST, 1, ZELK_NEG_UNKNOWN_SID);
    return ZELK_OK_RES;
  }
  // Ids 252 to 255 need the update state and ids 2 to 31 need any other state. Id 9 during an
  // update fails the first half, id 255 in the normal state fails the second.
  if ((state == ZELK_STATE_UPDATE && serviceId < 252) || (state != ZELK_STATE_UPDATE && serviceId > 31)) {
    serverNegative(ZELK_KIND_LAST, serviceId, ZELK_NEG_NOT_ALLOWED);
    return ZELK_OK_RES;
  }
  return ZELK_NOT_HANDLED_RES;
}

// Services 255, 23, 24 and 25 carry variable data and need only a minimum length, so they are
// handled first. The others must match their exact length L, and a known service with a wrong
// length is answered like an unknown one.
void ZelkLayers::ZELK_SrvReqDispatch(const uint8_t* d, uint16_t L, uint8_t sid, uint8_t a) {
  ServerCallbacks& s = *server_;
  const uint8_t level = bufs_.received.level;  // as the session layer granted it
  switch (sid) {
    case 255:
      if (L >= 2) {
        const uint16_t n = static_cast<uint16_t>(L - 2);
        // Cleared before the callback runs, so that a buffer lent for an earlier request is not
        // mistaken for a new one when none is lent now.
        app_.rxBuffer = nullptr;
        app_.rxWords = 0;
        // Rounds up to whole words: 5 data bytes ask for 2 words, 0 bytes ask for 0. Even without
        // data a buffer has to be lent, since a null pointer leads to the "no buffer" answer.
        stack_.porting().ZELK_User_NeedNewAppBuf(static_cast<uint16_t>((n + 3) / 4));
        if (app_.rxBuffer == nullptr || uint32_t(app_.rxWords) * 4 < n) {
          // "No buffer": the bare kind, without service id or data.
          bufs_.server.flags.store(AB_SENT, std::memory_order_relaxed);
          ZELK_AppPutMessage(ZELK_SEL_SERVER, a, nullptr, 0, ZELK_KIND_NOTHING, 0);
          return;
        }
        if (n > 0) std::memcpy(app_.rxBuffer, d + 2, n);
        // The first two bytes go out as a separate 16-bit value; the buffer holds only the n bytes
        // behind them.
        s.ZELK_SrvReqService255(a, level, u16At(d), app_.rxBuffer, n);
        return;
      }
      serverNegative(ZELK_KIND_LAST, 1, 0xFF);
      return;
    case 23:
    case 24:
    case 25:
      // The first byte is skipped and not passed on, so L = 5 hands over 4 bytes and the minimum
      // of 2 guarantees at least one.
      if (L >= 2) {
        if (sid == 23) s.ZELK_SrvReqService23(a, level, d + 1, static_cast<uint16_t>(L - 1));
        else if (sid == 24) s.ZELK_SrvReqService24(a, level, d + 1, static_cast<uint16_t>(L - 1));
        else s.ZELK_SrvReqService25(a, level, d + 1, static_cast<uint16_t>(L - 1));
        return;
      }
      serverNegative(ZELK_KIND_LAST, 1, 0xFF);
      return;
    default:
      break;
  }
  bool done = true;
  switch (L) {
    // Only services 252 to 254 receive the byte itself. For the others it must be present but is
    // not passed on.
    case 1:
      switch (sid) {
        case 2: s.ZELK_SrvReqService2(a, level); break;
        case 3: s.ZELK_SrvReqService3(a, level); break;
        case 4: s.ZELK_SrvReqService4(a, level); break;
        case 19: s.ZELK_SrvReqService19(a, level); break;
        case 20: s.ZELK_SrvReqService20(a, level); break;
        case 21: s.ZELK_SrvReqService21(a, level); break;
        case 22: s.ZELK_SrvReqService22(a, level); break;
        case 26: s.ZELK_SrvReqService26(a, level); break;
        case 28: s.ZELK_SrvReqService28(a, level); break;
        case 252: s.ZELK_SrvReqService252(a, level, d[0]); break;
        case 253: s.ZELK_SrvReqService253(a, level, d[0]); break;
        case 254: s.ZELK_SrvReqService254(a, level, d[0]); break;
        default: done = false; break;
      }
      break;
    case 2:
      switch (sid) {
        case 7: s.ZELK_SrvReqService7(a, level, d[0], d[1]); break;
        case 8: s.ZELK_SrvReqService8(a, level, d[0], d[1]); break;
        case 29: s.ZELK_SrvReqService29(a, level, d[0], d[1]); break;
        default: done = false; break;
      }
      break;
    case 3:
      if (sid == 27) s.ZELK_SrvReqService27(a, level, d[0], d[1], d[2]);
      else done = false;
      break;
    case 5:
      // Both services need five bytes, but service 31 is given only the 32-bit value and not the
      // fifth byte.
      if (sid == 15) s.ZELK_SrvReqService15(a, level, u32At(d), d[4]);
      else if (sid == 31) s.ZELK_SrvReqService31(a, level, u32At(d));
      else done = false;
      break;
    case 8: {
      const uint32_t x = u32At(d), y = u32At(d + 4);
      switch (sid) {
        case 9: s.ZELK_SrvReqService9(a, level, x, y); break;
        case 10: s.ZELK_SrvReqService10(a, level, x, y); break;
        case 11: s.ZELK_SrvReqService11(a, level, x, y); break;
        case 12: s.ZELK_SrvReqService12(a, level, x, y); break;
        case 13: s.ZELK_SrvReqService13(a, level, x, y); break;
        case 14: s.ZELK_SrvReqService14(a, level, x, y); break;
        case 16: s.ZELK_SrvReqService16(a, level, x, y); break;
        case 17: s.ZELK_SrvReqService17(a, level, x, y); break;
        case 18: s.ZELK_SrvReqService18(a, level, x, y); break;
        case 30: s.ZELK_SrvReqService30(a, level, x, y); break;
        default: done = false; break;
      }
      break;
    }
    default:
      done = false;
      break;
  }
  // Uses ZELK_KIND_ANSWER, not ZELK_KIND_LAST, which clientRxStep would take in the normal state
  // as a reason to set RM_CYCLIC_ENDED.
  if (!done) serverNegative(ZELK_KIND_ANSWER, sid, ZELK_NEG_UNKNOWN_SID);
}

// ---- answer operations ------------------------------------------------------

namespace {
// Every answer operation: no request to answer -> 255; result 255 -> the
// negative answer 255; the result byte and the appends, then the commit, or
// the negative answer 254 when they did not fit.
template <typename Appends>
uint8_t serverAnswer(ZelkLayers& l, uint8_t serviceId, uint8_t kind, uint8_t result, Appends appends) {
  AppBuffer& b = l.buffers().server;
  // Only one answer per request gets through: the commit moves the flags away from AB_SENT, so a
  // second call ends here.
  if (b.flags.load(std::memory_order_relaxed) != AB_SENT) return ZELK_ERROR_RES;
  const uint8_t code = result == ZELK_ERROR_RES ? 0xFF : ZELK_OVERFLOW_RES;
  if (result != ZELK_ERROR_RES) {
    // Position 0 stays free for the service id, which the commit writes. The result byte lands at
    // position 1 and the appends start at position 2.
    uint16_t count = 1;
    uint8_t r = l.ZELK_AppAppend(ZELK_SEL_SERVER, count, &result, 1);
    if (r == ZELK_OK_RES) r = appends(count);
    if (r == ZELK_OK_RES) {
      // The address 0 has no effect, because the commit leaves the server buffer's address as the
      // request set it.
      l.ZELK_AppCommit(ZELK_SEL_SERVER, 0, count, kind, serviceId);
      return ZELK_OK_RES;
    }
  }
  // The appends never touch the flags, so the buffer is still in AB_SENT and this message
  // overwrites whatever was partly written. ZELK_OK_RES from here means that the negative answer
  // was committed, not that the caller's data went out.
  return l.ZELK_AppPutMessage(ZELK_SEL_SERVER, b.address, &code, 1, ZELK_KIND_LAST, serviceId);
}
}  // namespace

// Service id and result use two bytes, so up to ZELK_APP_DATA_MAX - 2 data bytes fit. Longer data
// turns into the negative overflow answer.
uint8_t ZelkLayers::ZELK_SrvAnswerBytes(uint8_t serviceId, uint8_t result, const uint8_t* data, uint16_t length) {
  return serverAnswer(*this, serviceId, ZELK_KIND_ANSWER, result,
                      [&](uint16_t& n) { return ZELK_AppAppend(ZELK_SEL_SERVER, n, data, length); });
}

// The caller picks the kind, which matters during an update: serverTxStep reacts to the kinds 132
// and 133.
uint8_t ZelkLayers::ZELK_SrvAnswerU8(uint8_t kind, uint8_t serviceId, uint8_t result, uint8_t value) {
  return serverAnswer(*this, serviceId, kind, result,
                      [&](uint16_t& n) { return ZELK_AppAppend(ZELK_SEL_SERVER, n, &value, 1); });
}

uint8_t ZelkLayers::ZELK_SrvAnswerU16(uint8_t kind, uint8_t serviceId, uint8_t result, uint16_t value) {
  return serverAnswer(*this, serviceId, kind, result,
                      [&](uint16_t& n) { return ZELK_AppAppend16(ZELK_SEL_SERVER, n, &value, 1); });
}

uint8_t ZelkLayers::ZELK_SrvAnswerU32(uint8_t serviceId, uint8_t result, uint32_t value) {
  return serverAnswer(*this, serviceId, ZELK_KIND_ANSWER, result,
                      [&](uint16_t& n) { return ZELK_AppAppend32(ZELK_SEL_SERVER, n, &value, 1); });
}

uint8_t ZelkLayers::ZELK_SrvAnswerU8x3(uint8_t serviceId, uint8_t result, uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t v[3] = {a, b, c};
  return serverAnswer(*this, serviceId, ZELK_KIND_ANSWER, result,
                      [&](uint16_t& n) { return ZELK_AppAppend(ZELK_SEL_SERVER, n, v, 3); });
}

// Echoes first, start and count ahead of the values. The client's answersAnotherRange finds start
// at byte 6, behind id, result and the four bytes of first, so this layout must not shift.
uint8_t ZelkLayers::ZELK_SrvAnswerRange(uint8_t serviceId, uint8_t result, uint32_t first, uint32_t start,
                                        uint32_t count, const uint32_t* values) {
  return serverAnswer(*this, serviceId, ZELK_KIND_ANSWER, result, [&](uint16_t& n) {
    const uint32_t head[3] = {first, start, count};
    uint8_t r = ZELK_AppAppend32(ZELK_SEL_SERVER, n, head, 3);
    // Tested on the 32-bit count before it is narrowed to 16 bits; a count of 65537 would
    // otherwise pass as 1.
    if (r == ZELK_OK_RES && count > ZELK_APP_DATA_MAX / 4) return ZELK_OVERFLOW_RES;
    if (r == ZELK_OK_RES) r = ZELK_AppAppend32(ZELK_SEL_SERVER, n, values, static_cast<uint16_t>(count));
    return r;
  });
}

uint8_t ZelkLayers::ZELK_SrvAnswerRangeBytes(uint8_t serviceId, uint8_t result, uint32_t first, uint32_t start,
                                             uint32_t count, const uint8_t* bytes) {
  return serverAnswer(*this, serviceId, ZELK_KIND_ANSWER, result, [&](uint16_t& n) {
    const uint32_t head[3] = {first, start, count};
    uint8_t r = ZELK_AppAppend32(ZELK_SEL_SERVER, n, head, 3);
    // The same guard against narrowing, here with one byte per element.
    if (r == ZELK_OK_RES && count > ZELK_APP_DATA_MAX) return ZELK_OVERFLOW_RES;
    if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_SERVER, n, bytes, static_cast<uint16_t>(count));
    return r;
  });
}

// A record takes 14 bytes: four 16-bit words, one 32-bit number and two single bytes. They are
// written field by field, so struct padding never reaches the line. Three records give 2 + 2 + 42
// = 46 bytes with id, result and head.
uint8_t ZelkLayers::ZELK_SrvAnswerErrMem(uint8_t result, uint8_t start, uint8_t count,
                                         const ZELK_ErrMemRecord* records) {
  return serverAnswer(*this, 7, ZELK_KIND_ANSWER, result, [&](uint16_t& n) {
    const uint8_t head[2] = {start, count};
    uint8_t r = ZELK_AppAppend(ZELK_SEL_SERVER, n, head, 2);
    for (unsigned i = 0; i < count && r == ZELK_OK_RES; ++i) {
      const ZELK_ErrMemRecord& e = records[i];
      const uint16_t w[4] = {e.w0, e.w1, e.w2, e.w3};
      const uint8_t b[2] = {e.b0, e.b1};
      r = ZELK_AppAppend16(ZELK_SEL_SERVER, n, w, 4);
      if (r == ZELK_OK_RES) r = ZELK_AppAppend32(ZELK_SEL_SERVER, n, &e.number, 1);
      if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_SERVER, n, b, 2);
    }
    return r;
  });
}

uint8_t ZelkLayers::ZELK_SrvAnswerService8(uint8_t result, uint8_t start, uint8_t count, const uint8_t* records12) {
  return serverAnswer(*this, 8, ZELK_KIND_ANSWER, result, [&](uint16_t& n) {
    const uint8_t head[2] = {start, count};
    uint8_t r = ZELK_AppAppend(ZELK_SEL_SERVER, n, head, 2);
    // Records are copied as they are, 12 bytes each. The largest count gives 255 * 12 = 3060,
    // which fits the 16-bit length.
    if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_SERVER, n, records12, static_cast<uint16_t>(count * 12));
    return r;
  });
}

namespace {
// Each entry takes 24 bytes, 20 of id and 4 of value. The loop stops at the first append that does
// not fit, and the error makes serverAnswer drop the whole list.
template <typename L>
uint8_t appendEntries(L& l, uint16_t& n, const ZELK_ModuleEntry* entries, uint32_t count) {
  uint8_t r = ZELK_OK_RES;
  for (uint32_t i = 0; i < count && r == ZELK_OK_RES; ++i) {
    r = l.ZELK_AppAppend(ZELK_SEL_SERVER, n, entries[i].id, 20);
    if (r == ZELK_OK_RES) r = l.ZELK_AppAppend32(ZELK_SEL_SERVER, n, &entries[i].value, 1);
  }
  return r;
}
}  // namespace

uint8_t ZelkLayers::ZELK_SrvAnswerIdentification(uint8_t result, const uint8_t* id, uint16_t idLength, uint8_t count,
                                                 const ZELK_ModuleEntry* entries) {
  return serverAnswer(*this, 28, ZELK_KIND_ANSWER, result, [&](uint16_t& n) {
    uint8_t r = ZELK_AppAppend(ZELK_SEL_SERVER, n, id, idLength);
    if (r == ZELK_OK_RES) r = ZELK_AppAppend(ZELK_SEL_SERVER, n, &count, 1);
    if (r == ZELK_OK_RES) r = appendEntries(*this, n, entries, count);
    return r;
  });
}

uint8_t ZelkLayers::ZELK_SrvAnswerModules(uint8_t result, uint32_t start, uint32_t count,
                                          const ZELK_ModuleEntry* entries) {
  return serverAnswer(*this, 30, ZELK_KIND_ANSWER, result, [&](uint16_t& n) {
    const uint32_t head[2] = {start, count};
    uint8_t r = ZELK_AppAppend32(ZELK_SEL_SERVER, n, head, 2);
    // Refuses an impossible count before any entry is read. The appends still enforce the exact
    // limit, since this bound ignores the bytes already used by the head.
    if (r == ZELK_OK_RES && count > ZELK_APP_DATA_MAX / 24) return ZELK_OVERFLOW_RES;
    if (r == ZELK_OK_RES) r = appendEntries(*this, n, entries, count);
    return r;
  });
}

}  // namespace zelk::stack
