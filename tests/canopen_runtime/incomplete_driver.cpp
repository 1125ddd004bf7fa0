// Four of the five driver functions; canSend_driver is missing.
#include <cstdint>
extern "C" {
void* canOpen_driver(void*) { return nullptr; }
int canClose_driver(void*) { return 1; }
uint8_t canReceive_driver(void*, void*) { return 1; }
uint8_t canChangeBaudRate_driver(void*, const char*) { return 0; }
}
