// The add-on kit logic without a window: the merging writer, the preselection
// and write tables of the classic head CPU's window, and its life cycle, all
// against a bus that records what would go to the machine.
#include "addons/addon_kits.h"

#include <gtest/gtest.h>

using namespace addons;

namespace {

// One recorded write. The defaulted comparison lets a whole list of writes be checked at once, so
// order, job code, module, address and bytes must all match.
struct Write {
  int job, module, address;
  std::vector<uint8_t> data;
  bool operator==(const Write&) const = default;
};

// Three states steer the answers: offline accepts writes without recording them, failed refuses
// reads and writes, and otherwise traffic is recorded and answered from the prepared images.
class RecordingBus : public AddonBus {
 public:
  std::vector<Write> writes;
  std::vector<int> reads;  // modules
  // Indexed by module number, so only modules 0 to 2 can be read. The first byte stands for the
  // first address of the read, whatever that address is.
  std::array<std::vector<uint8_t>, 3> answers;
  bool isOffline = false, failed = false, modeReached = true;
  int identified = 0, modeRequests = 0;
  // Counts from 0. The default of -1 never matches, because the index is taken after the write has
  // been appended and is then at least 0.
  int failAfterWrites = -1;               // the connection is lost at this write
  int unconfirmedWrite = -1;              // this write goes unconfirmed
  std::function<void()> onWrite;         // runs inside each write (a click on Abbruch ...)

