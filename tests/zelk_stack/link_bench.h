#pragma once
// One station under test (address 1, the library's station) and the test in
// the place of its peers: raw frames in, the station's frames out.
#include <vector>

#include "lockstep.h"

namespace zelktest {

using namespace zelk::stack;
using namespace zelksim;

struct LinkBench {
  uint32_t clock = 0;
  SimStation a{1, clock};

  explicit LinkBench(bool withSession = false) {
    if (withSession) a.useSession();
    a.start();
    step();
  }
  void step(uint32_t ms = 10) {
    clock += ms;
    a.exec();
  }
  void run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) step();
  }
  void feed(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) a.stack.ZELK_RxByte(b);
  }
  // Puts a frame on the line and returns what the station sent within `ms`.
  std::vector<SentFrame> exchange(const std::vector<uint8_t>& frame, uint32_t ms = 60) {
    const size_t before = a.sent.size();
    feed(frame);
    run(ms);
    return std::vector<SentFrame>(a.sent.begin() + static_cast<long>(before), a.sent.end());
  }
  std::vector<SentFrame> request(uint8_t src, uint8_t dst, uint8_t type, const std::vector<uint8_t>& payload = {},
                                 uint32_t ms = 60) {
    return exchange(wireFrame(dst, src, type, payload), ms);
  }
  // Station 2 (rank `rank`) sends the station list: the station goes to 0x13.
  void toNormal(uint8_t rank = 2) {
    const uint8_t peer = static_cast<uint8_t>(rank << 4 | 2);
    std::vector<uint8_t> list = {peer, 0x13, 32, 15, 0x21, 0x13, 32, 15, 32, 15};
    if (peer < 0x21) list = {0x21, 0x13, 32, 15, peer, 0x13, 32, 15, 32, 15};
    request(2, 1, ZELK_FT_STATION_LIST, list);
  }
  const ZELK_LinkContext& link() const { return a.stack.link(); }
};

}  // namespace zelktest
