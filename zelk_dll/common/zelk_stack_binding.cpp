/*
 * Keeps the library's protocol stack, its layers and the adapters around them as file-local
 * objects, and offers plain functions to drive them. Received bytes and periodic steps go into the
 * stack; the application buffer, the access strings and the client callbacks go to the layers. The
 * stack calls back out through the porting adapter into the ZELK_User_* functions, and responses
 * reach the client that is set, at first the logging one. stackInit() comes before the first step.
 */
#include "common/zelk_stack_binding.h"

#include "common/zelk_app.h"
#include "common/zelk_log.h"
#include "converter/conv_data.h"
#include "stack/zelk_layers.h"
#include "stack/zelk_stack.h"

namespace zelk {

namespace {

// The stack reaches the library through these callbacks (all on the stack
// thread, apart from those ZELK_Init calls on the caller's thread).
class LibraryPorting final : public stack::Porting {
 public:
  // The zelk:: prefix is needed in each of these forwards: the bare name would find the member
  // itself, and the call would recurse instead of reaching the free function of the same name.
  uint8_t ZELK_User_UartInit(uint32_t baudRate) override { return zelk::ZELK_User_UartInit(baudRate); }
  uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) override {
    return zelk::ZELK_User_UartTxdPkg(data, length);
  }
  uint8_t ZELK_User_UartTxdState() override { return zelk::ZELK_User_UartTxdState(); }
  uint32_t ZELK_User_GetTimeMs() override { return zelk::ZELK_User_GetTimeMs(); }
  uint8_t ZELK_User_GetWakeUpInPin() override { return zelk::ZELK_User_GetWakeUpInPin(); }
  uint8_t ZELK_User_SetWakeUpOutPin(uint8_t level) override { return zelk::ZELK_User_SetWakeUpOutPin(level); }
  uint8_t ZELK_User_Sleep() override { return zelk::ZELK_User_Sleep(); }
  uint8_t ZELK_User_WakeUp() override { return zelk::ZELK_User_WakeUp(); }
  uint8_t ZELK_User_NeedNewAppBuf(uint16_t words) override { return zelk::ZELK_User_NeedNewAppBuf(words); }
};

// The converter's response callbacks take these over; until then every
// response is logged with its service and result.
class LoggingClient final : public stack::ClientCallbacks {
 public:
  void ZELK_ClnRespStartDiagnostic(uint8_t a, uint8_t level, uint8_t r) override {
    ZELK_LOG_INFO(2, "address: %d level: %d result: %d", a, level, r);
  }
  void ZELK_ClnRespDelErrMem(uint8_t a, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespReadOpHr(uint8_t a, uint32_t, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespReadSerialNr(uint8_t a, uint16_t, const uint8_t*, uint8_t r) override { log(a, r); }
  // What a response carries besides address and result stays unnamed and is dropped; this client
  // leaves only a trace in the log.
  void ZELK_ClnRespReadErrMem(uint8_t a, uint8_t, uint8_t, const stack::ZELK_ErrMemRecord*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespReadMeasurement(uint8_t a, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespReadParameter(uint8_t a, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespReadSensors(uint8_t a, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespReadStaticOutput(uint8_t a, uint32_t, uint32_t, uint32_t, const uint32_t*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespWriteParameter(uint8_t a, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespWriteStaticOutput(uint8_t a, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespReadSwVersion(uint8_t a, uint8_t, uint8_t, uint8_t, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespWriteSerialNr(uint8_t a, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespWriteMachineType(uint8_t a, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespReadMachineIdentification(uint8_t a, uint8_t, const uint8_t*, uint8_t,
                                             const stack::ZELK_ModuleEntry*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespSetModuleMode(uint8_t a, uint8_t r) override { log(a, r); }
  void ZELK_ClnRespReadModules(uint8_t a, uint32_t, uint32_t, const stack::ZELK_ModuleEntry*, uint8_t r) override {
    log(a, r);
  }
  void ZELK_ClnRespWriteOpHr(uint8_t a, uint8_t r) override { log(a, r); }
  // In the four firmware-update callbacks the result is the second argument, with one more value
  // behind it; in the others it comes last. Handing the last value to log() would compile too, but
  // show the wrong number.
  void ZELK_ClnRespStartFirmwareUpdate(uint8_t a, uint8_t r, uint8_t) override { log(a, r); }
  void ZELK_ClnRespCancelFirmwareUpdate(uint8_t a, uint8_t r, uint8_t) override { log(a, r); }
  void ZELK_ClnRespFinishFirmwareUpdate(uint8_t a, uint8_t r, uint8_t) override { log(a, r); }
  void ZELK_ClnRespSendFirmwareUpdatePkg(uint8_t a, uint8_t r, uint16_t) override { log(a, r); }

 private:
  static void log(uint8_t a, uint8_t r) { ZELK_LOG_INFO(2, "response of 0x%x: %d", a, r); }
};

// The order matters: globals of one file are constructed from top to bottom, and gStack is built
// from gPorting, gLayers from gStack. They are destroyed in reverse.
LibraryPorting gPorting;
stack::Stack gStack(gPorting);
stack::ZelkLayers gLayers(gStack);
LoggingClient gClient;

// The layers are plugged in once, before anything runs.
const bool gPlugged = [] {
  // The client is set before the stack learns of its layers, so the layers have a receiver for
  // responses from the start.
  gLayers.setClientCallbacks(&gClient);
  gStack.setUpperLayers(&gLayers);
  return true;
}();

}  // namespace

// The wiring in gPlugged has run with the initialisation of this file's globals; the cast only
// marks the constant as used.
void stackInit() {
  (void)gPlugged;
  gStack.ZELK_Init(0, 0, 0, 0, 0, 0, 0);
  gStack.ZELK_SetEventCallback(-1, ZELK_Dll_event_clb);
}

void stackExec() { gStack.ZELK_Exec(); }

void stackRxByte(uint8_t byte) { gStack.ZELK_RxByte(byte); }

void stackSetAppBuf(uint8_t* buffer, uint16_t words) { gLayers.ZELK_SetAppBuf(buffer, words); }

bool stackSetAccessString(uint8_t level, const char* six) { return gLayers.setAccessString(level, six); }

void stackSetClientCallbacks(stack::ClientCallbacks* callbacks) {
  // Null brings the logging client back, so the layers get a valid pointer either way.
  gLayers.setClientCallbacks(callbacks ? callbacks : &gClient);
}

stack::Stack& libraryStack() { return gStack; }

stack::ZelkLayers& libraryLayers() { return gLayers; }

}  // namespace zelk
