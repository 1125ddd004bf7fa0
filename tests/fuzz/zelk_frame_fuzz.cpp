// libFuzzer entry: bytes on the ZELK line. They go through the frame decoder
// of a started station with the real session and application layers, split
// into chunks at fuzz-chosen points, and the stack takes one step on the
// virtual clock after each chunk, so a decoded frame runs through the link
// state machine and up into the layers.
//
// Input: [link state][chunk length][gap ms][bytes...] repeated.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "zelk_fuzz_station.h"

using namespace zelk::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ZelkFuzzStation station;
  uint32_t& clock = station.clock;
  zelksim::SimStation& st = station.st;
  ZelkLayers& lib = station.lib;
  // Either the stack in its setup, or past it with a given link state.
  const uint8_t states[] = {0, ZELK_STATE_SETUP, ZELK_STATE_NORMAL, ZELK_STATE_UPDATE, ZELK_STATE_DISTURBED};
  const uint8_t state = states[in.ConsumeIntegralInRange<size_t>(0, sizeof states - 1)];
  if (state != 0) station.enterLinkState(state);
  if (in.ConsumeBool()) lib.ZELK_ClnReqReadParameter(3, 0x10001, in.ConsumeIntegralInRange<uint32_t>(0, 300));
  while (in.remaining_bytes() > 0) {
    const size_t chunk = in.ConsumeIntegralInRange<size_t>(1, 1100);
    const uint32_t gap = in.ConsumeIntegralInRange<uint32_t>(0, 60);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(chunk);
    for (uint8_t b : bytes) st.stack.ZELK_RxByte(b);
    clock += gap;
    st.exec();
    st.sent.clear();
    st.events.clear();
  }
  // Let every timer run out once.
  for (int i = 0; i < 50; ++i) {
    clock += 100;
    st.exec();
  }
  return 0;
}
