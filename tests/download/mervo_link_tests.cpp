// The Mervo and STM32-compact firmware downloads over the serial link against
// the simulated controller's boot loader, and through the CANopen converter
// against the test converter library.
#include "mervo_link.h"

namespace mervotest {
namespace {

// Both folders are relative to the machine data path. put() and machineData() append them to it
// and turn the result into a local path, creating the folder when it is not there yet.
const QString kStm32Folder = "Kompakt_STM32\\q14_08s\\firmware\\";
// The charger's boot loader file lies directly in this folder and the firmware files in its
// "firmware" subfolder, so the tests add "firmware\\" for the latter.
const QString kChargerFolder = "module\\OnboardladerTce\\";

int count(const std::vector<int>& v, int x) { return int(std::count(v.begin(), v.end(), x)); }

TEST(Stm32KompaktSerial, BusyAnswerPauseRequestBlocksAndFinalQueries) {
  MervoLink L(MervoWindow::Stm32Kompakt, 0);
  L.sim.setBootBusyAnswers(1);  // mode byte 5 first, then 4
  // Blocks carry 64 bytes, so 18433 bytes are 288 full blocks and one byte more. The odd byte
  // forces a 289th, partly filled block, which an exact multiple such as 18432 would not test.
  const QByteArray file = imageBytes(18433);
  L.put(kStm32Folder, "a.pic", file);
  L.start(0, "a.pic");

  const auto all = L.sim.requests();
  std::vector<int64_t> queries;
  // The last byte of a telegram is the complement of the sum of the others with the carry added
  // back in: AA+04+03+01+00+02 is B4, which gives 4B. A changed telegram byte therefore needs a
  // new last byte in the expected text.
  for (size_t i = L.firstRequest; i < all.size(); ++i)
    if (testsupport::hex(all[i].raw) == "AA 04 03 01 00 02 4B") queries.push_back(all[i].time);
  ASSERT_EQ(queries.size(), 2u) << "5 is asked again, 4 is update mode";
  // Ticks come at whole thousands of the clock, so two of them guarantee only a little over one
  // second: a wait begun at 1999 sees its ticks at 2000 and 3000, 1001 ms later.
  EXPECT_GE(queries[1] - queries[0], 1000) << "two ticks between the questions";
  // The request names the job that the blocks will use: D4 is 212, the power module's block job,
  // and D5 is 213, the panel's.
  EXPECT_TRUE(L.sentTelegram("AA 06 0D 01 02 02 00 D4 68"));

  const auto b = L.blocks();
  // 289 data blocks, numbered 1024 to 1312, and the end block, which blocks() reports as -1.
  ASSERT_EQ(b.size(), 290u);
  EXPECT_EQ(b.front().number, 1024);
  EXPECT_EQ(b[288].number, 1312);
  EXPECT_EQ(b.back().number, -1);
  EXPECT_GE(b[1].time - b[0].time, 3000) << "the controller erases after the first block";
  // The last block goes out filled up, so the controller's image is longer than the file and must
  // be compared with the padded bytes.
  EXPECT_EQ(L.sim.bootImage(0), padded(file));
  EXPECT_TRUE(L.sawSpalte2(text(7, 7) + "  289/ 289"));
  const auto sent = L.sent(L.firstRequest);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "AA 04 03 01 00 00 4D"), 3) << "until bit 2 clears";

  EXPECT_TRUE(L.logHas(10));
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 10));
  EXPECT_TRUE(L.dl->frame.fertigEnabled);
  // procedures records what the download itself calls. The connect made by the rig's constructor
  // goes straight to fam and leaves no entry here.
  EXPECT_TRUE(L.procedures.empty()) << "no reconnect";
  EXPECT_EQ(L.st.Online, 1);
  EXPECT_FALSE(L.ended);
}

