// libFuzzer entry: telegrams of the program into the ZELK library's converter
// (ZELK_Dll_ConvWriteData), with the library set up as its start sets it up
// but without a serial port or threads: the stack is stepped here on the
// library's own tick, and line bytes of the head unit can come in between.
//
// Input: [op][length][gap][bytes...] repeated; op 0/1 a telegram, 2 line bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "exports/zelk_app.h"
#include "exports/zelk_exports.h"
#include "exports/zelk_stack_binding.h"
#include "converter/conv_data.h"
#include "converter/conv_interface.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  App& a = app();
  // A fresh start for every input: converter state, answer and stack.
  ZELK_Dll_conv_data_free(a.conv);
  ZELK_Dll_conv_data_init(a.conv);
  a.answer.size = a.answer.position = 0;
  a.headUnitAddress = 3;
  a.identInterval = 2500;
  a.tick = 0;
  stackInit();
  a.initialised = true;

  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegral<uint8_t>();
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, kPackageCapacity + 4);
    const uint32_t gap = in.ConsumeIntegralInRange<uint32_t>(0, 200);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
    if (op % 3 != 2) {
      const int r = ZELK_Dll_ConvWriteData(unsigned(bytes.size()), bytes.empty() ? nullptr : bytes.data());
      (void)r;
      int count = -1;
      if (ZELK_Dll_ConvGetByteCount(&count) != 0 || count < 0 || count > int(kPackageCapacity)) std::abort();
      unsigned char b = 0;
      int read = 0;
      while (ZELK_Dll_ConvReadData(&b) == 0)
        if (++read > int(kPackageCapacity)) std::abort();  // an answer that never ends
    } else {
      for (uint8_t b : bytes) stackRxByte(b);
    }
    for (uint32_t t = 0; t < gap; t += 10) {
      a.tick += 10;
      stackExec();
    }
  }
  a.initialised = false;
  return 0;
}
