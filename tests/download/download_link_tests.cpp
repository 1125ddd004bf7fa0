// The classic firmware window's sequence without its window, against the
// simulated classic controller on a pseudo-terminal through the program's
// engine, on a virtual clock: every pass of a wait is one millisecond.
#include <numeric>

#include "download_link.h"

#include <functional>
#include <vector>

#include "download/runner.h"

using namespace download;
using namespace dltest;

// Drives the update window's model through whole downloads and checks what reached the simulated
// controller, what the frame shows and how the engine is left. A DownloadLink ties model, engine,
// simulator and virtual clock together; the usual order is putImage, activate, clickFile, start,
// since Start is enabled only once a file is chosen. start() returns when the download has ended,
// so a fault in mid-run is either queued in the simulator beforehand or raised from
// ctx.wait.eachPass, whose replacement must keep the link or engine moving itself. The last two
// tests leave the window out and check which ends stop a Runner's wait.
TEST(HeadCpuDownload, EndToEndThroughTheEngine) {
  DownloadLink w;
  const QByteArray file = headImage(0x1E001, 0x1F);
  w.putImage(0, "kopf.pic", file);
  w.update->activate();
  ASSERT_EQ(svc::state().SelectedMachineType, 0) << "the machine's own type is preselected";
  ASSERT_EQ(w.update->files, QStringList{"kopf.pic"});
  EXPECT_FALSE(w.update->frame.startEnabled);
  w.update->clickFile(0);
  ASSERT_TRUE(w.update->frame.startEnabled);
  w.update->start();

  const auto all = w.sim.requests();
  const auto s = w.sent();
  // One mode request, a block and its confirmation request for each of the 1704 blocks, then the
  // end block.
  ASSERT_GE(s.size(), 1u + 2 * 1704 + 1);
  // The last byte is the inverted sum of those before it, carries added back in: AA + 01 + E9 =
  // 194, folded to 95, inverted 6A.
  EXPECT_EQ(s[0], "AA 01 E9 6A") << "software-update mode";
  // Status polls until bit 2, then nothing but blocks.
  size_t first = 0;
  while (first < all.size() && all[first].command() != 210) ++first;
  ASSERT_LT(first, all.size());
  EXPECT_EQ(all[first - 1].command(), 1) << "the poll that saw the update mode";
  // Length 44 (68) covers the command D2, two number bytes, 64 data bytes and a closing 00. Number
  // 58 00 is 88, low byte first, which is the file offset 0x1600 / 64.
  std::string block88 = "AA 44 D2 58 00";
  for (int k = 0; k < 64; ++k) block88 += " " + testsupport::hex({uint8_t(k)});
  block88 += " 00 FD";
  EXPECT_EQ(testsupport::hex(all[first].raw), block88);
  // Requests alternate strictly from here: block i sits at first + 2 * i and its confirmation
  // request (D3, 211) right behind it, so a status poll slipping in between would shift the
  // pattern and fail.
  for (int i = 0; i < 1704; ++i) {
    const auto& b = all[first + 2 * size_t(i)];
    ASSERT_EQ(b.command(), 210) << i;
    ASSERT_EQ(b.plain[3] | (b.plain[4] << 8), 88 + i);
    ASSERT_EQ(testsupport::hex(all[first + 2 * size_t(i) + 1].raw), "AA 01 D3 80");
  }
  const auto& end = all[first + 2 * 1704];
  // The end block carries AA AA where a data block has its number, and its 64 data bytes repeat
  // the last data block: 0x1600 + 1703 * 64 = 0x1BFC0.
  EXPECT_EQ(end.plain[3], 0xAA);
  EXPECT_EQ(end.plain[4], 0xAA);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(end.plain.data() + 5), 64), file.mid(0x1BFC0, 64));
  const auto image = w.sim.image(210);
  EXPECT_TRUE(w.sim.imageClosed(210));
  // The simulator's image starts at the first block sent, not at the start of the file: 0x1600 +
  // 1704 * 64 = 0x1C000, so the rest of the file never goes out.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x1600, 0x1C000 - 0x1600));

  DownloadFrame& f = w.update->frame;
  EXPECT_EQ(f.panels[0], text(7, 10));
  EXPECT_TRUE(f.panels[1].isEmpty());
  EXPECT_TRUE(w.logHas(f, 29));
  EXPECT_TRUE(w.logHas(f, 10));
  EXPECT_TRUE(w.logHas(f, 27));
  EXPECT_FALSE(w.logHas(f, 28));
  EXPECT_TRUE(f.fertigEnabled);
  EXPECT_TRUE(f.abbruchEnabled);
  EXPECT_FALSE(f.startEnabled);
  EXPECT_FALSE(w.eng.req().StatusPollOff);
  EXPECT_FALSE(dataFile().isOpen());
  // The type is forgotten at the end of the download; it becomes 0 again only through the new
  // identification below.
  EXPECT_EQ(w.st.MachineType, -1);

  // The machine is identified again after the restart wait of 10 s.
  const size_t before = w.sim.requests().size();
  // 12 s leaves room for the 10 s restart wait and the identification after it.
  w.run(12000);
  const auto after = w.sim.requests();
  ASSERT_GT(after.size(), before);
  EXPECT_EQ(testsupport::hex(after[before].raw), "AA 01 E6 6D");
  // Counted from the end block's confirmation.
  EXPECT_EQ(testsupport::hex(after[before - 1].raw), "AA 01 D3 80");
  const int64_t waited = after[before].time - after[before - 1].time;
  // The upper bound allows ten passes of one millisecond, so a wait counted from a later event
  // than the confirmation fails as well.
  EXPECT_GE(waited, 10000);
  EXPECT_LE(waited, 10010);
  EXPECT_EQ(w.st.MachineType, 0) << "identified anew with its bus configuration";
}

