// End to end in real time: the program's serial-port component, its
// communication engine and the Mervo connect of the main window, the real
// quenda_dll from the staged install root, the adapter driver and the
// simulated adapter with the simulated machine on one pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "core/mscomm.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/job_wait.h"
#include "engine/port_router.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "online/family_connect.h"
#include "online/online_control.h"
#include "online_rig.h"
#include "parameters/parameter_list_registration.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ProgramPort {
  svc::MSComm comm;
  explicit ProgramPort(const std::string& device) {
    ::setenv("TX_COM3", device.c_str(), 1);
    comm.setCommPort(3);
    comm.setSettings(QStringLiteral("38400,N,8,1"));
    comm.setInputMode(svc::MSComm::InputModeBinary);
  }
  ~ProgramPort() { comm.setPortOpen(false); }
};

struct ServiceRig {
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode machine{10};
  std::unique_ptr<simnode::AdapterNode> bus;
  ProgramPort port{pty.slavePath()};
  svc::MSCommLine line{port.comm};
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", TX_STAGED_ROOT "/can_dll/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  Clock::time_point start = Clock::now();
  online::SecondsCounters counters;
  onlinetest::RecordingHost host;
  engine::CommEngine eng{router, libs, st,
                         [this] {
                           return uint32_t(
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                         },
                         &host};
  onlinetest::RecordingWindow win;
  Clock::time_point lastSecond = Clock::now();
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};

  explicit ServiceRig(const simnode::MachineProfile& profile) {
    ::setenv("TX_SERVICE_ROOT", TX_STAGED_ROOT, 1);
    host.counters = &counters;
    win.onYield = [this] { yield(); };
    machine.setHeartbeatPeriod(50);
    simnode::fillMachineProfile(machine, profile);
    bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
    machine.powerOn();
    st.ControllerFamily = 3;
    win.setFamilySelectorPosition(3);
  }
  ~ServiceRig() {
    // Offline stops the converter library (its client and threads).
    ctl.GoOffline();
    bus.reset();
  }
  void yield() {
    eng.tick();
    if (Clock::now() - lastSecond >= 1s) {
      lastSecond += 1s;
      counters.tick();
    }
    std::this_thread::sleep_for(1ms);
  }
  // Runs the program's cycle for a while.
  void runFor(std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) yield();
  }
  std::vector<std::string> sdoObjects() {
    std::vector<std::string> out;
    char text[16];
    for (const auto& f : adapter.receivedCan()) {
      const uint8_t ccs = f.data[0] >> 5;
      if (f.cob != 0x60A || (ccs != 1 && ccs != 2)) continue;
      std::snprintf(text, sizeof text, "%04X:%u", f.data[1] | f.data[2] << 8, f.data[3]);
      out.push_back(text);
    }
    return out;
  }
};

const std::vector<std::string> kConnection{"1016:1", "2222:1", "5600:1", "5404:1", "5401:1", "2000:1"};

TEST(QuendaService, MervoOverCanGoesOnlineReadsAndReconnectsToAnotherMachine) {
  simnode::MachineProfile q26n;
  q26n.swVersion = {0x05, 0x02, 0x01};
  ServiceRig rig(q26n);
  rig.fam.ConnectMervo();
  ASSERT_EQ(rig.st.Online, 1);
  EXPECT_TRUE(rig.st.CanMode);
  EXPECT_EQ(rig.st.MachineType, 34);
  EXPECT_EQ(rig.st.MachineName, "Q26N");
  EXPECT_EQ(rig.adapter.identifiesAnswered(), 1u);
  EXPECT_EQ(rig.sdoObjects(), kConnection);

  // Parameter mode through the converter: 0x5600:1 := 2.
  rig.fam.ParamodeOnMervo();
  EXPECT_TRUE(rig.st.ParameterMode);
  EXPECT_EQ(rig.machine.value(0x5600, 1), (std::vector<uint8_t>{2, 0, 0, 0}));

  // A sensor read with every SDO answer 40 ms late: busy answers of the
  // length the cycle waits for, then the data; no lost link.
  rig.machine.setSdoDelay(40ms);
  auto& r = rig.eng.req();
  r.ReadModule = 1;
  r.ReadAddress = 256;
  r.ReadLength = 22;
  engine::JobWaitOptions wait;
  wait.guard = 30s;
  wait.pump = [&] { rig.yield(); };
  EXPECT_EQ(engine::runJob(rig.eng, r.ReadDone, {5, 6}, wait), engine::JobWaitResult::Done);
  EXPECT_NE(r.CommError, 101);
  EXPECT_EQ(r.CommFailed, 0);
  EXPECT_EQ(rig.st.Online, 1);
  rig.machine.setSdoDelay(0ms);

  // Offline, another machine on the line, online again: a whole new connection.
  rig.ctl.GoOffline();
  EXPECT_EQ(rig.st.Online, 0);
  simnode::MachineProfile q17n;
  q17n.machineNumber = 3;
  simnode::fillMachineProfile(rig.machine, q17n);
  rig.adapter.clearReceived();
  rig.fam.ConnectMervo();
  ASSERT_EQ(rig.st.Online, 1);
  EXPECT_EQ(rig.st.MachineType, 32);
  EXPECT_EQ(rig.sdoObjects(), kConnection);
}

