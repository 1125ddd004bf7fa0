// The factory-parameter flows of the classic, hybrid-module and STM32 heads
// against the simulated controller on a pseudo-terminal, on the engine's
// virtual clock: the telegrams each flow sends, the files it reads and writes,
// its log lines and its status.
#include "addons/factory_parameters.h"
#include "base/program_state.h"
#include "engine/telegram.h"
#include "parameters/parameter_list_registration.h"
#include "parameters/system_bytes.h"
#include "platform/install_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

#include "sim_controller_link.h"

using namespace addons;

namespace {

// Values wrap at 256: ramp(263, 7) reaches 0 at index 249 and goes on counting. Different start
// values keep the images of different modules apart.
std::vector<uint8_t> ramp(int n, int first = 0) {
  std::vector<uint8_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(first + i);
  return v;
}

// n bytes and their checksum (or a wrong one).
std::vector<uint8_t> withChecksum(std::vector<uint8_t> v, bool good = true) {
  // XOR with the non-zero 0x5A changes the value whatever it is, so the wrong checksum can never
  // match by chance.
  const uint8_t c = engine::checksumOf(v.data(), v.size());
  v.push_back(good ? c : uint8_t(c ^ 0x5A));
  return v;
}

// One read or write in a form that can be compared. Jobs 7 and 5 are reads, 13 and 11 writes; 5
// and 11 carry a two-byte address.
struct Transfer {
  int job;
  int module;
  int address;
  std::vector<uint8_t> data;  // written bytes; for reads the length in data.size() zeros
  bool operator==(const Transfer&) const = default;
};

// Lets a failed comparison print readable transfers. The data bytes are not printed, so two
// transfers that differ only in content look alike in the output.
std::ostream& operator<<(std::ostream& os, const Transfer& t) {
  return os << "job " << t.job << " module " << t.module << " @" << t.address << " x" << t.data.size();
}

// Plays both sides around the flows: as host it answers their questions and records their calls,
// as link it connects the engine to the simulated controller. The base classes are built before
// the members, so flows can take the engine and the host in its initializer.
struct FactoryRig : FactoryHost, SimControllerLink {
  QTemporaryDir root;
  FactoryParameters flows;
  // Replies are taken from the front, one for each dialog. With none left the dialog answers
  // ABBRUCH, so a test that queues nothing sees a cancelled dialog.
  std::deque<QString> dialogAnswers;
  std::vector<QString> dialogCalls;
  std::vector<QString> questions;
  std::deque<bool> answers;  // none left: "no"
  std::vector<QString> notices;
  std::array<uint8_t, 3> revision{4, 4, 1};
  std::vector<parameters::ZelkListEntry> registered;
  bool registeredCalled = false;
  int paramodeRequests = 0, serviceEnds = 0;
  uint32_t pacingAtRequest = 0, pacingAtEnd = 0;
  // Runs after each link step, which lets a test interfere while a flow is still inside command().
  std::function<void()> onStep;

  // Sets the starting point the tests rely on: a fresh install root, an online machine in normal
  // operation, an open port and pacing at 500. The pacing value matters, as tests check that it is
  // back afterwards.
  explicit FactoryRig(FactoryFamily family) : flows(family, eng, *this) {
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    st.Online = 1;
    st.NormalMode = true;
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    eng.setPacingInterval(500);
  }

  // Describes the machine and then activates the flows. Group flags and variants a test needs at
  // activation must be set before this call. The ASSERT leaves only this helper, so after a
  // refused activation the test itself would go on.
  void machine(int type, std::initializer_list<int> present, int subFamily = 0) {
    st.MachineType = int16_t(type);
    st.SubFamily = uint8_t(subFamily);
    st.TypePresent.fill(false);
    for (int m : present) st.TypePresent[size_t(m)] = true;
    bool hidden = false;
    ASSERT_TRUE(flows.activate(hidden));
  }