// The connected machine is type 1 while entry 0 is chosen, so two further requests (09 and 0A) go
// out ahead of the update-mode request. The kind byte put into the image decides both the restart
// wait and the number of blocks.
TEST(HeadCpuDownload, AnotherMachineTypeLoadsStandardValuesFirstAndWaitsLonger) {
  struct Case {
    uint8_t kind;
    uint32_t restart;
    int blocks;
  };
  // 0xDF is the long image: 1832 blocks from 0x1600 end at 0x1E000, still inside the 0x1E001 bytes
  // of the file.
  for (const Case c : {Case{0xBF, 20000, 1704}, Case{0xDF, 35000, 1832}}) {
    DownloadLink w;
    w.st.MachineType = 1;
    const QByteArray file = headImage(0x1E001, c.kind);
    w.putImage(0, "kopf.pic", file);
    w.update->activate();
    w.update->chooseEntry(0);
    w.update->clickFile(0);
    w.update->start();
    const auto s = w.sent();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "AA 01 09 4B");
    EXPECT_EQ(s[1], "AA 01 0A 4A");
    EXPECT_EQ(s[2], "AA 01 E9 6A");
    EXPECT_TRUE(w.logHas(w.update->frame, 26));
    // The restart wait is kept as the engine's pacing interval, which is where the test reads it.
    EXPECT_EQ(w.eng.pacing().interval(), c.restart);
    EXPECT_EQ(w.update->frame.logLines.back().text, text(7, 28));
    EXPECT_EQ(w.update->frame.logLines.back().rgb, kRed);
    EXPECT_FALSE(svc::state().EepromDefaultsLoaded);
    const auto image = w.sim.image(210);
    EXPECT_EQ(int(image.size()), c.blocks * 64);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x1600, c.blocks * 64));
  }
}

