// The boot-loader state machine without a window or an engine: a small
// responder plays the engine's result flags, a virtual clock the seconds.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <vector>

#include "download/boot_loader.h"
#include "engine/comm_engine.h"
#include "outside_file_cases.h"

using namespace download;

namespace {

// Real block numbers start at 0, so -1 cannot be confused with one.
constexpr int kEnd = -1;

// Byte i holds i % 64, so each full 64-byte block reads 00 to 3F and a test can tell data from the
// FF filling. The file is closed when f goes out of scope, before the caller opens the path.
QString tmpFile(QTemporaryDir& dir, const QString& name, qint64 size) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i % 64));
  const QString path = dir.path() + "/" + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(a);
  return path;
}

// One run of the machine with all it touches. The machine works on r, s and finished of this
// object and its hooks on further members, so m stands last: members are destroyed in reverse
// order and it goes first. Tests change s, refuse or queriesUntilUpdate after construction and
// before run().
struct Bench {
  engine::RequestInterface r;
  engine::MachineState s;
  bool finished = false;
  int ms = 0;
  // The number of the first query answered with update mode: with 3, two queries get mode 0 and
  // the third gets 4.
  int queriesUntilUpdate = 1;
  int queries = 0;
  std::vector<int> blocks;        // block numbers as sent, kEnd for the end block
  std::vector<int> sentAt;        // their times
  std::vector<std::string> logs;
  // Refused occurrences: block number -> which sendings (1-based) are refused.
  std::map<int, std::vector<int>> refuse;
  // Sendings so far for each block number. A block repeated after a step back counts on, and
  // refuse is matched against this count.
  std::map<int, int> seen;
  int connects = 0;
  int offlineMenus = 0;
  QTemporaryDir dir;
  ImageFile loader, image;
  std::unique_ptr<BootLoaderMachine> m;

  // loaderSize 0 means no secondary loader: begin() then gets a null pointer in its place.
  Bench(const BootVariant& v, qint64 imageSize, qint64 loaderSize = 0) {
    s.ControllerNode = 1;
    s.Online = 1;
    s.MachineType = 21;
    image.open(tmpFile(dir, "image.hex", imageSize),
               DownloadTarget{TargetKind::HeadCpu, 0, false, 0, 0, 0, engine::Job::FirmwareBlockFirst});
    if (loaderSize > 0)
      loader.open(tmpFile(dir, "loader.hex", loaderSize),
                  DownloadTarget{TargetKind::HeadCpu, 0, false, 0, 0, 0, engine::Job::FirmwareBlockFirst});
    BootLoaderMachine::Hooks h;
    // Texts come back as their bare numbers, so the logs can be compared as numbers such as 35.
    h.text = [](int n) { return QString::number(n); };
    h.log = [this](const QString& t) { logs.push_back(t.toStdString()); };
    // One hook serves both directions, so each call flips Online. A run that calls it twice goes
    // from 1 to 0 and back to 1.
    h.connect = [this] {
      ++connects;
      s.Online = s.Online ? 0 : 1;
    };
    // A switch as well: from offline with Online 1 the first call gives online operation with
    // Online 0, the second restores the start.
    h.offlineMenu = [this] {
      ++offlineMenus;
      s.OfflineTestMode = !s.OfflineTestMode;
      s.Online = s.OfflineTestMode ? 1 : 0;
    };
    // Whole seconds of the virtual clock: at 2990 ms this is still 2.
    h.seconds = [this] { return ms / 1000; };
    m = std::make_unique<BootLoaderMachine>(v, r, s, finished, h);
    m->begin(loaderSize > 0 ? &loader : nullptr, &image);
  }