  QString file(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }
  void put(const QString& rel, const std::vector<uint8_t>& bytes) {
    const QString p = file(rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  // A missing file gives nullopt and an empty file an empty vector, so the two cases stay
  // distinguishable in comparisons.
  std::optional<std::vector<uint8_t>> get(const QString& rel) const {
    QFile f(file(rel));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
  }

  // Reads and writes the flow sent (status polls and fetches left out); every
  // telegram's checksum must hold.
  std::vector<Transfer> transfers() {
    std::vector<Transfer> out;
    const auto all = sim.requests();
    // Starts at firstRequest, so telegrams sent before that point are not counted.
    for (size_t i = firstRequest; i < all.size(); ++i) {
      const auto& p = all[i].plain;
      EXPECT_TRUE(all[i].checksumOk);
      const int c = all[i].command();
      // Byte 3 is the module in the four layouts. With a one-byte address the count is at 5 and
      // written data starts at 6; with two address bytes, low byte first, both move up by one.
      // Address 257 arrives as 01 01.
      if (c == 7) out.push_back({7, p[3], p[4], std::vector<uint8_t>(p[5], 0)});
      if (c == 5) out.push_back({5, p[3], p[4] | (p[5] << 8), std::vector<uint8_t>(p[6], 0)});
      if (c == 13) out.push_back({13, p[3], p[4], std::vector<uint8_t>(p.begin() + 6, p.begin() + 6 + p[5])});
      if (c == 11) out.push_back({11, p[3], p[4] | (p[5] << 8), std::vector<uint8_t>(p.begin() + 7, p.begin() + 7 + p[6])});
    }
    return out;
  }
  // Commands of the telegrams (fetches and mode requests included, polls not).
  std::vector<int> commands() {
    std::vector<int> out;
    const auto all = sim.requests();
    // Command 1 is the status poll. How often it is sent depends on how long a flow waits, so it
    // would make the list unpredictable.
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(all[i].command());
    return out;
  }
  std::vector<QString> logTexts() const {
    std::vector<QString> out;
    for (const auto& l : flows.log) out.push_back(l.text);
    return out;
  }

  // FactoryHost
  QString text(int group, int number) override { return QStringLiteral("M%1.%2").arg(group).arg(number); }
  bool ask(const QString& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void notice(const QString& message) override { notices.push_back(message); }
  // Records mode and start folder as one string, for example "AOpen " followed by the folder, so a
  // single comparison checks both.
  QString fileDialog(const QString& mode, const QString& rootFolder) override {
    dialogCalls.push_back(mode + QLatin1Char(' ') + rootFolder);
    if (dialogAnswers.empty()) return QStringLiteral("ABBRUCH");
    const QString a = dialogAnswers.front();
    dialogAnswers.pop_front();
    return a;
  }
  bool portOpen() override { return line.portOpen(); }
  void requestParameterMode() override {
    ++paramodeRequests;
    // The interval is read before the request goes out, to show that the flow changed the pacing
    // ahead of asking for the mode.
    pacingAtRequest = eng.pacing().interval();
    online::RequestParamode(eng);
  }
  void endServiceFunction() override {
    ++serviceEnds;
    pacingAtEnd = eng.pacing().interval();
    st.ParameterMode = false;
    // Offline there is no telegram to wait for, so normal operation is set at once.
    if (st.OfflineTestMode) {
      st.NormalMode = true;
      return;
    }
    // Job 230: the machine leaves the service function; it is taken as back
    // in normal operation once the telegram went out.
    eng.req().JobCode = 230;
    // The counter is read before stepping. The wait needs both a further telegram and a job code
    // other than 230, so neither a telegram counted while the job still stands nor a replaced job
    // alone ends it.
    const uint64_t before = eng.sendCount();
    stepUntil([&] { return eng.sendCount() > before && eng.req().JobCode != 230; }, [this] { step(); });
    st.NormalMode = true;
  }
  std::array<uint8_t, 3> headRevision() override { return revision; }
  void registerZelkLists(const std::vector<parameters::ZelkListEntry>& entries) override {
    registeredCalled = true;
    registered = entries;
  }
  // The returned function captures this rig, which therefore has to outlive any flow that steps
  // with it.
  std::function<void()> pump() override {
    return [this] { step(); };
  }
  void step() {
    stepLink();
    if (onStep) onStep();
  }
};

// Folders below the install root, with forward slashes for the test's own file access. The flows
// pass the same folders to the dialog with backslashes.
const QString kClassicFolder = QStringLiteral("maschinendaten/Modul_PIC18/qv305_355/modulparameter/");
const QString kTxFolder = QStringLiteral("maschinendaten/Modul_STM32/TX_Mediumrange/modulparameter/TX307_305TG/");
const QString kHybridFolder = QStringLiteral("maschinendaten/hybridmodul/Hybridmaschine_1/modulparameter/");

}  // namespace

// Modules 7 and 8 are present too but get neither a write nor a log line; the four others are
// written in module order 0, 1, 2, 6.
TEST(FactoryFlows, ClassicFactoryLoadWritesEveryHandledModule) {
  FactoryRig rig(FactoryFamily::Classic);
  rig.st.TypeVariant[1] = 2;
  rig.machine(0, {0, 1, 2, 6, 7, 8});
  const auto cpu = ramp(32, 0x40);
  auto atrac = ramp(32);
  // Bytes 6 and 7 are made different on purpose: the flow sends byte 6 in both places, so the
  // expected image holds 0x11 at 7 where the file has 0x22.
  atrac[6] = 0x11;
  atrac[7] = 0x22;
  rig.put(kClassicFolder + "standard.cpu", cpu);
  rig.put(kClassicFolder + "standard.atrac", atrac);
  rig.put(kClassicFolder + "standard.cl1", ramp(32, 0x80));
  rig.put(kClassicFolder + "standard.zub", ramp(33, 0x20));  // a longer file: its first 32 bytes
  rig.mark();
  rig.flows.command(0);

  // Module 0 does not get the file's bytes as they stand. They pass through the system parameter
  // conversion, and the write starts at address 4 instead of 0.
  const auto sys = parameters::convertWriteSystemParameter(0, cpu);
  auto drive = atrac;
  drive[7] = 0x11;
  const std::vector<Transfer> want = {
      {13, 0, 4, std::vector<uint8_t>(sys.begin(), sys.end())},
      {13, 1, 0, drive},
      {13, 2, 0, ramp(32, 0x80)},
      {13, 6, 0, ramp(32, 0x20)},
  };
  EXPECT_EQ(rig.transfers(), want);
  const auto cmds = rig.commands();
  ASSERT_FALSE(cmds.empty());
  // 0xE7 is the request for parameter mode and 0xE6 is job 230 from endServiceFunction(), so the
  // writes lie between entering and leaving the mode.
  EXPECT_EQ(cmds.front(), 0xE7);
  EXPECT_EQ(cmds.back(), 0xE6);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 14), 4);  // each write confirmed
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.1 M16.6", "M16.1 M16.3 M2.9 M16.6",
                                                   "M16.1 M16.3 M2.3 M16.6", "M16.1 M16.3 M2.5 M16.6"}));
  for (const auto& l : rig.flows.log) EXPECT_EQ(l.colour, kLogBlue);
  EXPECT_EQ(rig.flows.status, "M16.10");
  EXPECT_EQ(rig.flows.statusColour, kStatusGreen);
  // The flow shortens the interval to 50 before it requests the mode and has restored 500 by the
  // time it ends the service function.
  EXPECT_EQ(rig.pacingAtRequest, 50u);
  EXPECT_EQ(rig.pacingAtEnd, 500u);
  EXPECT_EQ(rig.sim.memory(1, 0, 32), drive);
}