TEST(HeadCpuDownload, DirectBlocksAndAMachineAlreadyInUpdateMode) {
  DownloadLink w;
  // The simulator starts out in update mode and taking direct blocks; the program has to learn
  // both during the 600 ms that follow, which the two assertions check before the download relies
  // on them.
  w.sim.setUpdateMode(true, true);
  w.run(600);
  ASSERT_TRUE(w.st.SoftwareUpdateMode);
  ASSERT_TRUE(w.st.UpdateBlocksDirect);
  w.putImage(0, "kopf.pic", headImage(0x1E001, 0x1F));
  w.update->activate();
  w.update->clickFile(0);
  const size_t from = w.sim.requests().size();
  w.update->start();
  const auto s = w.sent(from);
  // 1704 data blocks and the end block, counted from the requests made after Start.
  ASSERT_EQ(s.size(), 1705u) << "no mode request, no confirmation job";
  // Direct blocks go out as command D4 (212) instead of D2 (210). The rest of the first block is
  // the same, so its check byte drops by two, from FD to FB.
  EXPECT_EQ(s[0].substr(0, 14), "AA 44 D4 58 00");
  EXPECT_EQ(s[0].substr(s[0].size() - 2), "FB") << s[0];
  // Characters 6 and 7 of the hex text are the third byte, the command.
  EXPECT_TRUE(std::none_of(s.begin(), s.end(), [](const std::string& t) { return t.substr(6, 2) == "D3"; }));
}

// Three images the sender must refuse: one byte below the accepted size, empty, and absent. None
// may send a block, and afterwards Abbruch is the only control left enabled.
TEST(HeadCpuDownload, RefusedImagesLeaveOnlyAbbruch) {
  struct Case {
    const char* name;
    qint64 size;  // -1: no file at all
  };
  for (const Case c : {Case{"klein.pic", 0x1E000}, Case{"leer.pic", 0}, Case{"fehlt.pic", -1}}) {
    DownloadLink w;
    if (c.size >= 0) w.putImage(0, c.name, headImage(c.size, 0));
    w.update->activate();
    if (c.size < 0) {
      // The folder listing cannot offer a file that does not exist, so the name is put into the
      // list by hand.
      w.update->files = {c.name};
    }
    w.update->clickFile(0);
    // With update mode already set, the run skips the mode request and reaches the opening of the
    // image.
    w.st.SoftwareUpdateMode = true;  // straight to the sender
    // The message waits for its acknowledgement.
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      if (w.update->frame.messageVisible) w.update->frame.acknowledge();
    };
    w.update->start();
    const QString local = w.firmwareFolder(0) + "/" + c.name;
    // The empty file must have been deleted and the missing one not created; the file that is
    // merely too small is not checked here.
    EXPECT_FALSE(QFile::exists(local) && c.size <= 0) << c.name;
    EXPECT_EQ(w.sim.blocks(210).size(), 0u);
    const DownloadFrame& f = w.update->frame;
    EXPECT_FALSE(f.startEnabled);
    EXPECT_FALSE(f.fertigEnabled);
    EXPECT_FALSE(f.listEnabled);
    EXPECT_FALSE(f.fileListEnabled);
    EXPECT_TRUE(f.abbruchEnabled);
    EXPECT_EQ(w.eng.pacing().interval(), kNormalPacingMs);
  }
}

