// The factory-parameter flows of the hybrid, compact, Mervo and STM32 compact
// controllers against the simulated controller on a pseudo-terminal, on the
// engine's virtual clock, with the program's parameter-mode procedures: the
// telegrams each flow sends, the files it reads and writes, its log and status.
#include "addons/controller_factory.h"
#include "core/end_service_function.h"
#include "base/program_state.h"
#include "engine/telegram.h"
#include "parameters/parameter_blocks.h"
#include "parameters/parameter_list_registration.h"
#include "platform/install_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>

#include "answer_wait.h"
#include "classic_controller.h"
#include "online_rig.h"
#include "pty_pair.h"
#include "stub_control.h"
#include "tty_line.h"

using namespace addons;
using namespace onlinetest;

namespace {

// Consecutive values starting at first, cast to uint8_t, so ramp(128, 0x80) runs from 0x80 to
// 0xFF. Up to 256 bytes no value repeats, so a block that is shifted or taken from the wrong
// offset cannot compare equal.
std::vector<uint8_t> ramp(int n, int first = 0) {
  std::vector<uint8_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(first + i);
  return v;
}

std::string hexOf(const std::vector<uint8_t>& bytes) { return testsupport::hex(bytes); }

// A whole telegram: AA, length, the bytes from the command on, checksum.
std::string telegram(std::vector<uint8_t> body) {
  // The length byte counts the command and its data only, not AA, itself or the checksum. A hybrid
  // write has 4 header bytes and 156 data bytes, so its length is 160, sent as A0.
  std::vector<uint8_t> t{0xAA, uint8_t(body.size())};
  t.insert(t.end(), body.begin(), body.end());
  // The checksum is taken once AA and the length are in place, so it covers both of them as well
  // as the body.
  t.push_back(engine::checksumOf(t.data(), t.size()));
  return hexOf(t);
}

// A telegram as the converter library gets it: without the checksum byte.
std::string canTelegram(std::vector<uint8_t> body) {
  // The inserted list is built before the body grows, so body.size() is still the length without
  // the two leading bytes: {0x0E} becomes AA 01 0E.
  body.insert(body.begin(), {0xAA, uint8_t(body.size())});
  return hexOf(body);
}

// An answer whose single data byte is state 1. The tests use it for the reply to a read, a write
// or a confirm request.
std::vector<uint8_t> ack(uint8_t command) { return sim::answer(command, {1}); }
// The fetch answer of a read (8: 8-bit address, 30: 16-bit address): state,
// module, address, a spare byte, the data and a closing byte.
std::vector<uint8_t> fetched(uint8_t command, uint8_t module, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body{1, module, uint8_t(address & 0xFF)};
  // Only command 30 carries a high address byte, and it follows the low one: address 0x50 is sent
  // back as 50 00, while command 8 returns just 50.
  if (command == 30) body.push_back(uint8_t(address >> 8));
  body.push_back(0);
  body.insert(body.end(), data.begin(), data.end());
  body.push_back(0);
  return sim::answer(command, body);
}

// The first vector is taken by value, so the caller's copy stays as it was.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Both ends are included: slice(image, 0, 63) gives 64 bytes. The range is not checked, so to must
// be below the size of v.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, int from, int to) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + to + 1);
}

// Both the test bench and the host that the flows call back. Members are built in declaration
// order and later ones hold references to earlier ones: line needs pty, router needs line, libs
// and st, and eng needs router and clock. Moving a declaration can therefore hand out a reference
// to something not yet built.
struct FactoryRig : ControllerFactoryHost {
  QTemporaryDir root;
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  // The test converter libraries: the CANopen one carries the link once a
  // test goes over CAN; on the serial line they stay unused.
  engine::ConverterLibraries libs{std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "zelk_dll" / "libzelk_lib.so",
                                  std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "can_dll" / "libquenda_dll.so"};
  stubtest::StubControl quenda{libs.quenda(), "QuendaStub_"};
  engine::PortRouter router{line, libs, st};
  // Virtual time, which moves only in step(). The engine reads it through the lambda given to eng,
  // so no test depends on real time for its timeouts.
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  RecordingHost host;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
  RecordingWindow win;
  online::OnlineControl ctl{eng, router, libs, win, counters};
  online::FamilyConnect fam{eng, router, libs, win, ctl, counters};
  sim::ClassicController sim{pty};
  // The engine's send count at the last reply. step() compares it with the current count to see
  // whether a new telegram is waiting for the simulator.
  uint64_t handled = 0;
  // Start positions set by mark(): this one indexes the serial requests, canFirst the telegrams
  // handed to the converter library.
  size_t firstRequest = 0;
  size_t canFirst = 0;
  ControllerFactory flows;

  // Replies for the file dialog, used front to back. Once the queue is empty the dialog counts as
  // cancelled.
  std::deque<QString> dialogAnswers;
  std::vector<QString> dialogCalls;
  std::vector<QString> questions;
  // Replies to yes/no questions, used front to back. An empty queue means "no".
  std::deque<bool> answers;
  std::vector<QString> notices;
  // Call counts of the host methods, which show which way a flow entered and left parameter mode.
  int modeOn = 0, modeOff = 0, serviceEnds = 0, canLists = 0;
  // Runs at the end of each step(), so a test can interfere while a flow is still inside its own
  // waiting loop.
  std::function<void()> onStep;

