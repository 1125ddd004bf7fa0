#pragma once
// The library's one protocol-stack instance, seen from the shell: start, the
// periodic step, the receive-byte entry and the application buffer hand-over.
// The stack's porting callbacks lead to the ZELK_User_* functions of zelk_app.h.
#include <cstdint>

namespace zelk {

namespace stack {
class Stack;
class ZelkLayers;
class ClientCallbacks;
}  // namespace stack

// ZELK_Init with all options 0, then the event callback for every event and
// indication. Caller's thread, before the stack thread starts.
void stackInit();
// One stack step (stack thread).
void stackExec();
// One received byte into the frame decoder (receive thread).
void stackRxByte(uint8_t byte);
// Lends the application receive buffer (or none) to the stack.
void stackSetAppBuf(uint8_t* buffer, uint16_t words);
// Access string of a level 1..3 (six printable characters); only while the
// stack thread is stopped. False when refused.
bool stackSetAccessString(uint8_t level, const char* six);
// Who receives the client responses (nullptr: the library's converter); only while the stack thread is stopped.
void stackSetClientCallbacks(stack::ClientCallbacks* callbacks);
// The instance itself, for tests that look at the frame decoder.
stack::Stack& libraryStack();
// The session and application layers: the client requests.
stack::ZelkLayers& libraryLayers();

}  // namespace zelk