TEST(HeadCpuDownload, AnswersBusyLockedAndLineDrop) {
  // Busy twice over the limit in one block: one retry, then the link is lost.
  {
    DownloadLink w;
    w.readyInUpdateMode(headImage(0x1E001, 0));
    // Faults are queued by the number on the wire, which starts at 88: 88 + 3 is the fourth block.
    w.sim.queueBlockFault(88 + 3, sim::Fault::Busy, 30);
    w.update->start();
    EXPECT_EQ(w.st.Online, 0);
    EXPECT_EQ(w.eng.req().CommFailed, 1);
    // Text 9 is the log line of a broken download and text 10 that of a finished one, so the pair
    // tells the two ends apart.
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
    EXPECT_FALSE(w.logHas(w.update->frame, 10));
    EXPECT_FALSE(w.update->frame.fertigEnabled);
    EXPECT_FALSE(w.eng.req().StatusPollOff);
  }
  // Locked: the machine refuses service access.
  {
    DownloadLink w;
    w.readyInUpdateMode(headImage(0x1E001, 0));
    w.sim.queueBlockFault(88 + 5, sim::Fault::Locked);
    w.update->start();
    // Either end is accepted: the lock recognised as such, or the exchange given up.
    EXPECT_TRUE(w.st.MachineLocked || w.eng.req().CommFailed == 1);
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
    EXPECT_LT(w.sim.blocks(210).size(), 10u);
  }
  // Silent from block 500 on: the block twice, then nothing; a named end.
  {
    DownloadLink w;
    const QByteArray file = headImage(0x1E001, 0);
    w.readyInUpdateMode(file);
    w.sim.silenceFromBlock(88 + 500);
    // Without this flag the lost connection would have no message pending, and the count of one
    // below could not be reached.
    w.eng.req().LostMessagePending = true;  // as going online leaves it
    const size_t from = w.sim.requests().size();
    w.update->start();
    const auto all = w.sim.requests();
    int tries = 0;
    // Counts how often wire number 588 (88 + 500) was sent: the first try and one repeat.
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() == 210 && (all[i].plain[3] | (all[i].plain[4] << 8)) == 588) ++tries;
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(all.back().command(), 210);
    EXPECT_EQ(w.st.Online, 0);
    EXPECT_EQ(w.eng.req().CommFailed, 1);
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
    EXPECT_FALSE(w.logHas(w.update->frame, 10));
    EXPECT_FALSE(w.update->frame.fertigEnabled);
    // The message of the lost connection is counted only after further passes, once start() has
    // returned.
    w.run(100);
    EXPECT_EQ(w.host.lostMessages, 1) << "the main window's message of the lost connection";

    // The controller comes back in update mode: online again, Start sends at once.
    w.sim.returnToLine(true);
    // Going online is set up by hand here: the dead exchange is cleared first, then the port is
    // opened, then sending and the pacing are switched on again.
    engine::ClearExchangeState(w.eng.req(), w.st);
    // The port the lost connection closed is opened again.
    ASSERT_TRUE(w.line.portOpen() || w.line.setPortOpen(true));
    w.st.Online = 1;
    w.st.ClosingAllForms = false;
    w.eng.req().MaySend = 1;
    w.eng.setPacingInterval(500);
    w.eng.setPacingEnabled(true);
    // At a pace of 500 ms this gives the cycle at least two turns in which to see the update mode.
    w.run(1200);
    ASSERT_TRUE(w.st.SoftwareUpdateMode);
    w.update->activate();
    w.update->clickFile(0);
    const size_t again = w.sim.requests().size();
    w.update->start();
    const auto s = w.sent(again);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].substr(0, 8), "AA 44 D2") << "no mode request";
    const auto image = w.sim.image(210);
    // The second run starts over at the first block instead of resuming at 500, so the image is
    // whole.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x1600, 1704 * 64));
    EXPECT_TRUE(w.logHas(w.update->frame, 10));
  }
}