  explicit FactoryRig(ControllerKind kind, int machineType, uint8_t software = 40) : flows(kind, eng, *this) {
    // The parameter data outlives a single rig, so it is reset here; otherwise words loaded by an
    // earlier test could satisfy a later check.
    parameters::resetParameterData();
    host.counters = &counters;
    // Code that yields to the window while it waits drives the same step() as pump(), so time and
    // the simulator advance in both kinds of wait.
    win.onYield = [this] { step(); };
    // The root has to point to the temporary folder before the install paths are built, so that
    // the flows read and write there.
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    st.Online = 1;
    st.NormalMode = true;
    st.CompactProtocol = true;
    // Node 128 is the 80 in the hybrid telegrams; the other three kinds are addressed as node 1.
    st.ControllerNode = kind == ControllerKind::Hybrid ? 128 : 1;
    st.NodeVersion[0] = software;
    st.MachineType = int16_t(machineType);
    // Bit 4 of the second status byte is clear here, so the machine starts outside parameter mode.
    // The CAN test that scripts the mode being on sends 0x11 in that place.
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    sim.setNodeStatus(0, 0);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.req().MaySend = 1;
    eng.setPacingEnabled(true);
    // A known interval, so that a test can check that a flow leaves the pacing as it found it.
    eng.setPacingInterval(500);
  }
  // The install root is global, so it is cleared here, before the members are destroyed and the
  // temporary folder goes with them.
  ~FactoryRig() override {
    libs.quendaDeInit();
    platform::setInstallRoot({});
  }

  // The machine on CAN (CanMode) through the started CANopen converter
  // (CanActive): the library gets each telegram without its checksum and
  // answers it with the next of `answers`; what it is not given stays silent.
  void overCan(const std::vector<std::vector<uint8_t>>& answers = {}) {
    quenda.reset();
    ASSERT_EQ(libs.quendaInit("\\\\.\\COM7@"), 0);
    // CanActive also switches the rig itself: step() stops answering on the serial line and mark()
    // starts to count converter telegrams. mark() therefore has to come after overCan().
    st.CanActive = st.CanMode = st.CanPortOpen = true;
    script(answers);
  }
  void script(const std::vector<std::vector<uint8_t>>& answers) {
    // Answers are added behind those still queued, so a second script() call in a test relies on
    // the first flow having used up its own.
    for (const auto& a : answers) quenda.queue(a);
  }
  // The telegrams the converter got since mark().
  std::vector<std::string> canSent() {
    const auto all = quenda.telegrams();
    // The start is capped at the current size, so a mark beyond the end gives an empty list
    // instead of an invalid range.
    return std::vector<std::string>(all.begin() + long(std::min(canFirst, all.size())), all.end());
  }