  // The engine: answers the job the machine waits for.
  void answer() {
    using S = BootLoaderMachine::Step;
    // Offline nothing is answered, so a machine that waited for a reply would run into the time
    // limit and leave finished false.
    if (s.OfflineTestMode) return;
    if (m->step() == S::AwaitLoaderWrite && r.JobCode == 13) {
      r.JobCode = 0;
      r.WriteDone = true;
    } else if (m->step() == S::AwaitBlock && r.JobCode == 212 && !r.BlockDone && !r.BlockNakReceived) {
      // The number comes low byte first: 0x00, 0x04 is 1024. The end block is tested for first and
      // recorded as kEnd.
      const int n = isEndBlock(r.BlockData) ? kEnd : r.BlockData[0] | (r.BlockData[1] << 8);
      blocks.push_back(n);
      sentAt.push_back(ms);
      // k is 1 for the first sending. The branch is entered only while neither result flag is set,
      // so a sending is not counted again before the machine has taken its answer.
      const int k = ++seen[n];
      const auto it = refuse.find(n);
      if (it != refuse.end() && std::find(it->second.begin(), it->second.end(), k) != it->second.end()) {
        // A refusal leaves JobCode at 212, while an acknowledgement sets it to 0.
        r.BlockNakReceived = true;
      } else {
        r.BlockDone = true;
        r.JobCode = 0;
      }
    } else if ((m->step() == S::AwaitMode || m->step() == S::AwaitLeave) && r.JobCode == 3) {
      r.JobCode = 0;
      r.ReadDone = true;
      // Only queries with parameter 2 are counted. The ones for leaving get mode 0 at the first
      // try. The value 4 below is bit 2, the update mode.
      const bool update = r.StatusQueryParam2 == 2 ? ++queries >= queriesUntilUpdate : false;
      r.ControllerModeByte = update ? 4 : 0;
    }
  }
  // Passes of 10 ms until the end or the bound.
  void run(int limitMs = 600000) {
    // The limit keeps a machine that does not end from hanging the test. answer() runs after
    // pass(), so a request is answered within the same 10 ms and the machine sees the result one
    // pass later.
    while (!finished && !s.AbortDownload && ms < limitMs) {
      m->pass();
      answer();
      ms += 10;
    }
  }
  std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
  }
};

}  // namespace

TEST(BootBlock, ShortLastBlockIsFilledAndTheEndBlockFollows) {
  QTemporaryDir dir;
  ImageFile f;
  ASSERT_EQ(f.open(tmpFile(dir, "a.hex", 65),
                   DownloadTarget{TargetKind::HeadCpu, 0, false, 0, 0, 0, engine::Job::FirmwareBlockFirst}),
            ImageFile::OpenResult::Ok);
  Block b{};
  // Block 0 takes bytes 0 to 63 of the file and the number 1024 = 0x0400, low byte first. The data
  // begin at index 2, so index 65 holds byte 63, which is 0x3F.
  EXPECT_TRUE(buildBootBlock(f, 0, 1024, b));
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x04);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[65], 0x3F);
  // Only byte 64 is left for block 1, and 64 % 64 gives 0x00. The other 63 places are filled with
  // FF.
  EXPECT_TRUE(buildBootBlock(f, 1, 1025, b));
  EXPECT_EQ(b[2], 0x00);
  for (int i = 3; i < 66; ++i) EXPECT_EQ(b[size_t(i)], 0xFF) << i;
  // 65 bytes give two data blocks. Asked for a third, the function returns false but has still
  // written the end block into b.
  EXPECT_FALSE(buildBootBlock(f, 2, 1026, b));
  EXPECT_TRUE(isEndBlock(b));
  for (int i = 2; i < 66; ++i) EXPECT_EQ(b[size_t(i)], 0xFF) << i;
}

TEST(BootLoaderMachine, CompactFirmwareRunsThroughToTheReconnect) {
  Bench b(kCompactFirmware, 18432);
  b.queriesUntilUpdate = 1;
  b.run();
  ASSERT_TRUE(b.finished);
  std::vector<int> want = b.range(1024, 1311);
  want.push_back(kEnd);
  EXPECT_EQ(b.blocks, want);
  // About three seconds between the first acknowledgement and the next block.
  const int pause = b.sentAt[1] - b.sentAt[0];
  // The range spans a second because the machine sees ms / 1000 only, and the first
  // acknowledgement can fall anywhere within one.
  EXPECT_GE(pause, 2990);
  EXPECT_LE(pause, 4010);
  EXPECT_EQ(b.connects, 2);  // disconnect, then connect
  const std::vector<std::string> logs{"25 6", "35", "38", "27"};
  EXPECT_EQ(b.logs, logs);
}

