// Connection sequences of both variants, frame by frame on the bus, with a
// machine that starts late, never, or sits in its boot loader; closing and
// destroying while a start or a request runs.
#include "canopen/sdo_stack.h"
#include "nodrel_rig.h"
#include "pace_check.h"

namespace nodreltest {
namespace {

using Clock = std::chrono::steady_clock;
using V = std::vector<uint8_t>;

bool isOwnHeartbeat(const sim::LineFrame& f, uint16_t own) {
  return f.frame.cob == own && !f.frame.rtr && f.frame.len == 1 && f.frame.data[0] != 0;
}

uint8_t ownState() {
  canopen::StackLock lock;
  return canopen::getState(&NodrelOD_Data);
}

class NodrelConnection : public Rig {};

TEST_F(NodrelConnection, ServiceModuleStartFrameByFrame) {
  simnode::fillMachineProfile(machine);
  // Answers the NMT start late: it is repeated meanwhile, often enough for its
  // pace to show.
  machine.delayStart(1500ms);
  ASSERT_NE(makeClient(), nullptr);
  adapter.clearReceived();
  const size_t before = g_log.size();
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(before + 1, 15s));
  const Call start = g_log.at(before);
  EXPECT_EQ(start.result, 0);
  EXPECT_NE(start.thread, std::this_thread::get_id()) << "the start handler runs on the worker";
  EXPECT_EQ(core()->connectionState(), 2);
  EXPECT_TRUE(core()->busAccessible());

  std::vector<sim::LineFrame> frames;
  for (auto& f : adapter.received())
    if (f.type == 0x10 && !isOwnHeartbeat(f, 0x701)) frames.push_back(f);
  ASSERT_GE(frames.size(), 6u);
  size_t i = 0;
  EXPECT_EQ(frames[i].frame.cob, 0x701);
  EXPECT_EQ(bytesOf(frames[i++].frame), V{0x00});
  std::vector<Clock::time_point> starts;
  while (i < frames.size() && frames[i].frame.cob == 0 && bytesOf(frames[i].frame) == V{0x01, 0x0A})
    starts.push_back(frames[i++].at);
  EXPECT_GE(starts.size(), 4u) << "the NMT start is repeated until the machine reports Operational";
  EXPECT_TRUE(testsupport::meanGapWithin(starts, 240ms, 10s)) << "one NMT start per 250 ms";
  ASSERT_LE(i + 3, frames.size());
  EXPECT_EQ(frames[i].frame.cob, 0x000);
  EXPECT_EQ(bytesOf(frames[i++].frame), (V{0x02, 0x02}));
  EXPECT_EQ(frames[i].frame.cob, 0x60A);
  EXPECT_EQ(bytesOf(frames[i++].frame), (V{0x23, 0x16, 0x10, 0x01, 0xE8, 0x03, 0x01, 0x00}));
  EXPECT_EQ(frames[i].frame.cob, 0x60A);
  EXPECT_EQ(bytesOf(frames[i++].frame), (V{0x2F, 0x22, 0x22, 0x01, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(i, frames.size()) << "nothing else was sent";
  EXPECT_EQ(*machine.value(0x1016, 1), (V{0xE8, 0x03, 0x01, 0x00}));
  EXPECT_EQ(*machine.value(0x2222, 1), V{0x01});

  // Own heartbeats, Operational, every 500 ms.
  ASSERT_TRUE(adapter.waitFor([](const std::vector<sim::LineFrame>& fs) {
    int n = 0;
    for (auto& f : fs) n += isOwnHeartbeat(f, 0x701) && f.frame.data[0] == 0x05;
    return n >= 5;
  }, 8s));
  std::vector<Clock::time_point> beats;
  for (auto& f : adapter.received())
    if (isOwnHeartbeat(f, 0x701)) {
      EXPECT_EQ(f.frame.data[0], 0x05);
      beats.push_back(f.at);
    }
  EXPECT_TRUE(testsupport::meanGapWithin(beats, 400ms, 10s)) << "one heartbeat per 500 ms";

  // Close: the own node goes off the bus; nothing is sent to the machine.
  adapter.clearReceived();
  ASSERT_EQ(client->CloseConnection(onClose), 0);
  EXPECT_EQ(g_log.ofKind(Kind::Close).size(), 1u);
  EXPECT_EQ(g_log.ofKind(Kind::Close).front().result, 0);
  EXPECT_EQ(core()->connectionState(), 0);
  EXPECT_FALSE(core()->busAccessible());
  EXPECT_EQ(ownState(), canopen::Stopped);
  std::this_thread::sleep_for(1200ms);
  for (auto& f : adapter.receivedCan()) EXPECT_NE(f.cob, 0x000) << "no NMT command to the machine";
  for (auto& f : adapter.received()) EXPECT_FALSE(isOwnHeartbeat(f, 0x701)) << "heartbeats ended";
}

// The stack runs its own start (the own node's boot-up) on its executor, some
// time after Init returns; on a loaded machine a start begun at once may get
// ahead of it. That late stack start must not throw the connected own node
// back to Pre-operational.
TEST_F(NodrelConnection, StartBegunBeforeTheStacksOwnStartRan) {
  simnode::fillMachineProfile(machine);
  bus = std::make_unique<simnode::AdapterNode>(adapter, std::vector<simnode::MachineNode*>{&machine});
  machine.powerOn();
  // Hold the executor in a handler that lets go of the stack lock, so that
  // the worker can run while the stack's own start waits behind it.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, release = false;
  canopen::TimerInit();
  canopen::StartTimerLoop([&](canopen::CO_Data*, canopen::UNS32) {
    canopen::LeaveMutex();
    {
      std::unique_lock<std::mutex> l(mu);
      holding = true;
      cv.notify_all();
      cv.wait_for(l, 10s, [&] { return release; });
    }
    canopen::EnterMutex();
  });
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return holding; }));
  }
  const auto letGo = [&] {
    std::lock_guard<std::mutex> l(mu);
    release = true;
    cv.notify_all();
  };
  client = factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Init());
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  for (int i = 0; i < 250 && ownState() != canopen::Operational; ++i) std::this_thread::sleep_for(20ms);
  const bool operational = ownState() == canopen::Operational;
  letGo();
  ASSERT_TRUE(operational);
  ASSERT_TRUE(g_log.waitFor(1, 15s));
  ASSERT_EQ(g_log.at(0).result, 0);

  ASSERT_TRUE(adapter.waitFor([](const std::vector<sim::LineFrame>& fs) {
    int n = 0;
    for (auto& f : fs) n += isOwnHeartbeat(f, 0x701);
    return n >= 2;
  }, 5s));
  EXPECT_EQ(ownState(), canopen::Operational);
  int bootUps = 0;
  for (auto& f : adapter.received()) {
    bootUps += f.frame.cob == 0x701 && !f.frame.rtr && f.frame.len == 1 && f.frame.data[0] == 0;
    if (isOwnHeartbeat(f, 0x701)) {
      EXPECT_EQ(f.frame.data[0], 0x05) << "the own node stays Operational";
    }
  }
  EXPECT_EQ(bootUps, 1) << "one boot-up: the start's own";
}

