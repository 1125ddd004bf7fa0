#pragma once
// The stack owns no thread and no device: everything outside reaches it through
// these porting callbacks, which the library shell (or a test bench) supplies.
#include <cstdint>

namespace zelk::stack {

class Porting {
 public:
  virtual ~Porting() = default;
  // Configures the serial line; the stack asks for 38400 baud.
  virtual uint8_t ZELK_User_UartInit(uint32_t baudRate) = 0;
  // Transmits one whole frame; 16 on success.
  virtual uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) = 0;
  // 0 while the last transmission is still going on, 16 when it completed.
  virtual uint8_t ZELK_User_UartTxdState() = 0;
  // Millisecond time base of every stack timer.
  virtual uint32_t ZELK_User_GetTimeMs() = 0;
  virtual uint8_t ZELK_User_GetWakeUpInPin() = 0;
  virtual uint8_t ZELK_User_SetWakeUpOutPin(uint8_t level) = 0;
  virtual uint8_t ZELK_User_Sleep() = 0;
  virtual uint8_t ZELK_User_WakeUp() = 0;
  // Lends the application layer a receive buffer of at least `words` 32-bit
  // words (ZelkLayers::ZELK_SetAppBuf), or none. Without an application layer
  // nothing asks for one.
  virtual uint8_t ZELK_User_NeedNewAppBuf(uint16_t /*words*/) { return 0; }
};

// The session and application layers sit on top of the link and are stepped by
// the stack in a fixed order. Until they are plugged in the link runs alone.
class UpperLayers {
 public:
  virtual ~UpperLayers() = default;
  virtual void onInit() {}    // initialisation: the application buffers stay occupied until the restart
  virtual void onReset() {}   // restart or re-initialisation of all layers
  virtual void sessionTimers() {}
  virtual void sessionTxStep() {}
  virtual void sessionStep() {}
  virtual void appDispatch() {}
  virtual void sessionEvent(uint32_t /*flags*/, uint8_t /*info*/) {}
  virtual void appEvent(uint32_t /*flags*/, uint8_t /*info*/) {}
  virtual void sessionIndication(uint8_t /*flags*/, uint8_t /*info*/) {}
  virtual void appIndication(uint8_t /*flags*/, uint8_t /*info*/) {}
};

}  // namespace zelk::stack
