#pragma once
// Session and application layers of a ZELK station, client and server, plugged
// into a Stack with setUpperLayers.
//
// The session layer carries application messages inside data frames 0x86 and
// decides who may ask what: a station is a client while its role is master and
// a server otherwise. The application layer builds requests in the client
// request buffer, decodes responses into one call of a client response
// callback, and hands received requests to the server dispatch.
//
// Threads: everything runs on the stack thread inside the step, except the
// client request operations (ZELK_ClnReq*), which a caller may run on its own
// thread. They read the stack flags and the link state (both atomic) and write
// the client request buffer only while its flag byte shows it free; the commit
// stores the flag byte last (release), and the stack reads the buffer only
// after it saw the committed flags (acquire). The stack frees the buffer by
// resetting that byte. There is no lock: a caller's lock is held while the
// response callbacks run, and a stack-wide lock would invert that order.
#include <array>
#include <atomic>
#include <cstdint>

#include "zelk_stack.h"

namespace zelk::stack {

// Message kinds of the session layer.
inline constexpr uint8_t ZELK_KIND_FETCH = 1;
inline constexpr uint8_t ZELK_KIND_REQUEST = 2;
inline constexpr uint8_t ZELK_KIND_ACCESS = 3;
inline constexpr uint8_t ZELK_KIND_UPDATE_START = 4;
inline constexpr uint8_t ZELK_KIND_UPDATE_FINISH = 5;
inline constexpr uint8_t ZELK_KIND_UPDATE_DATA = 6;
inline constexpr uint8_t ZELK_KIND_ANSWER = 130;
inline constexpr uint8_t ZELK_KIND_ACCESS_ANSWER = 131;
inline constexpr uint8_t ZELK_KIND_NO_SESSION = 135;
inline constexpr uint8_t ZELK_KIND_LAST = 136;
inline constexpr uint8_t ZELK_KIND_UNKNOWN = 137;
inline constexpr uint8_t ZELK_KIND_NOTHING = 138;
inline constexpr uint8_t ZELK_KIND_NOT_STARTED = 139;
inline constexpr uint8_t ZELK_KIND_NOT_READY = 140;
inline constexpr uint8_t ZELK_KIND_WRONG_STATE = 141;

// Result codes: 16, 1 and 0 come from a peer, the others from this stack.
inline constexpr uint8_t ZELK_EOL_RES = 1;
inline constexpr uint8_t ZELK_BUSY_RES = 0;
inline constexpr uint8_t ZELK_ERROR_RES = 255;
inline constexpr uint8_t ZELK_OVERFLOW_RES = 254;
inline constexpr uint8_t ZELK_NO_MEM_RES = 253;
inline constexpr uint8_t ZELK_NO_SESSION_RES = 252;
inline constexpr uint8_t ZELK_NO_ANSWER_RES = 251;
inline constexpr uint8_t ZELK_NOT_ALLOWED_RES = 250;
inline constexpr uint8_t ZELK_UPDATE_NOT_STARTED_RES = 249;
inline constexpr uint8_t ZELK_NOT_SUPPORTED_RES = 247;
inline constexpr uint8_t ZELK_LENGTH_RES = 245;

// Negative answer codes of a server.
inline constexpr uint8_t ZELK_NEG_UNKNOWN_SID = 0xF7;
inline constexpr uint8_t ZELK_NEG_NOT_ALLOWED = 0xFA;

inline constexpr uint16_t ZELK_APP_DATA_MAX = 1026;
inline constexpr uint16_t ZELK_APP_FRAME_SIZE = 1035;
inline constexpr uint16_t ZELK_APP_DATA_OFFSET = 6;

// Application buffer selectors.
inline constexpr uint8_t ZELK_SEL_RECEIVED = 0;
inline constexpr uint8_t ZELK_SEL_SERVER = 1;
inline constexpr uint8_t ZELK_SEL_CLIENT = 2;

// Buffer flags. Client request: 0x01 occupied, 0x04 complete, 0x02 sent.
// Server answer: 0x01 no request to answer, 0x02 answering, 0x05 committed.
// Received message: 0x01 waits for the application, 0x10 answer to a cyclic
// request, 0x20 answer to the request (or its failure), 0x40 cyclic request ended.
inline constexpr uint8_t AB_OCCUPIED = 0x01;
inline constexpr uint8_t AB_SENT = 0x02;
inline constexpr uint8_t AB_COMPLETE = 0x04;
inline constexpr uint8_t AB_COMMITTED = 0x05;
inline constexpr uint8_t RM_WAITING = 0x01;
inline constexpr uint8_t RM_CYCLIC = 0x10;
inline constexpr uint8_t RM_REQUEST = 0x20;
inline constexpr uint8_t RM_CYCLIC_ENDED = 0x40;

// Session flags.
inline constexpr uint8_t SS_UPDATE_FAILED = 0x01;
inline constexpr uint8_t SS_STRAY_FAILURE = 0x02;
inline constexpr uint8_t SS_UNMATCHED = 0x04;
inline constexpr uint8_t SS_CLOSED = 0x08;
inline constexpr uint8_t SS_IN_FLIGHT = 0x10;
inline constexpr uint8_t SS_ABORT = 0x20;
inline constexpr uint8_t SS_ANSWER_DUE = 0x40;
inline constexpr uint8_t SS_UPDATE_STARTED = 0x80;

struct AppBuffer {
  alignas(4) uint8_t frame[ZELK_APP_FRAME_SIZE] = {};  // message kind at 5, data from 6
  uint8_t address = 0;
  uint16_t length = 0;
  uint8_t kind = 0;
  std::atomic<uint8_t> flags{0};
};

struct ReceivedMessage {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  uint8_t source = 0;
  uint8_t level = 0;
  uint8_t flags = 0;
};

struct ZELK_AppBuffers {
  AppBuffer client;
  AppBuffer server;
  ReceivedMessage received;
};

struct ZELK_ControlRequest {
  uint8_t kind = 0;
  uint8_t address = 0;
  uint8_t flags = 0;  // 0x01 pending, 0x02 sent
};

struct ZELK_SessionRecord {
  uint8_t role = ZELK_ROLE_LISTEN;
  uint8_t previousState = ZELK_STATE_SETUP;
  uint8_t state = ZELK_STATE_SETUP;
  uint8_t flags = 0;
  uint32_t lastTime = 0;
  ZELK_ControlRequest control;
};

// What the status snapshot copies out.
struct ZELK_StatusSnapshot {
  uint8_t sessionFlags = 0;
  uint8_t state = 0;
  uint8_t previousState = 0;
  ZELK_ControlRequest control;
  uint32_t lastCyclicTime = 0;
  uint8_t role = 0;
};

struct ZELK_AppLayer {
  uint8_t* rxBuffer = nullptr;
  uint16_t rxWords = 0;
  std::atomic<uint8_t> linkState{ZELK_STATE_SETUP};  // read by the request admission
  uint8_t role = ZELK_ROLE_LISTEN;
  uint8_t failSource = 0;
  uint8_t failResult = 0;
  uint8_t failServiceId = 0;
  uint8_t failFlags = 0;  // 0x01 inconsistent, 0x02 request failed, 0x04 cyclic request failed
};

struct ZELK_ErrMemRecord {
  uint16_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
  uint32_t number = 0;
  uint8_t b0 = 0, b1 = 0;
};

struct ZELK_ModuleEntry {
  uint8_t id[20] = {};
  uint32_t value = 0;
};

// The client response callbacks, one per service. A failure call passes zeros
// and no data with the failure's result code.
class ClientCallbacks {
 public:
  virtual ~ClientCallbacks() = default;
  virtual void ZELK_ClnRespStartDiagnostic(uint8_t, uint8_t /*level*/, uint8_t /*result*/) {}
  virtual void ZELK_ClnRespDelErrMem(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespReadOpHr(uint8_t, uint32_t /*seconds*/, uint8_t) {}
  virtual void ZELK_ClnRespReadSerialNr(uint8_t, uint16_t /*length*/, const uint8_t*, uint8_t) {}
  virtual void ZELK_ClnRespReadErrMem(uint8_t, uint8_t /*start*/, uint8_t /*count*/, const ZELK_ErrMemRecord*,
                                      uint8_t) {}
  virtual void ZELK_ClnRespService8(uint8_t, uint8_t, uint8_t, const uint8_t* /*12-byte records*/, uint8_t) {}
  virtual void ZELK_ClnRespService9(uint8_t, uint32_t /*first*/, uint32_t /*start*/, uint32_t /*count*/,
                                    const uint8_t*, uint8_t) {}
  virtual void ZELK_ClnRespReadMeasurement(uint8_t, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t) {}
  virtual void ZELK_ClnRespService11(uint8_t, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t) {}
  virtual void ZELK_ClnRespReadParameter(uint8_t, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t) {}
  virtual void ZELK_ClnRespReadSensors(uint8_t, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t) {}
  virtual void ZELK_ClnRespReadStaticOutput(uint8_t, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t) {}
  virtual void ZELK_ClnRespService15(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespWriteParameter(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespWriteStaticOutput(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespService18(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespService19(uint8_t, uint32_t, uint8_t) {}
  virtual void ZELK_ClnRespService20(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespReadSwVersion(uint8_t, uint8_t /*major*/, uint8_t /*minor*/, uint8_t /*patch*/,
                                         uint8_t) {}
  virtual void ZELK_ClnRespService22(uint8_t, uint16_t, const uint8_t*, uint8_t) {}
  virtual void ZELK_ClnRespWriteSerialNr(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespService24(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespWriteMachineType(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespService26(uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespService27(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespReadMachineIdentification(uint8_t, uint8_t /*idLength*/, const uint8_t* /*id*/,
                                                     uint8_t /*count*/, const ZELK_ModuleEntry*, uint8_t) {}
  virtual void ZELK_ClnRespSetModuleMode(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespReadModules(uint8_t, uint32_t /*start*/, uint32_t /*count*/, const ZELK_ModuleEntry*,
                                       uint8_t) {}
  virtual void ZELK_ClnRespWriteOpHr(uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespStartFirmwareUpdate(uint8_t, uint8_t /*result*/, uint8_t) {}
  virtual void ZELK_ClnRespCancelFirmwareUpdate(uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespFinishFirmwareUpdate(uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_ClnRespSendFirmwareUpdatePkg(uint8_t, uint8_t /*result*/, uint16_t /*package*/) {}
};

// The server request callbacks, one per service, each with (address, level)
// and the decoded arguments, and the session indications. An accepted request
// is answered with one of the server answer operations of ZelkLayers, from the
// callback or later.
class ServerCallbacks {
 public:
  virtual ~ServerCallbacks() = default;
  virtual void ZELK_IndSessionOpen(uint8_t /*address*/, uint8_t /*level*/) {}
  virtual void ZELK_IndSessionClose(uint8_t /*address*/) {}
  // Services without arguments: 2, 3, 4, 19, 20, 21, 22, 26, 28.
  virtual void ZELK_SrvReqService2(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService3(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService4(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService19(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService20(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService21(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService22(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService26(uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService28(uint8_t, uint8_t) {}
  // Two bytes: 7, 8, 29.
  virtual void ZELK_SrvReqService7(uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService8(uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService29(uint8_t, uint8_t, uint8_t, uint8_t) {}
  // Two 32-bit values: 9 to 14, 16, 17, 18, 30.
  virtual void ZELK_SrvReqService9(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService10(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService11(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService12(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService13(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService14(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService16(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService17(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService18(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService30(uint8_t, uint8_t, uint32_t, uint32_t) {}
  virtual void ZELK_SrvReqService15(uint8_t, uint8_t, uint32_t, uint8_t) {}
  virtual void ZELK_SrvReqService31(uint8_t, uint8_t, uint32_t) {}
  virtual void ZELK_SrvReqService27(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
  // Data after the skipped value byte: 23, 24, 25.
  virtual void ZELK_SrvReqService23(uint8_t, uint8_t, const uint8_t*, uint16_t) {}
  virtual void ZELK_SrvReqService24(uint8_t, uint8_t, const uint8_t*, uint16_t) {}
  virtual void ZELK_SrvReqService25(uint8_t, uint8_t, const uint8_t*, uint16_t) {}
  // One byte: 252, 253, 254.
  virtual void ZELK_SrvReqService252(uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService253(uint8_t, uint8_t, uint8_t) {}
  virtual void ZELK_SrvReqService254(uint8_t, uint8_t, uint8_t) {}
  // Firmware package: number, the bytes (in the lent receive buffer), length.
  virtual void ZELK_SrvReqService255(uint8_t, uint8_t, uint16_t, const uint8_t*, uint16_t) {}
};

class ZelkLayers final : public UpperLayers {
 public:
  explicit ZelkLayers(Stack& stack);
  ZelkLayers(const ZelkLayers&) = delete;
  ZelkLayers& operator=(const ZelkLayers&) = delete;

  void setClientCallbacks(ClientCallbacks* c) { client_ = c ? c : &noClient_; }
  void setServerCallbacks(ServerCallbacks* s) { server_ = s ? s : &noServer_; }
  // Access string of a level 1..3: six characters, the line feed is added.
  // False (nothing changed) for another level or a string that is not six
  // printable characters.
  bool setAccessString(uint8_t level, const char* six);
  const std::array<uint8_t, 7>& accessString(uint8_t level) const { return access_[level - 1]; }

  // ---- UpperLayers ----
  void onInit() override;
  void onReset() override;
  void sessionTimers() override;
  void sessionTxStep() override;
  void sessionStep() override;
  void appDispatch() override { ZELK_AppRxDispatch(); }
  void sessionEvent(uint32_t flags, uint8_t info) override { ZELK_SessionEvent(flags, info); }
  void appEvent(uint32_t flags, uint8_t info) override { ZELK_AppEvent(flags, info); }
  void sessionIndication(uint8_t flags, uint8_t info) override { ZELK_SessionEvent(flags, info); }
  void appIndication(uint8_t flags, uint8_t info) override { ZELK_AppEvent(flags, info); }

  // ---- Application buffers (stack thread; the client request also on a caller's thread) ----
  uint8_t ZELK_AppPutMessage(uint8_t selector, uint8_t address, const uint8_t* data, uint16_t length, uint8_t kind,
                             uint8_t serviceId);
  uint8_t ZELK_AppAppend(uint8_t selector, uint16_t& count, const uint8_t* bytes, uint16_t n);
  uint8_t ZELK_AppAppend16(uint8_t selector, uint16_t& count, const uint16_t* values, uint16_t n);
  uint8_t ZELK_AppAppend32(uint8_t selector, uint16_t& count, const uint32_t* values, uint16_t n);
  void ZELK_AppCommit(uint8_t selector, uint8_t address, uint16_t count, uint8_t kind, uint8_t serviceId);
  bool ZELK_AppTestFlags(uint8_t mask, uint8_t selector) const;
  void ZELK_AppSetFlags(uint8_t bits, uint8_t selector, bool on);
  void ZELK_AppResetFlags(uint8_t mask);
  void ZELK_AppReceive(const uint8_t* data, uint16_t length, uint8_t address, uint8_t level, bool asRequest);
  // Cyclic request of a station: 16, or 255 when the station is unknown.
  uint8_t ZELK_SetCyclic(uint8_t address, const uint32_t* data8, uint8_t serviceId, uint16_t period);
  void ZELK_EndCyclic(uint8_t address);
  ZELK_AppBuffers& buffers() { return bufs_; }

  // ---- Session layer ----
  uint8_t ZELK_SessionTx(uint8_t address, uint8_t frameKind, uint8_t messageKind, uint8_t* buffer, uint16_t length);
  void ZELK_SessionEvent(uint32_t flags, uint8_t info);
  // Control operation: see the Stack's interface (restart, abort, stop, ...).
  uint8_t ZELK_Control(uint8_t address, uint8_t kind);
  // 255 without a record, else 16.
  uint8_t ZELK_GetStatus(ZELK_StatusSnapshot* out) const;
  const ZELK_SessionRecord& session() const { return session_; }

  // ---- Application layer, client ----
  uint8_t ZELK_ClnReqU8(uint8_t address, uint8_t value, uint8_t kind, uint8_t serviceId);
  uint8_t ZELK_ClnReqU8U8(uint8_t address, uint8_t a, uint8_t b, uint8_t serviceId);
  uint8_t ZELK_ClnReqU32U32(uint8_t address, uint32_t a, uint32_t b, uint8_t serviceId);
  uint8_t ZELK_ClnReqU32U8(uint8_t address, uint32_t a, uint8_t b, uint8_t serviceId);
  uint8_t ZELK_ClnReqU8Data(uint8_t address, uint8_t value, const uint8_t* data, uint16_t length, uint8_t kind,
                            uint8_t serviceId);
  uint8_t ZELK_ClnReqU16Data(uint8_t address, uint16_t number, const uint8_t* data, uint16_t length, uint8_t kind,
                             uint8_t serviceId);
  uint8_t ZELK_ClnReqRange(uint8_t address, uint32_t start, uint32_t count, uint16_t period, uint8_t cyclic,
                           uint8_t serviceId);
  uint8_t ZELK_ClnReqData(uint8_t address, const uint8_t* data, uint16_t length, uint8_t kind, uint8_t serviceId);
  uint8_t ZELK_ClnReqU8x3(uint8_t address, uint8_t a, uint8_t b, uint8_t c, uint8_t serviceId);

  uint8_t ZELK_ClnReqDelErrMem(uint8_t a) { return ZELK_ClnReqU8(a, 0, ZELK_KIND_REQUEST, 2); }
  uint8_t ZELK_ClnReqReadOpHr(uint8_t a) { return ZELK_ClnReqU8(a, 0, ZELK_KIND_REQUEST, 3); }
  uint8_t ZELK_ClnReqReadSerialNr(uint8_t a) { return ZELK_ClnReqU8(a, 0, ZELK_KIND_REQUEST, 4); }
  uint8_t ZELK_ClnReqReadErrMem(uint8_t a, uint8_t start, uint8_t n) { return ZELK_ClnReqU8U8(a, start, n, 7); }
  uint8_t ZELK_ClnReqReadMeasurement(uint8_t a, uint32_t s, uint32_t n) { return ZELK_ClnReqRange(a, s, n, 0, 0, 10); }
  uint8_t ZELK_ClnReqReadParameter(uint8_t a, uint32_t s, uint32_t n) { return ZELK_ClnReqRange(a, s, n, 0, 0, 12); }
  uint8_t ZELK_ClnReqReadSensors(uint8_t a, uint32_t s, uint32_t n) { return ZELK_ClnReqRange(a, s, n, 0, 0, 13); }
  uint8_t ZELK_ClnReqReadStaticOutput(uint8_t a, uint32_t s, uint32_t n) { return ZELK_ClnReqRange(a, s, n, 0, 0, 14); }
  uint8_t ZELK_ClnReqWriteParameter(uint8_t a, uint32_t i, uint32_t v) { return ZELK_ClnReqU32U32(a, i, v, 16); }
  uint8_t ZELK_ClnReqWriteStaticOutput(uint8_t a, uint32_t i, uint32_t v) { return ZELK_ClnReqU32U32(a, i, v, 17); }
  uint8_t ZELK_ClnReqReadSwVersion(uint8_t a) { return ZELK_ClnReqU8(a, 0, ZELK_KIND_REQUEST, 21); }
  // The characters and their terminating zero byte.
  uint8_t ZELK_ClnReqWriteSerialNr(uint8_t a, const char* text);
  // The characters without terminator.
  uint8_t ZELK_ClnReqWriteMachineType(uint8_t a, const char* text);
  uint8_t ZELK_ClnReqReadMachineIdentification(uint8_t a) { return ZELK_ClnReqU8(a, 0, ZELK_KIND_REQUEST, 28); }
  uint8_t ZELK_ClnReqSetModuleMode(uint8_t a, uint8_t m, uint8_t mode) { return ZELK_ClnReqU8U8(a, m, mode, 29); }
  uint8_t ZELK_ClnReqReadModules(uint8_t a, uint32_t s, uint32_t n) { return ZELK_ClnReqRange(a, s, n, 0, 0, 30); }
  uint8_t ZELK_ClnReqWriteOpHr(uint8_t a, uint32_t seconds) { return ZELK_ClnReqU32U8(a, seconds, 0, 31); }
  uint8_t ZELK_ClnReqStartFirmwareUpdate(uint8_t a, uint8_t module) {
    return ZELK_ClnReqU8(a, module, ZELK_KIND_UPDATE_START, 252);
  }
  uint8_t ZELK_ClnReqFinishFirmwareUpdate(uint8_t a, uint8_t flag) {
    return ZELK_ClnReqU8(a, flag, ZELK_KIND_UPDATE_FINISH, 254);
  }
  uint8_t ZELK_ClnReqSendFirmwareUpdatePkg(uint8_t a, uint16_t number, const uint8_t* data, uint16_t length) {
    return ZELK_ClnReqU16Data(a, number, data, length, ZELK_KIND_UPDATE_DATA, 255);
  }
  // The level-1 access string.
  uint8_t ZELK_ClnReqStartDiagnostic(uint8_t a) { return ZELK_ClnReqData(a, access_[0].data(), 7, ZELK_KIND_ACCESS, 0); }

  // ---- Application layer, stack side ----
  void ZELK_SetAppBuf(uint8_t* buffer, uint16_t words);
  uint8_t ZELK_CheckServiceId(uint8_t serviceId) const;
  void ZELK_AppEvent(uint32_t flags, uint8_t info);
  void ZELK_AppRxDispatch();
  uint8_t ZELK_CheckResponse(uint8_t serviceId, uint8_t state, uint8_t result, uint8_t address);
  // failure: a delivery failure (no data, the pending result code).
  void ZELK_ClnRespDispatch(const uint8_t* data, uint16_t length, uint8_t serviceId, uint8_t address, uint8_t result,
                            bool failure = false);
  uint8_t ZELK_PrepareAppBuf(uint32_t length, uint32_t header, uint64_t expected);
  const ZELK_AppLayer& appLayer() const { return app_; }

  // ---- Application layer, server side ----
  uint8_t ZELK_CheckRequest(uint8_t serviceId, uint8_t state);
  void ZELK_SrvReqDispatch(const uint8_t* data, uint16_t length, uint8_t serviceId, uint8_t address);
  // Server answer operations: 16 committed, 255 no request to answer, 254
  // when not even the negative answer fits. A result of 255 commits the
  // negative answer 255; data that overflow commit the negative answer 254.
  uint8_t ZELK_SrvAnswerBytes(uint8_t serviceId, uint8_t result, const uint8_t* data, uint16_t length);
  uint8_t ZELK_SrvAnswerU8(uint8_t kind, uint8_t serviceId, uint8_t result, uint8_t value);
  uint8_t ZELK_SrvAnswerU16(uint8_t kind, uint8_t serviceId, uint8_t result, uint16_t value);
  uint8_t ZELK_SrvAnswerU32(uint8_t serviceId, uint8_t result, uint32_t value);
  uint8_t ZELK_SrvAnswerU8x3(uint8_t serviceId, uint8_t result, uint8_t a, uint8_t b, uint8_t c);
  uint8_t ZELK_SrvAnswerRange(uint8_t serviceId, uint8_t result, uint32_t first, uint32_t start, uint32_t count,
                              const uint32_t* values);
  uint8_t ZELK_SrvAnswerRangeBytes(uint8_t serviceId, uint8_t result, uint32_t first, uint32_t start, uint32_t count,
                                   const uint8_t* bytes);
  uint8_t ZELK_SrvAnswerErrMem(uint8_t result, uint8_t start, uint8_t count, const ZELK_ErrMemRecord* records);
  uint8_t ZELK_SrvAnswerService8(uint8_t result, uint8_t start, uint8_t count, const uint8_t* records12);
  uint8_t ZELK_SrvAnswerIdentification(uint8_t result, const uint8_t* id, uint16_t idLength, uint8_t count,
                                       const ZELK_ModuleEntry* entries);
  uint8_t ZELK_SrvAnswerModules(uint8_t result, uint32_t start, uint32_t count, const ZELK_ModuleEntry* entries);

 private:
  AppBuffer& buffer(uint8_t selector) { return selector == ZELK_SEL_CLIENT ? bufs_.client : bufs_.server; }
  uint8_t admit(uint8_t serviceId) const;
  void resetSession();
  void sendClientRequest();
  void clientTxStep();
  void serverTxStep();
  void clientResultCheck();
  bool clientRxStep();
  void serverRxStep();
  bool confirm(uint8_t source, uint8_t clearBits, bool handOver);
  bool answersAnotherRange(const uint8_t* data, uint16_t length) const;
  void handOver(const uint8_t* data, uint16_t length, uint8_t source);
  uint8_t sendControlMessage(uint8_t address, uint8_t frameKind, const uint8_t* payload, uint16_t n);
  void sendLeaveUpdate(uint8_t address);
  void serverShortAnswer(uint8_t kind, const uint8_t* data, uint16_t n);
  void requestRestart(uint8_t code);
  uint8_t checkAccessString(const uint8_t* data, uint16_t length, const std::array<uint8_t, 7>& s) const;
  uint8_t serverNegative(uint8_t kind, uint8_t serviceId, uint8_t code);
  int cyclicSentStation() const;

  Stack& stack_;
  ClientCallbacks noClient_;
  ServerCallbacks noServer_;
  ClientCallbacks* client_ = &noClient_;
  ServerCallbacks* server_ = &noServer_;
  std::array<std::array<uint8_t, 7>, 3> access_{};
  ZELK_AppBuffers bufs_;
  ZELK_SessionRecord session_;
  ZELK_AppLayer app_;
  uint8_t sentKind_ = 0;                 // message kind of the message in flight
  uint8_t clientServiceId_ = 0;          // service id of the client request that was sent
  // The request in flight was closed by its answer or a failure; the
  // application step still has to report it. Kept here rather than read back
  // from the buffer, which a caller may fill again as soon as it is free.
  bool clientClosed_ = false;
  // An answer of another range was dropped and its request sent again; a
  // second one in a row is taken, so that a peer which does not echo the
  // start is still answered.
  bool anotherRangeDropped_ = false;
  alignas(4) uint8_t control_[32] = {};  // the client's short messages (frame header room + 17)
  alignas(4) uint8_t serverShort_[32] = {};
  uint8_t serverTo_ = 0;
};

}  // namespace zelk::stack
