// libFuzzer entry: CAN frames into the CANopen runtime's dispatch with the
// converter's dictionary: NMT commands, heartbeats, boot-ups and node-guarding
// answers, with a fuzz-chosen own node id, node state and heartbeat consumer.
// The timer loop does not run; the frames are dispatched under the stack lock
// as the receive thread does it.
//
// Input: [own id][state][consumer (4)][producer (2)] then [cob (2)][rtr][len][data (8)] repeated.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "NodrelOD.h"
#include "canopen/canopen.h"

using namespace canopen;

namespace {
CO_Data* const d = &NodrelOD_Data;
size_t g_sent = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    TimerInit();
    canOpenSink(d, [](const Message& m) {
      if (m.len > 8) std::abort();
      ++g_sent;
      return UNS8(0);
    });
    d->heartbeatError = [](CO_Data*, UNS8) {};
    d->post_SlaveBootup = [](CO_Data*, UNS8) {};
    return true;
  }();
  (void)ready;
  FuzzedDataProvider in(data, size);
  StackLock lock;
  d->nodeState = Initialisation;
  d->NMTable.fill(Unknown_state);
  const e_nodeState states[] = {Initialisation, Pre_operational, Operational, Stopped};
  UNS16 producer = in.ConsumeIntegral<UNS16>();
  UNS32 consumer = in.ConsumeIntegral<UNS32>();
  UNS32 size2 = 2, size4 = 4;
  _setODentry(d, 0x1017, 0, &producer, &size2, 0);
  _setODentry(d, 0x1016, 1, &consumer, &size4, 0);
  setNodeId(d, in.ConsumeIntegralInRange<UNS8>(1, 127));
  setState(d, states[in.ConsumeIntegralInRange<int>(0, 3)]);
  while (in.remaining_bytes() > 0) {
    Message m{};
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    const UNS16 node = in.ConsumeIntegral<uint8_t>() & 0x7F;
    switch (kind % 4) {
      case 0: m.cob_id = 0; break;                                   // NMT command
      case 1: m.cob_id = UNS16(0x700 + node); break;                 // heartbeat, boot-up, guarding
      case 2: m.cob_id = UNS16(0x580 + node); break;                 // SDO answer (no SDO in use)
      default: m.cob_id = in.ConsumeIntegral<UNS16>(); break;        // anything, also above 11 bits
    }
    m.rtr = in.ConsumeBool() ? 1 : 0;
    m.len = in.ConsumeIntegralInRange<UNS8>(0, 8);  // the driver never hands over more than 8
    const auto bytes = in.ConsumeBytes<uint8_t>(m.len);
    if (!bytes.empty()) std::memcpy(m.data, bytes.data(), bytes.size());
    canDispatch(d, &m);
  }
  heartbeatStop(d);
  d->nodeState = Stopped;
  return 0;
}