// The patient rule: one step back per run; the run ends only when a block past
// the furthest refused one is acknowledged.
TEST(MervoSerial, PatientBlockNakRule) {
  // A fault's occurrence says at which sending of that block the refusals begin: {1029, 2, 2} lets
  // the first 1029 pass and refuses its second and third sending.
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int>> faults;  // block number, refusals, occurrence
    std::vector<int> expectedRun;                   // block numbers from 1028 on (empty: not checked)
    QString spalte1;                                // seen in "Spalte1"
    bool aborted;
  };
  // The numbers after text 37 are the refusals in total, then in brackets those of the current run
  // and the longest run so far. In the first case 1030 is refused and the run steps back to 1029.
  // Its two refusals cause no further step to 1028, so 1029 is simply sent again until it passes:
  // three refusals, all in one run. In the second case 1026 and 1028 are runs of one each, and
  // 1030 with 1029 twice makes the total 5 with a run of 3.
  const Case cases[] = {
      {"1030 refused, then 1029 twice",
       {{1030, 1, 1}, {1029, 2, 2}},
       {1028, 1029, 1030, 1029, 1029, 1029, 1030, 1031},
       text(7, 37) + "  3  ( 3,  3)",
       false},
      {"two single refusals before the run",
       {{1026, 1, 1}, {1028, 1, 1}, {1030, 1, 1}, {1029, 2, 2}, {1040, 1, 1}},
       {},
       text(7, 37) + "  5  ( 3,  3)",
       false},
      {"fifty in a run", {{1030, 50, 1}}, {}, text(7, 37) + "  50  ( 50,  50)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MervoLink L(MervoWindow::Mervo, 8);
    // Variant 8 of the node is machine type 30, whose files lie under q12s. The file must be there
    // before start(), which lists the folder through activate().
    L.put("mervo\\q12s\\firmware\\", "a.L_hex", imageBytes(18432));
    for (const auto& [number, times, occurrence] : c.faults)
      L.sim.queueBlockFault(number, sim::Fault::Refused, times, occurrence);
    L.start(0, "a.L_hex");
    // The panel is overwritten as the download goes on, so the text is looked up in the recorded
    // history and not in the panel's final state.
    EXPECT_TRUE(L.sawSpalte1(c.spalte1));
    if (!c.expectedRun.empty()) {
      // The faults may make 1028 appear more than once. The comparison starts at its first sending
      // and covers just as many numbers as the case lists.
      auto n = L.blockNumbers();
      const auto from = std::find(n.begin(), n.end(), 1028);
      ASSERT_NE(from, n.end());
      EXPECT_EQ(std::vector<int>(from, from + long(c.expectedRun.size())), c.expectedRun);
    }
    // The refusal of 1040 is the sixth in total but the first of its run, while the longest run
    // stays at 3. Had the run not ended after 1030, the bracket would begin with 4.
    if (std::string(c.name) == "two single refusals before the run") {
      // The run was over: a later refusal starts a new one.
      EXPECT_TRUE(L.sawSpalte1(text(7, 37) + "  6  ( 1,  3)"));
    }
    if (c.aborted) {
      EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
      EXPECT_EQ(L.dl->frame.panels[2], "AufrufNr/canretval: 0/ 0") << "a serial abort";
      EXPECT_TRUE(L.called("unihybrid.Disconnect"));
      EXPECT_FALSE(L.logHas(10));
    } else {
      EXPECT_TRUE(L.logHas(10));
      // After a finished download no run is left open, whatever was refused on the way.
      EXPECT_EQ(L.dl->machine()->nakRun(), 0);
    }
  }
}