TEST(BootLoaderMachine, RefusedBlocksStepBackAsATable) {
  struct Case {
    const char* what;
    std::map<int, std::vector<int>> refuse;
    std::vector<int> around;  // a run that must appear in the sent order
    bool aborts;
    int total;
  };
  const int last = 1024 + 287;
  // A refusal makes the machine send the block before it again: after 1030 is refused once, 1029
  // and 1030 are repeated and 1031 follows. Block 1024 has none before it and is itself repeated;
  // a refused end block goes back to the last data block, 1311. An acknowledgement breaks the row,
  // the third refusal in a row aborts.
  const Case cases[] = {
      {"one refused", {{1030, {1}}}, {1029, 1030, 1029, 1030, 1031}, false, 1},
      {"first block", {{1024, {1}}}, {1024, 1024, 1025}, false, 1},
      {"end block", {{kEnd, {1}}}, {last, kEnd, last, kEnd}, false, 1},
      {"two in a row, then acknowledged", {{1030, {1}}, {1029, {2}}}, {1030, 1029, 1028, 1029, 1030}, false, 2},
      {"three in a row", {{1030, {1}}, {1029, {2}}, {1028, {2}}}, {1030, 1029, 1028}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(kCompactFirmware, 18432);
    b.refuse = c.refuse;
    b.run();
    EXPECT_EQ(b.s.AbortDownload, c.aborts);
    EXPECT_EQ(b.finished, !c.aborts);
    EXPECT_EQ(b.m->nakTotal(), c.total);
    // Looks for the numbers as one unbroken piece of the sent order, wherever it stands.
    EXPECT_NE(std::search(b.blocks.begin(), b.blocks.end(), c.around.begin(), c.around.end()), b.blocks.end());
  }
}

TEST(BootLoaderMachine, HybridLimitsRefusalsInTotalItsTextTwinOnlyInARow) {
  struct Case {
    const BootVariant* variant;
    int singles;
    bool aborts;
  };
  // 20 single refusals still pass, the 21st ends the hybrid firmware run. The text variant gets
  // the same 21 and does not abort.
  for (const Case& c : {Case{&kHybridFirmware, 20, false}, Case{&kHybridFirmware, 21, true},
                        Case{&kHybridTexts, 21, false}}) {
    Bench b(*c.variant, 32768, 6144);
    b.s.ControllerNode = 128;
    // Every third block of the image refused once: never two in a row.
    for (int i = 0; i < c.singles; ++i) b.refuse[c.variant->imageBase + 3 * i + 1] = {1};
    b.run(900000);
    EXPECT_EQ(b.s.AbortDownload, c.aborts) << c.singles;
    EXPECT_EQ(b.m->nakTotal(), c.singles);
  }
}

TEST(BootLoaderMachine, HybridSendsTheSecondaryLoaderFirst) {
  Bench b(kHybridFirmware, 32768, 6144);
  b.s.ControllerNode = 128;
  b.queriesUntilUpdate = 3;
  b.run(900000);
  ASSERT_TRUE(b.finished);
  std::vector<int> want = b.range(0, 95);
  want.push_back(kEnd);
  for (int n : b.range(1024, 1535)) want.push_back(n);
  want.push_back(kEnd);
  // The 96 loader blocks and their end block take indexes 0 to 96 in blocks and sentAt, so 97 is
  // the first image block, 1024, and 98 the second.
  EXPECT_EQ(b.blocks, want);
  // About fifteen seconds after the first image block.
  const int pause = b.sentAt[98] - b.sentAt[97];
  EXPECT_GE(pause, 14000);
  EXPECT_LE(pause, 16100);
  // The third query brings the update mode, and no further one may be made.
  EXPECT_EQ(b.queries, 3);
  EXPECT_EQ(b.connects, 2);
}

TEST(BootLoaderMachine, TextsGoWithoutPauseAndTheHybridTextsStay) {
  Bench compact(kCompactTexts, 8192);
  compact.run();
  ASSERT_TRUE(compact.finished);
  std::vector<int> want = compact.range(20480, 20607);
  want.push_back(kEnd);
  EXPECT_EQ(compact.blocks, want);
  EXPECT_EQ(compact.connects, 2);

  Bench hybrid(kHybridTexts, 32768, 64);
  hybrid.run();
  ASSERT_TRUE(hybrid.finished);
  // One loader block, its end block, 512 text blocks and the final end block make 515. Index 2 is
  // the first text block, 20480, and 2 + 511 the last, 20991.
  EXPECT_EQ(hybrid.blocks.size(), 1u + 1u + 512u + 1u);
  EXPECT_EQ(hybrid.blocks[2], 20480);
  EXPECT_EQ(hybrid.blocks[2 + 511], 20991);
  EXPECT_EQ(hybrid.connects, 0);
  EXPECT_EQ(hybrid.m->progress().total, 0);  // finished: the panels stay
}

TEST(BootLoaderMachine, ProgressCountsOverTheFileOrTheFixedTotals) {
  Bench compact(kCompactFirmware, 18433);
  compact.run();
  EXPECT_EQ(compact.m->imageBlocks(), 288);
  // The end block of a file with a short last block: 289 over 288.
  Bench probe(kCompactFirmware, 18433);
  // run() would go on to the finish, where the total is back at 0. Stepping by hand stops right
  // after the end block went out, with the machine still in AwaitBlock.
  while (!(probe.m->step() == BootLoaderMachine::Step::AwaitBlock && isEndBlock(probe.r.BlockData))) {
    probe.m->pass();
    probe.answer();
    probe.ms += 10;
    // Ends the loop with a failure if the end block does not come within a minute of virtual time.
    ASSERT_LT(probe.ms, 60000);
  }
  const auto p = probe.m->progress();
  EXPECT_TRUE(p.show);
  // The 288 full blocks are 0 to 287 and the short one is 288, which leaves 289 for the end block.
  // The total, 18433 / 64, does not count the short block, so the percentage goes past 100.
  EXPECT_EQ(p.index, 289);
  EXPECT_EQ(p.total, 288);
  EXPECT_GT(p.percent, 100.0);
}

TEST(BootLoaderMachine, OfflineEverySequenceRunsWithoutAnswers) {
  for (const BootVariant* v : {&kCompactFirmware, &kHybridFirmware, &kCompactTexts, &kHybridTexts}) {
    Bench b(*v, 32768, 640);
    b.s.OfflineTestMode = true;
    b.run(900000);
    EXPECT_TRUE(b.finished);
    EXPECT_TRUE(b.blocks.empty());
    EXPECT_EQ(b.r.JobCode, 0);
    if (v == &kCompactFirmware) {
      // The pause still runs on the seconds.
      EXPECT_GE(b.ms, 3000);
      // Called twice, the switch is back where it was: offline on and Online 1.
      EXPECT_EQ(b.offlineMenus, 2);
      EXPECT_TRUE(b.s.OfflineTestMode);
      EXPECT_EQ(b.s.Online, 1);
    }
  }
}

// Whatever stands in a download image's place is refused at once as too
// small to send, and nothing is deleted (an empty image file is, but a
// device reports size 0 too).
TEST(BootBlock, OutsideInputsInTheImagesPlace) {
  QTemporaryDir dir;
  const QString other = tmpFile(dir, "other.hex", 300);
  testsupport::OutsideFileLoader loader;
  loader.path = (dir.path() + "/image.hex").toStdString();
  {
    // 4096 bytes lie above the lower limit of 2048, so this file is one that opens; cut to 1000
    // bytes it must be refused.
    QFile f(tmpFile(dir, "good.hex", 4096));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    loader.good = f.readAll().toStdString();
  }
  loader.keep = {other.toStdString()};
  // Garbage of sufficient length may open like an image, since this refusal goes by size and not
  // by contents.
  loader.mayLoad = {testsupport::OutsideInput::Garbage};
  loader.truncatedLength = 1000;
  loader.load = [&](std::string&) {
    ImageFile f;
    // Larger than 2048 bytes, as the boot loader's images must be.
    return f.open(QString::fromStdString(loader.path),
                  DownloadTarget{TargetKind::HeadCpu, 2048, false, 0, 0, 0, engine::Job::FirmwareBlockFirst}) ==
           ImageFile::OpenResult::Ok;
  };
  testsupport::expectOutsideInputsRefused(loader);
}
