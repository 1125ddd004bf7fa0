// The boot-loader downloads end to end against the simulated controller.
#include "boot_link.h"

using namespace boottest;

namespace {

// Returns v.size() when s is not found, so the tests read "sent" as a result below sent.size() and
// "not sent" as one equal to it. A start beyond the end also gives v.size(), which lets req + 1 be
// passed without a check.
size_t indexOf(const std::vector<std::string>& v, const std::string& s, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] == s) return i;
  return v.size();
}

// Both ends belong to the result: numbers(1024, 1311) gives 288 values, one for each 64-byte block
// of an 18432-byte image.
std::vector<int> numbers(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(CompactBootDownload, FirmwareEndToEnd) {
  BootLink L(BootWindow::CompactFirmware);
  const QByteArray file = imageBytes(18432);
  L.put("firmware\\", "FW_QV14.HEX", file);
  L.dl->activate();
  ASSERT_EQ(L.dl->files, QStringList{"FW_QV14.HEX"});
  EXPECT_TRUE(L.dl->frame.fileListEnabled);
  L.dl->clickFile(0);
  L.mark();
  const uint32_t t0 = L.clock;
  L.dl->start();
  const auto sent = L.sent(L.firstRequest);

  // Update mode after the third query, then the boot-loader request.
  const std::vector<std::string> head{"AA 04 03 01 00 02 4B", "AA 01 04 50", "AA 04 03 01 00 02 4B", "AA 01 04 50",
                                      "AA 04 03 01 00 02 4B", "AA 01 04 50", "AA 06 0D 01 02 02 00 D4 68",
                                      "AA 01 0E 46"};
  // sent[8], the first block, is read below, so one telegram more than the head has to be there.
  ASSERT_GE(sent.size(), head.size() + 1);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 8), head);
  // The block telegram carries command D4 (212) and then the block number with its low byte first:
  // 00 04 is 0x0400 = 1024. The 64 data bytes follow, here 00 to 3F.
  std::string first = "AA 44 D4 00 04";
  for (int i = 0; i < 64; ++i) first += QStringLiteral(" %1").arg(i, 2, 16, QChar('0')).toUpper().toStdString();
  EXPECT_EQ(sent[8].substr(0, first.size()), first);

  std::vector<int> want = numbers(1024, 1311);
  // -1 stands for the end block, which closes the transfer after the last data block 1311.
  want.push_back(-1);
  EXPECT_EQ(L.blockNumbers(L.firstRequest), want);
  EXPECT_EQ(L.sim.bootImage(0), padded(file));
  EXPECT_TRUE(L.sim.bootPhaseClosed(0));

  // Pacing and the pause after the first acknowledgement, on the virtual clock.
  std::vector<int64_t> times;
  for (const auto& r : L.sim.requests())
    if (r.command() == 212) times.push_back(r.time);
  // 288 data blocks and the end block, all sent with command 212.
  ASSERT_EQ(times.size(), 289u);
  // times[0] is block 1024 and times[1] is 1025, so this gap holds the pause. The next gap,
  // between 1025 and 1026, is already down to 30 to 40 ms.
  EXPECT_GE(times[1] - times[0], 2000);
  EXPECT_LE(times[1] - times[0], 4100);
  EXPECT_GE(times[2] - times[1], 30);
  EXPECT_LE(times[2] - times[1], 40);

  // Leaving update mode: (0, 0) queries until bit 2 clears, then the reconnect.
  const size_t q = indexOf(sent, "AA 04 03 01 00 00 4D");
  ASSERT_LT(q, sent.size());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("AA 04 03 01 00 00 4D")), 3);
  // Searched from q on, so a telegram of this kind sent before the leaving would not satisfy the
  // check.
  EXPECT_LT(indexOf(sent, "AA 01 E6 6D", q), sent.size());
  // The same procedure is called for both directions: the first call takes the connection down,
  // the second brings it up again, which is why Online ends at 1.
  EXPECT_EQ(L.procedures, (std::vector<QString>{"unikompakt.ConnectKompakt", "unikompakt.ConnectKompakt"}));
  EXPECT_EQ(L.st.Online, 1);
  EXPECT_EQ(L.st.MachineType, 21);
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 10));
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
  EXPECT_TRUE(L.logHas(10));
  EXPECT_FALSE(L.st.AbortDownload);
  // The pause plus 288 gaps of at least 30 ms: 3000 + 8640 = 11640 ms on the virtual clock.
  EXPECT_GT(L.clock - t0, 3000u + 288u * 30u);
}