// Abbruch while a block's request or its confirmation is still unanswered,
// then Start again at once (the machine stays in its update mode): the given-up
// exchange still gets its answer, which must neither count as the repeat's first
// block nor turn its request into a confirmation. The repeat sends every block
// once, in order, and the machine holds the whole image.
TEST(HeadCpuDownload, RepeatAtOnceAfterAbbruchUnderAnUnansweredBlockSendsEveryBlock) {
  for (const engine::Job unanswered : {engine::Job::HeadFirmwareBlock, engine::Job::HeadFirmwareBlockConfirm}) {
    SCOPED_TRACE(int(unanswered));
    DownloadLink w;
    const QByteArray file = headImage(0x1E001, 0);
    w.readyInUpdateMode(file);
    const engine::RequestInterface& r = w.eng.req();
    bool aborted = false;
    // Abbruch is pressed from inside the wait, once, at the moment when at least 100 blocks have
    // arrived and the chosen job's telegram is out without an answer. Testing after stepLink sees
    // the state that this pass has left.
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      if (!aborted && w.sim.blocks(210).size() >= 100 && r.TelegramSent && engine::jobSent(r, {unanswered})) {
        aborted = true;
        w.update->frame.abbruchClick();
      }
    };
    w.update->start();
    ASSERT_TRUE(aborted);
    ASSERT_TRUE(w.logHas(w.update->frame, 9));
    ASSERT_TRUE(w.st.SoftwareUpdateMode);

    w.update->activate();
    w.update->clickFile(0);
    const size_t again = w.sim.requests().size();
    w.update->start();
    const auto all = w.sim.requests();
    std::vector<int> numbers;
    for (size_t i = again; i < all.size(); ++i)
      if (all[i].command() == 210) numbers.push_back(all[i].plain[3] | (all[i].plain[4] << 8));
    // The wanted order is 88 to 1791, then the end block, whose two AA bytes read as number
    // 0xAAAA.
    std::vector<int> expected(1704);
    std::iota(expected.begin(), expected.end(), 88);
    expected.push_back(0xAAAA);
    // The four-iterator form stops at the shorter list, so both ends must be reached: a missing,
    // doubled or extra block all fail, and the offset names the first one out of place.
    const auto [sent, wanted] = std::mismatch(numbers.begin(), numbers.end(), expected.begin(), expected.end());
    EXPECT_TRUE(sent == numbers.end() && wanted == expected.end())
        << numbers.size() << " blocks sent; the first out of place: block " << (wanted - expected.begin());
    const auto image = w.sim.image(210);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x1600, 1704 * 64));
    EXPECT_TRUE(w.logHas(w.update->frame, 10));
  }
}

TEST(DownloadFrameOffline, NoTelegramFinishedEndTogglesAndAbbruch) {
  DownloadLink w;
  w.st.OfflineTestMode = true;
  w.putImage(0, "kopf.pic", headImage(0x1E001, 0));
  w.update->activate();
  EXPECT_EQ(w.update->entries.back(), kEntryDrive) << "offline the drive entry is offered";
  // Offline, choosing entry 0 toggles the presence of type 3, and the module count follows (7 with
  // it, 6 without). The second choice restores the starting state, whichever it was.
  const bool second = w.st.TypePresent[3];
  w.update->chooseEntry(0);
  EXPECT_NE(w.st.TypePresent[3], second);
  EXPECT_EQ(w.st.ModuleCount, w.st.TypePresent[3] ? 7 : 6);
  w.update->chooseEntry(0);
  EXPECT_EQ(w.st.TypePresent[3], second);
  w.update->clickFile(0);
  const size_t before = w.sim.requests().size();
  w.update->start();
  EXPECT_EQ(w.sim.requests().size(), before) << "offline nothing is sent";
  EXPECT_TRUE(w.st.NormalMode);
  EXPECT_FALSE(w.st.SoftwareUpdateMode);
  EXPECT_TRUE(w.update->frame.fertigEnabled);

  // Abbruch while the blocks' pacing runs keeps the window; a second hides it.
  int hidden = 0;
  w.update->frame.hideWindow = [&] { ++hidden; };
  // The pacing interval decides what Abbruch does: at block pacing it stops the run and puts the
  // normal interval back, so the next click finds the normal interval and hides the window.
  w.eng.setPacingInterval(kBlockPacingMs);
  w.update->frame.abbruchClick();
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(w.eng.pacing().interval(), kNormalPacingMs);
  EXPECT_TRUE(w.st.AbortDownload);
  w.update->frame.abbruchClick();
  EXPECT_EQ(hidden, 1);

  // Panels while a block waits; resizing empties the log.
  DownloadFrame& f = w.update->frame;
  f.showBlockProgress(12, 1704);
  // Both numbers keep a place for a sign, hence two blanks before 12 and one before 1704.
  EXPECT_EQ(f.panels[1], text(7, 7) + "  12/ 1704");
  EXPECT_EQ(f.panels[0], text(7, 25) + " " + text(7, 6));
  f.showBlockProgress(1704, 1704);
  // Even at 100 % the bar has 49 filled characters, not 50.
  EXPECT_EQ(f.ProgressBar.count(QChar(127)), 49);
  EXPECT_TRUE(f.panels[2].endsWith(" 100 %  " + text(7, 8)));
  f.layoutReset();
  EXPECT_TRUE(f.outputText.isEmpty());
  f.appendLog("a");
  f.appendLog("b");
  // The carriage return stands between lines only; none follows the last one.
  EXPECT_EQ(f.outputText, QString("a") + QChar(13) + "b");
}