TEST_F(NodrelConnection, StartCases) {
  struct Case {
    const char* what;
    simnode::MachineProfile profile;
    int result;
  };
  // A machine in its boot loader answers 0x06020000 to both writes and is connected.
  simnode::MachineProfile bootLoader;
  bootLoader.bootLoader = true;
  simnode::fillMachineProfile(machine, bootLoader);
  ASSERT_NE(makeClient(), nullptr);
  // Closing when not connected: at once, on the caller's thread.
  ASSERT_EQ(client->CloseConnection(onClose), 0);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log.at(0).result, 0);
  EXPECT_EQ(g_log.at(0).thread, std::this_thread::get_id());

  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(2, 15s));
  EXPECT_EQ(g_log.at(1).result, 0);
  EXPECT_EQ(core()->connectionState(), 2);
  EXPECT_FALSE(machine.value(0x1016, 1).has_value());

  // Already connected: handler with 0 at once, on the caller's thread, no worker.
  adapter.clearReceived();
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_EQ(g_log.at(2).result, 0);
  EXPECT_EQ(g_log.at(2).thread, std::this_thread::get_id());
  std::this_thread::sleep_for(100ms);
  for (auto& f : adapter.receivedCan()) EXPECT_NE(f.cob, 0x000) << "no second sequence";

  EXPECT_EQ(client->StartConnection({2, 1}, 10000, nullptr), 3);
}

TEST_F(NodrelConnection, CloseDuringAStartAbortsItAndASecondStartIsRefused) {
  simnode::fillMachineProfile(machine);
  machine.delayStart(std::nullopt);
  ASSERT_NE(makeClient(), nullptr);
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  EXPECT_EQ(client->StartConnection({2, 1}, 10000, onStart), 18);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(client->CloseConnection(onClose), 0);
  ASSERT_EQ(g_log.size(), 2u) << "start handler, then close handler, both before the close returns";
  EXPECT_EQ(g_log.at(0).kind, Kind::Start);
  EXPECT_EQ(g_log.at(0).result, 32);
  EXPECT_EQ(g_log.at(1).kind, Kind::Close);
  EXPECT_EQ(g_log.at(1).result, 0);
  EXPECT_EQ(core()->connectionState(), 0);
  EXPECT_EQ(ownState(), canopen::Stopped);
}

TEST_F(NodrelConnection, MachineNeverOperationalUsesUpTheBudget) {
  simnode::fillMachineProfile(machine);
  machine.delayStart(std::nullopt);
  ASSERT_NE(makeClient(), nullptr);
  const auto t0 = Clock::now();
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(1, 40s));
  const Call start = g_log.at(0);
  EXPECT_EQ(start.result, 19);
  // The budget counts 50 ms pauses: 200 of them, the NMT start after every fifth.
  EXPECT_GE(start.at - t0, 9900ms);
  // The last one may still be on its way through the adapter.
  for (int i = 0; i < 100 && machine.nmtStartsReceived() < 41; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(machine.nmtStartsReceived(), 1u + 40u);
  EXPECT_EQ(core()->connectionState(), 0);
  EXPECT_EQ(ownState(), canopen::Stopped);
  std::this_thread::sleep_for(300ms);
  adapter.clearReceived();
  std::this_thread::sleep_for(1200ms);
  for (auto& f : adapter.received()) EXPECT_FALSE(isOwnHeartbeat(f, 0x701)) << "heartbeats ended";
}