// One byte more than 288 full blocks: 18433 = 288 * 64 + 1. That byte needs a block of its own,
// 1312, so 289 data blocks and the end block are sent, and the received image equals the padded
// file.
TEST(CompactBootDownload, ShortLastBlockAndItsDisplay) {
  BootLink L(BootWindow::CompactFirmware);
  const QByteArray file = imageBytes(18433);
  L.put("firmware\\", "a.hex", file);
  L.startWith();
  const auto n = L.blockNumbers(L.firstRequest);
  ASSERT_EQ(n.size(), 290u);
  EXPECT_EQ(n[288], 1312);
  EXPECT_EQ(L.sim.bootImage(0), padded(file));
  // The display counts from zero, but its total covers only the full blocks of the file. Block
  // 1312 is 1312 - 1024 = 288 and the end block after it 289, while 18433 / 64 stays 288.
  EXPECT_TRUE(L.sawSpalte2(text(7, 7) + "  289/ 288"));
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
}

TEST(CompactBootDownload, ThreeRefusalsInARowAbortAndClosingForcesTheLoss) {
  BootLink L(BootWindow::CompactFirmware);
  L.put("firmware\\", "a.hex", imageBytes(18432));
  // Each refusal steps back one block. Block 1030 is refused on its first sending, then 1029 and
  // 1028 on their second, the one caused by the step back; their first sendings must pass or 1030
  // would not be reached. No acknowledgement comes between the three, so the row is not broken.
  L.sim.queueBlockFault(1030, sim::Fault::Refused);
  L.sim.queueBlockFault(1029, sim::Fault::Refused, 1, 2);
  L.sim.queueBlockFault(1028, sim::Fault::Refused, 1, 2);
  L.startWith();
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  // The second panel keeps the number of refused blocks after the abort.
  EXPECT_EQ(L.dl->frame.panels[1], text(7, 37) + "  3");
  EXPECT_TRUE(L.logHas(9));
  EXPECT_FALSE(L.logHas(10));
  EXPECT_TRUE(L.called("unihybrid.Disconnect"));
  EXPECT_FALSE(L.dl->frame.fertigEnabled);
  // The error values are read only after closing, the step that has to force the loss.
  L.dl->queryUnload();
  EXPECT_EQ(L.eng.req().CommError, 3);
  EXPECT_EQ(L.eng.req().FailureCount, 2);
}

TEST(CompactBootDownload, AbbruchDuringThePauseSendsTheEndJob) {
  BootLink L(BootWindow::CompactFirmware);
  L.put("firmware\\", "a.hex", imageBytes(18432));
  bool clicked = false;
  L.onStep = [&] {
    const auto* m = L.dl->machine();
    // The click has to fall inside the pause: the first block is acknowledged, the machine is
    // waiting and the seconds counter has moved on from 0. The clicked flag keeps later steps from
    // clicking again.
    if (!clicked && m && m->firstBlockWait() && L.eng.req().BlockDone && L.counters.SecondsCounter2 > 0) {
      clicked = true;
      L.dl->abbruchClick();
    }
  };
  L.startWith();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  EXPECT_TRUE(L.logHas(9));
  // The link runs on for a while after the abort, so that the end job 254 (FE) can still go out
  // before the telegrams are read.
  L.run(2000);
  const auto sent = L.sent(L.firstRequest);
  EXPECT_LT(indexOf(sent, "AA 01 FE 55"), sent.size());
  // Neither block 1025 nor the end block may follow the abort.
  EXPECT_EQ(L.blockNumbers(L.firstRequest), std::vector<int>{1024});
}

