// libFuzzer entry: the bus monitor's record decoders over a ring as a fetch
// brings it, for each decoder, controller family and bus configuration, and
// the ZELK-mode view over traced bytes and their tags. Only module bytes of
// records the head CPU sent may change, and only to their plain module number;
// every row shows the byte it decoded.
//
// Input: [decoder][family][sub-family][triggers][stop values (2)]
//        [slot types (21)][ring (720)][tags (720)], missing bytes 0.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "busmonitor/record_decoders.h"

using namespace busmon;

namespace {

// The plain module number of a module byte the head CPU sent; other bytes stay.
int plainModule(Decoder d, int b) {
  switch (d) {
    case Decoder::Compact: return b >= 192 && b < 255 ? b - 192 : b;
    case Decoder::HybridModule: return b >= 192 && b <= 227 ? b - 64 : b >= 228 && b < 255 ? b - 128 : b;
    default: return b > 128 && b < 255 ? b - 128 : b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 6 + 21 + 2 * kRingBytes> in{};
  std::memcpy(in.data(), data, std::min(size, in.size()));
  const uint8_t* p = in.data();
  const int which = p[0] % 4;
  std::array<uint8_t, 21> slotTypes{};
  std::memcpy(slotTypes.data(), p + 6, slotTypes.size());
  std::array<uint8_t, kRingBytes> ring{}, original{}, copy{}, tags{};
  std::memcpy(ring.data(), p + 27, kRingBytes);
  std::memcpy(tags.data(), p + 27 + kRingBytes, kRingBytes);
  original = ring;

  Grid g;
  Controls c;
  for (int i = 0; i < 7; ++i) c.StopTrigger[size_t(i)] = (p[3] >> i) & 1;
  if (which == 3) {
    setUpZelkGrid(g, c);
    c.stop_value = {QString::number(p[4]), QString::number(p[5])};
    const bool marked = drawZelkPass(ring.data(), tags.data(), 0, 1, 2, g, c);
    // A mark is found only through a ticked box whose value a marked byte holds.
    bool any = false;
    for (int i = 0; i < kRingBytes; ++i) {
      if (g.text(i + 1, 3) != QString::number(ring[size_t(i)])) std::abort();
      any |= (tags[size_t(i)] == 5 && c.StopTrigger[0] && ring[size_t(i)] == p[4]) ||
             (tags[size_t(i)] == 105 && c.StopTrigger[5] && ring[size_t(i)] == p[5]);
    }
    if (marked != any) std::abort();
    if (marked) {
      bool ok = false;
      const int at = c.Buspointer[1].toInt(&ok);
      if (!ok || at < -2 || at > kRingBytes - 3) std::abort();
    }
    return 0;
  }

  const Decoder d = Decoder(which);
  const BusConfig bus{p[1] % 8, p[2] % 4, slotTypes.data(), int(slotTypes.size())};
  setUpRecordGrid(d, g, c);
  const TriggerHits hits = decodeRing(d, bus, ring.data(), copy.data(), g, c);
  if (copy != original) std::abort();
  // A stop names the record (or the error byte's record) inside the ring.
  if (hits.fired != !c.Buspointer[1].isEmpty()) std::abort();
  if (hits.fired) {
    bool ok = false;
    const int at = c.Buspointer[1].toInt(&ok);
    if (!ok || at < 0 || at > kRingBytes - 6) std::abort();
  }
  for (int i = 0; i < kRingBytes; ++i) {
    const uint8_t was = original[size_t(i)], now = ring[size_t(i)];
    if (now != (i % 6 == 0 ? plainModule(d, was) : was)) std::abort();
    if (g.text(i + 1, 2) != QString::number(now, 16).toUpper()) std::abort();
  }
  return 0;
}