// The head file has 263 bytes and a checksum. Only bytes 1 to 261 are sent, as four pieces of 64
// and one of 5. The modules 4 and 5 get their 32 bytes without the checksum their files end with.
TEST(FactoryFlows, Stm32Line3FactoryLoadSendsTheImageInPieces) {
  FactoryRig rig(FactoryFamily::Stm32Head);
  rig.st.Stm32GroupTX = true;
  rig.machine(100, {1, 4, 5}, 3);
  const auto head = withChecksum(ramp(263, 7));
  rig.put(kTxFolder + "standard.Stm32_Dxr", head);
  rig.put(kTxFolder + "standard.DxrClean", withChecksum(ramp(32)));
  rig.put(kTxFolder + "standard.DxrHub", withChecksum(ramp(32, 0x60)));
  rig.mark();
  rig.flows.command(0);
  // Both ends are inclusive, hence the + 1 on the end iterator: part(257, 261) is five bytes.
  auto part = [&](int from, int to) { return std::vector<uint8_t>(head.begin() + from, head.begin() + to + 1); };
  const std::vector<Transfer> want = {
      {11, 1, 1, part(1, 64)},   {11, 1, 65, part(65, 128)}, {11, 1, 129, part(129, 192)},
      {11, 1, 193, part(193, 256)}, {11, 1, 257, part(257, 261)},
      {13, 4, 0, ramp(32)},      {13, 5, 0, ramp(32, 0x60)},
  };
  EXPECT_EQ(rig.transfers(), want);
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.1 M16.6", "M16.1 M16.3 M2.17 M16.6",
                                                   "M16.1 M16.3 M2.18 M16.6"}));
  EXPECT_EQ(rig.flows.status, "M16.10");
}