TEST(MervoSerial, PowerModuleAndPanelThenReconnect) {
  struct Case {
    bool panel;
    const char* query;
    const char* request;
    int first, job;
  };
  // Module 2 is asked for the power module and module 8 for the panel. The first block number and
  // the block job change with it, so the four values of a row belong together.
  const Case cases[] = {
      {false, "AA 04 03 01 00 02 4B", "AA 06 0D 01 02 02 00 D4 68", 1024, 212},
      {true, "AA 04 03 01 00 08 45", "AA 06 0D 01 02 02 00 D5 67", 10240, 213},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel ? "panel" : "power module");
    MervoLink L(MervoWindow::Mervo, 8);
    EXPECT_EQ(L.st.MachineType, 30);
    const QByteArray file = imageBytes(18432);
    L.put("mervo\\q12s\\firmware\\", c.panel ? "a.B_hex" : "a.L_hex", file);
    L.dl->frame.WindowActivated = false;
    L.dl->activate();
    // The switch to the panel lists the B_hex files in place of the L_hex ones. It has to come
    // before clickFile(0), which picks from the list then shown.
    if (c.panel) L.dl->clickBedienteil();
    // The mark is set after the window's activation, so only telegrams of the download itself are
    // searched and counted.
    L.mark();
    L.dl->clickFile(0);
    L.dl->start();
    EXPECT_TRUE(L.sentTelegram(c.query));
    EXPECT_TRUE(L.sentTelegram(c.request));
    const auto b = L.blocks();
    // 18432 bytes are exactly 288 blocks of 64, and the end block is the 289th. No partly filled
    // block is added for an exact multiple.
    ASSERT_EQ(b.size(), 289u);
    EXPECT_EQ(b.front().number, c.first);
    EXPECT_EQ(b.front().job, c.job);
    EXPECT_EQ(b.back().number, -1);
    EXPECT_EQ(L.sim.bootImage(0), padded(file));
    // Disconnect and connect again; the machine is known again.
    EXPECT_EQ(std::count(L.procedures.begin(), L.procedures.end(), "unikompakt.ConnectMervo"), 2);
    // Two connect calls are counted because the call toggles: the first one takes the link offline
    // and the second brings it back, which has to leave it online with the type read anew.
    EXPECT_EQ(L.st.Online, 1);
    EXPECT_EQ(L.st.MachineType, 30);
    EXPECT_TRUE(L.logHas(10));
    EXPECT_TRUE(L.dl->frame.fertigEnabled);
  }
}

TEST(MervoSerial, BootloaderModeLoadsTheStm32CompactThenEndsTheProgram) {
  MervoLink L(MervoWindow::Mervo, 8);
  L.st.MervoBootloaderMode = true;
  const QByteArray file = imageBytes(18432);
  L.put(kStm32Folder, "b.pic", file);
  L.dl->frame.WindowActivated = false;
  L.dl->activate();
  // Boot-loader mode adds a seventh entry, the STM32 compact, to the six of a plain Mervo. The
  // check stops the test before row 6 is chosen from a list that lacks it.
  ASSERT_EQ(L.dl->entryTexts.size(), 7);
  EXPECT_FALSE(L.dl->bedienteilEnabled);
  // No machine type is preselected in this mode; the entry has to be chosen by hand.
  EXPECT_EQ(svc::state().SelectedMachineType, -1);
  L.mark();
  L.dl->chooseRow(6);
  L.dl->clickFile(0);
  L.dl->start();
  EXPECT_TRUE(L.sentTelegram("AA 06 0D 01 02 02 00 D4 68"));
  const auto b = L.blocks();
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.front().number, 1024);
  EXPECT_EQ(b.front().job, 212);
  EXPECT_EQ(L.sim.bootImage(0), padded(file));
  // step() acknowledges each message that shows its OK button during a wait, so the sequence
  // passes text 18 unattended and the text is found only in the recorded messages.
  EXPECT_TRUE(L.sawMessage(text(7, 18)));
  // The rig's endProgram just sets this flag, so the checks after the start still run.
  EXPECT_TRUE(L.ended);
  EXPECT_FALSE(L.st.CanMode);
}

