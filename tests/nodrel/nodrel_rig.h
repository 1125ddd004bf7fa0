#pragma once
// The Nodrel client made by the factory on COM3, through the adapter driver
// and the simulated adapter, with simulated machine nodes on the bus. The
// completion handlers are plain functions; they record into one log that
// the tests wait on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NodrelFactory.h"
#include "NodrelOD.h"
#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "canopen/canopen.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "pty_pair.h"

namespace nodreltest {

using namespace std::chrono_literals;
using Nodrel::NodrelResult;

enum class Kind { Count, Element, Domain, Start, Close };

struct Call {
  Kind kind;
  NodrelResult result;
  uint8_t type = 0;
  uint8_t sub = 0;
  void* ptr = nullptr;
  uint32_t size = 0;
  std::thread::id thread{};
  std::chrono::steady_clock::time_point at{};
};

struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
  // Runs from inside the element handler once (chained request), if set.
  void (*chain)() = nullptr;

  void add(Call c) {
    c.thread = std::this_thread::get_id();
    c.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(c);
    cv.notify_all();
  }
  size_t size() {
    std::lock_guard<std::mutex> l(mu);
    return calls.size();
  }
  bool waitFor(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return calls.size() >= n; });
  }
  Call at(size_t i) {
    std::lock_guard<std::mutex> l(mu);
    return calls.at(i);
  }
  std::vector<Call> ofKind(Kind k) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Call> out;
    for (auto& c : calls)
      if (c.kind == k) out.push_back(c);
    return out;
  }
};
inline Log g_log;

inline void onCount(NodrelResult r, uint8_t type, uint8_t* count) { g_log.add({Kind::Count, r, type, 0, count}); }
inline void onElement(NodrelResult r, uint8_t type, uint8_t sub, void* value) {
  g_log.add({Kind::Element, r, type, sub, value});
  if (auto chain = g_log.chain) {
    g_log.chain = nullptr;
    chain();
  }
}
inline void onDomain(NodrelResult r, uint8_t type, uint8_t sub, void* record, uint32_t size) {
  g_log.add({Kind::Domain, r, type, sub, record, size});
}
inline void onStart(NodrelResult r) { g_log.add({Kind::Start, r}); }
inline void onClose(NodrelResult r) { g_log.add({Kind::Close, r}); }

inline std::vector<uint8_t> bytesOf(const sim::CanFrame& f) { return {f.data.begin(), f.data.begin() + f.len}; }

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_log.mu);
      g_log.calls.clear();
      g_log.chain = nullptr;
    }
    ::setenv("TX_COM3", pty.slavePath().c_str(), 1);
    machine.setHeartbeatPeriod(50);
  }
  void TearDown() override {
    factory.DestroyClient();
    bus.reset();
  }

  // Puts the nodes on the bus, powers them on and makes an initialised client.
  Nodrel::IClient* makeClient(bool tcu = false, std::vector<simnode::MachineNode*> extra = {}) {
    std::vector<simnode::MachineNode*> nodes{&machine};
    nodes.insert(nodes.end(), extra.begin(), extra.end());
    bus = std::make_unique<simnode::AdapterNode>(adapter, nodes);
    for (auto* n : nodes) n->powerOn();
    client = tcu ? factory.CreateTCUClient("3", "500K", CAN_DRIVER_PATH, 2, 10)
                 : factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10);
    if (client == nullptr || !client->Init()) return nullptr;
    // The stack's own start: boot-up of the own node.
    const uint16_t own = tcu ? 0x702 : 0x701;
    adapter.waitFor([own](const std::vector<sim::LineFrame>& fs) {
      for (auto& f : fs)
        if (f.frame.cob == own && f.frame.len == 1 && f.frame.data[0] == 0) return true;
      return false;
    }, 5s);
    return client;
  }

  // A client connected to the simulated machine with the full profile.
  Nodrel::IClient* connect(const simnode::MachineProfile& profile = {}) {
    simnode::fillMachineProfile(machine, profile);
    if (!makeClient()) return nullptr;
    const size_t before = g_log.size();
    if (client->StartConnection({2, 1}, 10000, onStart) != 0) return nullptr;
    if (!g_log.waitFor(before + 1, 15s) || g_log.at(before).result != 0) return nullptr;
    return client;
  }

  std::vector<sim::CanFrame> framesFromPc(uint16_t cob) {
    std::vector<sim::CanFrame> out;
    for (auto& f : adapter.receivedCan())
      if (f.cob == cob) out.push_back(f);
    return out;
  }

  Nodrel::Client* core() { return dynamic_cast<Nodrel::Client*>(client); }

  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode machine{10};
  simnode::MachineNode serviceModule{1};  // a second node, put on the bus by the tests that need it
  std::unique_ptr<simnode::AdapterNode> bus;
  Nodrel::NodrelFactory factory;
  Nodrel::IClient* client = nullptr;
};

}  // namespace nodreltest