// Reading takes the whole image, unlike the factory load: 4 x 64 + 8 = 264 bytes for the head and
// 33 for module 4, checksums included, so the archive files equal the controller's memory.
TEST(FactoryFlows, Stm32ArchiveReadsExactlyTheImageAndLoadsItBack) {
  FactoryRig rig(FactoryFamily::Stm32Head);
  rig.st.Stm32GroupTX = true;
  rig.machine(100, {1, 4}, 3);
  const auto head = withChecksum(ramp(263, 3));
  rig.sim.setMemory(1, 0, head);
  rig.sim.setMemory(4, 0, withChecksum(ramp(32, 9)));
  QDir().mkpath(rig.file("X"));
  // The dialog returns a Windows path, yet the files are expected in folder X below the temporary
  // root, so the flow has to map the one to the other.
  const QString folder = QStringLiteral("C:\\Tarvix\\QV_TX_Service\\X\\");
  // The answer carries a bare name; the flow adds the extension belonging to the module.
  rig.dialogAnswers = {folder + "archiv"};
  rig.mark();
  rig.flows.command(2);
  EXPECT_EQ(rig.dialogCalls.at(0), "AWrite maschinendaten\\Modul_STM32\\TX_Mediumrange\\modulparameter\\TX307_305TG\\");
  const std::vector<Transfer> reads = {
      {5, 1, 0, std::vector<uint8_t>(64)},   {5, 1, 64, std::vector<uint8_t>(64)}, {5, 1, 128, std::vector<uint8_t>(64)},
      {5, 1, 192, std::vector<uint8_t>(64)}, {5, 1, 256, std::vector<uint8_t>(8)}, {7, 4, 0, std::vector<uint8_t>(33)},
  };
  EXPECT_EQ(rig.transfers(), reads);
  EXPECT_EQ(rig.get("X/archiv.Stm32_Dxr"), head);
  EXPECT_EQ(rig.get("X/archiv.DxrClean"), withChecksum(ramp(32, 9)));
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.1 M16.3 M16.8", "M2.17 M16.3 M16.8"}));
  EXPECT_EQ(rig.flows.status, "M16.16");

  // Loading the folder writes them back as the factory flow does.
  rig.dialogAnswers = {folder};
  // Marks again so that the archive's reads do not appear among the writes checked next.
  rig.mark();
  rig.flows.command(1);
  const auto t = rig.transfers();
  // Five head pieces and one write for module 4. This is an ASSERT because t[5] is accessed below.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], (Transfer{11, 1, 1, std::vector<uint8_t>(head.begin() + 1, head.begin() + 65)}));
  EXPECT_EQ(t[5], (Transfer{13, 4, 0, ramp(32, 9)}));
  EXPECT_EQ(rig.flows.status, "M16.13");
}