// One start carries two downloads one after the other: first the boot loader from the charger
// folder, then the chosen firmware. Each has its own request, its own range of block numbers and
// its own phase in the simulated controller.
TEST(MervoSerial, ChargerLoaderThenFirmware) {
  MervoLink L(MervoWindow::Mervo, 12);
  ASSERT_EQ(L.st.MachineType, 35);
  const QByteArray loader = imageBytes(300);
  // 12800 bytes, 200 blocks, with the expected name at offset 248. One byte less or another
  // spelling of the name is refused.
  const QByteArray firmware = chargerImage(12800);
  L.put(kChargerFolder, "BootloaderII_lader_tce.hex", loader);
  L.put(kChargerFolder + "firmware\\", "c.hex", firmware);
  L.dl->frame.WindowActivated = false;
  L.dl->activate();
  ASSERT_EQ(L.dl->entryTexts.size(), 7);
  L.dl->chooseRow(6);
  // The charger entry fixes the choice to the panel side, which is why module 8 is queried and the
  // blocks below use job 213.
  EXPECT_TRUE(L.dl->bedienteil);
  EXPECT_FALSE(L.dl->leistungsmodulEnabled);
  // Only the firmware subfolder is listed; the boot loader one level above is not offered for
  // choice.
  EXPECT_EQ(L.dl->files, QStringList{"c.hex"});
  L.mark();
  L.dl->clickFile(0);
  L.dl->start();

  EXPECT_TRUE(L.sentTelegram("AA 04 03 01 00 08 45"));
  const auto sent = L.sent(L.firstRequest);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "AA 06 0D 01 02 02 00 D5 67"), 2);
  ASSERT_EQ(L.sim.bootPhases(), 2u);
  const auto loaderBlocks = L.sim.bootBlocks(0);
  // 300 bytes are four full blocks and 44 bytes more, so five blocks, 0x6000 to 0x6004.
  ASSERT_EQ(loaderBlocks.size(), 5u);
  EXPECT_EQ(loaderBlocks.begin()->first, 0x6000);
  EXPECT_EQ(loaderBlocks.rbegin()->first, 0x6004);
  EXPECT_EQ(L.sim.bootImage(0), padded(loader));
  const auto fw = L.sim.bootBlocks(1);
  // 200 blocks from 0x6100 end at 0x6100 + 199 = 0x61C7. The phase holds the data blocks only; its
  // end is checked separately by bootPhaseClosed().
  ASSERT_EQ(fw.size(), 200u);
  EXPECT_EQ(fw.begin()->first, 0x6100);
  EXPECT_EQ(fw.rbegin()->first, 0x61C7);
  EXPECT_EQ(L.sim.bootImage(1), padded(firmware));
  EXPECT_TRUE(L.sim.bootPhaseClosed(1));
  const auto b = L.blocks();
  const auto first = std::find_if(b.begin(), b.end(), [](const auto& x) { return x.number == 0x6100; });
  ASSERT_NE(first, b.end());
  // The pause after the first block applies to the firmware phase as well, so the time is taken
  // between 0x6100 and the telegram right after it.
  EXPECT_GE((first + 1)->time - first->time, 3000);
  for (const auto& x : b) EXPECT_EQ(x.job, 213);
  // The bytes on the wire: low number byte first.
  const auto all = L.sim.requests();
  std::vector<std::string> heads;
  for (size_t i = L.firstRequest; i < all.size(); ++i)
    if (all[i].command() == 213 && heads.size() < 2) heads.push_back(testsupport::hex({all[i].plain[3], all[i].plain[4]}));
  EXPECT_EQ(heads, (std::vector<std::string>{"00 60", "01 60"}));
  EXPECT_TRUE(L.logHas(10));
}

TEST(MervoSerial, ChargerFilesRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    QByteArray loader;  // empty with missing: no file
    bool missing;
    QByteArray firmware;
  };
  // Each case breaks one condition and keeps the others valid. 12799 is one byte below the
  // accepted 12800, and TCELADER differs from TCELader only in upper and lower case, so the name
  // comparison has to be exact.
  const Case cases[] = {
      {"12799 bytes", imageBytes(300), false, chargerImage(12799)},
      {"TCELADER", imageBytes(300), false, chargerImage(12800, "TCELADER")},
      {"empty boot loader", QByteArray(), false, chargerImage(12800)},
      {"missing boot loader", QByteArray(), true, chargerImage(12800)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MervoLink L(MervoWindow::Mervo, 12);
    if (!c.missing) L.put(kChargerFolder, "BootloaderII_lader_tce.hex", c.loader);
    L.put(kChargerFolder + "firmware\\", "c.hex", c.firmware);
    L.start(6, "c.hex");
    EXPECT_TRUE(L.sawMessage(text(7, 22)));
    // Other telegrams may still go out; what must not appear is the start of a download request,
    // whose first three bytes fill the eight characters compared here.
    for (const auto& t : L.sent(L.firstRequest)) EXPECT_NE(t.substr(0, 8), "AA 06 0D") << "no request";
    EXPECT_TRUE(L.blocks().empty());
    EXPECT_FALSE(L.logHas(10));
    // machineData() creates the folder if needed but never the file, so asking for the path does
    // not disturb the check that follows.
    const QString loaderFile = L.machineData(kChargerFolder) + "/BootloaderII_lader_tce.hex";
    EXPECT_EQ(QFile::exists(loaderFile), !c.missing && !c.loader.isEmpty()) << "empty deleted, missing not created";
  }
}