TEST(DownloadFrameOffline, WithoutPortNoEntryAndNoDriveWithoutVariantTwo) {
  DownloadLink w;
  // With the port reported closed nothing is preselected, although the five fixed entries are
  // still listed.
  w.ctx.comOpen = [] { return false; };
  w.update->activate();
  EXPECT_EQ(svc::state().SelectedMachineType, -1);
  EXPECT_EQ(w.update->listIndex, -1);
  EXPECT_EQ(w.update->entries, (std::vector<int>{0, 1, 2, 3, 4}));
  w.st.TypePresent[1] = true;
  w.st.TypeVariant[1] = 2;
  // The list is rebuilt only by prepare(); changing the machine's state alone does not add the
  // drive entry.
  w.update->prepare();
  EXPECT_EQ(w.update->entries.back(), kEntryDrive);
}

TEST(HeadCpuDownload, PulledCableAndShrinkingFileEndNamed) {
  // The cable is pulled under block 500: the same end as a silent line.
  {
    DownloadLink w;
    w.readyInUpdateMode(headImage(0x1E001, 0));
    bool pulled = false;
    w.ctx.wait.eachPass = [&] {
      if (!pulled && w.eng.req().BlockNumber == 500) {
        pulled = true;
        w.pty.closeMaster();
      }
      // Once the terminal's master side is closed, the pass moves only the clock and the engine,
      // so the engine meets the dead port by itself.
      if (pulled) {
        ++w.clock;
        w.eng.tick();
      } else {
        w.stepLink();
      }
    };
    w.update->start();
    EXPECT_TRUE(pulled);
    EXPECT_EQ(w.st.Online, 0);
    EXPECT_EQ(w.eng.req().CommFailed, 1);
    // The port error is what sets this end apart from a line that merely stays silent.
    EXPECT_EQ(w.eng.req().CommError, engine::kErrPort);
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
    EXPECT_FALSE(w.logHas(w.update->frame, 10));
    EXPECT_FALSE(w.update->frame.fertigEnabled);
    EXPECT_FALSE(w.eng.req().StatusPollOff);
  }
  // The image shrinks while it is sent: text 24, no short block.
  {
    DownloadLink w;
    w.readyInUpdateMode(headImage(0x1E001, 0));
    QString shown;
    int hidden = 0;
    w.update->frame.hideWindow = [&] { ++hidden; };
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      // The file is cut to 30 whole blocks and 10 bytes while block 20 is in hand. Blocks 0 to 29
      // can still be read, so the last wire number is 88 + 29 = 117; the 10 bytes left must not go
      // out.
      if (w.eng.req().BlockNumber == 20 && shown.isEmpty())
        QFile::resize(w.firmwareFolder(0) + "/kopf.pic", 0x1600 + 64 * 30 + 10);
      if (w.update->frame.messageVisible) {
        shown = w.update->frame.messageText;
        w.update->frame.acknowledge();
      }
    };
    w.update->start();
    EXPECT_EQ(shown, text(7, 24));
    const auto blocks = w.sim.blocks(210);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.rbegin()->first, 88 + 29) << "the short block 30 was never sent";
    EXPECT_FALSE(w.sim.imageClosed(210));
    EXPECT_TRUE(w.logHas(w.update->frame, 9));
    EXPECT_EQ(hidden, 1) << "after the message the Abbruch handler closes the window";
    EXPECT_EQ(w.eng.pacing().interval(), kNormalPacingMs);
  }
}