// An archive is written only if the image read from the machine has a valid checksum and the user
// agrees to replace an existing file. Otherwise the module is logged as failed and the file keeps
// its content.
TEST(FactoryFlows, ArchiveFailuresLeaveFilesAsTheyWere) {
  struct Case {
    const char* name;
    bool goodChecksum;
    std::vector<uint8_t> existing;  // empty: no file
    std::deque<bool> answers;
    bool written;
  };
  const std::vector<Case> cases = {
      {"wrong checksum from the machine", false, {}, {}, false},
      {"existing archive, answer no", true, {1, 2, 3}, {false}, false},
      {"existing longer archive, answer ja", true, std::vector<uint8_t>(40, 0xEE), {true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactoryRig rig(FactoryFamily::Stm32Head);
    rig.st.Stm32GroupTX = true;
    rig.machine(100, {4}, 3);
    // The checksum is spoiled in the controller's memory, so the telegram itself arrives intact
    // and only the check of the image can reject it.
    const auto image = withChecksum(ramp(32, 1), c.goodChecksum);
    rig.sim.setMemory(4, 0, image);
    QDir().mkpath(rig.file("X"));
    if (!c.existing.empty()) rig.put("X/archiv.DxrClean", c.existing);
    rig.answers = c.answers;
    rig.dialogAnswers = {QStringLiteral("C:\\Tarvix\\QV_TX_Service\\X\\archiv")};
    rig.flows.command(2);
    if (c.written) {
      // The 33 bytes of the image replace the start of the 40-byte file, so its last 7 bytes of
      // 0xEE are expected to remain.
      auto want = image;
      want.insert(want.end(), c.existing.begin() + 33, c.existing.end());  // the tail stays
      EXPECT_EQ(rig.get("X/archiv.DxrClean"), want);
      EXPECT_EQ(rig.flows.status, "M16.16");
    } else {
      EXPECT_EQ(rig.get("X/archiv.DxrClean"),
                c.existing.empty() ? std::nullopt : std::optional<std::vector<uint8_t>>(c.existing));
      EXPECT_EQ(rig.logTexts(), std::vector<QString>{"M2.17 M16.3 M16.9"});
      EXPECT_EQ(rig.flows.status, "M16.17");
      EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
    }
    // The question comes up only where a file already exists.
    EXPECT_EQ(rig.questions.size(), c.existing.empty() ? 0u : 1u);
    // No temporary file is left beside the archive.
    EXPECT_EQ(QDir(rig.file("X")).entryList(QDir::Files).size(), c.existing.empty() && !c.written ? 0 : 1);
  }
}

// Module 4 of this head needs 33 bytes with a matching checksum. A missing, short or wrongly
// summed file is refused before anything is written to the controller.
TEST(FactoryFlows, StandardFileFailures) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> file;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"32 bytes without checksum", ramp(32)},
      {"33 bytes with a wrong checksum", withChecksum(ramp(32), false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactoryRig rig(FactoryFamily::Stm32Head);
    rig.st.Stm32GroupTX = true;
    rig.machine(100, {4}, 3);
    if (c.file) rig.put(kTxFolder + "standard.DxrClean", *c.file);
    rig.mark();
    rig.flows.command(0);
    EXPECT_TRUE(rig.transfers().empty());
    EXPECT_EQ(rig.logTexts(), std::vector<QString>{"M16.1 M16.3 M2.17 M16.7"});
    EXPECT_EQ(rig.flows.status, "M16.11");
    EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
    // For the missing file both sides are nullopt, which also proves that the failed load did not
    // create one.
    EXPECT_EQ(rig.get(kTxFolder + "standard.DxrClean"), c.file);  // neither created nor deleted
  }
}

// Two ways of stopping early. A cancelled dialog ends the command before the mode is requested, so
// pacing stays at 500. An abort during the wait for the mode ends it before a module is touched.
TEST(FactoryFlows, CancelledDialogAndAbortInTheModeWait) {
  {
    FactoryRig rig(FactoryFamily::Classic);
    rig.machine(0, {0});
    rig.eng.setPacingInterval(500);
    rig.mark();
    // No dialog answers are queued, so command 1 and command 2 are both cancelled, each with a
    // status text of its own.
    rig.flows.command(1);
    EXPECT_EQ(rig.flows.status, "M1.15");
    rig.flows.command(2);
    EXPECT_EQ(rig.flows.status, "M16.18");
    EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
    EXPECT_EQ(rig.paramodeRequests, 0);
    EXPECT_EQ(rig.eng.pacing().interval(), 500u);
    EXPECT_EQ(rig.dialogCalls, (std::vector<QString>{"AOpen maschinendaten\\Modul_PIC18\\qv305_355\\modulparameter\\",
                                                      "AWrite maschinendaten\\Modul_PIC18\\qv305_355\\modulparameter\\"}));
  }
  {
    FactoryRig rig(FactoryFamily::Classic);
    rig.machine(0, {0, 2});
    rig.put(kClassicFolder + "standard.cl1", ramp(32));
    rig.sim.setParameterMode(false);
    // The controller never reports the mode; the user presses Abbruch.
    int steps = 0;
    QString redText;
    rig.onStep = [&] {
      // Clearing the flag after each step keeps the wait from finishing, whatever the link has
      // just stored there.
      rig.st.ParameterMode = false;
      // abbruch() is called from inside the pump, while command(0) is still running. The red
      // status exists only in between, so it is copied here; once the command returns, M16.11 has
      // replaced it.
      if (++steps == 200) {
        EXPECT_FALSE(rig.flows.abbruch());
        redText = rig.flows.status;
        EXPECT_EQ(rig.flows.statusColour, kStatusRed);
      }
    };
    rig.mark();
    rig.flows.command(0);
    EXPECT_EQ(redText, "M1.12");
    EXPECT_TRUE(rig.logTexts().empty());
    // The mode was not reached, so there is no service function to end.
    EXPECT_EQ(rig.serviceEnds, 0);
    EXPECT_TRUE(rig.transfers().empty());
    EXPECT_EQ(rig.flows.status, "M16.11");
  }
}

// Without a controller a factory load still succeeds when the files are good, whereas an archive
// fails for each module and ends with M16.17.
TEST(FactoryFlows, OfflineLoadsFilesAndFailsEveryArchive) {
  FactoryRig rig(FactoryFamily::HybridModule);
  rig.st.OfflineTestMode = true;
  rig.st.TypeVariant[3] = 2;
  rig.machine(51, {0, 3, 12});  // offline admits any type; the folder is that of type 50
  rig.st.MachineType = 50;
  rig.machine(50, {0, 3, 12});
  rig.put(kHybridFolder + "standard.cpu", withChecksum(ramp(263)));
  rig.put(kHybridFolder + "standard.fahr1", withChecksum(ramp(32)));
  rig.put(kHybridFolder + "standard.lad", withChecksum(ramp(32, 5)));
  rig.mark();
  rig.flows.command(0);
  // Passes if no request went out at all, or if those that did contain neither a read nor a write.
  EXPECT_TRUE(rig.sim.requests().size() == rig.firstRequest || rig.transfers().empty());
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.1 M16.6", "M16.1 M16.3 M2.14 M16.6",
                                                   "M16.1 M16.3 M2.6-2 M16.6"}));
  EXPECT_EQ(rig.flows.status, "M16.10");
  rig.dialogAnswers = {QStringLiteral("C:\\Tarvix\\QV_TX_Service\\X\\archiv")};
  rig.flows.command(2);
  // Module 3 is logged as M2.14 when loading and as M2.9 when archiving. The log holds the lines
  // of the latest command only.
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.1 M16.3 M16.9", "M2.9 M16.3 M16.9", "M2.6-2 M16.3 M16.9"}));
  EXPECT_EQ(rig.flows.status, "M16.17");
}

