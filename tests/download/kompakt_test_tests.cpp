// The compact communication test: identification, the input checks, single
// and cyclic reads and writes, and the boot-loader, firmware and text
// download against the simulated controller.
#include "kompakt_link.h"
#include "lists/language_table.h"

#include <QFileInfo>
#include "transfer_watch.h"

using namespace kompakttest;

// The node table of the bench holds module 1 with type 10, variant 1 and version 0x35. The model
// shows the last three in hex, hence A, 1 and 35.
TEST(KompaktTestActivation, ResetThenNodeScanShowsTheController) {
  KompaktLink L;
  L.mark();
  std::vector<QString> statusWhenSent;
  size_t seen = 0;
  L.onStep = [&] {
    // Notes which status was showing when a telegram turned up. Entries line up with the telegrams
    // as long as no pass brings two, since the comparison is by total count.
    if (L.sim.requests().size() > seen) {
      seen = L.sim.requests().size();
      statusWhenSent.push_back(L.kt.LabelStatus);
    }
  };
  L.kt.activate();
  const auto sent = L.sent(L.firstRequest);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "AA 01 E6 6D");
  EXPECT_EQ(statusWhenSent[0], "Reset Servicemodul");
  EXPECT_EQ(sent[1], "AA 01 FA 59");
  EXPECT_EQ(statusWhenSent[1], "Adressierung Singlesteuerung läuft");
  EXPECT_EQ(L.kt.LabelStatus, "Adressierung Singlesteuerung abgeschlossen");
  EXPECT_EQ(L.kt.TextModulAdresse, " 1");
  EXPECT_EQ(L.kt.Modultyp, "Hex:  A");
  EXPECT_EQ(L.kt.Modulvariante, "Hex:  1");
  EXPECT_EQ(L.kt.Modulversion, "Hex:  35");
  EXPECT_TRUE(L.kt.downloadEnabled);
  EXPECT_TRUE(L.kt.texteEnabled);
  EXPECT_FALSE(L.kt.singleEnabled);  // no option chosen yet
  // The port buffers are emptied once per activation; the case with an activation in mid-download
  // relies on this count standing still.
  EXPECT_EQ(L.discards, 1);
  EXPECT_FALSE(L.eng.watchdog().enabled());
}

TEST(KompaktTestActivation, NoControllerBehindTheServiceModule) {
  KompaktLink L;
  L.st.CompactProtocol = false;  // no reset telegram
  L.sim.queueFault(sim::Fault::NoController, 1, 250);
  L.mark();
  L.kt.activate();
  // With the compact flag off the node scan is the first telegram, where the case above has the
  // reset before it. The flag must still be off after the failed scan.
  const auto sent = L.sent(L.firstRequest);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "AA 01 FA 59");
  EXPECT_EQ(L.kt.LabelStatus, "keine Singlesteuerung angeschlossen");
  EXPECT_TRUE(L.kt.TextModulAdresse.isEmpty());
  EXPECT_FALSE(L.kt.downloadEnabled);
  EXPECT_FALSE(L.st.CompactProtocol);
}

// The first two bytes have their own low and high box; the block boxes take the rest in the order
// low 0, high 0, low 1 and so on. A count n therefore needs low box i from n = 2i + 3 and high box
// i from n = 2i + 4. For 5 that is low 0, high 0 and low 1.
TEST(KompaktTestInputs, CountEnablesTheBlockBoxesItNeeds) {
  KompaktLink L;
  L.identified();
  L.kt.clickSchreiben();
  L.kt.editCount("5");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(L.kt.TextDatenLowBlock[size_t(i)].enabled, i <= 1) << i;
    EXPECT_EQ(L.kt.TextDatenHighBlock[size_t(i)].enabled, i == 0) << i;
    EXPECT_EQ(L.kt.TextDatenLowBlock[size_t(i)].text, i <= 1 ? "0" : "") << i;
  }
  EXPECT_TRUE(L.kt.singleEnabled);
  EXPECT_TRUE(L.kt.zyklusEnabled);
  // Down to 3: the boxes no longer needed are emptied.
  L.kt.editBlock(false, 1, "9");
  // At 3 bytes only low box 0 is left of the block boxes, so the 9 just typed into low box 1 has
  // to go.
  L.kt.editCount("3");
  EXPECT_TRUE(L.kt.TextDatenLowBlock[0].enabled);
  EXPECT_FALSE(L.kt.TextDatenHighBlock[0].enabled);
  EXPECT_TRUE(L.kt.TextDatenLowBlock[1].text.isEmpty());
}