TEST(MervoSerial, ChargerThirdBlockNakInARunAborts) {
  MervoLink L(MervoWindow::Mervo, 12);
  L.put(kChargerFolder, "BootloaderII_lader_tce.hex", imageBytes(300));
  L.put(kChargerFolder + "firmware\\", "c.hex", chargerImage(12800));
  // Block numbers of the loader phase stay below 0x6100, so this fault can hit only the firmware,
  // after the loader has gone through.
  L.sim.queueBlockFault(0x6105, sim::Fault::Refused, 3);
  L.start(6, "c.hex");
  const auto n = L.blockNumbers();
  // Every acknowledged 0x6104 renews the step back, yet the run goes on
  // until a block past 0x6105 is acknowledged.
  EXPECT_EQ(count(n, 0x6105), 3);
  // The run stops at the refused block itself: neither a further step back nor an end block (-1)
  // follows the third refusal.
  EXPECT_EQ(n.back(), 0x6105);
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  EXPECT_EQ(L.dl->frame.panels[2], "") << "the serial charger shows no call numbers";
  EXPECT_TRUE(L.called("unihybrid.Disconnect"));
  EXPECT_FALSE(L.logHas(10));
}

TEST(MervoSerial, LineDropIsNamedAndNeverFinished) {
  MervoLink L(MervoWindow::Mervo, 8);
  L.put("mervo\\q12s\\firmware\\", "a.L_hex", imageBytes(18432));
  // From block 1124 on the controller no longer answers. The block is sent once more and then
  // given up, hence two sendings and no end block after them.
  L.sim.silenceFromBlock(1024 + 100);
  L.start(0, "a.L_hex");
  const auto n = L.blockNumbers();
  EXPECT_EQ(count(n, 1124), 2);
  EXPECT_EQ(n.back(), 1124);
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  EXPECT_TRUE(L.called("unihybrid.Disconnect"));
  EXPECT_FALSE(L.logHas(10));
  EXPECT_FALSE(L.dl->frame.fertigEnabled);
}

// The folder is put together from the machine type, the L variant and CAN mode, and the file list
// from the folder and the chosen side. Variant 10 is type 32, the third entry, so row 2.
TEST(MervoWindowModel, FoldersEntriesAndChoices) {
  MervoLink L(MervoWindow::Mervo, 10);  // Q17N
  L.st.MervoVariantL = true;
  L.st.CanMode = true;
  L.put("mervo\\q17n\\firmware\\variante_L\\CAN\\", "v.L_hex", imageBytes(100));
  L.put("mervo\\q17n\\firmware\\variante_L\\CAN\\", "v.B_hex", imageBytes(100));
  L.dl->frame.WindowActivated = false;
  L.dl->activate();
  EXPECT_EQ(L.dl->listIndex, 2);
  EXPECT_TRUE(L.dl->fileFolder.endsWith("mervo\\q17n\\firmware\\variante_L\\CAN\\"));
  EXPECT_EQ(L.dl->files, QStringList{"v.L_hex"});
  L.dl->clickBedienteil();
  EXPECT_EQ(L.dl->files, QStringList{"v.B_hex"});
  // Changing the side drops the chosen file, so start stays disabled until one is picked from the
  // new list.
  EXPECT_FALSE(L.dl->frame.startEnabled);
  // No file chosen: start sends nothing.
  L.mark();
  L.dl->start();
  EXPECT_TRUE(L.sent(L.firstRequest).empty());
  EXPECT_EQ(L.dl->entryTexts.size(), 6);
  // An unknown machine type preselects nothing; a missing folder lists nothing.
  L.st.MachineType = 40;
  L.st.MervoVariantL = false;
  L.dl->frame.WindowActivated = false;
  L.dl->activate();
  EXPECT_EQ(L.dl->listIndex, -1);
  // Nothing was put into this entry's folder, so choosing it must give an empty list and not keep
  // the files shown before.
  L.dl->chooseRow(3);
  EXPECT_TRUE(L.dl->files.isEmpty());
}

