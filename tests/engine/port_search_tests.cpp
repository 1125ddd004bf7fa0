// The settings window's port choice and the automatic port search over the
// program's serial-port component, with the communication cycle on a virtual
// millisecond clock: silent pseudo-terminals and missing devices on the
// lower ports, the simulated controller on a chosen port.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <memory>

#include "core/mscomm.h"
#include "app/port_search.h"
#include "base/settings_store.h"
#include "engine_rig.h"

using sim::Fault;
using testsupport::hex;
using testsupport::PtyPair;

namespace {

// Runs the port search and the settings window's logic against sixteen port names that lead to
// pseudo-terminals or to paths without a device. During a search the rig's wait ticks the engine
// on a virtual clock and plays the far end of the line after a send. Environment variables,
// settings folder and engine state are shared by these steps, so they are set up before run() or
// ok() is called. Texts come back as codes such as (3,4), which makes outcomes comparable without
// real wording.
QString text3(int n) { return QStringLiteral("(3,%1)").arg(n); }

// The members are built from top to bottom and several take ones above them: comm feeds line, line
// feeds router, router feeds eng, and search uses comm and eng. Reordering them would hand out
// objects that are not constructed yet.
struct SearchRig {
  QTemporaryDir tmp;
  std::map<int, std::unique_ptr<PtyPair>> silent;  // ports with a silent line
  // Declared before sim, which is built on it, so that the controller is destroyed before its
  // line.
  std::unique_ptr<PtyPair> simPty;
  std::unique_ptr<sim::ClassicController> sim;
  int simPort = 0;
  svc::MSComm comm;
  svc::MSCommLine line{comm};
  engine::MachineState st;
  engine::ConverterLibraries libs{testsupport::stubLibrary("zelk_dll", "libzelk_lib.so"),
                                  testsupport::stubLibrary("can_dll", "libquenda_dll.so")};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }};
  svc::PortSearch search{comm, eng};
  std::vector<std::pair<QString, QColor>> statuses;
  std::map<int, std::vector<std::string>> sent;  // telegrams seen on each silent line
  uint64_t handled = 0;
  uint32_t virtualMs = 0;

  // `silentPorts` get a silent line, `simAt` the controller, every other port
  // of 1..16 a device that does not exist.
  SearchRig(std::vector<int> silentPorts, int simAt) : simPort(simAt) {
    // Settings go to the temporary folder, so the tests do not touch the user's own and one rig
    // does not see the port stored by another.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp.path());
    for (int p = 1; p <= 16; ++p) {
      std::string device = (tmp.path() + QStringLiteral("/missing%1").arg(p)).toStdString();
      if (std::find(silentPorts.begin(), silentPorts.end(), p) != silentPorts.end()) {
        silent[p] = std::make_unique<PtyPair>();
        device = silent[p]->slavePath();
      } else if (p == simAt) {
        simPty = std::make_unique<PtyPair>();
        sim = std::make_unique<sim::ClassicController>(*simPty);
        device = simPty->slavePath();
      }
      ::setenv(("TX_COM" + std::to_string(p)).c_str(), device.c_str(), 1);
    }
    comm.setSettings(QStringLiteral("38400,N,8,1"));
    comm.setInputMode(svc::MSComm::InputModeBinary);
    search.setText(text3);
    search.setStatus([this](const QString& t, const QColor& c) { statuses.emplace_back(t, c); });
    search.setWait([this](const std::function<bool()>& done) { wait(done); });
  }
  ~SearchRig() {
    // The port is closed while its pseudo-terminal still exists, and the variables are removed so
    // that a later test does not inherit these devices.
    comm.setPortOpen(false);
    for (int p = 1; p <= 16; ++p) ::unsetenv(("TX_COM" + std::to_string(p)).c_str());
  }

  // The cycle's Timer3 on the virtual clock, the controller answering at once.
  void wait(const std::function<bool()>& done) {
    // done is asked before each tick, and 3000 ticks, three virtual seconds, end a wait whose
    // condition does not come true.
    for (int i = 0; i < 3000 && !done(); ++i) {
      ++clock;
      ++virtualMs;
      eng.tick();
      if (eng.sendCount() == handled) continue;
      handled = eng.sendCount();
      const int port = comm.commPort();
      if (silent.count(port)) {
        sent[port].push_back(hex(silent[port]->read(4, std::chrono::seconds(2))));
      } else if (port == simPort && sim) {
        size_t n = 0;
        sim->serviceOne(std::chrono::seconds(2), &n);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Bytes need real time to cross the pseudo-terminal while the virtual clock stands still,
        // so the next tick is held back until the whole answer is buffered. Otherwise the watchdog
        // could run out on an answer already sent. If n stays zero there is nothing to wait for.
        while (n && comm.inBufferCount() < int(n) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
};

}  // namespace

TEST(PortSearch, FindsTheControllerOnCom16AfterFifteenSilentOrMissingPorts) {
  SearchRig rig({1, 2, 3, 9}, 16);
  // The search starts at port 1 whatever port is set: the first status below is COM 1, not COM 4.
  rig.comm.setCommPort(4);
  EXPECT_EQ(rig.search.run(), 16);

  ASSERT_EQ(rig.statuses.size(), 17u);
  for (int p = 1; p <= 16; ++p) {
    EXPECT_EQ(rig.statuses[size_t(p - 1)].first, QStringLiteral("COM ") + QStringLiteral(" %1").arg(p));
    EXPECT_EQ(rig.statuses[size_t(p - 1)].second, svc::statusSearchColour());
  }
  EXPECT_EQ(rig.statuses[0].first, QStringLiteral("COM  1"));
  EXPECT_EQ(rig.statuses[15].first, QStringLiteral("COM  16"));
  EXPECT_EQ(rig.statuses.back().first, QStringLiteral("(3,4) 16 (3,5)"));
  EXPECT_EQ(rig.statuses.back().second, QColor(128, 255, 128));
  for (int p : {1, 2, 3, 9}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(rig.sent[p], (std::vector<std::string>{"AA 01 01 53", "AA 01 FE 55"}));
  }
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("16"));
  EXPECT_EQ(rig.comm.commPort(), 16);
  EXPECT_FALSE(rig.comm.portOpen());
  EXPECT_FALSE(rig.st.CompactProtocol);
  EXPECT_EQ(rig.eng.req().FailureCount, 0);
  // Two watchdog intervals per silent line, little more for the rest.
  EXPECT_GE(rig.virtualMs, 4u * 2 * 500);
  // Four silent lines with two probes of 500 ms take 4000 ms, so the eleven missing ports and the
  // answering one share less than 500 ms.
  EXPECT_LT(rig.virtualMs, 4u * 2 * 500 + 500);
}

TEST(PortSearch, AControllerThatAnswersOnlyTheCompactProbeIsFoundByIt) {
  SearchRig rig({1}, 3);
  // Drops the answer to one telegram with command 1, the classic probe, so that the compact probe
  // is the first to be answered.
  rig.sim->queueFault(Fault::Silence, 1, 1);
  EXPECT_EQ(rig.search.run(), 3);
  EXPECT_TRUE(rig.st.CompactProtocol);
  std::vector<std::string> toSim;
  for (const auto& q : rig.sim->requests()) toSim.push_back(hex(q.raw));
  EXPECT_EQ(toSim, (std::vector<std::string>{"AA 01 01 53", "AA 01 FE 55"}));
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("3"));
}