// Each case spoils one entry of an otherwise complete input. The limits tried lie just outside the
// ranges: a count has to be 1 to 14, a device address 1 to 254, and a data byte at most 255.
TEST(KompaktTestInputs, BadEntriesKeepTheButtonsDisabled) {
  struct Case {
    const char* what;
    std::function<void(KompaktTest&)> edit;
  };
  const std::vector<Case> cases = {
      {"address 256", [](KompaktTest& k) { k.editAddress("256"); }},
      {"address text", [](KompaktTest& k) { k.editAddress("1a"); }},
      {"count 15", [](KompaktTest& k) { k.editCount("15"); }},
      {"count 0", [](KompaktTest& k) { k.editCount("0"); }},
      {"count abc", [](KompaktTest& k) { k.editCount("abc"); }},
      {"count -3", [](KompaktTest& k) { k.editCount("-3"); }},
      {"device 0", [](KompaktTest& k) { k.editDeviceAddress("0"); }},
      {"device 255", [](KompaktTest& k) { k.editDeviceAddress("255"); }},
      {"low 256", [](KompaktTest& k) { k.editLow("256"); }},
      {"high sign", [](KompaktTest& k) { k.editHigh("+1"); }},
  };
  for (bool write : {true, false}) {
    for (const Case& c : cases) {
      // A new link for each case, so that one bad entry can't hide the effect of the next.
      KompaktLink L;
      L.identified();
      write ? L.kt.clickSchreiben() : L.kt.clickLesen();
      L.kt.editCount("4");
      // Shows that the buttons were on before the edit; otherwise the checks below would pass
      // without the edit doing anything.
      ASSERT_TRUE(L.kt.singleEnabled) << c.what;
      c.edit(L.kt);
      EXPECT_FALSE(L.kt.singleEnabled) << c.what << (write ? " write" : " read");
      EXPECT_FALSE(L.kt.zyklusEnabled) << c.what << (write ? " write" : " read");
    }
  }
}

TEST(KompaktTestInputs, BlockBoxesAndOptions) {
  KompaktLink L;
  L.identified();
  L.kt.clickSchreiben();
  // 14 is the largest count: 2 bytes in the first pair and 12 in the six block pairs. That makes
  // high box 5 the last one in use.
  L.kt.editCount("14");
  for (const char* bad : {"300", "x", "-1"}) {
    // A bad entry in a block box is put back to 0 at once.
    L.kt.editBlock(true, 5, bad);
    EXPECT_EQ(L.kt.TextDatenHighBlock[5].text, "0") << bad;
  }
  L.kt.editBlock(true, 5, "255");
  EXPECT_EQ(L.kt.TextDatenHighBlock[5].text, "255");
  L.kt.editLow("7");
  // Changing to read treats the boxes differently: the first pair is emptied, the block boxes go
  // to 0, and both are locked. Changing back to write starts from 0, so the 7 typed before is
  // lost.
  L.kt.clickLesen();
  EXPECT_TRUE(L.kt.TextDatenLow.text.isEmpty());
  EXPECT_FALSE(L.kt.TextDatenLow.enabled);
  EXPECT_TRUE(L.kt.TextDatenHigh.text.isEmpty());
  EXPECT_FALSE(L.kt.TextDatenHigh.enabled);
  EXPECT_EQ(L.kt.TextDatenHighBlock[5].text, "0");
  EXPECT_FALSE(L.kt.TextDatenHighBlock[5].enabled);
  L.kt.clickSchreiben();
  EXPECT_EQ(L.kt.TextDatenLow.text, "0");
  EXPECT_TRUE(L.kt.TextDatenLow.enabled);
  EXPECT_TRUE(L.kt.TextDatenHighBlock[5].enabled);
}