// ---- through the CANopen converter -------------------------------------------------

struct CanCase {
  const char* name;
  MervoWindow window;
  int machineType;  // the Mervo window: 30 or 35
  bool panel;
  // Progress grows by step; 33 passes 33 and 66 and reaches 99. The transfer fails at failAt, or
  // not at all with -1. failStart 1 or 2 ties the failure to that start call, while 0 ties it to
  // none.
  int step, failAt, failStart;  // the converter's script
  int startResult;
  std::vector<std::string> starts;  // the start calls, "<path>" stands for the file's path
  QString spalte3;                  // after an abort
};

TEST(MervoCan, ConverterCarriesTheFile) {
  // The first number of the abort text tells which call failed: 1 the firmware start, 2 the block
  // start, 3 the firmware's progress, 4 the block file's progress. The second is what that call
  // returned. The charger's two files start at 768 and 1024 here and at 0x6000 and 0x6100 on the
  // serial link, 256 apart in both.
  const CanCase cases[] = {
      {"STM32 compact", MervoWindow::Stm32Kompakt, 40, false, 50, -1, 0, 0, {"ConvStartFirmwareDownload <f>"}, ""},
      {"power module", MervoWindow::Mervo, 30, false, 50, -1, 0, 0, {"ConvStartFirmwareDownload <f>"}, ""},
      {"panel", MervoWindow::Mervo, 30, true, 50, -1, 0, 0, {"ConvStartBlockDownloadFile <f> 10240"}, ""},
      {"charger", MervoWindow::Mervo, 35, false, 50, -1, 0, 0,
       {"ConvStartBlockDownloadFile <l> 768", "ConvStartBlockDownloadFile <f> 1024"}, ""},
      {"refused firmware start", MervoWindow::Mervo, 30, false, 50, -1, 0, 4, {"ConvStartFirmwareDownload <f>"},
       "AufrufNr/canretval: 1/ 4"},
      {"refused block start", MervoWindow::Mervo, 30, true, 50, -1, 0, 4, {"ConvStartBlockDownloadFile <f> 10240"},
       "AufrufNr/canretval: 2/ 4"},
      {"firmware fails after 99 %", MervoWindow::Stm32Kompakt, 40, false, 33, 99, 0, 0,
       {"ConvStartFirmwareDownload <f>"}, "AufrufNr/canretval: 3/ 4"},
      {"panel fails", MervoWindow::Mervo, 30, true, 33, 40, 0, 0, {"ConvStartBlockDownloadFile <f> 10240"},
       "AufrufNr/canretval: 4/ 4"},
      {"charger firmware fails", MervoWindow::Mervo, 35, false, 50, 50, 2, 0,
       {"ConvStartBlockDownloadFile <l> 768", "ConvStartBlockDownloadFile <f> 1024"}, "AufrufNr/canretval: 4/ 4"},
  };
  for (const CanCase& c : cases) {
    SCOPED_TRACE(c.name);
    MervoCanLink L(c.window);
    // The rig sets type 30 for the Mervo window; the charger needs 35 before activate(), which
    // reads the type to fill the entries.
    L.st.MachineType = int16_t(c.machineType);
    // The script has to be set after the rig is built, because its constructor resets the test
    // library.
    L.call<void (*)(int32_t, int32_t, int32_t)>("QuendaStub_ScriptTransfer")(c.step, c.failAt, c.failStart);
    L.call<void (*)(int32_t)>("QuendaStub_SetStartResult")(c.startResult);
    const bool charger = c.machineType == 35;
    // Only the Mervo folders have a CAN subfolder here; the STM32 compact and the charger use the
    // same folders as on the serial link.
    QString folder = c.window == MervoWindow::Stm32Kompakt ? kStm32Folder
                     : charger                              ? kChargerFolder + "firmware\\"
                                                            : QString("mervo\\q12s\\firmware\\CAN\\");
    const QString name = c.window == MervoWindow::Stm32Kompakt ? "a.pic" : charger ? "c.hex" : c.panel ? "a.B_hex" : "a.L_hex";
    L.put(folder, name, imageBytes(18432));
    L.put(kChargerFolder, "BootloaderII_lader_tce.hex", imageBytes(300));
    L.dl->frame.WindowActivated = false;
    L.dl->activate();
    if (charger) L.dl->chooseRow(6);
    if (c.panel) L.dl->clickBedienteil();
    L.dl->clickFile(int(L.dl->files.indexOf(name)));
    L.dl->start();

    std::vector<std::string> expected;
    for (std::string s : c.starts) {
      const auto put = [&](const char* key, const QString& path) {
        if (auto at = s.find(key); at != std::string::npos) s.replace(at, 3, path.toStdString());
      };
      put("<f>", L.machineData(folder) + "/" + name);
      put("<l>", L.machineData(kChargerFolder) + "/BootloaderII_lader_tce.hex");
      expected.push_back(s);
    }
    std::vector<std::string> starts = L.lines("ConvStart");
    // Local paths as the library opens them.
    for (auto& s : starts) s = QDir::cleanPath(QString::fromStdString(s)).toStdString();
    // cleanPath() is applied to both lists, so a doubled separator from joining folder and name
    // makes no difference.
    for (auto& s : expected) s = QDir::cleanPath(QString::fromStdString(s)).toStdString();
    EXPECT_EQ(starts, expected);
    for (int i = 0; i < 2000; ++i) L.step();  // the engine hands on the last job
    // The log is read only after the extra steps; an abort's job 254 (FE) might not have reached
    // the converter before them.
    const auto writes = L.lines("ConvWriteData");
    const bool aborted = !c.spalte3.isEmpty();
    if (aborted) {
      EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
      EXPECT_EQ(L.dl->frame.panels[2], c.spalte3);
      EXPECT_NE(std::find(writes.begin(), writes.end(), "ConvWriteData AA 01 FE"), writes.end()) << "job 254";
      EXPECT_FALSE(L.logHas(10));
    } else {
      EXPECT_TRUE(L.logHas(10));
      EXPECT_EQ(L.dl->frame.panels[0], text(7, 10));
      // Of the scripted mode bytes 04, 04, 00 the handshake takes the first. The final queries get
      // 04, with bit 2 still set, and then 00, so there are two. The converter's telegrams carry
      // no closing check byte, unlike those on the serial line.
      if (!charger) {
        // The final mode query through the converter until bit 2 clears.
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "ConvWriteData AA 04 03 01 00 00"), 2);
      }
    }
    EXPECT_TRUE(L.dl->frame.fertigEnabled || aborted);
  }
}

