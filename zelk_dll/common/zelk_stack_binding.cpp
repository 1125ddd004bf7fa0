#include "common/zelk_stack_binding.h"

#include "common/zelk_app.h"
#include "converter/conv_data.h"
#include "stack/zelk_stack.h"

namespace zelk {

namespace {

// The stack reaches the library through these callbacks (all on the stack
// thread, apart from those ZELK_Init calls on the caller's thread).
class LibraryPorting final : public stack::Porting {
 public:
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
};

LibraryPorting gPorting;
stack::Stack gStack(gPorting);

}  // namespace

void stackInit() {
  gStack.ZELK_Init(0, 0, 0, 0, 0, 0, 0);
  gStack.ZELK_SetEventCallback(-1, ZELK_Dll_event_clb);
}

void stackExec() { gStack.ZELK_Exec(); }

void stackRxByte(uint8_t byte) { gStack.ZELK_RxByte(byte); }

// The application layer that takes over the receive buffer is not part of the
// stack yet; until it is, there is nobody to hand the buffer to.
void stackSetAppBuf(uint8_t*, uint16_t) {}

stack::Stack& libraryStack() { return gStack; }

}  // namespace zelk
