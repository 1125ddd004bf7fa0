#pragma once
// The library's one protocol-stack instance, seen from the shell: start, the
// periodic step, the receive-byte entry and the application buffer hand-over.
// The stack's porting callbacks lead to the ZELK_User_* functions of zelk_app.h.
#include <cstdint>

namespace zelk {

namespace stack {
class Stack;
}

// ZELK_Init with all options 0, then the event callback for every event and
// indication. Caller's thread, before the stack thread starts.
void stackInit();
// One stack step (stack thread).
void stackExec();
// One received byte into the frame decoder (receive thread).
void stackRxByte(uint8_t byte);
// Lends the application receive buffer (or none) to the stack.
void stackSetAppBuf(uint8_t* buffer, uint16_t words);
// The instance itself, for tests that look at the frame decoder.
stack::Stack& libraryStack();

}  // namespace zelk
