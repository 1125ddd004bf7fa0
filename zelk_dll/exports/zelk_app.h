#pragma once
// The library's one application record `app` and the operations that start and
// stop its parts: serial port, receive thread, stack thread, porting callbacks.
//
// Threads: the caller's thread runs the exports; the stack thread runs one stack
// step every 10 ms (and inside it every porting callback, response callback and
// the event callback); the receive thread hands every received byte to the
// frame decoder. Both threads exist only while the library is started.
//
// Locks, always taken in this order:
//   1. input.lock       the package input buffer (held for a whole dispatch)
//   2. conv.lock        the converter state (recursive and priority-
//                       inheriting; the stack thread's callbacks take only
//                       this one, and a holder runs at their priority)
//   3. answer.lock      the answer buffer
//   4. paramIndex.lock  the parameter index: its exports take it after
//                       conv.lock while they add to or free chains, so that
//                       no chain changes under a running read or write.
// The log's lock is innermost: every lock may be held while a line is
// queued, and logging takes no other lock (the stack thread takes none).
// Flags and counters that threads hand over without a lock (running flags, the
// tick) are atomics.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/zelk_serial.h"
#include "converter/conv_data.h"
#include "converter/conv_interface.h"
#include "converter/param_index.h"
#include "stack/zelk_defs.h"

namespace zelk {

struct ThreadControl {
  std::atomic<bool> running{false};
  std::thread thread;
};

struct App {
  App();
  std::atomic<int> fwUpdateCacheEnabled{0};
  std::atomic<int> fwUpdateCacheEnabledTemporary{0};
  SerialPort port;
  bool initialised = false;
  ThreadControl exec;
  std::atomic<uint32_t> tick{0};  // stack time in ms, written only by the stack thread
  ThreadControl rx;
  uint8_t headUnitAddress = 0;
  PackageBuffer input;
  PackageBuffer answer;
  ConvData conv;
  ParameterIndex paramIndex;
  uint32_t identInterval = 0;
  // The application receive buffer lent to the stack for payloads (256 words).
  alignas(4) uint8_t appRxBuffer[256 * 4] = {};
};

App& app();

// The converter's entry points on the library's own converter (app().conv).
int ZELK_Dll_handleOldPkg(unsigned length, const uint8_t* package);  // 0 or 4
int ZELK_Dll_event_clb(int event, int info);                        // always 0
int extendParameterIndex(const char* path, int module);
int clearParameterIndex();

// Serial port and threads.
int ZELK_Dll_InitComPort(const char* port);  // 1 opened, 0 failed
int ZELK_Dll_serialCommStart();              // 1 started
int ZELK_Dll_serialCommStop();               // 0; ends the receive thread, then closes the port
int ZELK_Dll_zelk_exec_start();              // 1 started
int ZELK_Dll_zelk_exec_stop();               // 0

// Porting callbacks of the stack (stack thread); they answer with the stack's codes.
using stack::ZELK_OK_RES;
uint8_t ZELK_User_UartInit(uint32_t baudRate);
uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length);
uint8_t ZELK_User_UartTxdState();
uint8_t ZELK_User_NeedNewAppBuf(uint16_t words);
uint32_t ZELK_User_GetTimeMs();
uint8_t ZELK_User_GetWakeUpInPin();
uint8_t ZELK_User_SetWakeUpOutPin(uint8_t level);
uint8_t ZELK_User_Sleep();
uint8_t ZELK_User_WakeUp();

// For tests: every byte the receive thread takes from the line is also handed
// to this observer (on the receive thread), after the frame decoder got it.
using RxObserver = void (*)(uint8_t);
void setRxObserver(RxObserver observer);

}  // namespace zelk
