/*
 * Runs the library's layers against a simulated head unit on one bus and records what the client
 * is told, so that tests can compare requests, frames and answers. LayersTest connects the parts
 * in SetUp; a test then calls up(), which brings up the bus and normally opens a diagnostic
 * session, before it sends requests. Answers come back through the client callbacks, and each
 * override here adds one Call to the recording client. waitCalls steps the bus until enough of
 * them have arrived, while the other helpers search the frames the stations sent.
 */
#pragma once
// The library's station (address 1) with the real session and application
// layers and a recording client, and the simulated head unit (address 3) on
// the lockstep bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "head_unit.h"
#include "lockstep.h"
#include "zelk_layers.h"

namespace layerstest {

using namespace zelk::stack;

// One form for all callbacks, so a test can compare calls of different kinds in one list. What
// stands in ints depends on the callback: scalar arguments come first, followed by the decoded
// values where there are any.
struct Call {
  std::string name;
  uint8_t address = 0;
  uint8_t result = 0;
  std::vector<uint32_t> ints;   // decoded numbers (level, start, count, values, ...)
  std::vector<uint8_t> bytes;   // decoded bytes
  bool hasData = false;         // a data pointer came
};

class RecordingClient : public ClientCallbacks {
 public:
  std::vector<Call> calls;
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c.name == name;
    return n;
  }

  void ZELK_ClnRespStartDiagnostic(uint8_t a, uint8_t level, uint8_t r) override {
    calls.push_back({"StartDiagnostic", a, r, {level}, {}, false});
  }
  void ZELK_ClnRespDelErrMem(uint8_t a, uint8_t r) override { calls.push_back({"DelErrMem", a, r, {}, {}, false}); }
  void ZELK_ClnRespReadOpHr(uint8_t a, uint32_t s, uint8_t r) override {
    calls.push_back({"ReadOpHr", a, r, {s}, {}, false});
  }
  void ZELK_ClnRespReadSerialNr(uint8_t a, uint16_t n, const uint8_t* d, uint8_t r) override {
    // A null pointer becomes an empty vector, because building a range from null with n above 0
    // would be undefined. hasData keeps null apart from data of length 0.
    calls.push_back({"ReadSerialNr", a, r, {n}, d ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{}, d != nullptr});
  }
  void ZELK_ClnRespReadErrMem(uint8_t a, uint8_t start, uint8_t count, const ZELK_ErrMemRecord* recs,
                              uint8_t r) override {
    Call c{"ReadErrMem", a, r, {start, count}, {}, recs != nullptr};
    // The loop allows for a null pointer together with a count above 0. Start 4 and count 2 with
    // records give ints {4, 2, number, number}.
    for (unsigned i = 0; recs && i < count; ++i) c.ints.push_back(recs[i].number);
    calls.push_back(c);
  }
  void ZELK_ClnRespReadParameter(uint8_t a, uint32_t first, uint32_t start, uint32_t count, const uint32_t* v,
                                 uint8_t r) override {
    Call c{"ReadParameter", a, r, {first, start, count}, {}, v != nullptr};
    for (uint32_t i = 0; v && i < count; ++i) c.ints.push_back(v[i]);
    calls.push_back(c);
  }
  void ZELK_ClnRespWriteParameter(uint8_t a, uint8_t r) override {
    calls.push_back({"WriteParameter", a, r, {}, {}, false});
  }
  void ZELK_ClnRespReadSwVersion(uint8_t a, uint8_t x, uint8_t y, uint8_t z, uint8_t r) override {
    calls.push_back({"ReadSwVersion", a, r, {x, y, z}, {}, false});
  }
  void ZELK_ClnRespWriteSerialNr(uint8_t a, uint8_t r) override {
    calls.push_back({"WriteSerialNr", a, r, {}, {}, false});
  }
  void ZELK_ClnRespReadMachineIdentification(uint8_t a, uint8_t idLength, const uint8_t* id, uint8_t count,
                                             const ZELK_ModuleEntry* e, uint8_t r) override {
    // Identification and module list come through separate pointers, and hasData is set when
    // either is present.
    Call c{"ReadMachineIdentification", a, r, {idLength, count}, {}, id != nullptr || e != nullptr};
    if (id) c.bytes.assign(id, id + idLength);
    for (unsigned i = 0; e && i < count; ++i) c.ints.push_back(e[i].value);
    calls.push_back(c);
  }
  void ZELK_ClnRespReadModules(uint8_t a, uint32_t start, uint32_t count, const ZELK_ModuleEntry* e,
                               uint8_t r) override {
    Call c{"ReadModules", a, r, {start, count}, {}, e != nullptr};
    for (uint32_t i = 0; e && i < count; ++i) c.ints.push_back(e[i].value);
    calls.push_back(c);
  }
  void ZELK_ClnRespStartFirmwareUpdate(uint8_t a, uint8_t r, uint8_t v) override {
    calls.push_back({"StartFirmwareUpdate", a, r, {v}, {}, false});
  }
  void ZELK_ClnRespFinishFirmwareUpdate(uint8_t a, uint8_t r, uint8_t v) override {
    calls.push_back({"FinishFirmwareUpdate", a, r, {v}, {}, false});
  }
  void ZELK_ClnRespSendFirmwareUpdatePkg(uint8_t a, uint8_t r, uint16_t n) override {
    calls.push_back({"SendFirmwareUpdatePkg", a, r, {n}, {}, false});
  }
};

class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.a.useLayers(lib);
    lib.setClientCallbacks(&client);
    unit.attach(bus);
  }
  // Bus up and, unless told otherwise, a diagnostic session of level 1.
  void up(bool session = true) {
    ASSERT_TRUE(bus.bringUp());
    if (!session) return;
    // The head unit at address 3 is asked. Its answer must be the latest recorded call, and the
    // list is emptied afterwards so that tests count from zero.
    ASSERT_EQ(lib.ZELK_ClnReqStartDiagnostic(3), ZELK_OK_RES);
    ASSERT_TRUE(waitCalls(1));
    ASSERT_EQ(client.calls.back().name, "StartDiagnostic");
    client.calls.clear();
  }
  // Steps until the client has seen n calls (bounded by bus time).
  bool waitCalls(size_t n, uint32_t maxMs = 5000) {
    // n counts all calls since the list was last cleared, not new ones. The result is false when
    // the time runs out first.
    return bus.runUntil([&] { return client.calls.size() >= n; }, maxMs);
  }
  bool sentByA(const std::vector<uint8_t>& frame) const { return contains(bus.a.sent, frame); }
  bool sentByB(const std::vector<uint8_t>& frame) const { return contains(bus.b.sent, frame); }
  static bool contains(const std::vector<zelksim::SentFrame>& sent, const std::vector<uint8_t>& frame) {
    for (const auto& f : sent)
      if (f.bytes == frame) return true;
    return false;
  }
  // Index of the first frame equal to `frame` in `sent`, -1 when none.
  static int indexOf(const std::vector<zelksim::SentFrame>& sent, const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i < sent.size(); ++i)
      if (sent[i].bytes == frame) return int(i);
    return -1;
  }

  // Members are built in this order: lib and unit are made from stacks inside bus, so bus has to
  // come first.
  zelksim::LockstepBus bus{1, 3};
  ZelkLayers lib{bus.a.stack};
  zelksim::HeadUnit unit{bus.b.stack};
  RecordingClient client;
};

}  // namespace layerstest
