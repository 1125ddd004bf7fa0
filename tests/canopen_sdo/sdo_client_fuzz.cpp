// libFuzzer entry: arbitrary server answers for the SDO client.
#include <cstdlib>

#include "sdo_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!sdofuzz::driveClient(data, size)) std::abort();
  return 0;
}
