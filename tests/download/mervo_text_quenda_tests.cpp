// mervoTextDownload end to end over CANopen in real time: the program's
// serial-port component, engine and Mervo connect, the real quenda_dll from
// the staged install root, the adapter driver and the simulated adapter with
// the simulated machine and its block-download receiver on one
// pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "base/clock.h"
#include "core/mscomm.h"
#include "base/program_state.h"
#include "download/texts/mervo_text_download.h"
#include "download_target.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "online/family_connect.h"
#include "online/online_control.h"
#include "online_rig.h"
#include "platform/install_paths.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace download;

QString text(int group, int number) { return QStringLiteral("(%1,%2)").arg(group).arg(number); }

QByteArray fileBytes(int size, int seed) {
  QByteArray a(size, 0);
  for (int i = 0; i < size; ++i) a[i] = char(uint8_t(i * 7 + seed * 31 + (i >> 8)));
  return a;
}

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

struct QuendaTextRig {
  QTemporaryDir root;
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode machine{10};
  std::unique_ptr<simnode::AdapterNode> bus;
  std::unique_ptr<simnode::DownloadTarget> target;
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
  svc::ManualClock waitClock;
  DownloadContext ctx;
  std::unique_ptr<MervoTextDownload> dl;
  std::vector<QString> procedures;

  QuendaTextRig() {
    ::setenv("TX_SERVICE_ROOT", TX_STAGED_ROOT, 1);
    svc::resetState();
    host.counters = &counters;
    win.onYield = [this] { yield(); };
    machine.setHeartbeatPeriod(50);
    simnode::MachineProfile q26n;
    simnode::fillMachineProfile(machine, q26n);
    bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
    target = std::make_unique<simnode::DownloadTarget>(machine);
    machine.powerOn();
    st.ControllerFamily = 3;
    win.setFamilySelectorPosition(3);
    ctx.engine = &eng;
    ctx.program = &svc::state();
    ctx.text = text;
    ctx.wait.clock = &waitClock;
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [this] { yield(); };
    ctx.comOpen = [this] { return router.getComOpen(); };
    dl = std::make_unique<MervoTextDownload>(ctx);
    dl->converter = &libs;
    dl->callProcedure = [this](svc::ProcedureId id) {
      procedures.push_back(svc::procedureName(id));
      if (id == svc::ProcedureId::ConnectMervo) fam.ConnectMervo();
      if (id == svc::ProcedureId::Disconnect) fam.Disconnect();
    };
    dl->seconds = [this] { return int(counters.SecondsCounter2); };
    dl->seconds1 = [this] { return int(counters.SecondsCounter1); };
    dl->resetSeconds1 = [this] { counters.SecondsCounter1 = 0; };
  }
  // The machine data below a root of the test's own; the converter library
  // reads the same root for its adapter driver, so this comes after its start.
  void useDataRoot() {
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
  }
  ~QuendaTextRig() {
    dl.reset();
    // Offline stops the converter library (its client and threads).
    ctl.GoOffline();
    target.reset();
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
  QString canFolder() {
    const QString local =
        svc::localPath(svc::state().paths.machineDataPath + "mervo\\q26n\\sprachgruppe_A\\CAN\\");
    QDir().mkpath(local);
    return local;
  }
  void put(const QString& name, const QByteArray& bytes) {
    QFile f(canFolder() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

// The converter joins the CAN folder's hex files (not the complete.bin of an
// earlier run) and sends the image from 20480 as a block download; the
// window polls to 100 %, sees the controller leave its mode, identifies and
// connects again; a folder without files fails at the join.
TEST(MervoTextQuenda, CanFolderJoinedSentAndTheMachineConnectedAgain) {
  QuendaTextRig rig;
  rig.fam.ConnectMervo();
  ASSERT_EQ(rig.st.Online, 1);
  ASSERT_TRUE(rig.st.CanMode);
  ASSERT_EQ(rig.st.MachineType, 34);
  rig.useDataRoot();
  const QByteArray a = fileBytes(2048, 1), b = fileBytes(1500, 2);
  rig.put("01_A_D.hex", b);
  rig.put("00_A_GB.hex", a);
  rig.put("complete.bin", fileBytes(700, 9));
  rig.dl->activate();
  ASSERT_EQ(rig.dl->listIndex, 4);
  ASSERT_TRUE(rig.dl->frame.startEnabled);
  const auto began = Clock::now();
  rig.dl->start();
  const auto took = Clock::now() - began;

  EXPECT_EQ(rig.dl->frame.panels[0], text(7, 10)) << rig.dl->frame.panels[2].toStdString();
  EXPECT_TRUE(rig.dl->frame.fertigEnabled);
  const QByteArray joined = a + b;
  EXPECT_EQ(rig.target->file(), std::vector<uint8_t>(joined.begin(), joined.end()));
  EXPECT_TRUE(rig.target->sequenceErrors().empty());
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_TRUE(rig.st.CanMode);
  EXPECT_EQ(rig.st.MachineType, 34);
  EXPECT_GE(std::count(rig.procedures.begin(), rig.procedures.end(), "unikompakt.ConnectMervo"), 2);
  std::printf("[ figures  ] %d bytes joined and sent through quenda_dll in %lld ms\n", int(joined.size()),
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());

  // Nothing left to join: the converter refuses at the join, call number 1.
  QDir(rig.canFolder()).removeRecursively();
  rig.canFolder();
  rig.dl->activate();
  rig.dl->start();
  EXPECT_EQ(rig.dl->frame.panels[0], text(7, 9));
  EXPECT_EQ(rig.dl->frame.panels[2], "AufrufNr/canretval: 1/ 4");
  EXPECT_FALSE(rig.dl->frame.fertigEnabled);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
