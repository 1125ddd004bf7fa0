// The developer windows' logic against the simulated controller on a
// pseudo-terminal, engine on a virtual clock: entries, the maintenance value,
// the display settings, the seven-bit switch, the absolute access and the
// Mervo endurance test.
#include <gtest/gtest.h>

#include <algorithm>

#include "online/service_procedures.h"
#include "parameters/parameter_blocks.h"
#include "sim_controller_link.h"
#include "testmode/developer_inputs.h"

using testmode::DeveloperInputs;
using testmode::MervoDeveloperTest;

namespace {

// Drives a developer window's logic without a window. A call such as start() or readStart()
// returns when its waiting is over and calls env().pump meanwhile, so pump() is where time passes
// and where a test can act in the middle of a job. Declare the rig before the object under test:
// the lambdas of env() hold a pointer to it.
struct DevRig : SimControllerLink {
  int16_t seconds = 0;
  std::vector<QString> refused;
  int icons = 0, paramodeOns = 0, paramodeOffs = 0;
  int random = 3;
  // Runs inside every event pass of a wait (the user's clicks meanwhile).
  std::function<void()> during;

  // The rig opens the line with the status polling of a machine in normal mode. The maintenance
  // value and the parameter data live outside the rig, so they are cleared here; otherwise the
  // 546:07 left by one test would be shown by the next one that opens the entries.
  DevRig(int family, bool compact, uint8_t node) {
    st.Online = 1;
    st.ControllerFamily = int16_t(family);
    st.CompactProtocol = compact;
    st.ControllerNode = node;
    st.NormalMode = true;
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    sim.setNodeStatus(0x00, 0x00);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    online::maintenanceReset() = {};
    parameters::resetParameterData();
  }
  ~DevRig() { online::maintenanceReset() = {}; }

  // Order matters: the link step moves the clock, then the seconds counter follows, then the
  // test's hook sees both up to date. A second is counted when the clock stands exactly on a
  // multiple of 1000, so the steps have to land on those values.
  void pump() {
    stepLink();
    if (clock % 1000 == 0) ++seconds;
    if (during) during();
  }
  testmode::DeveloperEnvironment env() {
    testmode::DeveloperEnvironment e;
    e.pump = [this] { pump(); };
    e.secondsCounter2 = [this] { return seconds; };
    e.now = [this] { return int64_t(clock); };
    e.refuse = [this](const QString& text) { refused.push_back(text); };
    e.supervisorIcon = [this] { ++icons; };
    e.random1to10 = [this] { return random; };
    e.paramodeOn = [this] { ++paramodeOns; };
    e.paramodeOff = [this] { ++paramodeOffs; };
    return e;
  }
  // Gives the telegrams since firstRequest as hex text. Commands 1, 3 and 4 are dropped because
  // they would otherwise mix with the job telegrams at moments that depend on timing; a test that
  // wants command 1 has to go through sim.requests() itself.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (all[i].command() != 1 && all[i].command() != 3 && all[i].command() != 4)
        out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
};

}  // namespace

// The two readers differ on purpose in these expectations. valOf takes the leading number and
// gives 0 when there is none, and &HFFFF is read as a signed 16-bit value, hence -1. hexEntry
// takes the whole text or nothing, so even the &H prefix is refused.
TEST(DeveloperEntries, ValReadsDecimalAndHexadecimalAndPlainHexIsStrict) {
  struct Case {
    const char* text;
    double val;
  };
  for (const Case& c : {Case{"&H20", 32}, Case{"  42abc", 42}, Case{"-1", -1}, Case{"XYZ", 0}, Case{"", 0},
                        Case{"2.5", 2.5}, Case{"&HFFFF", -1}, Case{"&h1F", 31}, Case{"1e2", 100}}) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(testmode::valOf(QString::fromLatin1(c.text)), c.val);
  }
  // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  EXPECT_EQ(testmode::valWhole(QStringLiteral("2.5")), 2);
  EXPECT_EQ(testmode::valWhole(QStringLiteral("3.5")), 4);
  EXPECT_EQ(testmode::hexEntry(QStringLiteral("8023")), 0x8023u);
  EXPECT_EQ(testmode::hexEntry(QStringLiteral("XYZ")), std::nullopt);
  EXPECT_EQ(testmode::hexEntry(QStringLiteral("")), std::nullopt);
  EXPECT_EQ(testmode::hexEntry(QStringLiteral("&H12")), std::nullopt);
}

