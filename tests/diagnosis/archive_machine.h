#pragma once
// The error archives against the simulated controller on a pseudo-terminal,
// through the program's serial-port component (MSComm) and the engine ticking
// in real time, or through the test converter libraries that stand in for
// the ZELK and the CANopen converter. The parameter-mode procedures are the
// program's own (online::FamilyConnect).
#include "diagnosis/error_archive.h"

#include "archive_fixture.h"
#include "classic_controller.h"
#include "core/mscomm.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/job_wait.h"
#include "engine/port_router.h"
#include "online/family_connect.h"
#include "online/online_control.h"
#include "pty_pair.h"
#include "../converter_stubs/stub_control.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace archivetest {

using StubControl = stubtest::StubControl;

struct YieldingWindow : online::OnlineWindow {
  void yield() override { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }
};

struct ArchiveMachine : diagnosis::ArchiveHost {
  testsupport::PtyPair pty;
  sim::ClassicController sim{pty};
  svc::MSComm comm;
  svc::MSCommLine line{comm};
  engine::ConverterLibraries libs{std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "zelk_dll" / "libzelk_lib.so",
                                  std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "can_dll" / "libquenda_dll.so"};
  engine::PortRouter router{line, libs, svc::machineState()};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  engine::EngineHost engineHost;
  engine::CommEngine eng{router, libs, svc::machineState(),
                         [this] {
                           return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
                         },
                         &engineHost};
  online::SecondsCounters counters;
  YieldingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};
  QTimer cycle;

  // Host side: scripted answers to the delete question, the procedures run.
  std::deque<bool> answers;
  std::vector<QString> questions;
  std::vector<QString> procedures;
  std::function<void()> customPump;
  std::function<void()> onChanged;

  explicit ArchiveMachine(int port = 7) {
    svc::resetState();
    fillErrorTexts();
    ::setenv(("TX_COM" + std::to_string(port)).c_str(), pty.slavePath().c_str(), 1);
    comm.setCommPort(port);
    comm.setSettings(QStringLiteral("38400,N,8,1"));
    comm.setInputMode(svc::MSComm::InputModeBinary);
    EXPECT_TRUE(comm.setPortOpen(true));
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    engine::MachineState& s = st();
    s.Online = 1;
    s.NormalMode = true;
    eng.setPacingInterval(50);
    eng.setPacingEnabled(true);
    engine::setProgramEngine(&eng);
    QObject::connect(&cycle, &QTimer::timeout, [this] { eng.tick(); });
    cycle.start(1);
    sim.start();
  }
  ~ArchiveMachine() override {
    cycle.stop();
    sim.stop();
    libs.zelkDeInit();
    libs.quendaDeInit();
    engine::setProgramEngine(nullptr);
    comm.setPortOpen(false);
    lists::clearNameTables();
  }
  engine::MachineState& st() { return svc::machineState(); }
  engine::RequestInterface& r() { return eng.req(); }

  // The window's requests on the line (status polls left out), as hex.
  std::vector<std::string> sent(size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  size_t mark() const { return sim.requests().size(); }
  // Waits (real time, bounded) until the status poll has stopped between two jobs.
  bool idle() {
    return svc::waitFor([this] { return r().JobCode == 0; }, std::chrono::seconds(5));
  }

  // ArchiveHost
  QString text(int g, int n) override { return message(g, n); }
  bool ask(const QString& q) override {
    questions.push_back(q);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void callProcedure(const QString& name) override {
    procedures.push_back(name);
    if (name == QLatin1String("unikompakt.ParamodeOnMervo")) fam.ParamodeOnMervo();
    if (name == QLatin1String("unikompakt.ParamodeOffMervo")) fam.ParamodeOffMervo();
  }
  bool portOpen() override { return router.getComOpen(); }
  std::function<void()> pump() override { return customPump; }
  void changed() override {
    if (onChanged) onChanged();
  }
};

// A data fetch answer of the classic path as the simulator builds it.
inline std::vector<uint8_t> fetchAnswer(uint8_t command, uint8_t module, uint16_t address,
                                        const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body(data.size() + 6, 0);
  body[0] = 1, body[1] = module, body[2] = uint8_t(address & 0xFF), body[3] = uint8_t(address >> 8);
  std::copy(data.begin(), data.end(), body.begin() + 5);
  return sim::answer(command, body);
}

}  // namespace archivetest