// A write counts only if its job runs to its end. Here the job is replaced on the way, and
// although the file is good the module is logged as failed.
TEST(FactoryFlows, WriteWithoutConfirmationFailsTheModule) {
  FactoryRig rig(FactoryFamily::Stm32Head);
  rig.st.Stm32GroupTX = true;
  rig.machine(100, {4}, 3);
  rig.put(kTxFolder + "standard.DxrClean", withChecksum(ramp(32)));
  // Another window replaces the job while the write waits.
  int commError = 0;
  rig.onStep = [&] {
    if (rig.eng.req().JobCode == 13) rig.eng.req().JobCode = 42;
    // Keeps the highest error seen, since the value may have changed again by the time the command
    // returns.
    commError = std::max(commError, int(rig.eng.req().CommError));
  };
  rig.flows.command(0);
  EXPECT_EQ(rig.logTexts(), std::vector<QString>{"M16.1 M16.3 M2.17 M16.7"});
  EXPECT_EQ(commError, 107);
  EXPECT_EQ(rig.flows.status, "M16.11");
}

// Differs from the STM32 head in two points: the last head piece runs to byte 262, which makes 6
// bytes instead of 5, and the modules 3 and 12 are written with their checksum, 33 bytes in all.
TEST(FactoryFlows, HybridModuleTransfersAndArchiveNames) {
  FactoryRig rig(FactoryFamily::HybridModule);
  rig.st.TypeVariant[3] = 2;
  rig.machine(50, {0, 3, 12});
  const auto head = withChecksum(ramp(263, 1));
  rig.put(kHybridFolder + "standard.cpu", head);
  rig.put(kHybridFolder + "standard.fahr1", withChecksum(ramp(32, 2)));
  rig.put(kHybridFolder + "standard.lad", withChecksum(ramp(32, 3)));
  rig.mark();
  rig.flows.command(0);
  auto part = [&](int from, int to) { return std::vector<uint8_t>(head.begin() + from, head.begin() + to + 1); };
  const std::vector<Transfer> want = {
      {11, 0, 1, part(1, 64)},      {11, 0, 65, part(65, 128)},             {11, 0, 129, part(129, 192)},
      {11, 0, 193, part(193, 256)}, {11, 0, 257, part(257, 262)},           {13, 3, 0, withChecksum(ramp(32, 2))},
      {13, 12, 0, withChecksum(ramp(32, 3))},
  };
  EXPECT_EQ(rig.transfers(), want);
  EXPECT_EQ(rig.logTexts()[1], "M16.1 M16.3 M2.14 M16.6");

  // The load left out byte 0 and the checksum of the head, so the complete images are placed in
  // memory before they are archived.
  rig.sim.setMemory(0, 0, head);
  rig.sim.setMemory(3, 0, withChecksum(ramp(32, 2)));
  rig.sim.setMemory(12, 0, withChecksum(ramp(32, 3)));
  QDir().mkpath(rig.file("A"));
  rig.dialogAnswers = {QStringLiteral("C:\\Tarvix\\QV_TX_Service\\A\\archiv")};
  rig.flows.command(2);
  EXPECT_EQ(rig.dialogCalls.back(), "AWrite maschinendaten\\hybridmodul\\Hybridmaschine_1\\modulparameter\\");
  EXPECT_EQ(rig.get("A/archiv.cpu"), head);
  // The archive name does not follow the standard file: module 3 loads from .fahr1 but is saved as
  // .atrac, and module 12 is saved under the bare name without an extension.
  EXPECT_EQ(rig.get("A/archiv.atrac"), withChecksum(ramp(32, 2)));
  EXPECT_EQ(rig.get("A/archiv"), withChecksum(ramp(32, 3)));
  EXPECT_EQ(rig.logTexts()[1], "M2.9 M16.3 M16.8");
  EXPECT_EQ(rig.flows.status, "M16.16");
}