TEST(KompaktTestSingle, WriteSendsTheBytesInBoxOrder) {
  KompaktLink L;
  L.identified();
  L.kt.clickSchreiben();
  L.kt.editAddress("16");
  L.kt.editCount("5");
  // Five different values, so a swap of low and high or of two pairs would show in the telegram.
  L.kt.editLow("1");
  L.kt.editHigh("2");
  L.kt.editBlock(false, 0, "3");
  L.kt.editBlock(true, 0, "4");
  L.kt.editBlock(false, 1, "5");
  L.mark();
  L.kt.singleClick();
  const auto sent = L.sent(L.firstRequest);
  ASSERT_FALSE(sent.empty());
  // After AA come the length 09, command 0D, module 1, address 0x10 (16), count 5 and the data.
  // The last byte brings the sum to FF, with any carry added back in: AA to the final 05 add up to
  // E5, and E5 + 1A = FF.
  EXPECT_EQ(sent[0], "AA 09 0D 01 10 05 01 02 03 04 05 1A");
  EXPECT_TRUE(L.sawStatus("Schreiboperation läuft"));
  EXPECT_NE(L.kt.LabelStatus, "Fehler bei Schreiboperation");
  EXPECT_TRUE(L.kt.downloadEnabled);
  // Reads the controller's memory as well, so the bytes are known to have arrived at address 16
  // and not just to have been sent.
  const auto mem = L.sim.memory(1, 16, 5);
  EXPECT_EQ(mem, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(KompaktTestSingle, ReadShowsTheBytesInWriteOrder) {
  KompaktLink L;
  L.sim.setMemory(1, 16, {11, 12, 13, 14, 15});
  L.identified();
  L.kt.clickLesen();
  L.kt.editAddress("16");
  L.kt.editCount("5");
  L.mark();
  L.kt.singleClick();
  const auto sent = L.sent(L.firstRequest);
  ASSERT_GE(sent.size(), 2u);
  // A read takes two telegrams: 07 names module, address and count, and 08 then fetches the
  // answer. The five values must fill the boxes in the same order in which a write empties them.
  EXPECT_EQ(sent[0], "AA 04 07 01 10 05 34");
  EXPECT_EQ(sent[1], "AA 01 08 4C");
  EXPECT_EQ(L.kt.TextDatenLow.text, "11");
  EXPECT_EQ(L.kt.TextDatenHigh.text, "12");
  EXPECT_EQ(L.kt.TextDatenLowBlock[0].text, "13");
  EXPECT_EQ(L.kt.TextDatenHighBlock[0].text, "14");
  EXPECT_EQ(L.kt.TextDatenLowBlock[1].text, "15");
}

TEST(KompaktTestSingle, AFailedReadResetsTheExchange) {
  KompaktLink L;
  L.identified();
  L.kt.clickLesen();
  L.kt.editCount("2");
  L.sim.queueFault(sim::Fault::Silence, 100);
  L.kt.singleClick();
  EXPECT_EQ(L.kt.LabelStatus, "Fehler bei Leseoperation");
  // The failed exchange must leave neither a job nor a failure mark in the engine, and the button
  // stays on so that the read can be repeated.
  EXPECT_EQ(L.eng.req().JobCode, 0);
  EXPECT_EQ(L.eng.req().CommFailed, 0);
  EXPECT_TRUE(L.kt.singleEnabled);
}

// zyklusClick() doesn't return while the cycle runs, so the second click has to come from inside,
// through the step hook. It is given at a count of 3, and the run must end with exactly three
// writes.
TEST(KompaktTestSingle, CyclicRunsUntilTheSecondClick) {
  KompaktLink L;
  L.identified();
  L.kt.clickSchreiben();
  L.kt.editCount("1");
  bool lockedThroughout = true;
  L.onStep = [&] {
    if (!L.kt.cyclic()) return;
    // The result is carried along from pass to pass, so a single pass with one of these controls
    // unlocked fails the test.
    lockedThroughout = lockedThroughout && !L.kt.singleEnabled && !L.kt.TextAnzahl.enabled &&
                       !L.kt.TextDatenLow.enabled && !L.kt.optionsEnabled && !L.kt.downloadEnabled;
    if (L.kt.cycleCount() == 3) L.kt.zyklusClick();
  };
  L.mark();
  L.kt.zyklusClick();
  // The hook is taken off once the run is over, as it refers to local variables of this test.
  L.onStep = nullptr;
  int writes = 0;
  // Command 13 is the 0D of the write telegram. The count covers the whole record, so it also
  // shows that the identification wrote nothing.
  for (const auto& r : L.sim.requests())
    if (r.command() == 13) ++writes;
  EXPECT_EQ(writes, 3);
  EXPECT_TRUE(lockedThroughout);
  EXPECT_FALSE(L.kt.cyclic());
  EXPECT_FALSE(L.kt.counterVisible);
  EXPECT_TRUE(L.kt.singleEnabled);
  EXPECT_TRUE(L.kt.TextAnzahl.enabled);
  EXPECT_TRUE(L.kt.TextDatenLow.enabled);
  EXPECT_TRUE(L.kt.downloadEnabled);
}

// Runs the whole download twice, without and with a text file. The sizes 130, 200 and 70 are
// chosen so that none is a multiple of 64 and each image ends in a partly filled block.
TEST(KompaktTestDownload, LoaderFirmwareAndTextsInOrder) {
  for (bool texts : {false, true}) {
    KompaktLink L;
    const QByteArray loader = bytesOf(130, 1);
    const QByteArray firmware = bytesOf(200, 2);
    const QByteArray textFile = bytesOf(70, 3);
    L.putLoader(loader);
    // The dialog is asked for the firmware first and for the texts second, so the answers must be
    // queued in that order. The boot loader is taken from its fixed place without a dialog.
    L.choices.push_back(L.putFirmware("fw.hex", firmware));
    if (texts) L.choices.push_back(L.putFirmware("texte.bin", textFile));
    L.identified();
    L.kt.setTexte(texts);
    std::vector<std::pair<int, int64_t>> statusAt;  // block telegram count, clock
    L.mark();
    L.kt.downloadClick();
    const auto sent = L.sent(L.firstRequest);
    ASSERT_GE(sent.size(), 4u);
    // Before any block goes out, the status of area 2 is queried (03) and fetched (04), and then
    // two bytes, 00 and D4, are written to address 2 of module 1.
    EXPECT_EQ(sent[0], "AA 04 03 01 00 02 4B");
    EXPECT_EQ(sent[1], "AA 01 04 50");
    EXPECT_EQ(sent[2], "AA 06 0D 01 02 02 00 D4 68");
    const auto& reqs = L.sim.requests();
    for (size_t i = L.firstRequest; i < reqs.size(); ++i)
      if (reqs[i].command() == 212) {
        EXPECT_EQ(reqs[i].plain[1], 0x44);
      }
    // Each image has its own first block number and closes with an end block, shown as -1. 130
    // bytes need 3 blocks from 0, 200 bytes need 4 from 1024, and 70 bytes need 2 from 20480.
    std::vector<int> want = {0, 1, 2, -1, 1024, 1025, 1026, 1027, -1};
    if (texts) want.insert(want.end(), {20480, 20481, -1});
    EXPECT_EQ(L.blockNumbers(L.firstRequest), want) << (texts ? "texts" : "firmware only");
    // Block 2 of the loader: two file bytes, then 0xFF.
    ASSERT_GE(L.sim.bootPhases(), 2u);
    // Fills up to the next multiple of 64 as the download does: 130 becomes 192, 200 becomes 256
    // and 70 becomes 128. A size that already fits gets nothing added.
    auto padded = [](const QByteArray& a) {
      std::vector<uint8_t> v(a.begin(), a.end());
      while (v.size() % 64) v.push_back(0xFF);
      return v;
    };
    EXPECT_EQ(L.sim.bootImage(0), padded(loader));
    EXPECT_EQ(L.sim.bootImage(1), padded(firmware));
    if (texts) {
      ASSERT_GE(L.sim.bootPhases(), 3u);
      EXPECT_EQ(L.sim.bootImage(2), padded(textFile));
    }
    // The end block: AA AA + 64 x FF.
    int64_t loaderEnd = -1, nextQuery = -1;
    for (size_t i = L.firstRequest; i < reqs.size(); ++i) {
      const auto& p = reqs[i].plain;
      // The low number byte alone is enough to tell the end block here, as the data blocks of this
      // test have low bytes from 0 to 3. The first match is the loader's end block.
      if (reqs[i].command() == 212 && p[3] == 0xAA && loaderEnd < 0) {
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 5, p.begin() + 69), std::vector<uint8_t>(64, 0xFF));
        loaderEnd = reqs[i].time;
      } else if (loaderEnd >= 0 && nextQuery < 0 && reqs[i].command() == 3) {
        nextQuery = reqs[i].time;
      }
    }
    // Times are in milliseconds of the virtual clock: after the loader's end block the model has
    // to wait more than 15 seconds before it asks for the status again.
    EXPECT_GT(nextQuery - loaderEnd, 15000);
    // The final status query with area 0.
    bool finalQuery = false;
    for (size_t i = L.firstRequest; i < reqs.size(); ++i)
      if (testsupport::hex(reqs[i].raw) == "AA 04 03 01 00 00 4D") finalQuery = true;
    EXPECT_TRUE(finalQuery);
    EXPECT_EQ(L.kt.LabelStatus, "Download fertig");
    EXPECT_TRUE(L.sawStatus("RAM Bootloader geladen / Flash wird gelöscht"));
    EXPECT_TRUE(L.sawStatus("Download läuft Schritt: 5  Block: 0"));
    EXPECT_FALSE(L.kt.abbruchVisible);
    EXPECT_FALSE(L.kt.downloadEnabled);
    // The pacing interval has to be back at 500 when the download is over, whatever it was while
    // the blocks went out.
    EXPECT_EQ(L.eng.pacing().interval(), 500u);
    EXPECT_EQ(L.dialogFolders.size(), texts ? 2u : 1u);
    EXPECT_TRUE(L.dialogFolders[0].endsWith("hybrid/qv19_29/firmware/") ||
                L.dialogFolders[0].endsWith("hybrid/qv19_29/firmware"))
        << L.dialogFolders[0].toStdString();
  }
}