TEST(MervoCan, LibraryWithoutTheExportAndPathWithAt) {
  MervoCanLink L(MervoWindow::Stm32Kompakt);
  // The ZELK library has none of the download exports.
  engine::ConverterLibraries bare{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                  TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so"};
  L.dl->libraries = &bare;
  L.put(kStm32Folder, "a.pic", imageBytes(18432));
  L.put(kStm32Folder, "x@y.pic", imageBytes(18432));
  L.startWith(0, "a.pic");
  EXPECT_EQ(L.dl->frame.panels[2], "AufrufNr/canretval: 1/-1");
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));

  // bare is destroyed before L, so the download must not keep pointing to it; the second start
  // also needs the library that has the exports.
  L.dl->libraries = &L.libs;
  L.st.AbortDownload = false;
  L.startWith(0, "x@y.pic");
  EXPECT_TRUE(L.sawMessage(text(7, 22)));
  // The log belongs to L's own converter library, so this covers both starts: the first found no
  // export and the second was refused for its path.
  EXPECT_TRUE(L.lines("ConvStart").empty()) << "never handed to the converter";
}

TEST(MervoCan, TimeoutThenBootloaderModeDownloadEndsTheProgram) {
  MervoCanLink L(MervoWindow::Stm32Kompakt);
  L.put(kStm32Folder, "a.pic", imageBytes(18432));
  // The transfer's time-out: the converter reports 4 while running.
  L.call<void (*)(int32_t, int32_t, int32_t)>("QuendaStub_ScriptTransfer")(10, 30, 1);
  L.startWith(0, "a.pic");
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  EXPECT_EQ(L.dl->frame.panels[2], "AufrufNr/canretval: 3/ 4");
  EXPECT_FALSE(L.ended);

  // Identified in boot-loader mode, the download runs again and ends the program.
  L.st.Stm32KompaktBootloaderMode = true;
  L.st.AbortDownload = false;
  // The script's failure was tied to the first start call, so this second one runs through without
  // a new script.
  L.startWith(0, "a.pic");
  EXPECT_TRUE(L.logHas(10));
  EXPECT_TRUE(L.sawMessage(text(7, 18)));
  EXPECT_TRUE(L.ended);
  // The rig switched CAN mode on, so the end of the program has to have cleared it.
  EXPECT_FALSE(L.st.CanMode);
  const auto starts = L.lines("ConvStartFirmwareDownload");
  EXPECT_EQ(starts.size(), 2u);
}

