// libFuzzer entry: the session and application layers' dispatch of responses
// (client side) and requests (server side) of a station that is not on a bus,
// as in the layers' random-dispatch test, with fuzz-chosen service, result,
// link state and data.
//
// Input: [op][sid][result][length (2 bytes)][data...] repeated.
#include <fuzzer/FuzzedDataProvider.h>

#include <deque>
#include <vector>

#include "zelk_fuzz_station.h"

using namespace zelk::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ZelkFuzzStation station;
  uint32_t& clock = station.clock;
  zelksim::SimStation& st = station.st;
  ZelkLayers& lib = station.lib;
  auto setState = [&](uint8_t s) { station.enterLinkState(s); };
  setState(ZELK_STATE_NORMAL);
  // Every message stays alive to the end: the layers may keep a pointer to the
  // last one received until the next step.
  std::deque<std::vector<uint8_t>> kept;
  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegral<uint8_t>();
    const uint8_t sid = in.ConsumeIntegral<uint8_t>();
    const uint8_t result = in.ConsumeIntegral<uint8_t>();
    const uint16_t n = in.ConsumeIntegralInRange<uint16_t>(0, 1026);
    // A buffer of exactly the given length, so a read past it is seen.
    std::vector<uint8_t>& buf = kept.emplace_back(in.ConsumeBytes<uint8_t>(n));
    switch (op % 6) {
      case 0:
      case 1:
        lib.ZELK_ClnRespDispatch(buf.empty() ? nullptr : buf.data(), uint16_t(buf.size()), sid, 3, result);
        break;
      case 2:
      case 3:
        lib.buffers().server.flags.store(AB_SENT);
        if (!buf.empty()) {
          lib.ZELK_AppReceive(buf.data(), uint16_t(buf.size()), 3, result & 3, true);
          lib.ZELK_AppRxDispatch();
        }
        break;
      case 4: {
        const uint8_t states[] = {ZELK_STATE_SETUP, ZELK_STATE_NORMAL, ZELK_STATE_UPDATE, ZELK_STATE_DISTURBED};
        setState(states[sid % 4]);
        break;
      }
      default:
        // A session message of the head unit as the stack hands it up.
        if (!buf.empty()) {
          lib.ZELK_AppReceive(buf.data(), uint16_t(buf.size()), 3, result & 3, false);
          lib.ZELK_AppRxDispatch();
        }
        break;
    }
    clock += 10;
    st.exec();
    st.sent.clear();
    st.events.clear();
  }
  return 0;
}