TEST(KompaktTestDownload, BusyAnswerToTheLastQueryCountsAsDone) {
  KompaktLink L;
  L.putLoader(bytesOf(64, 1));
  L.choices.push_back(L.putFirmware("fw.hex", bytesOf(64, 2)));
  L.identified();
  bool queued = false;
  L.onStep = [&] {
    // The fault is queued when step 40 is reached, so that it meets the last query and not one of
    // the earlier ones.
    if (!queued && L.kt.step() == 40) {
      L.sim.queueFault(sim::Fault::Busy, 1, 4);
      queued = true;
    }
  };
  L.kt.downloadClick();
  // Without this check the test would also pass if step 40 were never seen and no busy answer
  // given.
  EXPECT_TRUE(queued);
  EXPECT_EQ(L.kt.LabelStatus, "Download fertig");
}

// Whatever is wrong with a file has to be found before the first block goes out. A cancelled
// dialog ends in the same status but without a message, since the user already knows.
TEST(KompaktTestDownload, MissingOrEmptyFilesAbortAfterTheMessage) {
  struct Case {
    const char* what;
    bool loader;           // the boot loader is there
    bool loaderEmpty;
    QString firmware;      // "" cancels, "missing", "empty", "folder"
    bool message;
  };
  const std::vector<Case> cases = {
      {"no boot loader", false, false, "fw", true},
      {"empty boot loader", true, true, "fw", true},
      {"missing firmware", true, false, "missing", true},
      {"empty firmware", true, false, "empty", true},
      {"firmware is a folder", true, false, "folder", true},
      {"cancelled dialog", true, false, "", false},
  };
  for (const Case& c : cases) {
    KompaktLink L;
    if (c.loader) L.putLoader(c.loaderEmpty ? QByteArray() : bytesOf(100, 1));
    const QString dir = L.hybridFolder("qv19_29\\firmware\\");
    QString chosen;
    if (c.firmware == "fw") chosen = L.putFirmware("fw.hex", bytesOf(100, 2));
    if (c.firmware == "missing") chosen = dir + "/gone.hex";
    if (c.firmware == "empty") chosen = L.putFirmware("empty.hex", QByteArray());
    if (c.firmware == "folder") {
      chosen = dir + "/sub";
      // The path exists but is a folder, so a mere test for existence would let it through.
      QDir().mkpath(chosen);
    }
    L.choices.push_back(chosen);
    L.identified();
    L.mark();
    L.kt.downloadClick();
    // Compares the whole list, so a second message would fail as well. The text function of the
    // bench returns the group and number of a text in place of its words.
    EXPECT_EQ(L.messages, c.message ? std::vector<QString>{"(7,22)"} : std::vector<QString>{}) << c.what;
    EXPECT_EQ(L.kt.LabelStatus, "Download abgebrochen/mißlungen") << c.what;
    EXPECT_TRUE(L.blockNumbers(L.firstRequest).empty()) << c.what;
    // The abort mark must be gone again, or it would still be standing when the next download
    // starts.
    EXPECT_FALSE(L.st.AbortDownload) << c.what;
    // Neither created nor deleted.
    const QString loaderPath = L.hybridFolder() + "/bootloader_II.hex";
    EXPECT_EQ(QFileInfo::exists(loaderPath), c.loader) << c.what;
    if (c.firmware == "missing") {
      EXPECT_FALSE(QFileInfo::exists(chosen)) << c.what;
    }
    if (c.firmware == "empty") {
      EXPECT_TRUE(QFileInfo::exists(chosen)) << c.what;
    }
  }
}