TEST(CompactBootDownload, VersionAndModelDecideWhatCanBeChosen) {
  struct Case {
    int version;
    int machineType;
    bool fileList;
    QString spalte1;
  };
  // Version 0x1F is just below the lowest accepted one, 0x20. Version 0 is accepted as well,
  // although the panel shows the same text as for 0x1F: a controller left in its boot loader reads
  // as 0 and must stay open to a new download. With machine type 20 the version does not help; the
  // list stays shut even at 0x35.
  const Case cases[] = {
      {0x1F, 21, false, text(7, 13)},
      {0x20, 21, true, QString()},
      {0, 21, true, text(7, 13)},
      {0x35, 20, false, text(7, 14)},
  };
  for (const Case& c : cases) {
    BootLink L(BootWindow::CompactFirmware, false);
    L.st.NodeVersion[0] = uint8_t(c.version);
    L.st.MachineType = int16_t(c.machineType);
    L.st.OfflineTestMode = true;
    L.dl->activate();
    EXPECT_EQ(L.dl->frame.fileListEnabled, c.fileList) << c.version;
    EXPECT_EQ(L.dl->frame.panels[0], c.spalte1) << c.version;
    // The message of this refusal comes without an OK button, so it cannot be acknowledged away.
    if (c.machineType == 20) {
      EXPECT_TRUE(L.dl->frame.messageVisible);
      EXPECT_FALSE(L.dl->okButtonVisible);
    }
  }
  // The text window refuses the first model with its own text.
  BootLink T(BootWindow::CompactTexts, false);
  T.st.MachineType = 20;
  T.st.OfflineTestMode = true;
  T.dl->activate();
  EXPECT_EQ(T.dl->frame.panels[0], text(7, 15));
}

// 8192 bytes make 128 blocks, numbered from 20480 (0x5000) to 20607. Texts have a number range of
// their own, while firmware starts at 1024.
TEST(CompactBootDownload, TextsFromTheirFolderWithoutPause) {
  BootLink L(BootWindow::CompactTexts);
  const QByteArray file = imageBytes(8192);
  L.put("texte\\", "TEXTE.HEX", file);
  L.startWith();
  std::vector<int> want = numbers(20480, 20607);
  want.push_back(-1);
  EXPECT_EQ(L.blockNumbers(L.firstRequest), want);
  EXPECT_EQ(L.sim.bootImage(0), padded(file));
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
  EXPECT_EQ(L.st.Online, 1);
}

TEST(CompactBootDownload, TooSmallImagesAreRefusedBeforeAnythingIsSent) {
  // The sizes sit on the edge: 8191 and 18431 are one byte short of the 8192 and 18432 bytes that
  // other tests send with success. Size 0 is a case of its own because there the file is deleted.
  struct Case {
    BootWindow kind;
    const char* sub;
    qint64 size;
  };
  for (const Case& c : {Case{BootWindow::CompactTexts, "texte\\", 8191}, Case{BootWindow::CompactFirmware, "firmware\\", 18431},
                        Case{BootWindow::CompactFirmware, "firmware\\", 0}}) {
    BootLink L(c.kind);
    L.put(c.sub, "small.hex", imageBytes(c.size));
    L.startWith();
    EXPECT_TRUE(L.sawMessage(text(7, 22))) << c.size;
    EXPECT_TRUE(L.blockNumbers(L.firstRequest).empty());
    // The refusal has to come before the boot loader is entered, so the controller has not begun a
    // single phase.
    EXPECT_EQ(L.sim.bootPhases(), 0u);
    EXPECT_FALSE(L.dl->frame.listEnabled);
    // An empty image is deleted; a short one stays.
    EXPECT_EQ(QFile::exists(L.folder(c.sub) + "/small.hex"), c.size > 0);
  }
}

TEST(HybridBootDownload, SecondaryLoaderThenFirmware) {
  BootLink L(BootWindow::HybridFirmware);
  // 6144 / 64 = 96 loader blocks, numbered 0 to 95, and 32768 / 64 = 512 firmware blocks, 1024 to
  // 1535. Each part is closed by its own end block and lands in its own boot phase: 0 for the
  // loader, 1 for the firmware.
  const QByteArray loader = imageBytes(6144);
  const QByteArray file = imageBytes(32768);
  L.putLoader(loader);
  L.put("firmware\\", "HY.HEX", file);
  L.startWith();
  const auto sent = L.sent(L.firstRequest);
  // The same request as for the compact controller, with node 80 (128) in place of 01. It has to
  // be there twice, so the second search starts behind the first hit.
  const size_t req = indexOf(sent, "AA 06 0D 80 02 02 00 D4 E8");
  ASSERT_LT(req, sent.size());
  EXPECT_LT(indexOf(sent, "AA 06 0D 80 02 02 00 D4 E8", req + 1), sent.size());
  EXPECT_LT(indexOf(sent, "AA 04 03 80 00 02 CB", req + 1), sent.size());

  std::vector<int> want = numbers(0, 95);
  want.push_back(-1);
  for (int n : numbers(1024, 1535)) want.push_back(n);
  want.push_back(-1);
  EXPECT_EQ(L.blockNumbers(L.firstRequest), want);
  EXPECT_EQ(L.sim.bootImage(0), padded(loader));
  EXPECT_EQ(L.sim.bootImage(1), padded(file));
  EXPECT_TRUE(L.sawSpalte2(text(7, 7) + "  96/ 96"));
  // The firmware total is the fixed 1024, not the 512 blocks of this file. Counted from zero the
  // data blocks are 0 to 511, so 512 belongs to the end block and nothing may be shown beyond it.
  EXPECT_TRUE(L.sawSpalte2(text(7, 7) + "  512/ 1024"));
  EXPECT_FALSE(L.sawSpalte2(text(7, 7) + "  513/ 1024"));
  EXPECT_EQ(L.st.MachineType, -1);
  EXPECT_EQ(L.eng.req().JobCode, 254);
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
  EXPECT_EQ(L.procedures, (std::vector<QString>{"unihybrid.ConnectHybrid", "unihybrid.ConnectHybrid"}));
}