TEST(DeveloperInputsTest, MaintenanceValueSplitsIntoBytesAndOutOfRangeIsRefused) {
  struct Case {
    const char* hours;
    const char* minutes;
    bool taken;
    const char* shownHours;
    const char* shownMinutes;
    uint8_t low, high;
  };
  // The entry is one number of minutes: 2 h 75 min is 195, shown again as 3 h 15 min. The upper
  // limit is 546 h 7 min = 32767 = 0x7FFF, stored as 0xFF low and 0x7F high; one minute more or a
  // negative total is refused. The rows share one object, so the refused ones must still show the
  // 546:07 of the row before.
  const Case cases[] = {
      {"2", "75", true, " 3", " 15", 195, 0},
      {"546", "7", true, " 546", " 7", 0xFF, 0x7F},
      {"546", "8", false, " 546", " 7", 0xFF, 0x7F},
      {"0", "-1", false, " 546", " 7", 0xFF, 0x7F},
  };
  DevRig rig(0, false, 0);
  DeveloperInputs d(rig.eng, rig.env());
  d.activate();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hours) + "/" + c.minutes);
    const size_t refusals = rig.refused.size();
    EXPECT_EQ(d.ok(QString::fromLatin1(c.hours), QString::fromLatin1(c.minutes)), c.taken);
    EXPECT_EQ(rig.refused.size(), refusals + (c.taken ? 0 : 1));
    EXPECT_EQ(d.view().hours, QLatin1String(c.shownHours));
    EXPECT_EQ(d.view().minutes, QLatin1String(c.shownMinutes));
    EXPECT_EQ(online::maintenanceReset().MaintenanceValueLow, c.low);
    EXPECT_EQ(online::maintenanceReset().MaintenanceValueHigh, c.high);
  }
  // The value survives closing and a new window.
  d.close();
  DeveloperInputs again(rig.eng, rig.env());
  again.activate();
  // The texts set on activation have no leading blank, unlike those that ok() writes back ("
  // 546").
  EXPECT_EQ(again.view().hours, "546");
  EXPECT_EQ(again.view().minutes, "7");
}

TEST(DeveloperInputsTest, DisplayWritesOneTelegramPerChangeAndNoneForTheLastWritten) {
  DevRig rig(5, false, 1);
  // The three bytes from address 54 are contrast, bias and resistor. Bias and resistor carry a
  // fixed upper part: 82 is 0x52 and gives bias 2, 35 is 0x23 and gives resistor 3.
  rig.sim.setMemory(0, 54, {40, 82, 35});
  DeveloperInputs d(rig.eng, rig.env());
  rig.mark();
  d.activate();
  // Family 5 reads the settings at node 0 and takes them over.
  EXPECT_EQ(rig.sent().front(), "AA 05 05 00 36 00 03 12");
  EXPECT_EQ(d.view().contrast, 40);
  EXPECT_EQ(d.view().bias, 2);
  EXPECT_EQ(d.view().resistor, 3);

  rig.mark();
  EXPECT_TRUE(d.standardDisplay());
  // Telegram layout: AA, length, command, node, address low byte first, count, data, checksum. The
  // address 36 00 is 54 and the length 08 counts from the command to the last data byte. The
  // checksum is the complement of the byte sum with its carries added back in: here the sum is
  // 0x190, folded 0x91, which gives 6E.
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{"AA 08 0B 00 36 00 03 20 53 27 6E", "AA 01 0C 48"}));
  EXPECT_EQ(rig.sim.memory(0, 54, 3), (std::vector<uint8_t>{32, 83, 39}));

  rig.mark();
  // The standard settings already wrote bias 3, so another value has to go out first; without it
  // bias(3) below would count as unchanged and send nothing.
  EXPECT_TRUE(d.bias(5));
  // A click while the job-11 write runs is ignored.
  bool ignored = false;
  rig.during = [&] {
    // Job code 12 is the second half of the write, the 0C telegram, so the click falls inside the
    // running job. The flag ends the attempts once both calls have been turned down.
    if (rig.eng.req().JobCode == 12 && !ignored) ignored = !d.bias(6) && !d.standardDisplay();
  };
  EXPECT_TRUE(d.bias(3));
  rig.during = nullptr;
  EXPECT_TRUE(ignored);
  EXPECT_FALSE(d.bias(3));
  const auto sent = rig.sent();
  // Two accepted changes make two telegrams each. The ignored clicks and the repeated bias(3) add
  // none, and a single change writes its own byte at address 55 instead of all three.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], "AA 06 0B 00 37 00 01 53 B8");
}

