#pragma once
// One converter on the lockstep bus: its own state, wired to the library
// station's layers (address 1), the bus's virtual clock and its own parameter
// index, against the simulated head unit (address 3).
#include <gtest/gtest.h>

#include <string>

#include "converter/conv_data.h"
#include "converter/conv_interface.h"
#include "converter/conv_responses.h"
#include "converter/param_index.h"
#include "head_unit.h"
#include "lockstep.h"
#include "zelk_layers.h"

struct ConvRig {
  ConvRig() {
    conv.env.layers = &lib;
    conv.env.now = [this] { return long(bus.now()); };
    conv.env.sleep = [this](int ms) { bus.run(uint32_t(ms)); };
    conv.env.identInterval = &identInterval;
    conv.env.headUnitAddress = &headUnit;
    conv.env.fwUpdateCacheEnabled = &cache;
    conv.env.fwUpdateCacheConfigured = &cacheConfigured;
    conv.env.paramIndex = &index;
    for (size_t m = 0; m < index.entries.size(); ++m) index.entries[m].module = uint8_t(m);
    zelk::ZELK_Dll_conv_data_init(conv);
    bus.a.useLayers(lib);
    lib.setClientCallbacks(&client);
    unit.attach(bus);
  }
  ~ConvRig() {
    zelk::clearParameterIndex(conv);
    zelk::ZELK_Dll_conv_data_free(conv);
  }
  ConvRig(const ConvRig&) = delete;
  ConvRig& operator=(const ConvRig&) = delete;
  // The bus up and the head unit's fixture replaced.
  bool up(zelksim::HeadUnitFixture f) {
    unit.fixture = std::move(f);
    return bus.bringUp();
  }
  // The bus up and a diagnostic session open, without the identification
  // chain the converter would start on it.
  bool upWithSession() {
    if (!bus.bringUp()) return false;
    lib.setClientCallbacks(nullptr);
    const bool ok = lib.ZELK_ClnReqStartDiagnostic(3) == zelk::stack::ZELK_OK_RES &&
                    bus.runUntil([&] { return !unit.sessionsOpened.empty(); }, 5000) && (bus.run(200), true);
    lib.setClientCallbacks(&client);
    return ok;
  }
  // The library's wiring of the stack's events to the converter, recorded
  // on station A as the bus records them. Call after the bus is up: bringing
  // it up installs the bus's own recorder.
  void forwardEvents() {
    bus.a.stack.ZELK_SetEventCallback(-1, [this](int flags, int info) {
      bus.a.events.push_back(zelksim::Event{bus.now(), static_cast<uint32_t>(flags), info});
      return zelk::convEvent(conv, flags, info);
    });
  }
  // Steps until the running request ended (bounded by bus time).
  bool settle(uint32_t maxMs = 10000) {
    return bus.runUntil([&] { return conv.state != zelk::kConvBusy; }, maxMs);
  }
  // The parameter reads the head unit received: (start, count).
  std::vector<std::pair<uint32_t, uint32_t>> reads(uint8_t serviceId = 12) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : unit.requests) {
      if (r.serviceId != serviceId || r.data.size() < 8) continue;
      auto u32 = [&](size_t at) {
        return uint32_t(r.data[at]) | uint32_t(r.data[at + 1]) << 8 | uint32_t(r.data[at + 2]) << 16 |
               uint32_t(r.data[at + 3]) << 24;
      };
      out.emplace_back(u32(0), u32(4));
    }
    return out;
  }
  int served(uint8_t serviceId) const {
    int n = 0;
    for (const auto& r : unit.requests) n += r.serviceId == serviceId;
    return n;
  }
  // A command handler of the library's set, on this converter.
  int command15() { return zelk::defaultConvHandlers().ModulConfigRequest(answer, conv); }
  int command16() { return zelk::defaultConvHandlers().ModulConfigPick(answer, conv); }
  std::vector<uint8_t> answerBytes() const { return {answer.data, answer.data + answer.size}; }

  static std::string listPath(const std::string& relative) {
    return std::string(TX_SOURCE_DIR) + "/install-tree/language/deutsch/Parameterlisten/" + relative;
  }

  zelksim::LockstepBus bus{1, 3};
  zelk::stack::ZelkLayers lib{bus.a.stack};
  zelksim::HeadUnit unit{bus.b.stack};
  zelk::ConvData conv;
  zelk::ConvClient client{conv};
  zelk::ParameterIndex index;
  zelk::PackageBuffer answer;
  uint32_t identInterval = 2500;
  uint8_t headUnit = 3;
  std::atomic<int> cache{1};
  std::atomic<int> cacheConfigured{1};
};

class ConverterOnBus : public ::testing::Test, public ConvRig {};