// A search without a result returns 0 and must leave the port number, the stored setting and the
// failure counters as they were. The outcome text still differs: a port in use elsewhere gives
// (3,6), the other two cases give (3,3).
TEST(PortSearch, NothingAnswersOrOnlyGarbage) {
  struct Case {
    const char* name;
    bool garbage;  // the controller answers with bad checksums
    bool holdPort; // a port is held open elsewhere
    QString outcome;
  };
  const Case cases[] = {{"silence", false, false, QStringLiteral("(3,3)")},
                        {"garbage", true, false, QStringLiteral("(3,3)")},
                        {"held elsewhere", false, true, QStringLiteral("(3,6)")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchRig rig({2, 5}, c.garbage ? 7 : 0);
    // Command 0 matches any telegram, so the classic and the compact probe both get bad checksums,
    // for up to ten answers.
    if (c.garbage) rig.sim->queueFault(Fault::BadChecksum, 10, 0);
    svc::writeSetting(svc::keyComPort(), QStringLiteral("11"));
    rig.comm.setCommPort(11);
    svc::MSComm other;
    if (c.holdPort) {
      other.setCommPort(5);
      ASSERT_TRUE(other.setPortOpen(true));
    }
    EXPECT_EQ(rig.search.run(), 0);
    EXPECT_EQ(rig.statuses.back().first, c.outcome);
    EXPECT_EQ(rig.statuses.back().second, QColor(255, 144, 128));
    EXPECT_EQ(rig.comm.commPort(), 11);
    EXPECT_FALSE(rig.comm.portOpen());
    EXPECT_FALSE(rig.st.CompactProtocol);
    EXPECT_EQ(rig.eng.req().FailureCount, 0);
    EXPECT_EQ(rig.eng.req().CommFailed, 0);
    EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("11"));
    if (c.holdPort) { EXPECT_TRUE(rig.sent[5].empty()); }
  }
}