TEST(DeveloperInputsTest, SevenBitSwitchChangesTheTelegramsAndUntickingLoadsTheSupervisorIcon) {
  DevRig rig(0, false, 0);
  DeveloperInputs d(rig.eng, rig.env());
  d.activate();
  // Set by hand so that the clearing by setOstasia(true) can be seen.
  rig.eng.req().SevenBitIconShown = true;
  d.setOstasia(true);
  EXPECT_TRUE(rig.eng.req().ForceSevenBit);
  EXPECT_FALSE(rig.eng.req().SevenBitIconShown);
  rig.mark();
  // Steps the rig until a telegram with this command appears after the last mark, and returns the
  // newest one. It goes through the raw request list because sent() filters out command 1.
  auto raw = [&](uint8_t command) {
    std::string found;
    rig.stepUntil(
        [&] {
          const auto all = rig.sim.requests();
          for (size_t i = rig.firstRequest; i < all.size(); ++i)
            if (all[i].command() == command) found = testsupport::hex(all[i].raw);
          return !found.empty();
        },
        [&] { rig.pump(); });
    return found;
  };
  EXPECT_EQ(raw(1), "55 02 01 01 00 26");
  rig.eng.req().JobCode = 230;
  // In seven-bit form the command is split into its low seven bits and its top bit: 230 is 0xE6
  // and goes out as 66 01, while command 1 goes out as 01 00. The checksum loses its top bit too,
  // so A6 becomes the 26 of the first telegram.
  EXPECT_EQ(raw(0xE6), "55 02 01 66 01 40");
  d.setOstasia(false);
  EXPECT_EQ(rig.icons, 1);
  rig.mark();
  EXPECT_EQ(raw(1).substr(0, 2), "AA");
  d.activateDriveCells();
  EXPECT_TRUE(parameters::parameterData().ReadDriveCells);
}