// Each step builds on the panel text left by the one before, so the order of the table matters.
TEST(DownloadFrameBlink, RestartWaitAlternatesThenSettles) {
  DownloadLink w;
  DownloadFrame& f = w.update->frame;
  f.blinkTick();
  EXPECT_TRUE(f.panels[0].isEmpty()) << "nothing while Fertig is disabled";
  f.fertigEnabled = true;
  f.setPanel(1, text(7, 10));
  struct Step {
    uint32_t pacing;
    bool offline;
    int shown;
  };
  // At the restart intervals 10000, 20000 and 35000 the text changes between 27 and 10 on every
  // tick. The fifth step would show 27 again but for offline mode, and the last stays at 10
  // because 500 is no restart wait.
  for (const Step s : {Step{10000, false, 27}, Step{10000, false, 10}, Step{35000, false, 27}, Step{20000, false, 10},
                       Step{20000, true, 10}, Step{500, false, 10}}) {
    w.eng.setPacingInterval(s.pacing);
    w.st.OfflineTestMode = s.offline;
    f.blinkTick();
    EXPECT_EQ(f.panels[0], text(7, s.shown)) << s.pacing;
  }
}

// A step's wait ends on its goal or on the first end the step heeds; an end
// it does not heed leaves the wait to its guard.
TEST(StepRunner, EachEndStopsOnlyTheStepsThatHeedIt) {
  struct Case {
    const char* name;
    std::function<void(DownloadLink&)> set;
    // Ends left at its defaults heeds Abbruch, a given-up exchange and closing; a lost link and
    // offline mode must be asked for. Each case therefore changes only the one flag it needs, in
    // either direction.
    Ends heeding, ignoring;
  };
  const std::vector<Case> cases = {
      {"Abbruch", [](DownloadLink& w) { w.st.AbortDownload = true; }, {}, {.abort = false}},
      {"given-up exchange", [](DownloadLink& w) { w.eng.req().CommFailed = 1; }, {}, {.commFailed = false}},
      {"lost connection", [](DownloadLink& w) { w.st.Online = 0; }, {.linkLost = true}, {}},
      {"closing", [](DownloadLink& w) { w.st.ClosingAllForms = true; }, {}, {.closing = false}},
      {"offline test mode", [](DownloadLink& w) { w.st.OfflineTestMode = true; }, {.offline = true}, {}},
  };
  const std::chrono::milliseconds guard(200);
  for (const Case& c : cases) {
    DownloadLink w;
    // The cycle stays still: only the state the case sets ends the wait.
    DownloadContext ctx = w.ctx;
    ctx.wait.eachPass = nullptr;
    const Runner run(ctx);
    c.set(w);
    const auto start = w.waitClock.now();
    // until() returns true for an end it heeds as well as for a reached goal, and false only when
    // the guard runs out. The goal here never holds, so true can only come from the state the case
    // has set.
    EXPECT_TRUE(run.until([] { return false; }, c.heeding, {}, guard)) << c.name;
    EXPECT_LT(w.waitClock.now() - start, guard) << c.name;
    EXPECT_FALSE(run.until([] { return false; }, c.ignoring, {}, guard)) << c.name;
    EXPECT_GE(w.waitClock.now() - start, guard) << c.name;
  }
}

// A model with its own abort flag: that flag ends its steps, the machine's
// AbortDownload does not; a goal that holds ends the wait at once.
TEST(StepRunner, OwnAbortFlagAndAGoalThatHolds) {
  DownloadLink w;
  DownloadContext ctx = w.ctx;
  ctx.wait.eachPass = nullptr;
  bool own = false;
  // The second argument takes the place of the machine's AbortDownload as the abort condition.
  const Runner run(ctx, [&own] { return own; });
  const std::chrono::milliseconds guard(200);
  w.st.AbortDownload = true;
  // AbortDownload is set, yet the wait runs its full 200 ms and returns false, because this runner
  // asks only its own flag.
  EXPECT_FALSE(run.until([] { return false; }, {}, {}, guard));
  own = true;
  EXPECT_TRUE(run.until([] { return false; }, {}, {}, guard));
  own = false;
  int passes = 0;
  EXPECT_TRUE(run.until([] { return true; }, {}, [&passes] { ++passes; }, guard));
  // The pass callback may run once at most, so a goal that already holds costs no waiting.
  EXPECT_LE(passes, 1);
}