TEST(KompaktTestDownload, TheShippedGermanFileNamesTheRefusedFile) {
  lists::LanguageTable german(QStringLiteral("/nonexistent"));
  ASSERT_TRUE(german.loadFile(QStringLiteral(GERMAN_LANGUAGE_FILE), 0).ok());
  KompaktLink L;
  // Puts the real language table in place of the bench's text function, so the message comes out
  // in words. The table is held by reference and is therefore declared before the link that uses
  // it.
  L.ctx.text = [&german](int group, int number) { return german.text(group, number); };
  L.putLoader(bytesOf(100, 1));
  L.choices.push_back(L.putFirmware("leer.hex", QByteArray()));
  L.identified();
  L.kt.downloadClick();
  EXPECT_EQ(L.messages,
            std::vector<QString>{QStringLiteral("Die Datei ist zu klein oder leer und kann nicht geladen werden!")});
}

// Two ways into the abort: in a running transfer after two blocks, and while block 2 is refused
// over and over. The second shows that the repeats also give way to the button. With 640 bytes, or
// 10 blocks, the loader is far from done in both.
TEST(KompaktTestDownload, AbbruchEndsBeforeTheNextStep) {
  for (bool refused : {false, true}) {
    KompaktLink L;
    L.putLoader(bytesOf(640, 1));
    L.choices.push_back(L.putFirmware("fw.hex", bytesOf(640, 2)));
    L.identified();
    if (refused) L.sim.queueBlockFault(2, sim::Fault::Refused, 1000);
    size_t blocksAtAbort = 0;
    int refusedSeen = 0;
    dltest::TransferWatch watch;
    L.onStep = [&] {
      watch.look();
      const size_t blocks = L.blockNumbers(L.firstRequest).size();
      // Counts passes in which the refusal is standing, not refusals. A limit of 2000 is therefore
      // about two seconds of virtual time.
      if (refused && L.eng.req().BlockNakReceived) ++refusedSeen;
      const bool due = refused ? refusedSeen > 2000 : blocks >= 2;
      // blocksAtAbort doubles as the mark that the button was pressed, so it is pressed once.
      if (due && blocksAtAbort == 0 && L.kt.downloadRunning()) {
        blocksAtAbort = blocks;
        L.kt.abbruchDownloadClick();
      }
    };
    L.mark();
    L.kt.downloadClick();
    EXPECT_GT(blocksAtAbort, 0u) << refused;
    // At most the telegram already on its way follows.
    EXPECT_LE(L.blockNumbers(L.firstRequest).size(), blocksAtAbort + 1) << refused;
    EXPECT_EQ(L.kt.LabelStatus, "Download abgebrochen/mißlungen");
    EXPECT_FALSE(L.kt.abbruchVisible);
    EXPECT_FALSE(L.st.AbortDownload);
    // Abbruch stopped a firmware transfer (the window asks first) and left no mark.
    EXPECT_TRUE(watch.saw(svc::Transfer::Firmware)) << refused;
    EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None) << refused;
  }
}