// setPortOpen returns false in both cases, so the caller has to ask lastOpenFailure for the
// reason: port 4 exists but is held, port 6 leads to a path without a device.
TEST(PortSearch, APortHeldOpenElsewhereIsToldApartFromAMissingDevice) {
  SearchRig rig({4}, 0);
  svc::MSComm holder;
  holder.setCommPort(4);
  ASSERT_TRUE(holder.setPortOpen(true));
  rig.comm.setCommPort(4);
  EXPECT_FALSE(rig.comm.setPortOpen(true));
  EXPECT_EQ(rig.comm.lastOpenFailure(), svc::MSComm::OpenFailure::InUse);
  rig.comm.setCommPort(6);
  EXPECT_FALSE(rig.comm.setPortOpen(true));
  EXPECT_EQ(rig.comm.lastOpenFailure(), svc::MSComm::OpenFailure::Missing);
}

// Takes one window object through several openings; ok() returns true when the window may close
// and false when it has to stay open.
TEST(PortSettings, ListChoiceOkAndTheSearchRequest) {
  SearchRig rig({1}, 2);
  svc::PortSettings settings(rig.comm, rig.search);
  rig.comm.setCommPort(5);
  for (int opening = 0; opening < 2; ++opening) {
    settings.load();
    QStringList names = svc::PortSettings::portNames();
    ASSERT_EQ(names.size(), 16);
    EXPECT_EQ(names.front(), QStringLiteral("Com1"));
    EXPECT_EQ(names.back(), QStringLiteral("Com16"));
    EXPECT_EQ(names.removeDuplicates(), 0);
    EXPECT_EQ(settings.selectedIndex(), 4);
    EXPECT_TRUE(settings.autosearchEnabled());
    EXPECT_TRUE(settings.statusText().isEmpty());
  }

  // The same port: OK only stores it.
  EXPECT_TRUE(settings.ok());
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("5"));
  EXPECT_EQ(rig.comm.commPort(), 5);
  EXPECT_EQ(rig.eng.sendCount(), 0u);

  // A search requested and then a port chosen: OK takes the port, no search.
  settings.load();
  settings.requestSearch();
  EXPECT_TRUE(settings.searchRequested());
  EXPECT_FALSE(settings.autosearchEnabled());
  EXPECT_EQ(settings.statusText(), QStringLiteral("(3,2)"));
  // Index 8 is Com9. The choice withdraws the pending search and allows a new request.
  settings.choose(8);
  EXPECT_FALSE(settings.searchRequested());
  EXPECT_TRUE(settings.autosearchEnabled());
  EXPECT_TRUE(settings.ok());
  EXPECT_EQ(rig.comm.commPort(), 9);
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("9"));
  EXPECT_EQ(rig.eng.sendCount(), 0u);

  // The search itself runs at the next OK and keeps the window open.
  settings.load();
  settings.requestSearch();
  EXPECT_FALSE(settings.ok());
  EXPECT_EQ(settings.selectedIndex(), 1);
  EXPECT_EQ(rig.comm.commPort(), 2);
}

TEST(PortSettings, APortTheComponentRefusesKeepsTheOldNumberAndTheWindow) {
  SearchRig rig({3}, 0);
  svc::PortSettings settings(rig.comm, rig.search);
  svc::writeSetting(svc::keyComPort(), QStringLiteral("3"));
  rig.comm.setCommPort(3);
  // The port is open beforehand, so a refused change has to bring back an open connection and not
  // just the old number.
  ASSERT_TRUE(rig.comm.setPortOpen(true));
  settings.load();
  settings.choose(11);  // Com12: no such device, the port cannot be opened again
  EXPECT_FALSE(settings.ok());
  EXPECT_EQ(settings.statusText(), QStringLiteral("(3,1)"));
  EXPECT_EQ(rig.comm.commPort(), 3);
  EXPECT_TRUE(rig.comm.portOpen());
  EXPECT_EQ(svc::readSetting(svc::keyComPort()), QStringLiteral("3"));
}

TEST(PortSearch, AnOpenConnectionGoesOfflineFirst) {
  SearchRig rig({2}, 6);
  int offline = 0;
  // The search leaves closing the connection to this callback; the counter shows that it is called
  // once, not once per port.
  rig.search.setGoOffline([&] {
    ++offline;
    rig.comm.setPortOpen(false);
  });
  rig.comm.setCommPort(2);
  ASSERT_TRUE(rig.comm.setPortOpen(true));
  rig.st.CompactProtocol = true;
  EXPECT_EQ(rig.search.run(), 6);
  EXPECT_EQ(offline, 1);
  EXPECT_FALSE(rig.st.CompactProtocol);  // the classic probe answered
  EXPECT_FALSE(rig.comm.portOpen());
}
