#pragma once
// The real quenda_dll, loaded by its path in the staged install root, on
// COM7 = a pseudo-terminal with the simulated CAN adapter and the simulated
// machine node 10 behind it. Telegrams go in without their checksum, as the
// main program hands them over; answers come back whole.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "pty_pair.h"

namespace quendatest {

using namespace std::chrono_literals;
using V = std::vector<uint8_t>;

// The thirteen exports, bound by name.
struct QuendaLib {
  int32_t (*DllInit)(const char*);
  int32_t (*DllDeInit)();
  int32_t (*WriteData)(uint32_t, const uint8_t*);
  int32_t (*ReadData)(uint8_t*);
  int32_t (*GetByteCount)(uint32_t*);
  int32_t (*GetSWRevision)(uint32_t, uint8_t*);
  int32_t (*ClearParameterList)();
  int32_t (*AddParameterDescription)(const char*, int32_t);
  int32_t (*StartFirmwareDownload)(const char*);
  int32_t (*GetFirmwareDownloadProgress)(uint8_t*);
  int32_t (*StartBlockDownloadFile)(const char*, int32_t);
  int32_t (*GetBlockDownloadProgress)(uint8_t*);
  int32_t (*BuildBlockDownloadBinary)(const char*, const char*);
  void* handle = nullptr;

  static QuendaLib& get() {
    static QuendaLib lib = load();
    return lib;
  }

 private:
  static QuendaLib load() {
    ::setenv("TX_SERVICE_ROOT", TX_STAGED_ROOT, 1);
    QuendaLib l;
    l.handle = ::dlopen(TX_STAGED_ROOT "/can_dll/libquenda_dll.so", RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) throw std::runtime_error(::dlerror());
    const auto sym = [&](const char* name) {
      void* p = ::dlsym(l.handle, name);
      if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
      return p;
    };
    l.DllInit = reinterpret_cast<int32_t (*)(const char*)>(sym("QUENDA_DllInit"));
    l.DllDeInit = reinterpret_cast<int32_t (*)()>(sym("QUENDA_DllDeInit"));
    l.WriteData = reinterpret_cast<int32_t (*)(uint32_t, const uint8_t*)>(sym("QUENDA_ConvWriteData"));
    l.ReadData = reinterpret_cast<int32_t (*)(uint8_t*)>(sym("QUENDA_ConvReadData"));
    l.GetByteCount = reinterpret_cast<int32_t (*)(uint32_t*)>(sym("QUENDA_ConvGetByteCount"));
    l.GetSWRevision = reinterpret_cast<int32_t (*)(uint32_t, uint8_t*)>(sym("QUENDA_ConvGetSWRevision"));
    l.ClearParameterList = reinterpret_cast<int32_t (*)()>(sym("QUENDA_ConvClearParameterList"));
    l.AddParameterDescription =
        reinterpret_cast<int32_t (*)(const char*, int32_t)>(sym("QUENDA_ConvAddParameterDescription"));
    l.StartFirmwareDownload = reinterpret_cast<int32_t (*)(const char*)>(sym("QUENDA_ConvStartFirmwareDownload"));
    l.GetFirmwareDownloadProgress =
        reinterpret_cast<int32_t (*)(uint8_t*)>(sym("QUENDA_ConvGetFirmwareDownloadProgress"));
    l.StartBlockDownloadFile =
        reinterpret_cast<int32_t (*)(const char*, int32_t)>(sym("QUENDA_ConvStartBlockDownloadFile"));
    l.GetBlockDownloadProgress = reinterpret_cast<int32_t (*)(uint8_t*)>(sym("QUENDA_ConvGetBlockDownloadProgress"));
    l.BuildBlockDownloadBinary =
        reinterpret_cast<int32_t (*)(const char*, const char*)>(sym("QUENDA_ConvBuildBlockDownloadBinary"));
    return l;
  }
};

inline std::string hex(const V& v) { return testsupport::hex(v); }

// One SDO request of the client: its command byte, object and sub-index,
// and the four data bytes of an expedited request.
struct SdoRequest {
  uint8_t cs;
  uint16_t index;
  uint8_t sub;
  V frame;
};

class QuendaRig : public ::testing::Test {
 protected:
  QuendaLib& lib = QuendaLib::get();