TEST(HybridBootDownload, MissingOrEmptyLoaderStopsBeforeTheRequest) {
  // In the first round there is no loader file, in the second it exists but holds no bytes. Both
  // must end the same way, with the message and without a boot request.
  for (bool empty : {false, true}) {
    BootLink L(BootWindow::HybridFirmware);
    if (empty) L.putLoader(QByteArray());
    L.put("firmware\\", "HY.HEX", imageBytes(32768));
    L.startWith();
    EXPECT_TRUE(L.sawMessage(text(7, 22)));
    EXPECT_TRUE(L.st.AbortDownload);
    const auto sent = L.sent(L.firstRequest);
    EXPECT_EQ(indexOf(sent, "AA 06 0D 80 02 02 00 D4 E8"), sent.size());
    // Never created, and an empty one is deleted.
    EXPECT_FALSE(QFile::exists(svc::localPath(svc::state().paths.machineDataPath + "hybrid\\bootloader_II.hex")));
  }
}

TEST(HybridBootDownload, ClosingTheWindowEndsTheWaitOfARefusal) {
  // The loader is missing (a refusal) or the image too short (a refused
  // file): the user closes the window instead of acknowledging. The run ends
  // with the closing, and the window shown again starts a run that works.
  for (bool loaderMissing : {true, false}) {
    SCOPED_TRACE(loaderMissing ? "loader missing" : "image too short");
    BootLink L(BootWindow::HybridFirmware);
    // 640 bytes are ten loader blocks, enough for the loader to be accepted, so in this round only
    // the 100-byte image can be refused.
    if (!loaderMissing) L.putLoader(imageBytes(640));
    L.put("firmware\\", "HY.HEX", imageBytes(loaderMissing ? 32768 : 100));
    // The message has to stay open here; an automatic acknowledgement would end the wait before
    // the closing could.
    L.autoAcknowledge = false;
    // Counts only the steps with the message on screen, so the window is closed while the refusal
    // is being waited on, at the fifth such step.
    int shownFor = 0;
    bool acknowledgedAfterAll = false;
    L.onStep = [&] {
      if (!L.dl->frame.messageVisible) return;
      if (++shownFor == 5) L.dl->queryUnload();
      // A wait the closing did not end is let go, so the test can say so.
      if (shownFor == 5000) {
        acknowledgedAfterAll = true;
        L.dl->acknowledge();
      }
    };
    L.startWith();
    EXPECT_TRUE(L.sawMessage(text(7, 22)));
    EXPECT_FALSE(acknowledgedAfterAll) << "the closed window's refusal still waited for its button";
    EXPECT_FALSE(L.dl->frame.messageVisible);

    // The step function would interfere with messages of the second run too, and the abort left by
    // the closing must not carry over, so both are reset before the files are put in order.
    L.onStep = nullptr;
    L.autoAcknowledge = true;
    L.st.AbortDownload = false;
    L.putLoader(imageBytes(640));
    L.put("firmware\\", "HY.HEX", imageBytes(32768));
    L.startWith();
    EXPECT_EQ(L.sim.bootImage(1), padded(imageBytes(32768))) << "the same download works again";
  }
}

