#pragma once
// An STM32 head machine reached without a window: the connect state machine,
// the communication cycle on the program's serial-port component, the real
// ZELK library loaded by path and the simulated head unit on a
// pseudo-terminal, in real time. The rig's pass() is one pass of the main
// window's event loop; jobs go through engine::runJob with it as the pump.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/mscomm.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/job_wait.h"
#include "engine/port_router.h"
#include "head_unit.h"
#include "online/online_control.h"
#include "parameters/parameter_list_registration.h"
#include "program_line.h"
#include "zelk_head_line.h"

namespace zelkengine {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelksim::HeadUnitFixture;

inline const QString kListRoot = QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/Parameterlisten");

// Every node's low byte is its own address and its high byte the next one, so
// a byte block read from a list reads 0, 1, 2, ... whatever its 8- and 16-bit
// rows are.
inline uint32_t addressPattern(uint32_t k) { return (k & 0xFF) | ((k + 1) & 0xFF) << 8; }

inline constexpr std::array<uint8_t, 4> kIdentification{5, 2, 0, 102};

// A battery TX sweeper (machine type 102) with the lists of the head CPU and
// the drive module (3) as the editor reads them.
inline HeadUnitFixture machine102() {
  HeadUnitFixture f;
  f.swVersion = {1, 2, 3};
  f.modules = {HeadUnitFixture::module("7.330-643.0", 0, 4, 4), HeadUnitFixture::module("7.329-578.0", 2, 1, 2)};
  for (const auto& e : parameters::stm32HeadZelkLists({2, 102}))
    if (e.module == 1 || e.module == 3)
      f.addParameterList(parameters::parameterListPath(kListRoot, e.list).toStdString(), uint8_t(e.module),
                         addressPattern);
  // The head CPU's parameters 1 to 4 identify the machine.
  for (uint32_t k = 0; k < kIdentification.size(); ++k) f.parameters[0x10001 + k] = kIdentification[k];
  return f;
}

struct Host : engine::EngineHost {
  online::SecondsCounters* counters = nullptr;
  int lostMessages = 0;
  void resetSecondsCounter1() override { counters->SecondsCounter1 = 0; }
  void showConnectionLostMessage() override { ++lostMessages; }
};

struct ZelkEngineRig {
  QTemporaryDir folder;  // the library's configuration and log
  QString previousFolder = QDir::currentPath();
  testsupport::ZelkHeadLine head{machine102(), 5, 20s};
  zelksim::HeadUnitOnPty& unit = head.unit;
  svc::MSComm comm;
  svc::MSCommLine line{comm};
  engine::MachineState st;
  engine::ConverterLibraries libs{ZELK_LIB_PATH, "/nonexistent/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  Clock::time_point start = Clock::now();
  online::SecondsCounters counters;
  Host host;
  engine::CommEngine eng{router, libs, st,
                         [this] {
                           return uint32_t(
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                         },
                         &host};
  struct Window : online::OnlineWindow {
    ZelkEngineRig* rig = nullptr;
    Clock::time_point lastSecond = Clock::now();
    void yield() override { rig->pass(); }
  } window;
  online::OnlineControl ctl{eng, router, libs, window, counters};

  ZelkEngineRig() {
    QDir::setCurrent(folder.path());
    host.counters = &counters;
    window.rig = this;
    testsupport::setUpAsMSComm1(comm, 5);
    head.plugIn();
  }
  ~ZelkEngineRig() {
    head.stopWaking();
    if (st.Online) ctl.connectButtonClick();
    if (st.ZelkActive) libs.zelkDeInit();
    comm.setPortOpen(false);
    head.unplug();
    QDir::setCurrent(previousFolder);
  }

  // One pass of the main window's event loop: the cycle, Timer4's seconds,
  // a short sleep.
  void pass() {
    QCoreApplication::processEvents();
    eng.tick();
    if (Clock::now() - window.lastSecond >= 1s) {
      window.lastSecond += 1s;
      counters.tick();
    }
    std::this_thread::sleep_for(1ms);
  }
  bool passUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred() && Clock::now() < end) pass();
    return pred();
  }

  engine::RequestInterface& r() { return eng.req(); }
  engine::JobWaitResult read(int job, uint8_t module, int address, int length) {
    r().ReadModule = module;
    r().ReadAddress = address;
    r().ReadLength = int16_t(length);
    return engine::runJob(eng, r().ReadDone, {job, job + 1}, waitOptions());
  }
  engine::JobWaitResult write(int job, uint8_t module, int address, const std::vector<uint8_t>& data) {
    r().WriteModule = module;
    r().WriteAddress = address;
    r().WriteLength = int16_t(data.size());
    std::copy(data.begin(), data.end(), r().WriteData.begin());
    return engine::runJob(eng, r().WriteDone, {job, job + 1}, waitOptions());
  }
  engine::JobWaitOptions waitOptions() {
    engine::JobWaitOptions o;
    o.guard = 60s;
    o.pump = [this] { pass(); };
    return o;
  }
  std::vector<zelksim::RecordedRequest> requests(uint8_t serviceId) {
    std::vector<zelksim::RecordedRequest> out;
    unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) {
      for (const auto& q : u.requests)
        if (q.serviceId == serviceId) out.push_back(q);
    });
    return out;
  }
  uint32_t parameter(uint32_t number) {
    uint32_t v = 0;
    unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { v = u.fixture.parameters[number]; });
    return v;
  }
};

// Goes online and waits (bounded) for the machine's bus configuration.
inline bool goOnline(ZelkEngineRig& rig) {
  rig.ctl.connectButtonClick();
  return rig.st.ZelkActive &&
         rig.passUntil([&] { return rig.st.BusConfigValid || rig.r().CommFailed; }, std::chrono::seconds(30)) &&
         rig.st.BusConfigValid;
}

// The lists of modules 1 and 3 of machine type 102 handed to the library, as
// the editors hand them over.
inline void registerHeadAndDriveLists(ZelkEngineRig& rig) {
  std::vector<parameters::ZelkListEntry> lists;
  for (const auto& e : parameters::stm32HeadZelkLists({2, 102}))
    if (e.module == 1 || e.module == 3) lists.push_back(e);
  parameters::ConverterLibrarySink sink(rig.libs);
  parameters::registerZelkLists(sink, kListRoot, lists);
}

}  // namespace zelkengine