TEST_F(NodrelConnection, LinePulledDuringAStart) {
  simnode::fillMachineProfile(machine);
  machine.delayStart(std::nullopt);
  ASSERT_NE(makeClient(), nullptr);
  ASSERT_EQ(client->StartConnection({2, 1}, 1000, onStart), 0);
  std::this_thread::sleep_for(200ms);
  adapter.hangUp();
  ASSERT_TRUE(g_log.waitFor(1, 20s));
  EXPECT_EQ(g_log.at(0).result, 19);
  EXPECT_EQ(ownState(), canopen::Stopped);
}

TEST_F(NodrelConnection, LinePulledDuringARequest) {
  ASSERT_NE(connect(), nullptr);
  const size_t before = g_log.size();
  uint32_t value = 0;
  adapter.hangUp();
  ASSERT_EQ(client->ReadParameterU32(1, &value, onElement), 0);
  ASSERT_TRUE(g_log.waitFor(before + 1, 15s));
  EXPECT_EQ(g_log.at(before).result, 19) << "the stack's SDO time-out ends it";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g_log.size(), before + 1);
}

TEST_F(NodrelConnection, DestroyedWhileAStartOrARequestRuns) {
  // A start: the worker is aborted and joined; its handler runs before the
  // client is gone, and nothing runs after.
  simnode::fillMachineProfile(machine);
  machine.delayStart(std::nullopt);
  ASSERT_NE(makeClient(), nullptr);
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  std::this_thread::sleep_for(200ms);
  factory.DestroyClient();
  const size_t afterStart = g_log.size();
  EXPECT_LE(afterStart, 1u);

  // A request on a silent machine.
  machine.delayStart(0ms);
  client = factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Init());
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(afterStart + 1, 15s));
  ASSERT_EQ(g_log.at(afterStart).result, 0);
  machine.setSilent(true);
  uint32_t value = 0;
  ASSERT_EQ(client->ReadParameterU32(1, &value, onElement), 0);
  std::this_thread::sleep_for(100ms);
  factory.DestroyClient();
  std::this_thread::sleep_for(4500ms);  // past the stack's SDO time-out
  EXPECT_EQ(g_log.size(), afterStart + 1) << "no handler after the client was destroyed";
  EXPECT_FALSE(canopen::TimerLoopRunning());
}

TEST_F(NodrelConnection, TcuFindsAnActiveServiceModule) {
  simnode::fillMachineProfile(machine);
  ASSERT_NE(makeClient(true, {&serviceModule}), nullptr);
  serviceModule.receive({0x000, false, {0x01, 0x01}});  // the service module runs
  adapter.clearReceived();
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(1, 15s));
  EXPECT_EQ(g_log.at(0).result, 0);
  EXPECT_EQ(core()->connectionState(), 2);
  EXPECT_FALSE(core()->busAccessible());
  bool guarded = false;
  for (auto& f : adapter.receivedCan()) {
    guarded |= f.cob == 0x701 && f.rtr;
    EXPECT_NE(f.cob, 0x000) << "the machine is left to the service module";
  }
  EXPECT_TRUE(guarded);
  uint8_t u8 = 0;
  EXPECT_EQ(client->ReadParameterU8(1, &u8, onElement), 20);
}

TEST_F(NodrelConnection, TcuWithoutServiceModuleStartsTheMachine) {
  simnode::fillMachineProfile(machine);
  ASSERT_NE(makeClient(true), nullptr);
  adapter.clearReceived();
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(1, 15s));
  EXPECT_EQ(g_log.at(0).result, 0);
  EXPECT_EQ(core()->connectionState(), 2);
  EXPECT_TRUE(core()->busAccessible());
  std::optional<Clock::time_point> guard, nmtStart;
  for (auto& f : adapter.received()) {
    if (f.frame.cob == 0x701 && f.frame.rtr && !guard) guard = f.at;
    if (f.frame.cob == 0x000 && bytesOf(f.frame) == V{0x01, 0x0A} && !nmtStart) nmtStart = f.at;
  }
  ASSERT_TRUE(guard && nmtStart);
  EXPECT_GE(*nmtStart - *guard, 700ms) << "the probe waits 750 ms for the service module";
  uint8_t u8 = 0;
  const size_t before = g_log.size();
  ASSERT_EQ(client->ReadParameterU8(1, &u8, onElement), 0);
  ASSERT_TRUE(g_log.waitFor(before + 1));
  EXPECT_EQ(g_log.at(before).result, 0);
}

}  // namespace
}  // namespace nodreltest