// The editor's reads and writes of the Mervo parameter block and the archive
// window's delete, through the program's engine, with every SDO answer 40 ms
// late.
TEST(QuendaService, MervoParameterBlockAndArchiveDeleteOverCan) {
  simnode::MachineProfile q26n;
  q26n.entries = 200;
  ServiceRig rig(q26n);
  for (int sub = 4; sub <= 200; ++sub) rig.machine.removeObject(0x5300, uint8_t(sub));
  rig.fam.ConnectMervo();
  ASSERT_EQ(rig.st.Online, 1);
  parameters::ConverterLibrarySink sink(rig.libs);
  parameters::registerCanList(sink, QStringLiteral(TX_STAGED_ROOT "/language/deutsch/Parameterlisten/Mervo/Parameter_Q26N_CAN.txt"));
  rig.fam.ParamodeOnMervo();
  ASSERT_TRUE(rig.st.ParameterMode);
  rig.machine.setSdoDelay(40ms);

  auto& r = rig.eng.req();
  engine::JobWaitOptions wait;
  wait.guard = 120s;
  wait.pump = [&] { rig.yield(); };
  std::vector<uint8_t> block;
  for (const auto& [address, length] : {std::pair{16, 64}, {80, 64}, {144, 64}, {208, 46}}) {
    r.ReadModule = 1;
    r.ReadAddress = address;
    r.ReadLength = int16_t(length);
    ASSERT_EQ(engine::runJob(rig.eng, r.ReadDone, {5, 6}, wait), engine::JobWaitResult::Done) << address;
    block.insert(block.end(), r.ReadData.begin(), r.ReadData.begin() + length);
  }
  EXPECT_NE(r.CommError, 101);
  // 0x3000:1 at 16 and the first counter's seconds at 110.
  EXPECT_EQ(block[0], simnode::profileValue(0x3000, 1, 1)[0]);
  const auto counter = simnode::profileValue(0x4002, 1, 4);
  const uint32_t seconds = uint32_t(counter[0]) | counter[1] << 8 | counter[2] << 16 | uint32_t(counter[3]) << 24;
  EXPECT_EQ(block[110 - 16], seconds % 60);

  // The first piece with one byte changed: only that parameter goes out.
  rig.adapter.clearReceived();
  r.WriteModule = 1;
  r.WriteAddress = 16;
  r.WriteLength = 64;
  std::copy(block.begin(), block.begin() + 64, r.WriteData.begin());
  r.WriteData[0] = uint8_t(block[0] + 1);
  ASSERT_EQ(engine::runJob(rig.eng, r.WriteDone, {11, 12}, wait), engine::JobWaitResult::Done);
  EXPECT_EQ(rig.machine.value(0x3000, 1), std::vector<uint8_t>{uint8_t(block[0] + 1)});
  EXPECT_EQ(rig.sdoObjects(), std::vector<std::string>{"3000:1"});

  // The archive window's delete: the pointer byte, then the entries.
  rig.adapter.clearReceived();
  r.WriteAddress = 336;
  r.WriteLength = 1;
  r.WriteData[0] = 1;
  ASSERT_EQ(engine::runJob(rig.eng, r.WriteDone, {11, 12}, wait), engine::JobWaitResult::Done);
  r.WriteAddress = 337;
  r.WriteLength = 30;
  std::fill(r.WriteData.begin(), r.WriteData.begin() + 30, 0);
  ASSERT_EQ(engine::runJob(rig.eng, r.WriteDone, {11, 12}, wait), engine::JobWaitResult::Done);
  for (uint8_t sub = 1; sub <= 3; ++sub) EXPECT_EQ(rig.machine.value(0x5300, sub), std::vector<uint8_t>(16, 0));
  EXPECT_NE(r.CommError, 101);
  EXPECT_EQ(rig.st.Online, 1);
}

TEST(QuendaService, MachineInItsBootLoader) {
  simnode::MachineProfile boot;
  boot.bootLoader = true;
  ServiceRig rig(boot);
  rig.fam.ConnectMervo();
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_TRUE(rig.st.MervoBootloaderMode);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
