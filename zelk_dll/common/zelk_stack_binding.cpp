#include "common/zelk_stack_binding.h"

namespace zelk {

void stackInit() {}
void stackExec() {}
void stackRxByte(uint8_t) {}
void stackSetAppBuf(uint8_t*, uint16_t) {}

}  // namespace zelk