TEST(MervoCan, NeverReachingHundredPollsUntilAbbruch) {
  MervoCanLink L(MervoWindow::Mervo);
  L.put("mervo\\q12s\\firmware\\CAN\\", "a.L_hex", imageBytes(18432));
  L.call<void (*)(int32_t, int32_t, int32_t)>("QuendaStub_ScriptTransfer")(0, -1, 0);
  bool hidden = false;
  L.dl->frame.hideWindow = [&] { hidden = true; };
  int passes = 0;
  // The replacement still has to call step(), which moves the clock and the engine; without it the
  // wait would make no progress. 20000 passes are 20 seconds of virtual time, during which the
  // transfer stays at a progress that never grows.
  L.ctx.wait.eachPass = [&] {
    L.step();
    if (++passes == 20000) L.dl->abbruchClick();
  };
  L.startWith(0, "a.L_hex");
  EXPECT_TRUE(hidden) << "Abbruch hides the window on the CAN path";
  EXPECT_EQ(L.dl->frame.panels[0], text(7, 9));
  // Call 3 with result 0: the last progress query itself reported no error, so the abort comes
  // from the click alone.
  EXPECT_EQ(L.dl->frame.panels[2], "AufrufNr/canretval: 3/ 0");
  // A later start gets 4 while that transfer still runs.
  L.ctx.wait.eachPass = [&] { L.step(); };
  // The flag is still set from the abort and is cleared by hand before the next start, as in the
  // other tests that start twice.
  L.st.AbortDownload = false;
  L.startWith(0, "a.L_hex");
  EXPECT_EQ(L.dl->frame.panels[2], "AufrufNr/canretval: 1/ 4");
}

}  // namespace
}  // namespace mervotest

namespace mervotest {
namespace {

// In boot-loader mode an aborted download still ends the program, but its
// abort texts come first and the window stays for text 18.
TEST(MervoCan, AbbruchInBootloaderModeShowsTheAbortThenEnds) {
  MervoCanLink L(MervoWindow::Mervo);
  L.st.MervoBootloaderMode = true;
  L.put("mervo\\q12s\\firmware\\CAN\\", "a.L_hex", imageBytes(18432));
  L.call<void (*)(int32_t, int32_t, int32_t)>("QuendaStub_ScriptTransfer")(0, -1, 0);
  bool hidden = false;
  L.dl->frame.hideWindow = [&] { hidden = true; };
  int passes = 0;
  L.ctx.wait.eachPass = [&] {
    L.step();
    // The click comes after 5 virtual seconds, while the transfer with step 0 is still being
    // polled.
    if (++passes == 5000) L.dl->abbruchClick();
  };
  L.startWith(0, "a.L_hex");
  // Outside boot-loader mode the same click hides the window.
  EXPECT_FALSE(hidden);
  EXPECT_TRUE(L.logHas(9));
  EXPECT_TRUE(L.sawSpalte1(text(7, 9)));
  EXPECT_EQ(L.dl->frame.panels[2], "AufrufNr/canretval: 3/ 0");
  EXPECT_TRUE(L.sawMessage(text(7, 18)));
  EXPECT_TRUE(L.ended);
  EXPECT_FALSE(L.st.CanMode);
}

}  // namespace
}  // namespace mervotest