  void SetUp() override {
    ::setenv("TX_COM7", pty.slavePath().c_str(), 1);
    machine.setHeartbeatPeriod(50);
  }
  void TearDown() override {
    lib.DllDeInit();
    bus.reset();
  }

  // Machine on the bus with the given profile, converter initialised on COM7.
  void start(const simnode::MachineProfile& profile = {}) {
    simnode::fillMachineProfile(machine, profile);
    bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
    machine.powerOn();
    ASSERT_EQ(lib.DllInit("\\\\.\\COM7@"), 0);
  }

  // Hands one telegram over and returns the whole answer.
  V send(const V& telegram, int32_t* result = nullptr) {
    const int32_t r = lib.WriteData(uint32_t(telegram.size()), telegram.data());
    if (result != nullptr) *result = r;
    return drain();
  }
  V drain() {
    V out;
    uint8_t b = 0;
    while (lib.ReadData(&b) == 0) out.push_back(b);
    return out;
  }
  // Repeats a telegram while the converter answers busy (state 2), as the
  // main program's cycle does; bounded by `timeout`.
  V untilDone(const V& telegram, std::chrono::milliseconds timeout = 20s, int* busyAnswers = nullptr) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int busy = 0;
    V a = send(telegram);
    while (a.size() > 3 && a[3] == 2 && std::chrono::steady_clock::now() < end) {
      ++busy;
      std::this_thread::sleep_for(2ms);
      a = send(telegram);
    }
    if (busyAnswers != nullptr) *busyAnswers = busy;
    return a;
  }

  // The main program's connect: 0xE6 until done, 0xFA until done.
  void connect(const simnode::MachineProfile& profile = {}) {
    start(profile);
    ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
    ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");
  }

  // Requests of the client to node 10 (first frame of each transfer).
  std::vector<SdoRequest> sdoRequests() {
    std::vector<SdoRequest> out;
    for (const auto& f : adapter.receivedCan()) {
      if (f.cob != 0x60A) continue;
      const uint8_t cs = f.data[0];
      const uint8_t ccs = cs >> 5;
      if (ccs != 1 && ccs != 2 && ccs != 6) continue;  // initiate download, initiate upload, block download
      out.push_back({cs, uint16_t(f.data[1] | f.data[2] << 8), f.data[3], V(f.data.begin(), f.data.begin() + f.len)});
    }
    return out;
  }
  std::vector<std::string> sdoObjects() {
    std::vector<std::string> out;
    char text[16];
    for (const auto& r : sdoRequests()) {
      std::snprintf(text, sizeof text, "%04X:%u", r.index, r.sub);
      out.push_back(text);
    }
    return out;
  }

  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode machine{10};
  std::unique_ptr<simnode::AdapterNode> bus;
};

// Telegram builders (without checksum).
inline V read16(uint16_t address, uint8_t count, uint8_t node = 1) {
  return {0xAA, 0x05, 0x1D, node, uint8_t(address), uint8_t(address >> 8), count};
}
inline V fetch16() { return {0xAA, 0x01, 0x1E}; }
inline V read8(uint8_t address, uint8_t count, uint8_t node = 1) { return {0xAA, 0x04, 0x07, node, address, count}; }
inline V fetch8() { return {0xAA, 0x01, 0x08}; }
inline V write8(uint8_t address, const V& data, uint8_t node = 1) {
  V t{0xAA, uint8_t(4 + data.size()), 0x0D, node, address, uint8_t(data.size())};
  t.insert(t.end(), data.begin(), data.end());
  return t;
}
inline V write16(uint16_t address, const V& data, uint8_t node = 1) {
  V t{0xAA, uint8_t(5 + data.size()), 0x0B, node, uint8_t(address), uint8_t(address >> 8), uint8_t(data.size())};
  t.insert(t.end(), data.begin(), data.end());
  return t;
}

}  // namespace quendatest
