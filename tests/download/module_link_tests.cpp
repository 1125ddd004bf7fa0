// The clean-module and drive senders through the head CPU, against the
// simulated classic controller: targets, image checks, busy answers and the
// window of another family that asks for a module update.
#include "download_link.h"

using namespace download;
using namespace dltest;

namespace {

// A module image of `size` bytes; the clean module's version bytes h, l.
QByteArray moduleImage(qint64 size, uint8_t h = 3, uint8_t l = 0) {
  // The second term keeps the pattern from repeating throughout the file: byte 0 is 0, while byte
  // 4096 is 53248 + 1, which is 1 in eight bits. A stretch taken from the wrong 4096 bytes
  // therefore fails the comparison.
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i * 13 + i / 4096));
  // The highest index written is 0xF8F2, so a shorter image gets no version bytes. Drive images
  // are long enough and carry them too, with the defaults 3 and 0 unless a case gives others.
  if (size > 0xF8F2) {
    a[0xF8F0] = char(h);
    a[0xF8F2] = char(l);
  }
  return a;
}

// Block number of a request, low byte first: 01 04 gives 0x0401, which is 1025. The end block AA
// AA gives 0xAAAA.
int number(const sim::Request& r) { return r.plain[3] | (r.plain[4] << 8); }

// Picks the requests with one command in the order they arrived, repeats included, which lets the
// tests count how often a block went out.
std::vector<sim::Request> blocksOf(const DownloadLink& w, uint8_t command, size_t from = 0) {
  std::vector<sim::Request> out;
  const auto all = w.sim.requests();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].command() == command) out.push_back(all[i]);
  return out;
}

}  // namespace

// A file chosen for the clean-module entry frees Start only with a clean
// module on the bus; a machine entry takes its file without one, and taking
// the choice back locks Start again.
TEST(ModuleDownload, CleanModuleEntryTakesAFileOnlyWithTheModulePresent) {
  struct Case {
    int entry;
    bool present;
    bool start;
  };
  for (const Case c : {Case{kEntryCleanModule, false, false}, Case{kEntryCleanModule, true, true}, Case{0, false, true}}) {
    DownloadLink w;
    // Index 2 is the clean module; it alone decides whether start is freed for the clean-module
    // entry.
    w.st.TypePresent[2] = c.present;
    w.putImage(c.entry, "modul.pic", moduleImage(0xF901));
    w.update->activate();
    w.update->chooseEntry(c.entry);
    ASSERT_EQ(w.update->files, QStringList{"modul.pic"});
    w.update->clickFile(0);
    EXPECT_EQ(w.update->frame.startEnabled, c.start) << c.entry << " present " << c.present;
    EXPECT_TRUE(w.update->frame.abbruchEnabled);
    // -1 means that no row is chosen.
    w.update->clickFile(-1);
    EXPECT_FALSE(w.update->frame.startEnabled);
  }
}

TEST(ModuleDownload, CleanModuleAndDriveTargets) {
  // first and last are data block numbers of 64 bytes, and offset is where block first begins in
  // the file. For the clean module the two agree, as 88 * 64 is 0x1600, and block 995 ends at
  // 0xF900. The drive counts from 0 although its data begins at 0x2000; its 1920 blocks reach
  // exactly 0x20000.
  struct Case {
    int entry;
    qint64 size;
    uint8_t job;
    int first, last;
    qint64 offset;
  };
  for (const Case c : {Case{kEntryCleanModule, 0xF901, 214, 88, 995, 0x1600},
                       Case{kEntryDrive, 0x20000, 215, 0, 1919, 0x2000}}) {
    DownloadLink w;
    // Both modules are set as present in both cases, so the chosen entry alone decides where the
    // blocks go.
    w.st.TypePresent[1] = true;
    w.st.TypeVariant[1] = 2;
    w.st.TypePresent[2] = true;
    const QByteArray file = moduleImage(c.size);
    w.putImage(c.entry, "modul.pic", file);
    w.update->activate();
    w.update->chooseEntry(c.entry);
    w.update->clickFile(0);
    ASSERT_TRUE(w.update->frame.startEnabled);
    w.update->start();
    const auto s = w.sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], "AA 01 E7 6C") << "parameter mode first";
    const auto blocks = blocksOf(w, c.job);
    // The data blocks plus one end block: 908 + 1 for the clean module, 1920 + 1 for the drive.
    ASSERT_EQ(int(blocks.size()), c.last - c.first + 2) << c.entry;
    EXPECT_EQ(number(blocks.front()), c.first);
    // The last entry is the end block, so the last data block is the one before it.
    EXPECT_EQ(number(blocks[blocks.size() - 2]), c.last);
    EXPECT_EQ(number(blocks.back()), 0xAAAA);
    const auto image = w.sim.image(c.job);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())),
              file.mid(int(c.offset), (c.last - c.first + 1) * 64));
    EXPECT_TRUE(w.logHas(w.update->frame, 10));
    EXPECT_EQ(w.logHas(w.update->frame, 44), c.entry == kEntryDrive);
    // A finished module update leaves the pacing at this interval, whereas a refused image leaves
    // it at kNormalPacingMs, as the next test shows.
    EXPECT_EQ(w.eng.pacing().interval(), 10000u);
  }
}