// Modules 3 and 4 are both drives with the same extension. The suffix _2 keeps the second from
// overwriting the first, and loading the folder must bring each image back to its own module.
TEST(FactoryFlows, Stm32Line1DrivesKeepArchivesOfTheirOwn) {
  FactoryRig rig(FactoryFamily::Stm32Head);
  rig.st.Stm32GroupQ336T = true;
  rig.st.TypeVariant[3] = 2;
  rig.machine(150, {3, 4}, 1);
  rig.sim.setMemory(3, 0, withChecksum(ramp(32, 0x10)));
  rig.sim.setMemory(4, 0, withChecksum(ramp(32, 0x50)));
  QDir().mkpath(rig.file("D"));
  // The first answer, a file name, is used up by the archive command; the second, a folder, by the
  // load that follows.
  rig.dialogAnswers = {QStringLiteral("C:\\Tarvix\\QV_TX_Service\\D\\archiv"),
                       QStringLiteral("C:\\Tarvix\\QV_TX_Service\\D\\")};
  rig.flows.command(2);
  EXPECT_EQ(rig.get("D/archiv.atrac"), withChecksum(ramp(32, 0x10)));
  EXPECT_EQ(rig.get("D/archiv_2.atrac"), withChecksum(ramp(32, 0x50)));
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.9 M16.3 M16.8", "M2.9-2 M16.3 M16.8"}));
  rig.mark();
  rig.flows.command(1);
  const std::vector<Transfer> want = {{13, 3, 0, ramp(32, 0x10)}, {13, 4, 0, ramp(32, 0x50)}};
  EXPECT_EQ(rig.transfers(), want);
}

// With ZelkMode on, a revision below 4.4.1 gives 31 bytes, otherwise 32. The parts are compared
// from the left: 4.3.9 stays below although 9 is greater than 1, and 5.0.0 is above. With ZelkMode
// off it is 32 even for 0.0.0.
TEST(FactoryFlows, ChargerByteCountFollowsTheHeadRevision) {
  struct Case {
    std::array<uint8_t, 3> revision;
    bool zelk;
    int n;
  };
  for (const Case& c : std::vector<Case>{{{4, 4, 0}, true, 31}, {{4, 4, 1}, true, 32}, {{4, 3, 9}, true, 31},
                                        {{5, 0, 0}, true, 32}, {{0, 0, 0}, false, 32}}) {
    SCOPED_TRACE(testing::Message() << int(c.revision[0]) << "." << int(c.revision[1]) << "." << int(c.revision[2]));
    FactoryRig rig(FactoryFamily::Stm32Head);
    rig.st.Stm32GroupQ336T = true;
    rig.machine(150, {12}, 1);
    rig.st.ZelkMode = c.zelk;
    rig.revision = c.revision;
    const QString folder = QStringLiteral("maschinendaten/Modul_STM32/Q336T/modulparameter/Q336T/");
    rig.put(folder + "standard.lad", withChecksum(ramp(32)));
    EXPECT_TRUE(rig.flows.standardLoad(12));
    // The file has 33 bytes in each case; only the image length taken from it changes. The same
    // file without its checksum is refused, also where 31 bytes would do.
    EXPECT_EQ(rig.flows.imageLength(), c.n);
    rig.put(folder + "standard.lad", ramp(32));
    EXPECT_FALSE(rig.flows.standardLoad(12));
  }
}