TEST(HybridBootDownload, TextsStayConnectedAndSendTheEndJob) {
  BootLink L(BootWindow::HybridTexts);
  L.putLoader(imageBytes(640));
  const QByteArray file = imageBytes(32768);
  L.put("texte\\", "T.HEX", file);
  // Single refusals are taken however many come.
  for (int i = 0; i < 21; ++i) L.sim.queueBlockFault(20480 + 5 * i + 2, sim::Fault::Refused);
  L.startWith();
  EXPECT_EQ(L.sim.bootImage(1), padded(file));
  EXPECT_EQ(L.dl->machine()->nakTotal(), 21);
  // No connect procedure is called: unlike the other three kinds, this one leaves the connection
  // alone.
  EXPECT_TRUE(L.procedures.empty());
  EXPECT_EQ(L.st.MachineType, -1);
  EXPECT_EQ(L.eng.req().JobCode, 254);
  EXPECT_TRUE(L.sawSpalte2(text(7, 7) + "  512/ 1240"));
  std::vector<int64_t> times;
  // plain[4] is the high byte of the block number. From 0x50 on the number is 20480 or more, which
  // leaves out the loader's data blocks 0 to 9.
  for (const auto& r : L.sim.requests())
    if (r.command() == 212 && r.plain[4] >= 0x50) times.push_back(r.time);
  ASSERT_GT(times.size(), 3u);
  EXPECT_GE(times[2] - times[1], 50);
  EXPECT_LE(times[2] - times[1], 60);
}

TEST(BootDownloadLineDrop, NamedEndThenARecoveredDownload) {
  BootLink L(BootWindow::CompactFirmware);
  const QByteArray file = imageBytes(18432);
  L.put("firmware\\", "a.hex", file);
  // The line goes dead at block 1123, the hundredth of the image. That block is sent a second time
  // and then given up, so it must appear twice and be the last one.
  L.sim.silenceFromBlock(1024 + 99);
  bool lost = false;
  // Notes the failure in the step where it shows, so the check below does not depend on the flag
  // still standing at the end of the run.
  L.onStep = [&] { lost = lost || L.eng.req().CommFailed == 1; };
  L.startWith();
  L.onStep = nullptr;
  const auto n = L.blockNumbers(L.firstRequest);
  EXPECT_EQ(std::count(n.begin(), n.end(), 1024 + 99), 2);
  EXPECT_EQ(n.back(), 1024 + 99);
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  EXPECT_TRUE(lost);
  EXPECT_FALSE(L.logHas(10));
  EXPECT_TRUE(L.called("unihybrid.Disconnect"));
  EXPECT_FALSE(L.dl->frame.fertigEnabled);

  // The controller stays in its boot loader; online again the download mends it.
  L.sim.returnToLine(false);
  L.reconnect();
  EXPECT_EQ(L.st.NodeVersion[0], 0);
  // The mark of the first activation is taken back, so that activate() judges the controller as it
  // is now, with version 0.
  L.dl->frame.WindowActivated = false;
  L.dl->activate();
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 13));
  EXPECT_TRUE(L.dl->frame.fileListEnabled);
  L.dl->clickFile(0);
  EXPECT_TRUE(L.dl->frame.startEnabled);
  L.dl->start();
  // Phase 0 is the broken transfer, so the complete image is expected in phase 1.
  EXPECT_EQ(L.sim.bootImage(1), padded(file));
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
}

TEST(BootDownloadLineDrop, DropDuringTheReconnectWaitsForAbbruch) {
  BootLink L(BootWindow::CompactFirmware);
  L.put("firmware\\", "a.hex", imageBytes(18432));
  int waited = 0;
  // Silence is queued at the CountTicks step, so the reconnect gets no answer. The wait for it has
  // no end of its own within this test: after 60000 steps in AwaitReconnect it still stands, and
  // the click on Abbruch ends it.
  L.onStep = [&] {
    const auto* m = L.dl->machine();
    if (!m) return;
    if (m->step() == BootLoaderMachine::Step::CountTicks) L.sim.queueFault(sim::Fault::Silence, 1000);
    if (m->step() == BootLoaderMachine::Step::AwaitReconnect && ++waited == 60000) L.dl->abbruchClick();
  };
  L.startWith();
  EXPECT_GE(waited, 60000);
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  EXPECT_FALSE(L.logHas(10));
  EXPECT_FALSE(L.dl->frame.fertigEnabled);
}

