// mervoTextDownload over the serial link: the display-text mode handshake,
// each language's request and blocks, the graphic, the refusals, short files
// and the dropped line, against the simulated Mervo controller on the
// engine's virtual clock.
#include <gtest/gtest.h>

#include "mervo_text_link.h"
#include "transfer_watch.h"

namespace {

using namespace mervotexttest;

const std::string kTextQuery = "AA 04 03 01 00 04 49";
const std::string kGraphicQuery = "AA 04 03 01 00 08 45";
const std::string kLeaveQuery = "AA 04 03 01 00 00 4D";
const std::string kTextRequest = "AA 06 0D 01 02 02 00 CA 72";
const std::string kGraphicRequest = "AA 06 0D 01 02 02 00 D5 67";
const std::string kIdentify = "AA 01 E6 6D";

std::vector<int> run(int first, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

TEST(MervoTextNames, LanguageNumberAndFirstBlockAsOneTable) {
  struct Case {
    const char* name;
    int entry;
    int first;
  } cases[] = {
      {"03_A_E.hex", 2, 20576},   {"03_A_E.T_hex", 4, 20672}, {"3_A_E.hex", 2, 20576},  {"20_B_FIN.hex", 0, 21120},
      {"21_A_X.hex", 2, 20480},   {"99_A_X.hex", 5, 20480},   {"A_GB.hex", 2, 20480},   {"0003_A.hex", 2, 20480},
      {"\u0663_A_X.hex", 2, 20480}, {"", 4, 20480},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mervoTextFirstBlock(QString::fromUtf8(c.name), c.entry), c.first) << c.name << " entry " << c.entry;
}

// One language file: the handshake until bit 3, two ticks, the request, the
// blocks from the language's place, the end block, the queries until the
// mode ends, the identification and the reconnect ten seconds later.
TEST(MervoTextSerial, SingleFileGoesToItsLanguagePlaceThenTheControllerIsConnectedAgain) {
  struct Case {
    uint8_t variant;
    int entry;
    const char* name;
    int first;
  } cases[] = {
      {10, 2, "03_A_E.hex", 20576},
      {11, 4, "03_A_E.T_hex", 20672},
      {10, 2, "21_A_X.hex", 20480},
      {10, 2, "A_GB.hex", 20480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MervoLink link(c.variant);
    const QByteArray bytes = fileBytes(2048);
    link.put(c.entry, "sprachgruppe_A", c.name, bytes);
    link.put(c.entry, "sprachgruppe_B", "03_B_DK.hex", fileBytes(2048, 1));
    link.dl->activate();
    ASSERT_EQ(link.dl->listIndex, c.entry);
    ASSERT_EQ(link.dl->files, QStringList{c.name});
    link.dl->clickFile(0);
    ASSERT_TRUE(link.dl->frame.startEnabled);
    link.mark();
    const size_t from = link.firstRequest;
    link.dl->start();

    const auto all = link.sent(from);
    ASSERT_GT(all.size(), 40u);
    EXPECT_EQ(all[0], kTextQuery);
    const auto request = link.find(kTextRequest, from);
    ASSERT_EQ(request.size(), 1u);
    // Two changes of the seconds counter between the mode and the request.
    const int64_t pause = link.timeOf(request[0]) - link.timeOf(request[0] - 1);
    EXPECT_GE(pause, 1000);
    EXPECT_LE(pause, 2100);
    std::vector<int> expected = run(c.first, 32);
    expected.push_back(-1);
    EXPECT_EQ(link.blockNumbers(from, 202), expected);
    const auto firstBlock = link.find("AA 44 CA", from);
    ASSERT_FALSE(firstBlock.empty());
    const auto p = link.sim.requests()[firstBlock.front()].plain;
    EXPECT_EQ(p[3], uint8_t(c.first & 0xFF));
    EXPECT_EQ(p[4], uint8_t(c.first >> 8));
    const auto end = link.sim.requests()[firstBlock.back()].plain;
    EXPECT_EQ(std::vector<uint8_t>(end.begin() + 5, end.begin() + 69), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(link.display.textArea(c.first, 2048), std::vector<uint8_t>(bytes.begin(), bytes.end()));

    // The mode stays for two (0, 0) queries: three go out, then the identify.
    const auto leave = link.find(kLeaveQuery, from);
    EXPECT_EQ(leave.size(), 3u);
    const auto identify = link.find(kIdentify, from);
    ASSERT_GE(identify.size(), 2u);
    EXPECT_GT(identify[0], leave.back());
    EXPECT_GE(link.timeOf(identify[1]) - link.timeOf(identify[0]), 10000) << "the reconnect waits ten seconds";
    EXPECT_EQ(link.calls("unikompakt.ConnectMervo"), 2);
    EXPECT_TRUE(link.logHas(QStringLiteral("please wait")));
    EXPECT_TRUE(link.logHas(QStringLiteral("download finished")));
    EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
    EXPECT_TRUE(link.dl->frame.fertigEnabled);
    EXPECT_FALSE(link.fertigBeforeEnd);
    EXPECT_EQ(link.st.Online, 1);
    EXPECT_EQ(link.st.MachineType, c.variant == 10 ? 32 : 34);
    EXPECT_FALSE(link.st.DisplayTextMode);
  }
}

// Every file of group A in name order (without regard to case), each with
// its pause and its own request; the closing part once after the last one.
TEST(MervoTextSerial, AllLanguagesGoInNameOrderAndFertigOnlyAfterTheClosingPart) {
  MervoLink link(10);
  link.put(2, "sprachgruppe_A", "02_A_F.hex", fileBytes(2048, 2));
  link.put(2, "sprachgruppe_A", "00_A_GB.hex", fileBytes(2048, 0));
  // Longer than needed: sent whole.
  link.put(2, "sprachgruppe_A", "01_a_D.T_hex", fileBytes(2100, 1));
  link.put(2, "sprachgruppe_A", "complete.bin", fileBytes(4096, 5));
  link.put(2, "sprachgruppe_A", "notes.txt", fileBytes(100, 5));
  link.dl->activate();
  ASSERT_EQ(link.dl->files, (QStringList{"00_A_GB.hex", "01_a_D.T_hex", "02_A_F.hex"}));
  link.dl->clickAlleSprachen(true);
  EXPECT_FALSE(link.dl->frame.fileListVisible);
  ASSERT_TRUE(link.dl->frame.startEnabled);
  link.mark();
  const size_t from = link.firstRequest;
  link.dl->start();

  EXPECT_EQ(link.find(kTextQuery, from).size(), 1u) << "one handshake for the run";
  const auto requests = link.find(kTextRequest, from);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<int> expected = run(20480, 32);
  expected.push_back(-1);
  for (int n : run(20512, 33)) expected.push_back(n);
  expected.push_back(-1);
  for (int n : run(20544, 32)) expected.push_back(n);
  expected.push_back(-1);
  EXPECT_EQ(link.blockNumbers(from, 202), expected);
  // Each request comes after its own pause of two ticks.
  for (size_t r : requests) EXPECT_GE(link.timeOf(r) - link.timeOf(r - 1), 1000);
  const QByteArray second = fileBytes(2100, 1);
  // Its 33rd block lies where the next language starts: that one overwrites it.
  EXPECT_EQ(link.display.textArea(20512, 2048), std::vector<uint8_t>(second.begin(), second.begin() + 2048));
  EXPECT_EQ(link.display.endBlocks(), 3);

  // After the last file only: queries until bit 3 clears, the identify, the
  // disconnect, at least ten seconds, the reconnect.
  const auto leave = link.find(kLeaveQuery, from);
  ASSERT_EQ(leave.size(), 3u);
  EXPECT_GT(leave.front(), requests.back());
  const auto identify = link.find(kIdentify, from);
  ASSERT_GE(identify.size(), 2u);
  EXPECT_GE(link.timeOf(identify[1]) - link.timeOf(identify[0]), 10000);
  EXPECT_TRUE(link.logHas(QStringLiteral("please wait")));
  EXPECT_TRUE(link.logHas(QStringLiteral("download finished")));
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
  EXPECT_TRUE(link.dl->frame.fertigEnabled);
  EXPECT_FALSE(link.fertigBeforeEnd);
  EXPECT_EQ(link.st.Online, 1);
}

// The graphic: bit 2 with bit 0 clear, the graphic request, blocks from
// 20480 with job 213; a refused block steps back one block.
TEST(MervoTextSerial, GraphicGoesFrom20480AndARefusedBlockStepsBackOne) {
  MervoLink link(11);
  const QByteArray bytes = fileBytes(4096, 3);
  link.put(4, "picture", "logo.G_hex", bytes);
  link.put(4, "picture", "other.hex", fileBytes(4096));
  link.dl->activate();
  ASSERT_TRUE(link.dl->grafikEnabled);
  link.dl->clickGrafik();
  EXPECT_FALSE(link.dl->frameSprachgruppeVisible);
  ASSERT_EQ(link.dl->files, QStringList{"logo.G_hex"});
  link.dl->clickFile(0);
  link.sim.queueBlockFault(20482, sim::Fault::Refused);
  link.mark();
  const size_t from = link.firstRequest;
  link.dl->start();

  EXPECT_EQ(link.sent(from)[0], kGraphicQuery);
  EXPECT_EQ(link.find(kGraphicRequest, from).size(), 1u);
  std::vector<int> expected{20480, 20481, 20482, 20481};
  for (int n : run(20482, 62)) expected.push_back(n);
  expected.push_back(-1);
  EXPECT_EQ(link.blockNumbers(from, 213), expected);
  EXPECT_EQ(link.blockNumbers(from, 202), std::vector<int>{});
  std::vector<uint8_t> stored;
  for (const auto& [n, data] : link.display.graphicBlocks()) stored.insert(stored.end(), data.begin(), data.end());
  EXPECT_EQ(stored, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
  EXPECT_EQ(link.dl->nakTotal(), 1);
}

TEST(MervoTextSerial, GraphicOnlyForTheTwentyCharacterModels) {
  MervoLink link(10);
  link.dl->activate();
  EXPECT_EQ(link.dl->listIndex, 2);
  EXPECT_FALSE(link.dl->grafikEnabled);
  link.dl->clickGrafik();
  EXPECT_FALSE(link.dl->grafikSelected);
  link.dl->chooseRow(5);
  EXPECT_TRUE(link.dl->grafikEnabled);
  link.dl->clickGrafik();
  EXPECT_TRUE(link.dl->grafikSelected);
  link.dl->chooseRow(0);
  EXPECT_FALSE(link.dl->grafikSelected);
  EXPECT_TRUE(link.dl->textSelected);
  EXPECT_TRUE(link.dl->frameSprachgruppeVisible);
}

// Three refused blocks in a row end with the common disconnect; a refused
// text block loses the link; a text block the engine gives up after its busy
// limit ends the file as aborted.
TEST(MervoTextSerial, RefusalsAndBusyBlocksEndAsAborted) {
  {
    SCOPED_TRACE("three BlockNak in a row");
    MervoLink link(11);
    link.put(4, "picture", "logo.G_hex", fileBytes(4096));
    link.dl->activate();
    link.dl->clickGrafik();
    link.dl->clickFile(0);
    link.sim.queueBlockFault(20490, sim::Fault::Refused, 1, 1);
    link.sim.queueBlockFault(20489, sim::Fault::Refused, 1, 2);
    link.sim.queueBlockFault(20488, sim::Fault::Refused, 1, 2);
    link.mark();
    link.dl->start();
    const auto numbers = link.blockNumbers(link.firstRequest, 213);
    ASSERT_GE(numbers.size(), 3u);
    EXPECT_EQ(std::vector<int>(numbers.end() - 3, numbers.end()), (std::vector<int>{20490, 20489, 20488}));
    EXPECT_EQ(link.dl->frame.panels[0], text(7, 9));
    EXPECT_EQ(link.dl->frame.panels[1], text(7, 37) + "  3");
    EXPECT_EQ(link.calls("unihybrid.Disconnect"), 1);
    EXPECT_EQ(link.st.Online, 0);
    EXPECT_FALSE(link.dl->frame.fertigEnabled);
    EXPECT_FALSE(link.logHas(10));
  }
  {
    SCOPED_TRACE("refused text block");
    MervoLink link(10);
    link.put(2, "sprachgruppe_A", "01_A_D.hex", fileBytes(2048));
    link.dl->activate();
    link.dl->clickFile(0);
    link.sim.queueBlockFault(20517, sim::Fault::Refused);
    link.mark();
    link.dl->start();
    EXPECT_EQ(link.blockNumbers(link.firstRequest, 202).back(), 20517);
    ASSERT_FALSE(link.commErrors.empty());
    EXPECT_EQ(link.commErrors.front(), 105);
    EXPECT_EQ(link.dl->frame.panels[0], text(7, 9));
    EXPECT_EQ(link.calls("unihybrid.Disconnect"), 1);
    EXPECT_FALSE(link.logHas(10));
  }
  {
    SCOPED_TRACE("busy beyond the engine's limit");
    MervoLink link(10);
    link.put(2, "sprachgruppe_A", "01_A_D.hex", fileBytes(2048));
    link.dl->activate();
    link.dl->clickFile(0);
    link.sim.queueBlockFault(20517, sim::Fault::Busy, 20);
    link.mark();
    link.dl->start();
    const auto numbers = link.blockNumbers(link.firstRequest, 202);
    EXPECT_EQ(numbers.back(), 20517);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 20517), 6) << "the engine's busy limit";
    link.run(1000);
    const auto all = link.sent(link.firstRequest);
    EXPECT_EQ(all.back().rfind("AA 01 FE", 0), 0u) << "job 254 ends the download";
    EXPECT_EQ(link.dl->frame.panels[0], text(7, 9));
    EXPECT_FALSE(link.dl->frame.fertigEnabled);
    EXPECT_FALSE(link.logHas(10));
    EXPECT_EQ(link.st.Online, 1) << "a busy controller is not a lost one";
  }
}

// A short chosen file is refused before anything goes out; in a run over all
// languages a short file (or an empty folder) ends the run, the closing part
// still runs, and the end is not "finished".
TEST(MervoTextSerial, ShortFilesAsOneTable) {
  {
    SCOPED_TRACE("chosen file of 2047 bytes");
    MervoLink link(10);
    link.put(2, "sprachgruppe_A", "01_A_D.hex", fileBytes(2047));
    link.dl->activate();
    link.dl->clickFile(0);
    link.mark();
    link.dl->start();
    EXPECT_TRUE(link.sawMessage(text(7, 22)));
    EXPECT_EQ(link.sent(link.firstRequest), std::vector<std::string>{});
    EXPECT_FALSE(link.dl->frame.startEnabled);
    EXPECT_FALSE(link.dl->frame.fertigEnabled);
  }
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> files;
    int endBlocks;
  } cases[] = {
      {"second file short", {{"00_A_GB.hex", 2048}, {"01_A_D.hex", 2047}, {"02_A_F.hex", 2048}}, 1},
      {"empty folder", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MervoLink link(10);
    link.folder(2, "sprachgruppe_A");
    for (const auto& [name, size] : c.files) link.put(2, "sprachgruppe_A", name, fileBytes(size));
    link.dl->activate();
    link.dl->clickAlleSprachen(true);
    link.mark();
    link.dl->start();
    EXPECT_EQ(link.display.endBlocks(), c.endBlocks);
    EXPECT_EQ(int(link.find(kTextRequest, link.firstRequest).size()), c.endBlocks) << "no later file";
    EXPECT_TRUE(link.sawMessage(text(7, 22)));
    EXPECT_EQ(link.find(kLeaveQuery, link.firstRequest).size(), 3u) << "the closing part runs";
    EXPECT_GE(link.find(kIdentify, link.firstRequest).size(), 2u);
    EXPECT_EQ(link.dl->frame.panels[0], text(7, 9));
    EXPECT_FALSE(link.logHas(10));
    EXPECT_FALSE(link.dl->frame.fertigEnabled);
    EXPECT_EQ(link.st.Online, 1);
  }
}

// The line goes silent at the 10th block of the second file: that block goes
// out twice, then nothing; the run ends aborted with the common disconnect.
// Online again, the next run sends every file.
TEST(MervoTextSerial, LineDropEndsTheRunAndTheNextRunSendsEveryFile) {
  MervoLink link(10);
  for (int i = 0; i < 3; ++i)
    link.put(2, "sprachgruppe_A", QStringLiteral("0%1_A_X.hex").arg(i), fileBytes(2048, i));
  link.dl->activate();
  link.dl->clickAlleSprachen(true);
  const int dropAt = 20512 + 9;
  link.sim.silenceFromBlock(dropAt);
  link.mark();
  const size_t from = link.firstRequest;
  dltest::TransferWatch watch;
  link.onStep = [&] { watch.look(); };
  link.dl->start();
  link.onStep = nullptr;
  // Each file's blocks are a text transfer; the drop leaves none marked and
  // the log says the texts must be loaded again.
  EXPECT_TRUE(watch.saw(svc::Transfer::Texts));
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  EXPECT_TRUE(dltest::logsRepeat(link.dl->frame, svc::Transfer::Texts));
  const auto numbers = link.blockNumbers(from, 202);
  ASSERT_GE(numbers.size(), 2u);
  EXPECT_EQ(std::vector<int>(numbers.end() - 2, numbers.end()), (std::vector<int>{dropAt, dropAt}));
  const auto all = link.sim.requests();
  EXPECT_EQ(all.back().plain[3] | (all.back().plain[4] << 8), dropAt) << "nothing after the dropped block";
  EXPECT_EQ(link.find(kTextRequest, from).size(), 2u) << "no third file";
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 9));
  EXPECT_FALSE(link.logHas(10));
  EXPECT_EQ(link.calls("unihybrid.Disconnect"), 1);
  EXPECT_EQ(link.st.Online, 0);

  link.sim.returnToLine(false);
  link.fam.ConnectMervo();
  ASSERT_EQ(link.st.Online, 1);
  link.dl->activate();
  link.dl->clickAlleSprachen(true);
  link.mark();
  link.dl->start();
  std::vector<int> expected;
  for (int f = 0; f < 3; ++f) {
    for (int n : run(20480 + 32 * f, 32)) expected.push_back(n);
    expected.push_back(-1);
  }
  EXPECT_EQ(link.blockNumbers(link.firstRequest, 202), expected);
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
  EXPECT_TRUE(link.dl->frame.fertigEnabled);
}

TEST(MervoTextSerial, OfflineTestModeRunsWithoutTelegramsAndKeepsTheModel) {
  MervoLink link(10, false);
  link.st.OfflineTestMode = true;
  link.st.Online = 1;
  link.st.MachineType = 32;
  link.st.MachineName = "Q17N";
  for (int i = 0; i < 2; ++i) link.put(2, "sprachgruppe_A", QStringLiteral("0%1_A_X.hex").arg(i), fileBytes(2048));
  link.dl->activate();
  ASSERT_EQ(link.dl->listIndex, 2);
  link.dl->clickAlleSprachen(true);
  link.mark();
  link.dl->start();
  EXPECT_EQ(link.sent(link.firstRequest), std::vector<std::string>{});
  EXPECT_TRUE(link.logHas(QStringLiteral("download finished")));
  EXPECT_EQ(link.dl->frame.panels[0], text(7, 10));
  EXPECT_TRUE(link.st.OfflineTestMode);
  EXPECT_EQ(link.st.Online, 1);
  EXPECT_EQ(link.st.MachineType, 32);
}

TEST(MervoTextChoices, NoMervoTypeNoFolderNoCrash) {
  MervoLink link(10, false);
  link.st.OfflineTestMode = true;
  link.st.MachineType = 21;
  link.dl->activate();
  EXPECT_EQ(link.dl->listIndex, -1);
  EXPECT_EQ(svc::state().SelectedMachineType, -1);
  EXPECT_EQ(link.dl->entryTexts.size(), 6);
  // A model without any of its folders lists nothing.
  link.dl->chooseRow(1);
  EXPECT_TRUE(link.dl->files.isEmpty());
  link.dl->clickGroupB();
  EXPECT_TRUE(link.dl->files.isEmpty());
  EXPECT_TRUE(link.dl->fileFolder.endsWith("mervo\\q12n\\sprachgruppe_B\\"));
  link.dl->start();  // nothing chosen: nothing happens
  EXPECT_FALSE(link.dl->frame.messageVisible);
}

}  // namespace