TEST(ModuleDownload, TooSmallImagesAndUnsuitedCleanModules) {
  struct Case {
    int entry;
    qint64 size;
    uint8_t h, l, module1;
    int message;  // 0: sent
  };
  // The first two images are one byte short of the sizes that are accepted. The other three have
  // enough bytes and differ in their version: 3, 5 is refused with text 45 while
  // CleanModule1Version is 52 but is sent when it is 0, and 3, 4 is refused at 0x35.
  for (const Case c : {Case{kEntryCleanModule, 0xF900, 3, 0, 0, 22}, Case{kEntryDrive, 0x1FFFF, 0, 0, 0, 22},
                       Case{kEntryCleanModule, 0xF901, 3, 5, 52, 45}, Case{kEntryCleanModule, 0xF901, 3, 5, 0, 0},
                       Case{kEntryCleanModule, 0xF901, 3, 4, 0x35, 45}}) {
    DownloadLink w;
    w.st.TypePresent[1] = true;
    w.st.TypeVariant[1] = 2;
    w.st.TypePresent[2] = true;
    w.st.CleanModule1Version = c.module1;
    w.putImage(c.entry, "modul.pic", moduleImage(c.size, c.h, c.l));
    w.update->activate();
    w.update->chooseEntry(c.entry);
    w.update->clickFile(0);
    QString shown;
    // Replaces the link's own hook, so it has to step the link itself. The text is copied before
    // acknowledge(), as the message is taken down by it, and start() could not go on without the
    // acknowledgement.
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      if (w.update->frame.messageVisible) {
        shown = w.update->frame.messageText;
        w.update->frame.acknowledge();
      }
    };
    w.update->start();
    const uint8_t job = c.entry == kEntryDrive ? 215 : 214;
    if (c.message) {
      EXPECT_EQ(shown, text(7, c.message));
      // The image is checked before the first block, so a refusal leaves the module untouched and
      // locks the list and start.
      EXPECT_TRUE(blocksOf(w, job).empty());
      EXPECT_FALSE(w.update->frame.listEnabled);
      EXPECT_FALSE(w.update->frame.startEnabled);
      EXPECT_EQ(w.eng.pacing().interval(), kNormalPacingMs);
    } else {
      EXPECT_TRUE(shown.isEmpty());
      // 908 data blocks and the end block; only the clean-module case with version 0 comes this
      // far.
      EXPECT_EQ(blocksOf(w, job).size(), 909u);
      EXPECT_TRUE(w.logHas(w.update->frame, 30)) << "clean module 1 of version 0";
    }
  }
}