  bool activate() {
    bool hidden = false;
    return flows.activate(hidden);
  }
  // One unit of virtual time: the clock moves, the engine works, the simulator replies to what was
  // sent, and the test hook runs last. The hook therefore sees the state after the reply has been
  // given.
  void step() {
    ++clock;
    // Every 1000 units the seconds counters advance by one.
    if (clock % 1000 == 0) counters.tick();
    eng.tick();
    // Without this comparison the simulator would be asked for a reply in steps where the engine
    // sent nothing.
    if (eng.sendCount() != handled) {
      handled = eng.sendCount();
      // Over CAN the converter library answers (or stays silent) itself.
      if (!st.CanActive) ::sim::answerAndAwait(sim, line);
    }
    if (onStep) onStep();
  }
  void mark() {
    firstRequest = sim.requests().size();
    canFirst = st.CanActive ? quenda.telegrams().size() : 0;
  }
  // Telegrams since mark(), status polls (command 1) left out.
  std::vector<std::string> sent() const {
    // Status polls depend on timing, so they would make exact comparisons unstable. canSent() does
    // not filter them, which is why the CAN expectations can contain command 1.
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(hexOf(all[i].raw));
    return out;
  }
  // Only the reads (7, 25, 5) and writes (13, 27, 11), the parameter-mode
  // writes at address 2 left out.
  std::vector<std::string> transfers() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) {
      const int c = all[i].command();
      // Index 4 is the address, after AA, length, command and module. AA 06 0D 01 02 ... is the
      // mode write and is skipped; 0D 01 10 ... is a data write and is kept.
      if (c == 13 && all[i].plain.size() > 4 && all[i].plain[4] == 2) continue;
      if (c == 7 || c == 25 || c == 5 || c == 13 || c == 27 || c == 11) out.push_back(hexOf(all[i].raw));
    }
    return out;
  }
  std::vector<QString> logTexts() const {
    std::vector<QString> out;
    for (const auto& l : flows.log) out.push_back(l.text);
    return out;
  }

  QString file(const QString& rel) const { return root.path() + QLatin1Char('/') + rel; }
  // The missing folders are created and an existing file is replaced as a whole. A failed ASSERT
  // leaves only this method, not the calling test.
  void put(const QString& rel, const std::vector<uint8_t>& bytes) {
    QDir().mkpath(QFileInfo(file(rel)).path());
    QFile f(file(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  // A file that cannot be opened gives nullopt, so a missing file is not mistaken for an empty
  // one.
  std::optional<std::vector<uint8_t>> get(const QString& rel) const {
    QFile f(file(rel));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
  }
  // A folder below the install root in the Windows form the dialog hands back.
  QString winFolder(const QString& rel) {
    QDir().mkpath(file(rel));
    return QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") + QString(rel).replace(QLatin1Char('/'), QLatin1Char('\\')) +
           QLatin1Char('\\');
  }

  // ControllerFactoryHost
  QString text(int group, int number) override { return QStringLiteral("M%1.%2").arg(group).arg(number); }
  bool ask(const QString& q) override {
    questions.push_back(q);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void notice(const QString& m) override { notices.push_back(m); }
  QString fileDialog(const QString& mode, const QString& r) override {
    dialogCalls.push_back(mode + QLatin1Char(' ') + r);
    // The flows take this word as a cancelled dialog.
    if (dialogAnswers.empty()) return QStringLiteral("ABBRUCH");
    const QString a = dialogAnswers.front();
    dialogAnswers.pop_front();
    return a;
  }
  bool portOpen() override { return router.getComOpen(); }
  // Runs the program's own procedure for the kind, so the mode telegrams in the expectations come
  // from real code and not from the rig.
  void requestParameterMode() override {
    ++modeOn;
    switch (flows.kind()) {
      case ControllerKind::Hybrid: fam.ParamodeOnHybrid(); break;
      case ControllerKind::Kompakt: fam.ParamodeOnKompakt(); break;
      case ControllerKind::Mervo: fam.ParamodeOnMervo(); break;
      case ControllerKind::Stm32Kompakt: fam.ParamodeOnStm32(); break;
    }
  }
  void parameterModeOff() override {
    ++modeOff;
    switch (flows.kind()) {
      case ControllerKind::Hybrid: fam.ParamodeOffHybrid(); break;
      case ControllerKind::Kompakt: fam.ParamodeOffKompakt(); break;
      case ControllerKind::Mervo: fam.ParamodeOffMervo(); break;
      case ControllerKind::Stm32Kompakt: fam.ParamodeOffStm32(); break;
    }
  }
  void endServiceFunction() override {
    ++serviceEnds;
    // The callback calls fam directly and not parameterModeOff(), so modeOff stays 0 when a flow
    // ends this way. The tests use that to tell the two endings apart.
    svc::EndServiceContext c{st, eng.req(), {}, [this] { fam.ParamodeOffMervo(); }};
    svc::endServiceFunction(c);
  }
  void registerCanList(const QString& listPath) override {
    ++canLists;
    parameters::ConverterLibrarySink sink(libs);
    parameters::registerCanList(sink, listPath);
  }
  std::function<void()> pump() override {
    // The flow calls this while it waits. The returned function holds the rig's address, so it
    // must not outlive the rig.
    return [this] { step(); };
  }
};

// A Q318N on the line: its controller holds ramp(128, 1), its charger at
// node 2 32 parameter bytes and their checksum, which it returns.
std::vector<uint8_t> q318nOnTheLine(FactoryRig& rig) {
  auto charger = ramp(32, 0x40);
  // The checksum covers the 32 parameter bytes and makes the charger's block 33 bytes long, which
  // is why its read asks for 0x21.
  charger.push_back(engine::checksumOf(charger.data(), 32));
  rig.sim.setMemory(1, 16, ramp(128, 1));
  rig.sim.setMemory(2, 16, charger);
  return charger;
}

const QString kQ29t = QStringLiteral("maschinendaten/hybrid/q29t/modulparameter/");

}  // namespace

// Software 19 goes through parameter mode, while 18 in the next test does not, so the two tests
// hold the boundary between them.
TEST(ControllerFactory, HybridFactoryLoadWritesTheWordsInOneBlock) {
  FactoryRig rig(ControllerKind::Hybrid, 10, 19);
  ASSERT_TRUE(rig.activate());
  auto image = ramp(156, 1);
  // Words are stored low byte first: bytes 20 and 21 hold FE FF and give word 10 the value 0xFFFE.
  image[20] = 0xFE;  // word 10 = 0xFFFE
  image[21] = 0xFF;
  rig.put(kQ29t + "standard.q29t", cat(image, {0x77, 0x77}));  // bytes beyond the image are ignored
  rig.mark();
  rig.flows.command(0);
  // The order matters: mode on (value 02 at address 2), its confirmation, 0x9C = 156 bytes from
  // address 0x10, their confirmation, and only then mode off (value 00).
  const std::vector<std::string> expected = {
      "AA 06 0D 80 02 02 02 00 BB", "AA 01 0E 46", telegram(cat({0x1B, 0x80, 0x10, 0x9C}, image)), "AA 01 1C 38",
      "AA 06 0D 80 02 02 00 00 BD", "AA 01 0E 46"};
  EXPECT_EQ(rig.sent(), expected);
  EXPECT_EQ(parameters::parameterData().ParameterWords[10], 0xFFFE);
  ASSERT_EQ(rig.flows.log.size(), 1u);
  // text() returns message numbers, so this checks which messages are joined and in what order,
  // not their wording. In these tests a load ends in M16.6 on success and M16.7 on failure, an
  // archive in M16.8 or M16.9.
  EXPECT_EQ(rig.flows.log[0].text, "M16.1 M16.3 M2.10 M16.6");
  EXPECT_EQ(rig.flows.log[0].colour, kLogBlue);
  EXPECT_EQ(rig.flows.status, "M16.10");
  EXPECT_EQ(rig.flows.statusColour, kStatusGreen);
  EXPECT_TRUE(rig.st.NormalMode);
  // The interval is the one set in the rig's constructor, so the flow has not left a pacing of its
  // own behind.
  EXPECT_EQ(rig.eng.pacing().interval(), 500u);
}

TEST(ControllerFactory, HybridWithOldSoftwareWritesWithoutParameterMode) {
  FactoryRig rig(ControllerKind::Hybrid, 10, 18);
  ASSERT_TRUE(rig.activate());
  rig.put(kQ29t + "standard.q29t", ramp(156));
  rig.mark();
  rig.flows.command(0);
  const auto sent = rig.sent();
  // Just the data write and its confirmation; the mode telegrams before and after it are absent.
  ASSERT_EQ(sent.size(), 2u);
  // Seventeen characters are the first six bytes. Only the header is compared: A0 is 160, the 4
  // header bytes plus 156 data bytes.
  EXPECT_EQ(sent[0].substr(0, 17), "AA A0 1B 80 10 9C");
  EXPECT_EQ(rig.modeOn + rig.modeOff, 0);
  EXPECT_TRUE(rig.st.NormalMode);
  EXPECT_EQ(rig.flows.status, "M16.10");
}

TEST(ControllerFactory, HybridAndCompactArchives) {
  struct Case {
    int type;
    QString suffix;
    int bytes;
    std::string read;
  };
  // The last header byte of each read is the image size: 9C is 156, 2A is 42 and 20 is 32. The
  // hybrid is read with command 0x19, the compact types with 0x07.
  const Case cases[] = {
      {10, "q29t", 156, "AA 04 19 80 10 9C 0B"},
      {21, "qv1412", 42, "AA 04 07 01 10 2A 0F"},
      {20, "qv1209", 32, "AA 04 07 01 10 20 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FactoryRig rig(c.type < 20 ? ControllerKind::Hybrid : ControllerKind::Kompakt, c.type, 40);
    ASSERT_TRUE(rig.activate());
    const auto image = ramp(c.bytes, 0x30);
    rig.sim.setMemory(uint8_t(rig.st.ControllerNode), 16, image);
    const QString folder = rig.winFolder("A");
    // The dialog answer has no extension; the flow adds the suffix of the machine type, which the
    // check of the saved file relies on.
    rig.dialogAnswers = {folder + "archiv"};
    rig.mark();
    rig.flows.command(2);
    const auto t = rig.transfers();
    EXPECT_NE(std::find(t.begin(), t.end(), c.read), t.end());
    EXPECT_EQ(rig.get("A/archiv." + c.suffix), image);
    EXPECT_EQ(rig.flows.status, "M16.16");

    // Loading it back writes the same bytes.
    rig.dialogAnswers = {folder};
    rig.mark();
    rig.flows.command(1);
    // The hybrid is written with job 27 and the compact types with job 13, matching the different
    // read commands in the table.
    const uint8_t writeJob = c.type < 20 ? 0x1B : 0x0D;
    const auto w = rig.transfers();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), telegram(cat({writeJob, uint8_t(rig.st.ControllerNode), 0x10, uint8_t(c.bytes)}, image)));
    EXPECT_EQ(rig.flows.status, "M16.13");
  }
}

TEST(ControllerFactory, ArchiveFilesAreNeverCutOrCreatedByALoad) {
  FactoryRig rig(ControllerKind::Kompakt, 21);
  ASSERT_TRUE(rig.activate());
  const QString folder = rig.winFolder("B");
  // A short archive fails and stays.
  rig.put("B/archiv.qv1412", ramp(41));
  rig.dialogAnswers = {folder};
  rig.mark();
  rig.flows.command(1);
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.2 M16.3 M2.11 M16.7"}));
  EXPECT_EQ(rig.get("B/archiv.qv1412"), ramp(41));
  // The file is found too short before any data goes out: type 21 needs 42 bytes and this archive
  // has 41.
  EXPECT_TRUE(rig.transfers().empty());
  EXPECT_EQ(rig.flows.status, "M16.14");
  EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
  // A missing one fails without being created.
  const QString other = rig.winFolder("C");
  rig.dialogAnswers = {other};
  rig.flows.command(1);
  EXPECT_FALSE(QFile::exists(rig.file("C/archiv.qv1412")));
  EXPECT_EQ(rig.flows.status, "M16.14");
  // An existing archive asks first; "no" leaves it unchanged.
  rig.sim.setMemory(1, 16, ramp(42, 9));
  // No reply is queued for the question, so ask() returns false, which is the "no". The machine's
  // bytes differ from the file's, so an overwrite would show.
  rig.dialogAnswers = {folder + "archiv"};
  rig.flows.command(2);
  EXPECT_EQ(rig.questions, (std::vector<QString>{"M10.15"}));
  EXPECT_EQ(rig.get("B/archiv.qv1412"), ramp(41));
  // Only the line of the last command is present: each command starts with an empty log.
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.11 M16.3 M16.9"}));
  EXPECT_EQ(rig.flows.status, "M16.17");
  EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
}

TEST(ControllerFactory, MervoWritesItsSegmentsOnly) {
  struct Case {
    int type;
    bool can;
    std::vector<WriteSegment> segments;
  };
  // Addresses start at 16, so {22, 26} covers 22 to 47, which is image bytes 6 to 31. Addresses
  // 21, 48 and 49 lie between the segments and are not written. Type 31 also leaves out address
  // 20, as its first segment is one byte shorter.
  const Case cases[] = {
      {33, false, {{16, 5}, {22, 26}, {50, 61}}},
      {31, false, {{16, 4}, {22, 26}, {50, 61}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(mervoSegments(c.type, c.can), c.segments);
    FactoryRig rig(ControllerKind::Mervo, c.type);
    ASSERT_TRUE(rig.activate());
    const auto image = ramp(128, 0x80);
    const auto m = controllerModel(ControllerKind::Mervo, c.type);
    ASSERT_TRUE(m);
    // The model's folder is in Windows form, so its backslashes are turned before the file is
    // placed below root.
    rig.put("maschinendaten/" + QString(m->folder).replace('\\', '/') + "modulparameter/standard." + m->suffix, image);
    rig.mark();
    rig.flows.command(0);
    std::vector<std::string> writes;
    for (const auto& t : rig.transfers())
      if (t.substr(6, 2) == "0D") writes.push_back(t);
    // The expected writes are built from the segment table, so the table, the offsets into the
    // image and the order of the writes are checked together.
    std::vector<std::string> expected;
    for (const WriteSegment& s : c.segments)
      expected.push_back(telegram(cat({0x0D, 0x01, uint8_t(s.address), uint8_t(s.length)},
                                      slice(image, s.address - 16, s.address - 16 + s.length - 1))));
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(rig.flows.status, "M16.10");
  }
  // With CAN a fourth segment up to byte 126.
  EXPECT_EQ(mervoSegments(30, true).back(), (WriteSegment{110, 33}));
}

TEST(ControllerFactory, MervoReadIsOneBlockAndALostLineStopsTheSegments) {
  FactoryRig rig(ControllerKind::Mervo, 30);
  ASSERT_TRUE(rig.activate());
  rig.sim.setMemory(1, 16, ramp(128, 5));
  const QString folder = rig.winFolder("M");
  rig.dialogAnswers = {folder + "archiv"};
  rig.mark();
  rig.flows.command(2);
  EXPECT_EQ(rig.transfers(), (std::vector<std::string>{"AA 04 07 01 10 80 B8"}));
  EXPECT_EQ(rig.modeOn, 0);  // archiving reads in whatever mode
  EXPECT_EQ(rig.get("M/archiv.q12s"), ramp(128, 5));

  // The first segment goes out, then the line goes silent.
  rig.dialogAnswers = {folder};
  rig.mark();
  int confirms = 0;
  // Two confirmations mean that the mode write and the first segment are through. As the hook runs
  // after the reply, the silence starts with the next telegram; confirms makes sure it is queued
  // once.
  rig.onStep = [&] {
    const auto s = rig.sent();
    const int now = int(std::count(s.begin(), s.end(), std::string("AA 01 0E 46")));
    if (now == 2 && confirms < 2) {  // mode write and first segment confirmed
      confirms = now;
      rig.sim.queueFault(sim::Fault::Silence, 1000);
    }
  };
  rig.flows.command(1);
  // The hook refers to local variables of this test, so it is removed as soon as the flow is done.
  rig.onStep = {};
  // The second segment may be repeated while the cycle retries; the third never goes out.
  std::set<std::string> segments;
  for (const auto& t : rig.transfers())
    if (t.substr(6, 2) == "0D") segments.insert(t.substr(12, 2));
  EXPECT_EQ(segments, (std::set<std::string>{"10", "16"}));
  EXPECT_EQ(rig.eng.req().CommFailed, 1);
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.2 M16.3 M2.12 M16.19"}));
  EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
}

TEST(ControllerFactory, MervoChargerOfTheQ318n) {
  FactoryRig rig(ControllerKind::Mervo, 35);
  ASSERT_TRUE(rig.activate());
  const auto charger = q318nOnTheLine(rig);
  const QString folder = rig.winFolder("Q");
  rig.dialogAnswers = {folder + "archiv"};
  rig.mark();
  rig.flows.command(2);
  // Two reads: 0x80 = 128 bytes from the controller, then 0x21 = 33 bytes from node 2, the
  // charger's checksum included.
  EXPECT_EQ(rig.transfers(), (std::vector<std::string>{"AA 04 07 01 10 80 B8", "AA 04 07 02 10 21 17"}));
  EXPECT_EQ(rig.get("Q/archiv.q318n"), ramp(128, 1));
  EXPECT_EQ(rig.get("Q/archiv.lad"), charger);
  EXPECT_EQ(rig.flows.status, "M16.16");

  // The factory flow: the charger at node 2 into parameter mode first, then its 32 cells.
  const QString std = "maschinendaten/mervo/q318n/modulparameter/";
  rig.put(std + "standard.q318n", ramp(128, 2));
  rig.put(std + "standard.lad", charger);
  rig.mark();
  rig.flows.command(0);
  const auto sent = rig.sent();
  const auto node2 = std::find(sent.begin(), sent.end(), std::string("AA 06 0D 02 02 02 02 00 3A"));
  ASSERT_NE(node2, sent.end());
  // The write takes 0x20 = 32 bytes: the checksum byte is used to check the file and is not sent
  // to the charger.
  const std::string chargerWrite = telegram(cat({0x0D, 0x02, 0x10, 0x20}, slice(charger, 0, 31)));
  // The search starts at the mode write to node 2, so a charger write sent before it would not be
  // found.
  EXPECT_NE(std::find(node2, sent.end(), chargerWrite), sent.end());
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.12 M16.6", "M16.1 M16.3 M2.6 M16.6"}));
  EXPECT_EQ(rig.flows.status, "M16.10");

  // A charger file with a wrong checksum, or one without its checksum byte,
  // is neither loaded nor deleted.
  for (const auto& bad : {cat(slice(charger, 0, 31), {uint8_t(charger[32] ^ 1)}), slice(charger, 0, 31)}) {
    rig.put(std + "standard.lad", bad);
    rig.mark();
    rig.flows.command(0);
    // The controller's own line comes first, so the charger's result is the last one. One failed
    // part is enough to turn the whole status to failed.
    EXPECT_EQ(rig.logTexts().back(), "M16.1 M16.3 M2.6 M16.7");
    EXPECT_EQ(rig.get(std + "standard.lad"), bad);
    EXPECT_EQ(rig.flows.status, "M16.11");
  }
}

TEST(ControllerFactory, AJobReplacedUnderTheChargerReadFailsItsArchive) {
  FactoryRig rig(ControllerKind::Mervo, 35);
  ASSERT_TRUE(rig.activate());
  q318nOnTheLine(rig);
  // Another job takes the request interface while the charger's answer is fetched.
  bool replaced = false;
  rig.onStep = [&] {
    engine::RequestInterface& r = rig.eng.req();
    // Job 8 with module 2 is the moment when the charger's data is being fetched; the controller's
    // read before it has module 1 and passes untouched.
    if (!replaced && r.JobCode == 8 && r.ReadModule == 2) {
      replaced = true;
      r.JobCode = 230;
    }
  };
  rig.dialogAnswers = {rig.winFolder("J") + "archiv"};
  rig.flows.command(2);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(rig.eng.req().CommError, 107);
  // The controller's archive was complete before the job was replaced, so it is kept although the
  // command as a whole fails.
  EXPECT_EQ(rig.get("J/archiv.q318n"), ramp(128, 1));
  EXPECT_FALSE(QFile::exists(rig.file("J/archiv.lad")));
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.12 M16.3 M16.8", "M2.6 M16.3 M16.9"}));
  EXPECT_EQ(rig.flows.status, "M16.17");
  EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
}

TEST(ControllerFactory, Stm32CompactSerialWaitsForTheModeAndMovesTwoPieces) {
  FactoryRig rig(ControllerKind::Stm32Kompakt, 40);
  ASSERT_TRUE(rig.activate());
  EXPECT_EQ(rig.st.SelectedModule, 1);
  EXPECT_EQ(rig.canLists, 0);  // the CANopen converter is not active
  const auto image = ramp(128, 0x11);
  rig.sim.setMemory(1, 16, image);
  const QString folder = rig.winFolder("S");
  rig.dialogAnswers = {folder + "archiv"};
  rig.mark();
  rig.flows.command(2);
  const auto sent = rig.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "AA 06 0D 01 02 02 02 00 3B");
  // The 128 bytes move as two pieces of 0x40 = 64: the first from address 0x10, the second from
  // 0x10 + 0x40 = 0x50.
  EXPECT_EQ(rig.transfers(), (std::vector<std::string>{"AA 04 07 01 10 40 F8", "AA 04 07 01 50 40 B8"}));
  EXPECT_EQ(rig.get("S/archiv.q1408s"), image);
  // The end goes through the end of the service function, which asks nothing.
  EXPECT_EQ(rig.serviceEnds, 1);
  EXPECT_EQ(rig.modeOff, 0);
  EXPECT_EQ(rig.flows.status, "M16.16");

  rig.dialogAnswers = {folder};
  rig.mark();
  rig.flows.command(1);
  const std::vector<std::string> writes = {
      telegram(cat({0x0D, 0x01, 0x10, 0x40}, slice(image, 0, 63))),
      telegram(cat({0x0D, 0x01, 0x50, 0x40}, slice(image, 64, 127)))};
  EXPECT_EQ(rig.transfers(), writes);
  EXPECT_EQ(rig.flows.status, "M16.13");
}

TEST(ControllerFactory, CancelDuringTheModeWaitSkipsTheTransfers) {
  for (ControllerKind kind : {ControllerKind::Hybrid, ControllerKind::Stm32Kompakt}) {
    SCOPED_TRACE(int(kind));
    FactoryRig rig(kind, kind == ControllerKind::Hybrid ? 10 : 40, 40);
    ASSERT_TRUE(rig.activate());
    // Valid files are in place for both kinds, so the empty list of transfers can only come from
    // the cancel and not from a failed load.
    rig.put(kQ29t + "standard.q29t", ramp(156));
    rig.put("maschinendaten/Kompakt_STM32/q14_08s/modulparameter/standard.q1408s", ramp(128));
    // The machine never confirms the mode write; Abbruch is pressed meanwhile.
    rig.sim.queueFault(sim::Fault::Busy, 100000, 13);
    bool pressed = false;
    rig.onStep = [&] {
      if (!pressed && rig.flows.waitingForMode()) {
        pressed = true;
        // While the flow waits for the mode, abbruch() returns false and shows its own red status.
        // The flow replaces that with the yellow M16.11 once it ends.
        EXPECT_FALSE(rig.flows.abbruch());
        EXPECT_EQ(rig.flows.status, "M1.12");
        EXPECT_EQ(rig.flows.statusColour, kStatusRed);
      }
    };
    rig.mark();
    rig.flows.command(0);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(rig.transfers().empty());
    // Parameter mode was not reached, so neither way of leaving it is run, and no file gets a log
    // line.
    EXPECT_EQ(rig.modeOff + rig.serviceEnds, 0);
    EXPECT_TRUE(rig.flows.log.empty());
    EXPECT_EQ(rig.flows.status, "M16.11");
    EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
  }
}

// Each case has its own block, so one rig is destroyed and the global install root cleared before
// the next rig sets its own.
TEST(ControllerFactory, DialogCancelOfflineAndUnknownTypes) {
  {
    FactoryRig rig(ControllerKind::Kompakt, 20);
    ASSERT_TRUE(rig.activate());
    rig.mark();
    // No dialog reply is queued, so both the load and the archive are cancelled. The dialog comes
    // before any telegram, which the empty list below confirms.
    rig.flows.command(1);
    EXPECT_EQ(rig.flows.status, "M16.15");
    rig.flows.command(2);
    EXPECT_EQ(rig.flows.status, "M16.18");
    EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
    EXPECT_EQ(rig.dialogCalls.at(0), "AOpen maschinendaten\\kompakt\\qv12_09\\modulparameter\\");
    EXPECT_TRUE(rig.sent().empty());
  }
  {
    FactoryRig rig(ControllerKind::Mervo, 32);
    // Offline test mode and the closed port are set before activate(). A load then still reports
    // success without sending, while an archive fails because there is no machine to read.
    rig.st.OfflineTestMode = true;
    rig.line.setPortOpen(false);
    ASSERT_TRUE(rig.activate());
    rig.put("maschinendaten/mervo/q17n/modulparameter/standard.q17n", ramp(128));
    rig.mark();
    rig.flows.command(0);
    EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.12 M16.6"}));
    EXPECT_EQ(rig.modeOff, 1);  // the parameter mode set offline is left again
    rig.dialogAnswers = {rig.winFolder("O") + "archiv"};
    rig.flows.command(2);
    EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.12 M16.3 M16.9"}));
    // All requests are checked here and not just those sent() returns, so not even a status poll
    // may go out.
    EXPECT_TRUE(rig.sim.requests().empty());
  }
  {
    // Type 41 is accepted but has no model: nothing of type 40 is touched.
    FactoryRig rig(ControllerKind::Stm32Kompakt, 41);
    ASSERT_TRUE(rig.activate());
    rig.put("maschinendaten/Kompakt_STM32/q14_08s/modulparameter/standard.q1408s", ramp(128));
    rig.mark();
    rig.flows.command(0);
    EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.11 M16.7"}));
    rig.flows.command(2);
    EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.11 M16.3 M16.9"}));
    // Without a model there is no folder to offer, so the archive fails before the dialog is
    // opened.
    EXPECT_TRUE(rig.dialogCalls.empty());
    EXPECT_TRUE(rig.transfers().empty());
  }
  {
    // A port that is open on another machine type is refused.
    FactoryRig rig(ControllerKind::Hybrid, 21);
    // Type 21 belongs to the compact controller, so the hybrid flows refuse it with a notice.
    EXPECT_FALSE(rig.activate());
    EXPECT_EQ(rig.notices, (std::vector<QString>{"M1.40"}));
  }
}

// ---- the CAN path, through the test CANopen converter library ----------------------------

TEST(ControllerFactory, MervoOverCanWritesAFourthSegmentAndReadsOneBlock) {
  FactoryRig rig(ControllerKind::Mervo, 33);
  ASSERT_TRUE(rig.activate());
  const auto image = ramp(128, 0x80);
  rig.put("maschinendaten/mervo/q21t/modulparameter/standard.q21t", image);
  // Mode on (write, confirm, status query reporting bit 4), four segments, mode off.
  std::vector<std::vector<uint8_t>> answers{ack(13), ack(14), ack(3), sim::answer(4, {1, 1, 0, 0, 0x10, 0, 0})};
  // Five pairs of write and confirmation: four segments and the mode-off write.
  for (int i = 0; i < 5; ++i) answers.insert(answers.end(), {ack(13), ack(14)});
  rig.overCan(answers);
  rig.mark();
  rig.flows.command(0);
  const std::string confirm = canTelegram({0x0E});
  // The fourth segment starts at 0x6E = 110, the address where the third ends, so image byte 94 is
  // sent twice. It has 0x21 = 33 bytes and ends at image byte 126; byte 127 is not written.
  const std::vector<std::string> expected = {
      canTelegram({0x0D, 0x01, 0x02, 0x02, 0x02, 0x00}), confirm,
      canTelegram({0x03, 0x01, 0x00, 0x00}), canTelegram({0x04}),
      canTelegram(cat({0x0D, 0x01, 0x10, 0x05}, slice(image, 0, 4))), confirm,
      canTelegram(cat({0x0D, 0x01, 0x16, 0x1A}, slice(image, 6, 31))), confirm,
      canTelegram(cat({0x0D, 0x01, 0x32, 0x3D}, slice(image, 34, 94))), confirm,
      canTelegram(cat({0x0D, 0x01, 0x6E, 0x21}, slice(image, 94, 126))), confirm,
      canTelegram({0x0D, 0x01, 0x02, 0x02, 0x00, 0x00}), confirm};
  EXPECT_EQ(rig.canSent(), expected);
  EXPECT_TRUE(rig.sent().empty()) << "nothing goes out on the serial line";
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.12 M16.6"}));
  EXPECT_EQ(rig.flows.status, "M16.10");
  EXPECT_EQ(rig.flows.statusColour, kStatusGreen);

  // Archiving: the same one job-7 read of 128 bytes as on the serial line.
  const auto machine = ramp(128, 5);
  // The first flow has used up all its answers, so these two meet the read and its fetch. No mode
  // answers are needed, as this archive reads without switching the mode.
  rig.script({ack(7), fetched(8, 1, 16, machine)});
  rig.dialogAnswers = {rig.winFolder("CAN") + "archiv"};
  rig.mark();
  rig.flows.command(2);
  EXPECT_EQ(rig.canSent(), (std::vector<std::string>{canTelegram({0x07, 0x01, 0x10, 0x80}), canTelegram({0x08})}));
  EXPECT_EQ(rig.get("CAN/archiv.q21t"), machine);
  EXPECT_EQ(rig.flows.status, "M16.16");
}

TEST(ControllerFactory, MervoOverCanStopsTheSegmentsWhenTheConverterFallsSilent) {
  FactoryRig rig(ControllerKind::Mervo, 30);
  ASSERT_TRUE(rig.activate());
  rig.put("maschinendaten/mervo/q12s/modulparameter/standard.q12s", ramp(128));
  // The mode on and the first segment are answered, then nothing.
  rig.overCan({ack(13), ack(14), ack(3), sim::answer(4, {1, 1, 0, 0, 0x10, 0, 0}), ack(13), ack(14)});
  rig.mark();
  rig.flows.command(0);
  // The second segment may be repeated while the cycle retries; the third and fourth never go out.
  std::set<std::string> segments;
  // Mode writes go to address 02 and are left out, so only the addresses of data segments are
  // collected.
  for (const auto& t : rig.canSent())
    if (t.substr(6, 5) == "0D 01" && t.substr(12, 2) != "02") segments.insert(t.substr(12, 2));
  EXPECT_EQ(segments, (std::set<std::string>{"10", "16"}));
  EXPECT_EQ(rig.eng.req().CommFailed, 1);
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M16.1 M16.3 M2.12 M16.19"}));
  EXPECT_EQ(rig.flows.status, "M16.11");
  EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
}

TEST(ControllerFactory, Stm32CompactOverCanRegistersItsListAndMovesTwoPiecesWithWideJobs) {
  FactoryRig rig(ControllerKind::Stm32Kompakt, 40);
  // The converter is started before activate() here, because the parameter list is registered
  // during activation and only with CAN active.
  rig.overCan();
  ASSERT_TRUE(rig.activate());
  // The converter's lists are cleared, then the model's list becomes list 0.
  EXPECT_EQ(rig.canLists, 1);
  const std::string log = rig.quenda.log();
  // The log has one call per line. The newline marks the clear call as one without arguments, the
  // space after the other name as one with arguments.
  const size_t cleared = log.find("ConvClearParameterList\n");
  const size_t added = log.find("ConvAddParameterDescription ");
  ASSERT_NE(cleared, std::string::npos) << log;
  ASSERT_NE(added, std::string::npos) << log;
  EXPECT_LT(cleared, added);
  const std::string line = log.substr(added, log.find('\n', added) - added);
  EXPECT_NE(line.find(rig.root.path().toStdString()), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("/Parameterlisten/Kompakt_STM32/Parameter_QV1408.txt 0")) << line;

  // Archiving: mode on until the status reports bit 4, two 64-byte reads with job 5.
  const auto image = ramp(128, 0x21);
  const std::vector<uint8_t> modeStatus{0x00, 0x11, 0x00, 0x00, 0x00};
  const std::vector<std::string> modeOn = {canTelegram({0x0D, 0x01, 0x02, 0x02, 0x02, 0x00}), canTelegram({0x0E}),
                                           canTelegram({0x01})};
  // The answers must follow the exact order of the telegrams: mode write, confirmation, status,
  // then a start and a fetch for each piece. One missing answer would shift all those after it.
  rig.script({ack(13), ack(14), sim::answer(1, modeStatus), ack(29), fetched(30, 1, 0x10, slice(image, 0, 63)),
              ack(29), fetched(30, 1, 0x50, slice(image, 64, 127))});
  const QString folder = rig.winFolder("S");
  rig.dialogAnswers = {folder + "archiv"};
  rig.mark();
  rig.flows.command(2);
  auto expected = modeOn;
  // Command 1D starts a read and 1E fetches it. The address takes two bytes, low byte first, so
  // 0x50 is sent as 50 00 and followed by the length 0x40.
  expected.insert(expected.end(), {"AA 05 1D 01 10 00 40", "AA 01 1E", "AA 05 1D 01 50 00 40", "AA 01 1E"});
  EXPECT_EQ(rig.canSent(), expected);
  EXPECT_EQ(rig.get("S/archiv.q1408s"), image);
  EXPECT_EQ(rig.serviceEnds, 1);  // the end sends nothing
  EXPECT_EQ(rig.flows.status, "M16.16");

  // Loading it back: two 64-byte writes with job 11.
  rig.script({ack(13), ack(14), sim::answer(1, modeStatus), ack(11), ack(12), ack(11), ack(12)});
  rig.dialogAnswers = {folder};
  rig.mark();
  rig.flows.command(1);
  expected = modeOn;
  expected.insert(expected.end(), {canTelegram(cat({0x0B, 0x01, 0x10, 0x00, 0x40}, slice(image, 0, 63))), "AA 01 0C",
                                   canTelegram(cat({0x0B, 0x01, 0x50, 0x00, 0x40}, slice(image, 64, 127))), "AA 01 0C"});
  EXPECT_EQ(rig.canSent(), expected);
  // A literal check of the first write after the three mode telegrams, independent of
  // canTelegram(): 0x45 is 69, the 5 header bytes plus 64 data bytes.
  EXPECT_EQ(expected[3].substr(0, 20), "AA 45 0B 01 10 00 40");
  EXPECT_EQ(rig.flows.status, "M16.13");
  EXPECT_TRUE(rig.sent().empty()) << "nothing goes out on the serial line";
}

TEST(ControllerFactory, Stm32CompactOverCanWritesNoHalfArchiveWhenTheSecondPieceIsLost) {
  FactoryRig rig(ControllerKind::Stm32Kompakt, 40);
  rig.st.ParameterMode = true;  // already in parameter mode: no mode request
  rig.st.NormalMode = false;
  // Answers exist for the first piece alone; the request for the second meets silence.
  rig.overCan({ack(29), fetched(30, 1, 0x10, ramp(64))});
  ASSERT_TRUE(rig.activate());
  rig.dialogAnswers = {rig.winFolder("H") + "archiv"};
  rig.mark();
  rig.flows.command(2);
  const auto sent = rig.canSent();
  // At least three telegrams, since the lost request may be repeated. With no mode telegrams in
  // front, index 2 is the first request for the second piece.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[2], "AA 05 1D 01 50 00 40");
  EXPECT_EQ(rig.eng.req().CommFailed, 1);
  EXPECT_FALSE(QFile::exists(rig.file("H/archiv.q1408s")));
  EXPECT_TRUE(QDir(rig.file("H")).entryList(QDir::Files).isEmpty()) << "no temporary file is left";
  EXPECT_EQ(rig.logTexts(), (std::vector<QString>{"M2.11 M16.3 M16.9"}));
  EXPECT_EQ(rig.flows.status, "M16.17");
  EXPECT_EQ(rig.flows.statusColour, kStatusYellow);
}