TEST(KompaktTestDownload, OfflineTestModeRunsEveryStepWithoutATelegram) {
  KompaktLink L;
  L.putLoader(bytesOf(130, 1));
  L.choices.push_back(L.putFirmware("fw.hex", bytesOf(200, 2)));
  L.choices.push_back(L.putFirmware("texte.bin", bytesOf(70, 3)));
  L.identified();
  L.kt.setTexte(true);
  // Set after the identification, which still needs real telegrams; from here on the model has to
  // get through its steps without any.
  L.st.OfflineTestMode = true;
  std::vector<int> steps;
  L.onStep = [&] {
    if (steps.empty() || steps.back() != L.kt.step()) steps.push_back(L.kt.step());
  };
  const uint32_t from = L.clock;
  L.mark();
  L.kt.downloadClick();
  EXPECT_TRUE(L.sent(L.firstRequest).empty()) << "nothing goes out";
  EXPECT_EQ(L.kt.LabelStatus, "Download fertig");
  // Steps are noted once per change. These five must turn up among them, which shows that the
  // download went through its stages and didn't simply jump to the end.
  for (int s : {5, 6, 15, 25, 41}) EXPECT_NE(std::find(steps.begin(), steps.end(), s), steps.end()) << s;
  // The pause after the boot loader is kept; the rest passes at once.
  EXPECT_GT(L.clock - from, 15000u);
  EXPECT_LT(L.clock - from, 20000u);
}