TEST(ModuleDownload, BusyAnswersOfTheDriveAndRefusedDirectBlocks) {
  // Block 1025 (01 04) may be busy 99 times.
  {
    DownloadLink w;
    w.st.TypePresent[1] = true;
    w.st.TypeVariant[1] = 2;
    w.putImage(kEntryDrive, "antrieb.pic", moduleImage(0x20000));
    w.update->activate();
    w.update->chooseEntry(kEntryDrive);
    w.update->clickFile(0);
    w.sim.queueBlockFault(1025, sim::Fault::Busy, 99);
    // One less than the 15 busy answers that fail an ordinary block, so this block gets through
    // within a single exchange.
    w.sim.queueBlockFault(7, sim::Fault::Busy, 14);
    w.update->start();
    EXPECT_EQ(w.eng.req().CommFailed, 0);
    EXPECT_EQ(w.sim.image(215).size(), 1920u * 64);
    EXPECT_TRUE(w.logHas(w.update->frame, 10));
  }
  // Another block busy 15 times fails its exchange; the one retry fails too.
  {
    DownloadLink w;
    w.st.TypePresent[1] = true;
    w.st.TypeVariant[1] = 2;
    w.putImage(kEntryDrive, "antrieb.pic", moduleImage(0x20000));
    w.update->activate();
    w.update->chooseEntry(kEntryDrive);
    w.update->clickFile(0);
    // 15 answers for the first exchange and 15 for its retry. With fewer, the retry would succeed
    // and the download would go on.
    w.sim.queueBlockFault(7, sim::Fault::Busy, 30);
    w.update->start();
    const auto b = blocksOf(w, 215);
    // Nothing follows block 7, not even an end block.
    EXPECT_EQ(number(b.back()), 7);
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const sim::Request& r) { return number(r) == 7; }), 30);
    EXPECT_EQ(w.st.Online, 0);
    EXPECT_EQ(w.eng.req().CommFailed, 1);
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
    // A failed update must not leave the request standing.
    EXPECT_FALSE(w.st.DriveModuleUpdateRequested);
  }
  // Direct blocks: a refused block goes out again; a locked answer ends the link.
  {
    DownloadLink w;
    w.sim.setUpdateMode(true, true);
    w.run(600);
    w.putImage(0, "kopf.pic", headImage(0x1E001, 0));
    w.update->activate();
    w.update->clickFile(0);
    w.sim.queueBlockFault(100, sim::Fault::Refused, 3);
    w.sim.queueBlockFault(200, sim::Fault::Locked);
    w.update->start();
    const auto b = blocksOf(w, 212);
    // Three refusals and the sending that is accepted make four.
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const sim::Request& r) { return number(r) == 100; }), 4);
    // Unlike a refusal, the locked answer is not followed by block 201.
    EXPECT_EQ(number(b.back()), 200);
    EXPECT_TRUE(w.st.MachineLocked);
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
  }
}

TEST(ModuleDownload, AnotherWindowAsksForTheCleanModuleAndTheDrive) {
  struct Case {
    int flag;  // ModuleUpdateRequest index
    uint8_t job;
    const char* testCommand;  // job 100 with the tester command
    qint64 size;
  };
  // In the third byte 0x64 is job 100, and the fourth tells the two modules apart: 94 for the
  // clean module, 95 for the drive.
  for (const Case c : {Case{0, 214, "AA 02 64 94 5A", 0xF901}, Case{3, 215, "AA 02 64 95 59", 0x20000}}) {
    DownloadLink w;
    w.st.ControllerFamily = 5;
    w.st.TypePresent[5] = true;
    w.st.MachineType = 100;
    // A bare frame stands in for the asking window. It is handed over by pointer and written to
    // during the update, so it has to live until start() has returned.
    DownloadFrame requester(w.ctx, FrameConfig{"M_KopfSTM32_SoftwareUpdate"});
    w.update->setRequestingFrame(&requester);
    const QString folder = w.firmwareFolder(kEntryCleanModule);
    // Both cases use the clean-module folder, the drive too, because the request names the file by
    // its full path and not through a list entry.
    QFile f(folder + "/angefragt.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(moduleImage(c.size));
    f.close();
    svc::state().ModuleUpdateRequest[size_t(c.flag)] = true;
    svc::state().ModuleFirmwarePath = svc::state().paths.machineDataPath + "module\\cleanmodul\\firmware\\angefragt.pic";
    w.update->activate();
    // No entry or file is chosen before this: the flag and the path set above replace both clicks.
    w.update->start();
    const auto s = w.sent();
    // Three telegrams must come before any block, in this order: parameter mode, the tester
    // command for the module, then job 101 (0x65). The assertion also guards the indexing below.
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "AA 01 E7 6C");
    EXPECT_EQ(s[1], c.testCommand);
    EXPECT_EQ(s[2], "AA 01 65 EE");
    EXPECT_EQ(blocksOf(w, c.job).size(), c.job == 214 ? 909u : 1921u);
    // Everything went into the asking window.
    EXPECT_TRUE(w.logHas(requester, 27));
    EXPECT_TRUE(w.logHas(requester, 10));
    EXPECT_TRUE(requester.fertigEnabled);
    EXPECT_EQ(requester.panels[0], text(7, 10));
    // The window that does the sending keeps its own log free of the result.
    EXPECT_FALSE(w.logHas(w.update->frame, 10));
    EXPECT_EQ(w.logHas(requester, 30), c.job == 214) << "clean module 1 at module type 5 of the asking window";
  }
}
