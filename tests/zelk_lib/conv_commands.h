#pragma once
// Telegrams of the main program handed to one converter's command handlers,
// and the machines the handler families are tested on.
#include <cstring>
#include <vector>

#include "conv_bus_fixture.h"
#include "converter/conv_machine.h"
#include "converter/conv_status.h"
#include "converter/conv_tx.h"

namespace convtest {

using zelksim::HeadUnitFixture;

// A head unit that identifies as machine type `type` (its handler family
// follows from the machine table).
inline HeadUnitFixture machine(uint32_t type) { return HeadUnitFixture::machine(type); }

// A download block as the main program passes it: command, the two bytes
// after it, 64 data bytes and the unused byte 69 (L + 2 bytes in all).
inline std::vector<uint8_t> block(uint8_t command, uint8_t b3, uint8_t b4, uint8_t fill = 0x01) {
  std::vector<uint8_t> t{0xAA, 68, command, b3, b4};
  t.resize(69, fill);
  t.push_back(0);
  return t;
}

struct CommandRig : ConvRig {
  // One telegram (without checksum) through the handler its command selects.
  int send(const std::vector<uint8_t>& t) {
    const auto& h = zelk::defaultConvHandlers();
    switch (t[2]) {
      case 1: return h.ServModulStatus(answer, conv);
      case 5: case 7: return h.ReadBlock(answer, conv, t.data(), t[2]);
      case 6: case 8: return h.ReadBlockAnswer(answer, conv, t[2]);
      case 11: return h.WriteEepromBlock(answer, conv, t.data());
      case 12: return h.WriteEepromBlockAnswer(answer, conv);
      case 13: return h.WriteBlock(answer, conv, t.data());
      case 14: return h.WriteBlockAnswer(answer, conv);
      case 100: return h.CmdAnf(answer, conv, t.size() > 3 ? t[3] : 0);
      case 101: return h.CmdAnswer(answer, conv);
      case 210: return h.WriteBlockSw(answer, conv, t.data(), t[2]);
      case 211: return h.WriteBlockSoftwaredownloadAnswer(answer, conv);
      case 230: return h.Standardservicemode(answer, conv);
      case 231: case 232: case 233: case 235: return h.ModeRequest(answer, conv, t[2]);
      default: return h.WriteBlockFast(answer, conv, t.data(), t[2]);
    }
  }
  std::vector<uint8_t> poll() {
    send({0xAA, 0x01, 0x01});
    return answerBytes();
  }
  int stateOf(const std::vector<uint8_t>& t) {
    send(t);
    return answer.size > 3 ? answer.data[3] : -1;
  }
  // The bus up, the session opened by command 230 and the machine detected.
  bool detect(HeadUnitFixture f) {
    if (!up(std::move(f))) return false;
    for (int i = 0; i < 5 && !conv.curMachine; ++i) {
      send({0xAA, 0x01, 0xE6});
      if (!settle()) return false;
    }
    return conv.curMachine != nullptr;
  }
  // A read (command 5) and its fetches until not busy: the last fetch answer.
  std::vector<uint8_t> read5(uint8_t module, uint16_t address, uint8_t n, int* readState = nullptr) {
    const int st = stateOf({0xAA, 0x05, 0x05, module, uint8_t(address), uint8_t(address >> 8), n});
    if (readState) *readState = st;
    settle();
    send({0xAA, 0x01, 0x06});
    return answerBytes();
  }
  // Requests of one service the head unit served, as their argument bytes.
  std::vector<std::vector<uint8_t>> args(uint8_t serviceId) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : unit.requests)
      if (r.serviceId == serviceId) out.push_back(r.data);
    return out;
  }
  int fill() { return zelk::ConvData::kFwCacheSlots - zelk::stack::bufArrayFreeItems(&conv.fwCache); }
  // The update of a module started and confirmed: firmware packages and the
  // finish are taken from here on.
  bool updating(uint8_t module) {
    zelk::startFwUpdateMode(conv, module);
    return settle() && conv.state == zelk::kConvIdle && !unit.updateStarts.empty();
  }
};

// The machine handlers' telegrams, with the handlers' shared state reset
// around each rig.
struct HandlerRig : CommandRig {
  HandlerRig() { zelk::resetMachineHandlerState(); }
  ~HandlerRig() { zelk::resetMachineHandlerState(); }
  std::vector<uint8_t> readTelegram(uint8_t module, uint16_t address, uint8_t n) {
    return {0xAA, 0x05, 0x05, module, uint8_t(address), uint8_t(address >> 8), n};
  }
  // The read telegram repeated while busy (each response arriving before
  // the next): the states answered.
  std::vector<int> readSteps(uint8_t module, uint16_t address, uint8_t n, int limit = 8) {
    std::vector<int> states;
    for (int i = 0; i < limit; ++i) {
      states.push_back(stateOf(readTelegram(module, address, n)));
      settle();
      if (states.back() != 2) break;
    }
    return states;
  }
  std::vector<uint8_t> fetch(int* st = nullptr) {
    send({0xAA, 0x01, 0x06});
    if (st) *st = answer.data[3];
    return {answer.data + 8, answer.data + answer.size - 1};
  }
  int write11(uint8_t module, uint16_t address, std::vector<uint8_t> data) {
    std::vector<uint8_t> t{0xAA, uint8_t(data.size() + 5), 0x0B, module, uint8_t(address), uint8_t(address >> 8),
                           uint8_t(data.size())};
    t.insert(t.end(), data.begin(), data.end());
    const int st = stateOf(t);
    settle();
    return st;
  }
};

}  // namespace convtest