TEST(KompaktTestDownload, AnActivationDuringTheDownloadLeavesTheLinkAlone) {
  // The file dialog and the message window hand the focus back while the
  // download runs; that activation must not reset the exchange.
  KompaktLink L;
  L.putLoader(bytesOf(130, 1));
  L.choices.push_back(L.putFirmware("fw.hex", bytesOf(640, 2)));
  L.identified();
  const int discards = L.discards;
  bool activated = false;
  L.onStep = [&] {
    // Block 1026 is the third firmware block (1024 + 2) of ten, so the activation falls in the
    // middle of the transfer.
    if (!activated && L.kt.downloadRunning() && L.kt.blockNumber() == 1026) {
      // Set before the call, so that a pass run from inside activate() could not start it a second
      // time.
      activated = true;
      L.kt.activate();
    }
  };
  L.mark();
  L.kt.downloadClick();
  EXPECT_TRUE(activated);
  // An unchanged count means that the activation did not empty the port buffers, which would have
  // thrown away an answer on its way.
  EXPECT_EQ(L.discards, discards);
  EXPECT_EQ(L.kt.LabelStatus, "Download fertig");
  // 640 bytes are exactly 10 blocks, so the full image arrived with no filling.
  EXPECT_EQ(L.sim.bootImage(1).size(), 640u);
}

TEST(KompaktTestClosing, ClearsTheCompactPathAndStopsThePacing) {
  KompaktLink L;
  L.identified();
  // Makes sure the flag is on before closing; otherwise the check that it is cleared would prove
  // nothing.
  ASSERT_TRUE(L.st.CompactProtocol);
  L.kt.queryUnload();
  EXPECT_FALSE(L.st.CompactProtocol);
  EXPECT_FALSE(L.eng.pacing().enabled());
}