TEST(BootDownloadOffline, EverySequenceRunsWithoutTelegrams) {
  for (BootWindow kind :
       {BootWindow::CompactFirmware, BootWindow::HybridFirmware, BootWindow::CompactTexts, BootWindow::HybridTexts}) {
    BootLink L(kind, false);
    L.st.OfflineTestMode = true;
    L.st.Online = 1;
    // Type and version are set by hand because no controller is asked: 0x35 lies above the limit
    // 0x20, and 21 or 11 suits the kind of window.
    L.st.MachineType = L.hybrid ? 11 : 21;
    L.st.NodeVersion[0] = 0x35;
    const bool texts = kind == BootWindow::CompactTexts || kind == BootWindow::HybridTexts;
    L.putLoader(imageBytes(6144));
    L.put(texts ? "texte\\" : "firmware\\", "x.hex", imageBytes(32768));
    // For the hybrid windows a row is chosen between activating and clicking the file, so the
    // steps are written out.
    if (L.hybrid) {
      L.dl->activate();
      L.dl->chooseRow(2);
      L.dl->clickFile(0);
      L.mark();
      L.dl->start();
    } else {
      L.startWith();
    }
    const uint32_t t = L.clock;
    EXPECT_TRUE(L.sim.requests().empty());
    EXPECT_TRUE(L.dl->frame.fertigEnabled) << int(kind);
    EXPECT_TRUE(L.st.OfflineTestMode);
    EXPECT_EQ(L.st.Online, 1);
    // Even without telegrams the firmware run takes its pause, so the clock has to move on by
    // seconds.
    if (kind == BootWindow::CompactFirmware) {
      EXPECT_GE(t, 1000u + 3000u);
    }
  }
}

TEST(BootDownloadLineDrop, EachWindowEndsNamedNeverFinished) {
  for (BootWindow kind :
       {BootWindow::CompactFirmware, BootWindow::HybridFirmware, BootWindow::CompactTexts, BootWindow::HybridTexts}) {
    const BootWindowSpec& spec = bootWindowSpec(kind);
    SCOPED_TRACE(svc::windowName(spec.window).toStdString());
    BootLink L(kind);
    L.putLoader(imageBytes(6144));
    L.put(spec.texts ? "texte\\" : "firmware\\", "x.hex", imageBytes(32768));
    // The hundredth block counted from the base of each kind: 1123 for firmware, 20579 for texts.
    // For the hybrid windows it lies behind the loader, whose blocks must get through first.
    const int silent = spec.variant->imageBase + 99;
    L.sim.silenceFromBlock(silent);
    bool lost = false;
    L.onStep = [&] { lost = lost || L.eng.req().CommFailed == 1; };
    L.startWith();
    const auto n = L.blockNumbers(L.firstRequest);
    EXPECT_EQ(std::count(n.begin(), n.end(), silent), 2);
    EXPECT_EQ(n.back(), silent);
    EXPECT_TRUE(lost);
    EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
    EXPECT_TRUE(L.logHas(9));
    EXPECT_FALSE(L.logHas(10));
    EXPECT_FALSE(L.dl->frame.fertigEnabled);
    // An aborted run must not pass for a finished one in the log, on the Fertig button or in the
    // shared state.
    EXPECT_FALSE(svc::state().DownloadFinished);
  }
}

TEST(CompactBootDownload, AbbruchDuringTheHandshakeClosesTheWindow) {
  BootLink L(BootWindow::CompactFirmware);
  L.put("firmware\\", "a.hex", imageBytes(18432));
  L.sim.setBootLoader(1000000, 0);  // never in update mode
  bool hidden = false;
  L.dl->frame.hideWindow = [&] { hidden = true; };
  int passes = 0;
  // 5000 steps leave time for at least ten queries before the click, so the abort falls into a
  // handshake that is well under way.
  L.onStep = [&] {
    if (++passes == 5000) L.dl->abbruchClick();
  };
  L.startWith();
  const auto sent = L.sent(L.firstRequest);
  // The boot request comes only after an answer with update mode, so here it may not go out.
  EXPECT_EQ(indexOf(sent, "AA 06 0D 01 02 02 00 D4 68"), sent.size());
  EXPECT_GE(std::count(sent.begin(), sent.end(), std::string("AA 04 03 01 00 02 4B")), 10);
  EXPECT_TRUE(L.st.AbortDownload);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(L.sim.bootPhases(), 0u);
}