TEST(DeveloperInputsTest, AbsoluteAccessOnTheHybridController) {
  DevRig rig(1, true, 128);
  // Words lie in the memory low byte first, so 0x20, 0x53 is read back as 5320. Leading zeros are
  // not shown: 0x05, 0x00 gives "5".
  rig.sim.setMemory(128, 0x8023, {0x20, 0x53});
  DeveloperInputs d(rig.eng, rig.env());
  d.activate();
  EXPECT_TRUE(d.view().absoluteShown);
  EXPECT_TRUE(d.view().writtenShown);
  rig.mark();
  d.start(0, QStringLiteral("8023"), QString());
  EXPECT_EQ(rig.sent().front(), "AA 05 1D 80 23 80 02 0D");
  EXPECT_EQ(d.view().readText, "5320");
  rig.sim.setMemory(128, 0x8023, {0x05, 0x00});
  d.start(0, QStringLiteral("8023"), QString());
  EXPECT_EQ(d.view().readText, "5");
  EXPECT_TRUE(d.view().startEnabled);

  rig.mark();
  d.start(1, QStringLiteral("8024"), QStringLiteral("1234"));
  const auto sent = rig.sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "AA 07 1F 80 24 80 02 34 12 C1");
  // A write is followed by a read of the same address, which is why readText changes without a
  // read having been started. Index 1 is the follow-up telegram of the write and is left
  // unchecked.
  EXPECT_EQ(sent[2], "AA 05 1D 80 24 80 02 0C");
  EXPECT_EQ(d.view().writtenText, "1234");
  EXPECT_EQ(d.view().readText, "1234");

  // The cyclic read counts until "Ende zyklisches Lesen".
  std::vector<QString> counts;
  // start(2) does not return while the cyclic read runs, so the end has to be given from inside
  // its own wait. Each new count is kept, because the view holds just the latest one.
  rig.during = [&] {
    if (counts.empty() || counts.back() != d.view().countText) counts.push_back(d.view().countText);
    if (d.view().countText == " 3") d.start(3, QString(), QString());
  };
  d.start(2, QStringLiteral("8023"), QString());
  rig.during = nullptr;
  // The read in flight when the cyclic read was ended still counts.
  EXPECT_EQ(d.view().countText, " 4");
  EXPECT_TRUE(std::find(counts.begin(), counts.end(), QStringLiteral(" 2")) != counts.end());
  EXPECT_TRUE(d.view().startEnabled);
  EXPECT_FALSE(d.view().cyclic);

  // Entries that are no hexadecimal numbers send nothing.
  for (const auto& [address, data] : {std::pair{"XYZ", ""}, std::pair{"10000", ""}, std::pair{"8024", "1FFFF"},
                                      std::pair{"8024", "G1"}}) {
    SCOPED_TRACE(address);
    rig.refused.clear();
    rig.mark();
    d.start(QString::fromLatin1(data).isEmpty() ? 0 : 1, QString::fromLatin1(address), QString::fromLatin1(data));
    ASSERT_EQ(rig.refused.size(), 1u);
    EXPECT_EQ(rig.refused[0], "Eingabe ist keine Hexzahl!");
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_TRUE(d.view().startEnabled);
  }
}

TEST(DeveloperInputsTest, AbsoluteReadOnFamilyFiveGoesToTheChosenModule) {
  DevRig rig(5, false, 1);
  rig.sim.setMemory(3, 4660, {0x20, 0x53});
  DeveloperInputs d(rig.eng, rig.env());
  d.activate();
  EXPECT_TRUE(d.view().family5Label);
  EXPECT_FALSE(d.view().writtenShown);
  rig.mark();
  // For family 5 the address is decimal: 4660 is 0x1234 and goes out as 34 12. The last argument
  // picks the module, and choice 1 is node 3 in the telegram. The answer is shown as two bytes,
  // high before low. 65536 is the first address that no longer fits.
  d.start(0, QStringLiteral("4660"), QString(), 1);
  EXPECT_EQ(rig.sent().front(), "AA 05 05 03 34 12 02 00");
  EXPECT_EQ(d.view().readText, "53  /  20");
  rig.mark();
  d.start(0, QStringLiteral("65536"), QString(), 0);
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_EQ(rig.refused.size(), 1u);
}

namespace {

// One full pass: four reads of node 1 at 0x10, 0x50, 0x90 and 0xD0, each followed by an 08
// telegram. The first three take 64 bytes and the last one 46, so the pass covers addresses 16 to
// 253 without a gap.
const std::vector<std::string> kPass{"AA 04 07 01 10 40 F8", "AA 01 08 4C", "AA 04 07 01 50 40 B8", "AA 01 08 4C",
                                     "AA 04 07 01 90 40 78", "AA 01 08 4C", "AA 04 07 01 D0 2E 4A", "AA 01 08 4C"};

}  // namespace

