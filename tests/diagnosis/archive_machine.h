#pragma once
// The error archives against the simulated controller on a pseudo-terminal,
// through the program's serial-port component (MSComm) and the engine ticking
// in real time, or through the test converter libraries that stand in for
// the ZELK and the CANopen converter. The parameter-mode procedures are the
// program's own (online::FamilyConnect).
#include "diagnosis/error_archive.h"

#include "archive_fixture.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "engine/job_wait.h"
#include "engine_line.h"
#include "online/family_connect.h"
#include "online/online_control.h"
#include "program_line.h"
#include "../converter_stubs/stub_control.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace archivetest {

using StubControl = stubtest::StubControl;

struct YieldingWindow : online::OnlineWindow {
  void yield() override { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }
};

struct ArchiveMachine : diagnosis::ArchiveHost, testsupport::RealTimeEngineLine<testsupport::ProgramLine> {
  online::SecondsCounters counters;
  YieldingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};

  // Host side: scripted answers to the delete question, the procedures run.
  std::deque<bool> answers;
  std::vector<QString> questions;
  std::vector<QString> procedures;
  std::function<void()> customPump;
  std::function<void()> onChanged;

  explicit ArchiveMachine(int port = 7)
      : RealTimeEngineLine(onProgramStateAndStubs(port)) {
    svc::resetState();
    fillErrorTexts();
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    engine::MachineState& s = st();
    s.Online = 1;
    s.NormalMode = true;
    eng.setPacingInterval(50);
    startCycle();
  }
  ~ArchiveMachine() override {
    cycle.stop();
    sim.stop();
    libs.zelkDeInit();
    libs.quendaDeInit();
    lists::clearNameTables();
  }
  // The program's state, as the archive code reads it.
  engine::MachineState& st() { return svc::machineState(); }

  size_t mark() const { return requestCount(); }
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
  void callProcedure(svc::ProcedureId id) override {
    procedures.push_back(svc::procedureName(id));
    if (id == svc::ProcedureId::ParamodeOnMervo) fam.ParamodeOnMervo();
    if (id == svc::ProcedureId::ParamodeOffMervo) fam.ParamodeOffMervo();
  }
  bool portOpen() override { return router.getComOpen(); }
  std::function<void()> pump() override { return customPump; }
  void changed() override {
    if (onChanged) onChanged();
  }

 private:
  static testsupport::EngineLineSetup onProgramStateAndStubs(int port) {
    testsupport::EngineLineSetup setup;
    setup.converters = testsupport::stubConverters();
    setup.state = &svc::machineState();
    setup.port = port;
    return setup;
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
