/*
 * Joins one protocol stack, its layers and a response receiver as file-level objects and offers
 * them through free functions. Calls from the shell go down through gStack or gLayers, the stack
 * calls out through gPorting, and client responses reach gClient unless another receiver is set.
 * stackInit comes before the first step or received byte.
 */
#include "exports/zelk_stack_binding.h"

#include "exports/zelk_app.h"
#include "common/zelk_log.h"
#include "converter/conv_data.h"
#include "converter/conv_responses.h"
#include "stack/zelk_layers.h"
#include "stack/zelk_stack.h"

namespace zelk {

namespace {

// The stack reaches the library through these callbacks (all on the stack
// thread, apart from those ZELK_Init calls on the caller's thread).
class LibraryPorting final : public stack::Porting {
 public:
  // The zelk:: prefix selects the free function. Without it the name would resolve to this member
  // and the call would recurse without end.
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

// The order of these definitions matters: they are constructed from top to bottom, and gStack and
// gLayers each take the object above them.
LibraryPorting gPorting;
stack::Stack gStack(gPorting);
stack::ZelkLayers gLayers(gStack);
ConvClient gClient(app().conv);

// The layers are plugged in once, before anything runs.
const bool gPlugged = [] {
  gLayers.setClientCallbacks(&gClient);
  gStack.setUpperLayers(&gLayers);
  return true;
}();

}  // namespace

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
  // Null falls back to gClient, because ZELK_ClnRespDispatch dereferences the receiver without
  // testing it.
  gLayers.setClientCallbacks(callbacks ? callbacks : &gClient);
}

stack::Stack& libraryStack() { return gStack; }

stack::ZelkLayers& libraryLayers() { return gLayers; }

}  // namespace zelk