TEST(MervoDeveloperTestTest, OnePassReadsTheFourGroupsAndWaitsForTheNextTick) {
  DevRig rig(3, true, 1);
  MervoDeveloperTest t(rig.eng, rig.env());
  rig.mark();
  int stoppedAt = -1;
  // start() runs passes until it is stopped, so the hook has to call stop(). It does so once the
  // count shows 1, during the pause after the pass; the list of telegrams then proves that no
  // second pass began.
  rig.during = [&] {
    if (t.view().passes == "1" && stoppedAt < 0) {
      stoppedAt = int(rig.clock);
      t.stop();
    }
  };
  t.start();
  EXPECT_EQ(rig.sent(), kPass);
  EXPECT_EQ(t.view().passes, "1");
  // Stopping leaves this flag set, while the status poll is given back at once.
  EXPECT_TRUE(rig.st.SingleControllerTestRunning);
  EXPECT_FALSE(rig.eng.req().StatusPollOff);
  EXPECT_TRUE(t.view().startEnabled);
  EXPECT_TRUE(t.view().framesEnabled);
  // The pause of 0 runs to the next seconds tick.
  EXPECT_EQ(rig.clock % 1000, 0u);
}

TEST(MervoDeveloperTestTest, StopEndsThePassAfterTheReadInFlight) {
  struct Case {
    int stopInGroup;
    size_t telegrams;
  };
  // Stop in group 1 still reads group 2.
  for (const Case& c : {Case{0, 2}, Case{1, 6}, Case{2, 6}, Case{3, 8}}) {
    SCOPED_TRACE(c.stopInGroup);
    DevRig rig(3, true, 1);
    MervoDeveloperTest t(rig.eng, rig.env());
    rig.mark();
    bool stopped = false;
    bool controlsBackEarly = false;
    rig.during = [&] {
      const auto g = MervoDeveloperTest::groups()[size_t(c.stopInGroup)];
      // Job code 8 together with the group's start address picks the moment when that group's read
      // is in flight.
      if (!stopped && rig.eng.req().JobCode == 8 && rig.eng.req().ReadAddress == g.address) {
        t.stop();
        stopped = true;
      }
      // Start and the frames must stay disabled as long as a job is still pending after the stop;
      // if they came back earlier, a second job could be started over the first.
      if (stopped && rig.eng.req().JobCode != 0 && (t.view().framesEnabled || t.view().startEnabled))
        controlsBackEarly = true;
    };
    t.start();
    EXPECT_FALSE(controlsBackEarly);
    EXPECT_EQ(rig.sent(), std::vector<std::string>(kPass.begin(), kPass.begin() + long(c.telegrams)));
    // A pass that was cut short does not count, even after a stop in the last group, when all
    // eight telegrams were sent.
    EXPECT_EQ(t.view().passes, "0");
    EXPECT_FALSE(t.running());
    EXPECT_EQ(rig.eng.req().JobCode, 0);
    EXPECT_FALSE(rig.eng.req().StatusPollOff);
  }
}

TEST(MervoDeveloperTestTest, LostConnectionKeepsTheCountAndStartStaysOffUntilThePauseChanges) {
  DevRig rig(3, true, 1);
  MervoDeveloperTest t(rig.eng, rig.env());
  rig.during = [&] {
    // A count of 2 means that the third pass is running. The controller then falls silent in the
    // middle of a read, so the failed pass must leave the count at 2.
    if (t.view().passes == "2" && rig.eng.req().JobCode == 8) rig.sim.queueFault(sim::Fault::Silence, 1000);
  };
  t.start();
  EXPECT_EQ(t.view().passes, "2");
  EXPECT_EQ(rig.eng.req().CommFailed, 1);
  EXPECT_FALSE(t.view().startEnabled);
  EXPECT_TRUE(t.view().framesEnabled);
  // Entering a pause is what enables Start again after a failure; the frames are already free so
  // that the entry can be made.
  t.setPause(QStringLiteral("1"));
  EXPECT_TRUE(t.view().startEnabled);
}