// With ZelkMode on, type 150 offers the load and archive commands only from revision 4.4.1, while
// type 170 has them at 4.0.0 already. Activation also registers the parameter lists when
// ZelkActive is set.
TEST(FactoryFlows, Stm32ActivationAndRevisionRule) {
  struct Case {
    int type;
    int subFamily;
    std::array<uint8_t, 3> revision;
    bool archiveEnabled;
  };
  for (const Case& c : std::vector<Case>{{150, 1, {4, 4, 0}, false}, {150, 1, {4, 4, 1}, true}, {170, 1, {4, 0, 0}, true}}) {
    FactoryRig rig(FactoryFamily::Stm32Head);
    rig.st.ZelkMode = true;
    rig.revision = c.revision;
    rig.machine(c.type, {}, c.subFamily);
    EXPECT_EQ(rig.flows.commandEnabled, (std::array<bool, 3>{true, c.archiveEnabled, c.archiveEnabled}));
    rig.st.ZelkMode = false;  // the flow itself runs on the serial link
    // No module is present, so the command runs through without transfers. Afterwards
    // afterLayout() must arrive at the same enabled buttons as the activation did.
    rig.flows.command(0);
    rig.st.ZelkMode = true;
    rig.flows.afterLayout();
    EXPECT_EQ(rig.flows.commandEnabled, (std::array<bool, 3>{true, c.archiveEnabled, c.archiveEnabled}));
  }
  {
    // Registration with ZelkActive: the line's lists; the Q31TU has no module 6.
    FactoryRig rig(FactoryFamily::Stm32Head);
    rig.st.ZelkActive = true;
    rig.st.Stm32GroupQ31TU = true;
    rig.machine(160, {}, 2);
    ASSERT_TRUE(rig.registeredCalled);
    std::vector<int> modules;
    for (const auto& e : rig.registered) modules.push_back(e.module);
    EXPECT_EQ(modules, (std::vector<int>{1, 3, 4, 5, 7}));
  }
  {
    FactoryRig rig(FactoryFamily::Stm32Head);
    rig.st.ZelkActive = true;
    rig.machine(151, {}, 1);
    std::vector<std::pair<int, QString>> got;
    for (const auto& e : rig.registered) got.push_back({e.module, e.list.name});
    // Guards the two element accesses below.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<int, QString>{1, "Systemparameter_KopfCpuSTM32_Q336T"}));
    EXPECT_EQ(got[1], (std::pair<int, QString>{3, "RivoDIFahrmodulParameter"}));
    std::vector<int> modules;
    for (const auto& e : rig.registered) modules.push_back(e.module);
    EXPECT_EQ(modules, (std::vector<int>{1, 3, 5, 7, 8, 12}));
  }
}

// Online, a family accepts only its own machine types and needs an open port. Offline, neither
// counts: type 7 passes with the port closed.
TEST(FactoryFlows, AdmissionByFamilyAndPort) {
  struct Case {
    FactoryFamily family;
    int type;
    bool portOpen;
    bool offline;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {FactoryFamily::Classic, 3, true, false, true},      {FactoryFamily::Classic, 4, true, false, false},
      {FactoryFamily::HybridModule, 50, true, false, true}, {FactoryFamily::HybridModule, 51, true, false, false},
      {FactoryFamily::Stm32Head, 160, true, false, true},   {FactoryFamily::Stm32Head, 150, false, false, false},
      {FactoryFamily::Stm32Head, 7, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FactoryRig rig(c.family);
    // The result matters only when the port is to be opened; the rig has already opened it, so the
    // other rows close it here.
    EXPECT_TRUE(rig.line.setPortOpen(c.portOpen) || !c.portOpen);
    rig.st.OfflineTestMode = c.offline;
    rig.st.MachineType = int16_t(c.type);
    // activate() is called directly, because machine() asserts success and could not be used for
    // the refused rows.
    bool hidden = false;
    EXPECT_EQ(rig.flows.activate(hidden), c.accepted);
    EXPECT_EQ(rig.notices, c.accepted ? std::vector<QString>{} : std::vector<QString>{"M1.40"});
  }
}

// Activation succeeds for sub-family 0, but the commands then return without a mode request, a
// dialog or a log line, even though module 1 is present.
TEST(FactoryFlows, UnlistedSubFamilyRunsNoFlow) {
  FactoryRig rig(FactoryFamily::Stm32Head);
  rig.st.OfflineTestMode = true;
  rig.machine(150, {1}, 0);
  rig.flows.command(0);
  rig.flows.command(2);
  EXPECT_EQ(rig.paramodeRequests, 0);
  EXPECT_TRUE(rig.dialogCalls.empty());
  EXPECT_TRUE(rig.flows.log.empty());
}

// The folder gone is deliberately not created. The image is valid, so the failure comes from the
// file alone, and the flow must not create the folder to get round it.
TEST(FactoryFlows, ArchiveIntoAFolderThatCannotTakeTheFileFails) {
  FactoryRig rig(FactoryFamily::Stm32Head);
  rig.st.Stm32GroupTX = true;
  rig.machine(100, {4}, 3);
  rig.sim.setMemory(4, 0, withChecksum(ramp(32)));
  rig.dialogAnswers = {QStringLiteral("C:\\Tarvix\\QV_TX_Service\\gone\\archiv")};
  rig.flows.command(2);
  EXPECT_EQ(rig.logTexts(), std::vector<QString>{"M2.17 M16.3 M16.9"});
  EXPECT_EQ(rig.flows.status, "M16.17");
  EXPECT_FALSE(QDir(rig.file("gone")).exists());
}
