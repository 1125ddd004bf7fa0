#pragma once
// Feeds arbitrary bytes to the SDO client as answers of the server and checks
// what must hold whatever the server says: every transfer ends at most once,
// results never run past the caller's buffer, the line stays usable.
// Shared by the libFuzzer target and the deterministic random-frames test.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "canopen/sdo.h"

namespace sdofuzz {

// Returns false when an invariant broke (the fuzzer aborts on it).
inline bool driveClient(const uint8_t* in, size_t size) {
  size_t pos = 0;
  auto next = [&]() -> uint8_t { return pos < size ? in[pos++] : 0; };

  canopen::SdoConfig config;
  config.lineCapacity = 64;  // small, so that overruns are easy to provoke
  uint64_t now = 0;
  size_t sent = 0;
  canopen::SdoEngine engine(config, [&](const canopen::SdoFrame&) { ++sent; }, [&] { return now; });

  int completions = 0;
  auto done = [&](uint8_t) { ++completions; };
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);

  while (pos < size) {
    const uint8_t kind = next() % 4;
    const uint32_t count = next() % 65;
    completions = 0;
    uint8_t r = 0;
    switch (kind) {
      case 0: r = engine.readNetworkDictCallback(10, 0x2000, 1, done); break;
      case 1: r = engine.writeNetworkDictCallBack(10, 0x2000, 1, count, data.data(), done); break;
      case 2: r = engine.writeNetworkDictCallBack(10, 0x1F50, 1, count, data.data(), done, true); break;
      default: r = engine.writeNetworkDictCallBack(10, 0x2000, 1, count ? count : 1, data.data(), done); break;
    }
    if (r != 0) return false;  // the line must be free again after every round
    const int frames = 1 + next() % 24;
    for (int f = 0; f < frames && pos < size; ++f) {
      canopen::SdoFrame frame;
      frame.cobId = (next() & 0x0F) == 0 ? 0x58B : 0x58A;
      frame.len = (next() & 0x1F) == 0 ? uint8_t(next() % 9) : 8;
      for (auto& b : frame.data) b = next();
      // Steer some frames into the expected command so deeper states are reached.
      const uint8_t steer = next() % 8;
      if (steer == 0) frame.data[0] = uint8_t(0x40 | (frame.data[0] & 0x1F));
      if (steer == 1) frame.data[0] = uint8_t(0x60 | (frame.data[0] & 0x1F));
      if (steer == 2) frame.data[0] = uint8_t(0xA0 | (frame.data[0] & 0x1F));
      if (steer <= 2) {
        frame.data[1] = kind == 2 ? 0x50 : 0x00;
        frame.data[2] = kind == 2 ? 0x1F : 0x20;
        frame.data[3] = 1;
      }
      engine.onFrame(frame);
      if (next() % 16 == 0) {
        now += 1000 * (next() % 6);
        engine.onTimer();
      }
      if (completions > 1) return false;
    }
    if (completions == 0) {
      now += 4000;
      engine.onTimer();
    }
    if (completions != 1) return false;
    uint32_t abortCode = 0;
    if (kind == 0) {
      // Guard bytes after the buffer show any write past its end.
      uint8_t buf[40];
      std::memset(buf, 0xA5, sizeof buf);
      uint32_t n = 32;
      const uint8_t st = engine.getReadResultNetworkDict(10, buf, &n, &abortCode);
      for (size_t i = 32; i < sizeof buf; ++i)
        if (buf[i] != 0xA5) return false;
      if (st == canopen::sdo_status::kFinished && n > 32) return false;
      if (st == canopen::sdo_status::kBufferTooSmall) engine.closeSDOtransfer(10, canopen::kSdoClient);
      if (st == canopen::sdo_status::kUploadInProgress) return false;
    } else {
      const uint8_t st = engine.getWriteResultNetworkDict(10, &abortCode);
      if (st == canopen::sdo_status::kDownloadInProgress) return false;
      if (st == canopen::sdo_status::kFinished && engine.getSDOlineRestBytes(0) != 0) return false;
    }
  }
  return true;
}

}  // namespace sdofuzz