TEST(MervoDeveloperTestTest, ReadsWritesAndTheirLimits) {
  DevRig rig(3, true, 1);
  rig.sim.setMemory(1, 32, {0x20, 0x53});
  MervoDeveloperTest t(rig.eng, rig.env());
  rig.mark();
  t.readStart(QStringLiteral("&H20"));
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{"AA 04 07 01 20 02 27", "AA 01 08 4C"}));
  EXPECT_EQ(t.view().low, "32");
  EXPECT_EQ(t.view().high, "83");
  EXPECT_EQ(t.view().lowHex, "20");
  EXPECT_EQ(t.view().highHex, "53");
  EXPECT_EQ(t.view().readCount, "1");

  struct Write {
    const char *address, *low, *high, *count;
    const char* telegram;  // nullptr: refused
  };
  const Write writes[] = {
      {"32", "5", "6", "1", "AA 05 0D 01 20 01 05 1C"},
      {"32", "5", "6", "4", "AA 08 0D 01 20 04 05 06 00 00 10"},
      {"256", "5", "6", "2", nullptr},
      {"32", "256", "6", "2", nullptr},
      {"32", "5", "6", "0", nullptr},
      {"32", "5", "6", "65", nullptr},
      {"-1", "5", "6", "2", nullptr},
      {"32", "-5", "6", "2", nullptr},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(std::string(w.address) + " " + w.low + " " + w.count);
    // Bytes an earlier job left behind are not written.
    std::fill(rig.eng.req().WriteData.begin(), rig.eng.req().WriteData.end(), uint8_t(0xEE));
    rig.mark();
    EXPECT_EQ(t.writeStart(QString::fromLatin1(w.address), QString::fromLatin1(w.low), QString::fromLatin1(w.high),
                           QString::fromLatin1(w.count)),
              w.telegram != nullptr);
    if (w.telegram)
      EXPECT_EQ(rig.sent().front(), w.telegram);
    else
      EXPECT_TRUE(rig.sent().empty());
    // Taken or refused, the controls must be usable afterwards.
    EXPECT_TRUE(t.view().writeStartEnabled);
    EXPECT_TRUE(t.view().framesEnabled);
  }
  // Read addresses beyond one byte, negative ones and a pause that is no number send nothing.
  for (const char* a : {"256", "-1"}) {
    rig.mark();
    t.readStart(QString::fromLatin1(a));
    EXPECT_TRUE(rig.sent().empty()) << a;
    EXPECT_TRUE(t.view().readStartEnabled);
  }
  t.setPause(QStringLiteral("x"));
  rig.mark();
  t.start();
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_TRUE(t.view().startEnabled);

  t.paramodeOn();
  t.paramodeOff();
  EXPECT_EQ(rig.paramodeOns, 1);
  EXPECT_EQ(rig.paramodeOffs, 1);
}

TEST(MervoDeveloperTestTest, RandomCycleWaitsTheDrawnSecondsAndClosingEndsTheCyclicRead) {
  DevRig rig(3, true, 1);
  MervoDeveloperTest t(rig.eng, rig.env());
  t.setCyclic(true);
  EXPECT_TRUE(t.view().randomEnabled);
  t.setRandom(true);
  std::vector<uint32_t> readTimes;
  QString shownWait;
  size_t reads = 0;
  rig.during = [&] {
    const auto all = rig.sim.requests();
    // Counts the read telegrams since the rig began, so the time kept for each is the pass in
    // which it was first seen.
    const size_t n = size_t(std::count_if(all.begin(), all.end(), [](const sim::Request& q) { return q.command() == 7; }));
    if (n != reads) {
      reads = n;
      readTimes.push_back(rig.clock);
    }
    // The shown wait is blank outside the pause, so the last text that was not empty is kept for
    // the check after the end.
    if (!t.view().randomWait.isEmpty()) shownWait = t.view().randomWait;
    // The cyclic read has no end of its own; closing at the third read is what lets readStart()
    // return.
    if (readTimes.size() == 3) t.close();
  };
  t.readStart(QStringLiteral("16"));
  EXPECT_EQ(rig.eng.req().CommFailed, 0);
  EXPECT_EQ(shownWait, "3");
  ASSERT_EQ(readTimes.size(), 3u);
  // Three ticks of the seconds counter between the reads (2 to 3 s), and the
  // send pacing of at most 500 ms.
  EXPECT_GE(readTimes[1] - readTimes[0], 2000u);
  EXPECT_LE(readTimes[1] - readTimes[0], 3600u);
  EXPECT_FALSE(t.reading());
  EXPECT_EQ(rig.eng.req().JobCode, 0);
}