  // The address is ignored. The image is cut or padded with zeros to the requested length, and a
  // read that is refused leaves both the list of reads and the caller's data untouched.
  bool read(int module, int, int length, std::vector<uint8_t>& data, engine::Job = engine::Job::Read8) override {
    if (isOffline || failed) return false;
    reads.push_back(module);
    data = answers[size_t(module)];
    data.resize(size_t(length));
    return true;
  }
  // The write is recorded before the callback and the failure checks run. The write that loses the
  // connection therefore still counts in the list, while later ones are refused unrecorded.
  bool write(engine::Job job, int module, int address, const std::vector<uint8_t>& data) override {
    if (isOffline) return true;
    if (failed) return false;
    writes.push_back({engine::code(job), module, address, data});
    if (onWrite) onWrite();
    if (int(writes.size()) - 1 == failAfterWrites) failed = true;
    // An unconfirmed write returns false but leaves the connection up, so the writes after it are
    // still accepted.
    return !failed && int(writes.size()) - 1 != unconfirmedWrite;
  }
  bool parameterMode() override {
    ++modeRequests;
    return isOffline || modeReached;
  }
  void identify() override { ++identified; }
  bool offline() const override { return isOffline; }
  bool commFailed() const override { return failed; }
};

// Writes the items to a fresh bus and returns what arrived. The list gets a closing empty item
// here, so the cases need not carry one.
std::vector<Write> run(const std::vector<ParameterWriteItem>& items, bool wide = false) {
  RecordingBus bus;
  std::vector<ParameterWriteItem> list = items;
  list.push_back({});
  EXPECT_TRUE(WriteParameterblock(list, wide, bus));
  return bus.writes;
}

// Takes the address before the value, whereas the item itself stores the value first. Swapping
// them would compile without complaint, since both are int.
ParameterWriteItem item(int address, int value, int module = 1, engine::Job job = engine::Job::Write8) {
  return {value, address, module, job};
}

TEST(WriteParameterblock, MergesRisingAddressesOfOneJobAndModule) {
  struct Case {
    const char* name;
    std::vector<ParameterWriteItem> items;
    bool wide;
    std::vector<Write> expected;
  };
  // A run goes on only while the address rises by exactly one: 6, 7, 8 become one write of three
  // bytes, and the 2 that follows starts another. Wide items also rise by one per word but give
  // two bytes each, low byte first, so 0x0102 is sent as 2, 1. Job codes are 13 for Write8 and 27
  // for HybridWrite8. An empty item in the middle sends nothing itself, yet it separates 6 from 7.
  const std::vector<Case> cases = {
      {"runs at 6, 2 and 12",
       {item(6, 1), item(7, 2), item(8, 3), item(2, 4), item(3, 5), item(12, 6)},
       false,
       {{13, 1, 6, {1, 2, 3}}, {13, 1, 2, {4, 5}}, {13, 1, 12, {6}}}},
      {"descending addresses", {item(12, 73), item(11, 40)}, false, {{13, 1, 12, {73}}, {13, 1, 11, {40}}}},
      {"repeated address", {item(5, 1), item(5, 2)}, false, {{13, 1, 5, {1}}, {13, 1, 5, {2}}}},
      {"16-bit words 35 to 40",
       {item(35, 0x0102), item(36, 0x0304), item(37, 0x0506), item(38, 0x0708), item(39, 0x090A), item(40, 0x0B0C)},
       true,
       {{13, 1, 35, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11}}}},
      {"other module", {item(6, 1, 0), item(7, 2, 1)}, false, {{13, 0, 6, {1}}, {13, 1, 7, {2}}}},
      {"other job",
       {item(6, 1, 1, engine::Job::Write8), item(7, 2, 1, engine::Job::HybridWrite8)},
       false,
       {{13, 1, 6, {1}}, {27, 1, 7, {2}}}},
      {"empty items skipped",
       {item(6, 1), item(0, 0, 0, engine::Job::None), item(7, 2)},
       false,
       {{13, 1, 6, {1}}, {13, 1, 7, {2}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.items, c.wide), c.expected) << c.name;
}

TEST(WriteParameterblock, StopsOnCloseAndReportsUnconfirmedWrites) {
  // Addresses 6, 2 and 12 cannot merge, so each item is a write of its own and the number of
  // writes shows how far the list got.
  const std::vector<ParameterWriteItem> list = {item(6, 1), item(2, 2), item(12, 3), {}};
  {
    RecordingBus bus;
    bool closing = false;
    bus.onWrite = [&] { closing = true; };
    EXPECT_FALSE(WriteParameterblock(list, false, bus, [&] { return closing; }));
    EXPECT_EQ(bus.writes.size(), 1u) << "stops after the current item";
  }
  {
    RecordingBus bus;
    // Index 1 is the second write. The third still goes out, and only the overall result turns
    // false.
    bus.unconfirmedWrite = 1;
    EXPECT_FALSE(WriteParameterblock(list, false, bus));
    EXPECT_EQ(bus.writes.size(), 3u);
  }
  {
    RecordingBus bus;
    bus.isOffline = true;
    EXPECT_TRUE(WriteParameterblock(list, false, bus));
    EXPECT_TRUE(bus.writes.empty());
  }
}

// A classic window with the given module images, activated once.
struct Classic {
  // Must stay declared before the kits, which are constructed with a reference to it; members are
  // built in the order of their declaration.
  RecordingBus bus;
  ClassicAddons kits;
  // Takes pairs of address and value. Bytes not named are 0, and the images have to be filled
  // before the activation at the end reads them.
  explicit Classic(ClassicMachine m, std::vector<std::pair<int, uint8_t>> head = {},
                   std::vector<std::pair<int, uint8_t>> drive = {}, bool activate = true)
      : kits(bus, m) {
    for (auto& a : bus.answers) a.assign(33, 0);
    // The head image begins at address 4, so head byte 6 lands at index 2. A head address below 4
    // would index outside the image.
    for (auto [address, value] : head) bus.answers[0][size_t(address - 4)] = value;
    for (auto [address, value] : drive) bus.answers[1][size_t(address)] = value;
    if (activate) {
      bool hidden = false;
      kits.activate(hidden);
    }
  }
  int choice(int row) const { return kits.rows[size_t(row)].choice; }
};

ClassicMachine type(int t, int variant = 0) { return ClassicMachine{t, {true, true, true}, variant}; }

TEST(ClassicAddons, PreselectsTheDriveOfVariantTwo) {
  struct Case {
    int byte25, byte0;
    int high, low, choice;
  };
  // With byte 25 at 40 the values are 200 and 150, and byte 0 switches the choice between 153 and
  // 154. Bytes 29 and 30 mark the edge at which the low value moves from 150 to 200, equal to the
  // high one.
  const std::vector<Case> cases = {
      {40, 154, 200, 150, 1}, {40, 153, 200, 150, 0}, {29, 0, 200, 150, 0}, {30, 0, 200, 200, 0},
      {64, 0, 125, 94, 0},    {128, 51, 62, 47, 1},   {0, 0, 200, 150, 0},
  };
  for (const Case& c : cases) {
    Classic w(type(0, 2), {}, {{25, uint8_t(c.byte25)}, {0, uint8_t(c.byte0)}});
    EXPECT_EQ(w.kits.driveValueHigh(), c.high) << c.byte25;
    EXPECT_EQ(w.kits.driveValueLow(), c.low) << c.byte25;
    EXPECT_EQ(w.choice(0), c.choice) << c.byte25 << "/" << c.byte0;
    EXPECT_EQ(w.kits.rows[0].choices, (std::vector<int>{28, 29}));
  }
  Classic zero(type(0, 2), {}, {{25, 0}});
  EXPECT_EQ(zero.kits.driveByte(25), 1) << "a drive byte 25 of 0 is taken and stored as 1";
}

TEST(ClassicAddons, PreselectsTheDriveFromBytesSixAndTwo) {
  struct Case {
    int machineType, variant, byte6, byte2, choice;
  };
  // The first two rows hold the same bytes, 180 and 168: they match the third drive of variant 1
  // but nothing in variant 0, which gives -1. Likewise 168 against 169 in byte 2 separates the
  // first drive from the second.
  const std::vector<Case> cases = {
      {3, 1, 180, 168, 2}, {3, 0, 180, 168, -1}, {0, 0, 125, 168, 0},
      {0, 0, 125, 169, 1}, {0, 1, 200, 224, 1},  {0, 0, 126, 100, -1},
  };
  for (const Case& c : cases) {
    Classic w(type(c.machineType, c.variant), {{6, 0x19}}, {{6, uint8_t(c.byte6)}, {2, uint8_t(c.byte2)}});
    EXPECT_EQ(w.choice(0), c.choice) << c.machineType << "/" << c.variant << " " << c.byte6 << "/" << c.byte2;
    // Without a match the combo turns red and the button is blocked, but the row itself stays
    // enabled so that the user can still choose a drive.
    EXPECT_EQ(w.kits.rows[0].comboColour, c.choice < 0 ? kAddonRed : kAddonGreen);
    EXPECT_EQ(w.kits.aktivierenEnabled, c.choice >= 0);
    EXPECT_TRUE(w.kits.rows[0].enabled);
  }
  Classic variant1(type(0, 1));
  EXPECT_EQ(variant1.kits.rows[0].choices, (std::vector<int>{25, 26, 27}));
  Classic chosen(type(3, 0), {}, {{6, 180}, {2, 168}});
  chosen.kits.choose(0, 1);
  EXPECT_TRUE(chosen.kits.aktivierenEnabled) << "choosing the last missing row enables Aktivieren";
}

TEST(ClassicAddons, PreselectsTypeOneAndTheHeadBits) {
  struct Case {
    int byte11, byte12, choice;
  };
  // Bytes 11 and 12 must match as a pair: 40 with 73 or 44 with 77. A mixed pair selects nothing,
  // and here the combo does not turn red as it does for types 0 and 3.
  for (const Case& c : std::vector<Case>{{40, 73, 0}, {44, 77, 1}, {40, 77, -1}, {44, 73, -1}, {0, 0, -1}}) {
    Classic w(type(1), {}, {{11, uint8_t(c.byte11)}, {12, uint8_t(c.byte12)}});
    EXPECT_EQ(w.choice(0), c.choice) << c.byte11 << "/" << c.byte12;
    EXPECT_NE(w.kits.rows[0].comboColour, kAddonRed);
  }
  struct Bits {
    uint8_t head6;
    int beacon, chemistry, lowNoise;
  };
  // A set bit preselects choice 0 and a clear bit choice 1. Bit 0x01 belongs to row 1, 0x08 to row
  // 2 and 0x10 to row 3; 0x19 sets all three.
  for (const Bits& b : std::vector<Bits>{{0x00, 1, 1, 1}, {0x01, 0, 1, 1}, {0x08, 1, 0, 1}, {0x10, 1, 1, 0},
                                         {0x19, 0, 0, 0}}) {
    Classic w(type(0), {{6, b.head6}});
    EXPECT_EQ(w.choice(1), b.beacon) << int(b.head6);
    EXPECT_EQ(w.choice(2), b.chemistry) << int(b.head6);
    EXPECT_EQ(w.choice(3), b.lowNoise) << int(b.head6);
  }
  Classic t1(type(1));
  EXPECT_EQ(t1.kits.rows[3].label, 17);
  EXPECT_EQ(t1.kits.rows[0].choices, (std::vector<int>{49, 50}));
}

TEST(ClassicAddons, PreselectsTypeTwo) {
  struct Case {
    uint8_t head5, head6;
    int brush, beacon, filter;
  };
  // In head byte 5, 0x10 alone gives brush 0, 0x20 alone 1, both 2 and neither 3. Filter 0 follows
  // from bit 0x08 of head byte 6; with that bit clear, 0x38 in byte 5 gives filter 1, and 0x10 or
  // 0x20 gives 2.
  const std::vector<Case> cases = {
      {0x38, 0x00, 2, 1, 1}, {0x38, 0x08, 2, 1, 0}, {0x10, 0x01, 0, 0, 2},
      {0x20, 0x00, 1, 1, 2}, {0x08, 0x09, 3, 0, 0},
  };
  for (const Case& c : cases) {
    Classic w(type(2), {{5, c.head5}, {6, c.head6}});
    // Asserted rather than expected, because the checks below index the rows. The other types have
    // four.
    ASSERT_EQ(w.kits.addonCount(), 3);
    EXPECT_EQ(w.choice(0), c.brush) << int(c.head5);
    EXPECT_EQ(w.choice(1), c.beacon) << int(c.head6);
    EXPECT_EQ(w.choice(2), c.filter) << int(c.head5) << "/" << int(c.head6);
    EXPECT_EQ(w.kits.rowHeight, 2000);
    EXPECT_TRUE(w.kits.aktivierenEnabled);
  }
}

TEST(ClassicAddons, WritesTheChosenKitsInParameterMode) {
  struct Case {
    const char* name;
    ClassicMachine machine;
    std::vector<std::pair<int, uint8_t>> head, drive;
    std::vector<int> choices;
    std::vector<Write> expected;
  };
  // Only the kit bits of head byte 6 change: 0xFF with choices 1, 1, 1 clears 0x19 and leaves
  // 0xE6. Variant 2 writes the low value that belongs to byte 25, so 40 leads to 150 at address 0.
  // Type 1 writes address 12 before 11, and the falling order keeps them as two writes.
  const std::vector<Case> cases = {
      {"type 0, all first choices",
       type(0),
       {{6, 0x00}},
       {},
       {0, 0, 0, 0},
       {{13, 0, 6, {0x19}}, {13, 2, 18, {1}}, {13, 1, 6, {125, 125, 70}}, {13, 1, 2, {168, 98}}, {13, 1, 12, {45}}}},
      {"head byte 6 with beacon 1",
       type(0),
       {{6, 0x19}},
       {},
       {1, 1, 0, 0},
       {{13, 0, 6, {0x18}}, {13, 2, 18, {1}}, {13, 1, 6, {125, 125, 70}}, {13, 1, 2, {224, 112}}, {13, 1, 12, {62}}}},
      {"variant 1, third drive",
       type(3, 1),
       {{6, 0xFF}},
       {},
       {2, 1, 1, 1},
       {{13, 0, 6, {0xE6}}, {13, 2, 18, {0}}, {13, 1, 6, {180, 180, 120}}, {13, 1, 2, {168, 98}}, {13, 1, 12, {45}}}},
      {"variant 2",
       type(0, 2),
       {},
       {{25, 40}},
       {0, 1, 1, 1},
       {{13, 0, 6, {0}}, {13, 2, 18, {0}}, {13, 1, 0, {150}}}},
      {"type 1, first drive",
       type(1),
       {},
       {},
       {0, 1, 1, 1},
       {{13, 0, 6, {0}}, {13, 2, 18, {0}}, {13, 1, 12, {73}}, {13, 1, 11, {40}}}},
      {"type 2, filter 2",
       type(2),
       {{5, 0x38}, {6, 0x09}},
       {},
       {0, 1, 2},
       {{13, 0, 6, {0x00}}, {13, 0, 5, {0x10}}}},
      {"type 2, filter 0",
       type(2),
       {{5, 0x00}, {6, 0x00}},
       {},
       {3, 0, 0},
       {{13, 0, 6, {0x09}}, {13, 0, 5, {0x08}}, {13, 2, 18, {2}}}},
  };
  for (const Case& c : cases) {
    Classic w(c.machine, c.head, c.drive);
    // Rows are chosen even where the images already preselect something, so each case fixes its
    // full set of choices. Type 1 with zeroed bytes starts without a drive and needs this to
    // enable the button.
    for (size_t r = 0; r < c.choices.size(); ++r) w.kits.choose(int(r), c.choices[r]);
    ASSERT_TRUE(w.kits.aktivierenEnabled) << c.name;
    w.kits.aktivieren();
    EXPECT_EQ(w.bus.modeRequests, 1) << c.name;
    EXPECT_EQ(w.bus.writes, c.expected) << c.name;
    EXPECT_EQ(w.bus.identified, 1) << c.name;
    EXPECT_EQ(w.kits.status, QStringLiteral("M15.3")) << c.name;
    EXPECT_EQ(w.kits.statusColour, kAddonGrey) << c.name;
    EXPECT_FALSE(w.kits.aktivierenEnabled) << c.name << ": disabled until the next choice";
  }
}

TEST(ClassicAddons, FailedClosedAndOfflineWrites) {
  {  // connection lost during the drive write
    Classic w(type(0));
    // Writes 0 and 1 go to the head and to module 2, so index 2 is the first of the three drive
    // writes. It is recorded, and the remaining two never reach the list.
    w.bus.failAfterWrites = 2;
    w.kits.aktivieren();
    EXPECT_EQ(w.bus.writes.size(), 3u);
    EXPECT_EQ(w.kits.status, QStringLiteral("M15.5"));
    EXPECT_EQ(w.kits.statusColour, kAddonSalmon);
    EXPECT_EQ(w.bus.identified, 1) << "job 230 is still requested";
  }
  {  // parameter mode never came: nothing is written
    Classic w(type(0));
    w.bus.modeReached = false;
    w.kits.aktivieren();
    EXPECT_TRUE(w.bus.writes.empty());
    EXPECT_EQ(w.kits.status, QStringLiteral("M15.5"));
  }
  {  // closing during a write stops after the current item
    Classic w(type(0));
    // The close request arrives from inside the write, as a click would while the program waits.
    // The result is neither success nor failure: the status stays empty and no identification is
    // requested.
    w.bus.onWrite = [&] { w.kits.queryUnload(false); };
    w.kits.aktivieren();
    EXPECT_EQ(w.bus.writes.size(), 1u);
    EXPECT_EQ(w.kits.status, QString());
    EXPECT_EQ(w.kits.statusColour, kAddonGrey);
    EXPECT_EQ(w.bus.identified, 0);
  }
  {  // offline: nothing read or written, success reported
    RecordingBus bus;
    // Has to be set before the activation, which would otherwise read the three modules.
    bus.isOffline = true;
    ClassicAddons kits(bus, type(0));
    bool hidden = false;
    kits.activate(hidden);
    for (int r = 0; r < 4; ++r) kits.choose(r, 0);
    kits.aktivieren();
    EXPECT_TRUE(bus.reads.empty());
    EXPECT_TRUE(bus.writes.empty());
    EXPECT_EQ(kits.status, QStringLiteral("M15.3"));
  }
}

TEST(ClassicAddons, LifeCycle) {
  Classic w(type(0), {{6, 0x01}});
  EXPECT_EQ(w.bus.reads, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(w.kits.layoutDone);
  EXPECT_EQ(w.kits.status, QString()) << "emptied after the read";

  // Re-activation reads and preselects again but keeps the rows.
  w.kits.choose(1, 1);
  // A marker that no table contains. It survives as long as the rows are kept and disappears once
  // they are rebuilt.
  w.kits.rows[1].picture = QStringLiteral("kept");
  bool hidden = false;
  // The result tells whether the rows were built: false here, and true further down at the first
  // activation after a full unload.
  EXPECT_FALSE(w.kits.activate(hidden));
  // Two rounds of three modules; the count must stay at 6 after the next activation, which reads
  // nothing.
  EXPECT_EQ(w.bus.reads.size(), 6u);
  EXPECT_EQ(w.choice(1), 0) << "the machine's state replaces an unwritten choice";
  EXPECT_EQ(w.kits.rows[1].picture, QStringLiteral("kept"));

  // The activation after hiding the message window only clears the flag.
  hidden = true;
  EXPECT_FALSE(w.kits.activate(hidden));
  EXPECT_FALSE(hidden);
  EXPECT_EQ(w.bus.reads.size(), 6u);

  // Closing hides unless all windows close; reopening rebuilds the rows.
  EXPECT_FALSE(w.kits.queryUnload(false));
  EXPECT_TRUE(w.kits.closeRequested);
  EXPECT_FALSE(w.kits.formActivated);
  // True lets the window really close, while the call before it refused the unload and left the
  // window only hidden.
  EXPECT_TRUE(w.kits.queryUnload(true));
  EXPECT_TRUE(w.kits.activate(hidden));
  EXPECT_EQ(w.kits.rows[1].picture, QStringLiteral("addon_rundum_96Pixel.jpg"));
  EXPECT_FALSE(w.kits.closeRequested);

  // A module that does not answer keeps its image.
  w.kits.driveByte(6) = 99;
  // Reads now return false before touching any data, so the 99 set by hand would change only if
  // the activation stored an answer it never got.
  w.bus.failed = true;
  w.kits.activate(hidden);
  EXPECT_EQ(w.kits.driveByte(6), 99);
}

}  // namespace
