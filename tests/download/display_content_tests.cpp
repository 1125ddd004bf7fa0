// Display content of the STM32 head CPU and the hybrid module: the item
// packer as a table without a window, then both windows' runs against the
// simulated controller through the engine on a virtual clock.
#include "download/texts/display_content.h"
#include "download/texts/load_display.h"
#include "download_link.h"
#include "outside_file_cases.h"
#include "machines/machine_types.h"

using namespace download;
using namespace dltest;

namespace {

// The i / 256 term keeps the bytes from repeating every 256, so blocks 64 bytes long that stand
// four apart still differ: with seed 1, byte 0 is 29 and byte 256 is 30. Files made with different
// small seeds differ at every position, so a swapped file or a shifted block shows in a
// comparison.
QByteArray pattern(qint64 size, int seed) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i * 13 + seed * 29 + i / 256));
  return a;
}

// Creates the folder when it is missing and replaces a file of the same name. The ASSERT leaves
// only this helper when the file can't be opened; the calling test goes on and fails later at its
// own checks.
void write(const QString& localFolder, const QString& name, const QByteArray& bytes) {
  QDir().mkpath(localFolder);
  QFile f(localFolder + "/" + name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray bytesOf(const std::vector<uint8_t>& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size())); }
// The default start of 2 skips the block's two head bytes, leaving the 64 data bytes. Nothing
// checks the range, so from + count must stay within the block; the largest use here ends at 34 +
// 32 = 66.
QByteArray dataOf(const Block& b, int from = 2, int count = 64) {
  return QByteArray(reinterpret_cast<const char*>(b.data()) + from, count);
}

// The blocks of a packer run as "byte0:byte1" ("E" for an end block, "!" for
// a block whose file ended).
std::vector<PackedBlock> pack(ContentKind kind, const QString& folder, bool exact) {
  ItemPacker p(itemKind(kind), folder, exact);
  std::vector<PackedBlock> out;
  while (auto b = p.next()) {
    out.push_back(*b);
    // A block whose file ended is kept, so that shape() can show it, but nothing is asked of the
    // packer after it. The limit of 5000 turns a packer that finds no end into a failed comparison
    // instead of a hanging test.
    if (b->fileEnded || out.size() > 5000) break;
  }
  return out;
}
// fileEnded is looked at before endBlock, so a block with both marks reads "!". The head bytes are
// written as decimal numbers: a picture 03 of 100 bytes has one full block and 36 bytes left over,
// and gives "3:0 !".
std::string shape(const std::vector<PackedBlock>& blocks) {
  std::string s;
  for (const auto& b : blocks) {
    if (!s.empty()) s += ' ';
    if (b.fileEnded)
      s += '!';
    else if (b.endBlock)
      s += 'E';
    else
      s += std::to_string(b.data[0]) + ":" + std::to_string(b.data[1]);
  }
  return s;
}
// The expected text for one item's blocks in the form shape() writes, without the end block:
// group(3, 5) is "3:0 3:1 3:2 3:3 3:4". The rows add " E" themselves.
std::string group(int byte0, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? " " : "") + std::to_string(byte0) + ":" + std::to_string(i);
  return s;
}

}  // namespace

TEST(ItemPacker, GroupsAndEndBlocksAsATable) {
  struct File {
    const char* name;
    qint64 size;
  };
  // One folder and what the packer must make of it. blocks is compared as a whole string, so an
  // extra, missing or misplaced end block fails the row as much as a wrong head byte does.
  struct Case {
    const char* what;
    ContentKind kind;
    bool exact;
    std::vector<File> files;
    std::string blocks;
  };
  // File sizes give the block counts: a picture of 2048 bytes is 32 blocks of 64, a 48-pixel icon
  // of 288 bytes is 4 full blocks and a half one. Small icons share a group: two 32-pixel icons
  // take blocks 0-1 and 2-3 under the even number, eight 16-pixel icons take four blocks, two to a
  // block. So 8 to 15 go as 8:0 to 8:3, and 16 with 17 opens a new group. An incomplete 16-pixel
  // pair is sent by the head's packer and left out with exact set.
  const Case cases[] = {
      {"pictures 00, 01, 05", ContentKind::Pictures, false, {{"bild_00.pic", 2048}, {"bild_01.pic", 2048}, {"bild_05.pic", 2048}},
       group(0, 32) + " E " + group(1, 32) + " E " + group(5, 32) + " E"},
      {"a name going on after the number", ContentKind::Pictures, false, {{"bild_07_start.pic", 2048}}, group(7, 32) + " E"},
      {"longer file cut", ContentKind::Pictures, false, {{"BILD_02.PIC", 3000}}, group(2, 32) + " E"},
      {"short picture", ContentKind::Pictures, false, {{"bild_03.pic", 100}}, "3:0 !"},
      {"48-pixel icon 3", ContentKind::Icon48, false, {{"icon48_03.pic", 288}}, group(3, 5) + " E"},
      {"32-pixel icons 0 to 2", ContentKind::Icon32, false,
       {{"icon32_00.pic", 128}, {"icon32_01.pic", 128}, {"icon32_02.pic", 128}}, "0:0 0:1 0:2 0:3 E 2:0 2:1 E"},
      {"32-pixel icon 3 fills the place after 0", ContentKind::Icon32, false, {{"icon32_00.pic", 128}, {"icon32_03.pic", 128}},
       "0:0 0:1 2:2 2:3 E"},
      {"16-pixel icons 00 to 02", ContentKind::Icon16, false,
       {{"icon16_00.pic", 32}, {"icon16_01.pic", 32}, {"icon16_02.pic", 32}}, "0:0 0:1 E"},
      {"16-pixel icons 8 to 17", ContentKind::Icon16, false,
       {{"icon16_08.pic", 32}, {"icon16_09.pic", 32}, {"icon16_10.pic", 32}, {"icon16_11.pic", 32},
        {"icon16_12.pic", 32}, {"icon16_13.pic", 32}, {"icon16_14.pic", 32}, {"icon16_15.pic", 32},
        {"icon16_16.pic", 32}, {"icon16_17.pic", 32}},
       "8:0 8:1 8:2 8:3 E 16:0 E"},
      {"64-pixel icon 63", ContentKind::Icon64, false, {{"icon64_63.pic", 512}}, group(63, 8) + " E"},
      {"uni-text", ContentKind::UniText, false, {{"unimeld_v2.txt", 2048}}, group(0, 32) + " E"},
      {"no uni-text", ContentKind::UniText, false, {}, ""},
      {"empty picture skipped", ContentKind::Pictures, false, {{"bild_00.pic", 0}, {"bild_04.pic", 2048}}, group(4, 32) + " E"},
      {"hybrid: 16-pixel pair", ContentKind::Icon16, true, {{"icon16_00.pic", 32}, {"icon16_01.pic", 32}}, "0:0 E"},
      {"hybrid: 02 without 03", ContentKind::Icon16, true,
       {{"icon16_00.pic", 32}, {"icon16_01.pic", 32}, {"icon16_02.pic", 32}}, "0:0 E"},
      {"hybrid: exact names only", ContentKind::Pictures, true, {{"bild_07_start.pic", 2048}, {"bild_09.pic", 2048}},
       group(9, 32) + " E"},
      {"hybrid: uni-text by its name", ContentKind::UniText, true, {{"unimeld.txt", 2048}}, group(0, 32) + " E"},
  };
  // Each row gets a folder of its own, so files of an earlier row can't be picked up, and a rising
  // seed gives each file of a row different bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    int seed = 1;
    for (const File& f : c.files) write(dir.path(), f.name, pattern(f.size, seed++));
    const auto blocks = pack(c.kind, dir.path(), c.exact);
    EXPECT_EQ(shape(blocks), c.blocks);
    for (const auto& b : blocks)
      if (b.endBlock) {
        EXPECT_EQ(dataOf(b.data), QByteArray(64, 0)) << "end blocks carry zeros";
      }
    // Looked at after pack() has run, because the packer itself removes the empty file while it
    // searches for items.
    for (const File& f : c.files)
      if (f.size == 0) {
        EXPECT_FALSE(QFile::exists(dir.filePath(f.name))) << "an empty item file is deleted";
      }
  }
}

TEST(ItemPacker, BlockContents) {
  QTemporaryDir dir;
  const QByteArray icon48 = pattern(288, 3), a = pattern(32, 4), b = pattern(32, 5), c = pattern(32, 6);
  const QByteArray picture = pattern(3000, 7);
  write(dir.path(), "icon48_03.pic", icon48);
  write(dir.path(), "icon16_00.pic", a);
  write(dir.path(), "icon16_01.pic", b);
  write(dir.path(), "icon16_02.pic", c);
  // Two files that both fit picture 01, with different lengths and seeds, so the bytes of the last
  // block tell which of them was taken.
  write(dir.path(), "bild_01_x.pic", picture);
  write(dir.path(), "Bild_01_a.pic", pattern(2048, 8));
  const auto i48 = pack(ContentKind::Icon48, dir.path(), false);
  ASSERT_EQ(i48.size(), 6u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dataOf(i48[size_t(k)].data), icon48.mid(64 * k, 64));
  // 288 bytes are four blocks of 64 and a rest of 32, bytes 256 to 287. The rest fills the first
  // half of the fifth block and 0xFF the second half; the sixth entry is the end block.
  EXPECT_EQ(dataOf(i48[4].data, 2, 32), icon48.mid(256, 32));
  EXPECT_EQ(dataOf(i48[4].data, 34, 32), QByteArray(32, char(0xFF)));
  const auto i16 = pack(ContentKind::Icon16, dir.path(), false);
  ASSERT_EQ(i16.size(), 3u);
  EXPECT_EQ(dataOf(i16[0].data), a + b);
  // Icon 02 has no partner, so its half of the block is followed by zeros, where the 48-pixel
  // icon's last block above is filled with 0xFF. The two fill values must not be merged into one.
  EXPECT_EQ(dataOf(i16[1].data), c + QByteArray(32, 0));
  EXPECT_EQ(i16[1].item, 3) << "the counter stands at the pair's second number";
  // Two matches: the first of the names sorted without regard to case.
  const auto pics = pack(ContentKind::Pictures, dir.path(), false);
  ASSERT_EQ(pics.size(), 33u);
  EXPECT_EQ(dataOf(pics[31].data), pattern(2048, 8).mid(31 * 64, 64));
  // A name of 9 characters or fewer is no item file.
  write(dir.path(), "b_1.pic", pattern(10, 1));
  EXPECT_TRUE(firstItemFile(dir.path(), "b*.pic").isEmpty()) << "the first name listed is too short";
  EXPECT_TRUE(firstItemFile(dir.path(), "bi*.pic").endsWith("bild_01_a.pic", Qt::CaseInsensitive));
  EXPECT_TRUE(pack(ContentKind::Icon64, dir.path() + "/missing", false).empty()) << "a missing folder sends nothing";
}

namespace {

// The STM32 head (type 151 of the Q336T line, or 104 of the TX line) or the
// hybrid module (type 50) on the simulated controller.
struct DisplayLink : DownloadLink {
  std::unique_ptr<LoadDisplay> model;
  int hidden = 0;
  QString shown;  // the last yellow or red message
  std::vector<int> endBlockNumbers;  // BlockNumber while a text end block went out

  // The machine type and the line flags are set before the model is activated, because activate()
  // builds its machine list from them. The callbacks hold this, so the link must stay where it was
  // constructed.
  explicit DisplayLink(DisplayUnit unit, int type = 151) {
    sim.setTextModeDelay(600);
    machines::fillMachineNameTables(st);
    st.MachineType = int16_t(type);
    st.ControllerFamily = unit == DisplayUnit::Stm32Head ? 5 : 4;
    if (unit == DisplayUnit::Stm32Head) machines::applyLineFlags(st, type);
    model = std::make_unique<LoadDisplay>(ctx, unit);
    model->frame.hideWindow = [this] { ++hidden; };
    // The model's waits call this on each pass, and that moves the engine and the simulated
    // controller forward. So start() runs a whole download before it returns, and the tests can
    // read the result right after it.
    ctx.wait.eachPass = [this] { pass(); };
  }
  // The link is stepped first, so the checks see the request as this step left it. An end block
  // stands in the request for several passes; only the change into it is recorded, giving one
  // number per end block instead of one per pass.
  void pass() {
    stepLink();
    const auto& r = eng.req();
    const bool inEnd = r.JobCode == 202 && r.BlockData[0] == 0xAA && r.BlockData[1] == 0xAA;
    if (inEnd && !wasInEnd) endBlockNumbers.push_back(r.BlockNumber);
    wasInEnd = inEnd;
    // Takes the part of the user: a message is answered in the pass that finds it, after its text
    // is kept. Tests therefore read shown after a run, and it stays empty when no message came up.
    if (model->frame.messageVisible) {
      shown = model->frame.messageText;
      model->frame.acknowledge();
    }
  }
  bool wasInEnd = false;
  // Turns the program's Windows path into a local one and creates the folder, so the result can be
  // written to at once.
  QString folder(const QString& win) {
    const QString local = svc::localPath(win);
    QDir().mkpath(local);
    return local;
  }
  // language counts from 1, the table from 0: language 2 on a one-line head gives texte.dsch, on a
  // two-line head texte_2_16.dsch. The layout is read from the model at the time of the call, so
  // activate() comes first. The language is also the seed, which lets a stored text be traced back
  // to its file.
  void putText(int language, qint64 size) {
    const QString name = model->unit == DisplayUnit::HybridModule ? "display." : (model->OneLineLayout ? "texte." : "texte_2_16.");
    write(folder(model->textFolder()), name + displayLanguages()[size_t(language - 1)].code, pattern(size, language));
  }
  void putItem(ContentKind kind, const QString& name, qint64 size, int seed) {
    write(folder(model->itemFolder(kind)), name, pattern(size, seed));
  }
  // Counts over the whole life of the link, repeated telegrams included. A test that wants one
  // run's share has to take the count before it and compare.
  int commands(uint8_t cmd) const {
    int n = 0;
    for (const auto& r : sim.requests()) n += r.command() == cmd ? 1 : 0;
    return n;
  }
};

// The slot byte goes out with each block of a file, so a file of 32 blocks with slot byte 0x11 is
// expected as 32 times 0x11, followed by the next file's bytes.
std::vector<uint8_t> expectedSlots(std::vector<uint8_t> perFile, int blocks) {
  std::vector<uint8_t> out;
  for (uint8_t b : perFile) out.insert(out.end(), size_t(blocks), b);
  return out;
}
// Slot bytes for a run over the 18 languages. The low five bits are the language less one:
// languages 2 to 17 give 0x41 to 0x50. The first and the last byte are passed in because they
// carry different upper bits from the ones between.
std::vector<uint8_t> allSlots(uint8_t first, uint8_t last) {
  std::vector<uint8_t> v{first};
  for (int n = 2; n <= 17; ++n) v.push_back(uint8_t(0x40 | (n - 1)));
  v.push_back(last);
  return v;
}

}  // namespace

TEST(LoadDisplayText, SlotBytesAndEndBlocks) {
  struct Case {
    const char* what;
    DisplayUnit unit;
    int type;
    int languageIndex;
    bool restore;
    uint8_t head;
    std::vector<uint8_t> perFile;
    int blocks;
    bool endBlocks;
  };
  // In these rows 0x40 stands on each file but the last of a run, and single files go without it.
  // 0x80 appears only with restore: on the first file for the one-line head and the hybrid module,
  // on the last for the two-line head (0x91). For the hybrid module the version matters too:
  // language 5 goes to slot 4 as 0x84 at 0x30, but to slot 1 as 0x01 at 0x2F.
  const Case cases[] = {
      {"one-line, all, restore", DisplayUnit::Stm32Head, 151, 0, true, 0, allSlots(0xC0, 0x11), 32, true},
      {"two-line, all, restore", DisplayUnit::Stm32Head, 104, 0, true, 0, allSlots(0x40, 0x91), 128, true},
      {"one-line, 18", DisplayUnit::Stm32Head, 151, 18, false, 0, {0x11}, 32, true},
      {"two-line, 18", DisplayUnit::Stm32Head, 104, 18, false, 0, {0x11}, 128, true},
      {"hybrid, all", DisplayUnit::HybridModule, 50, 0, false, 0x30, allSlots(0x40, 0x11), 32, false},
      {"hybrid, all, restore", DisplayUnit::HybridModule, 50, 0, true, 0x30, allSlots(0xC0, 0x11), 32, false},
      {"hybrid, 5 from 0x30, restore", DisplayUnit::HybridModule, 50, 5, true, 0x30, {0x84}, 32, false},
      {"hybrid, 5 below 0x30", DisplayUnit::HybridModule, 50, 5, true, 0x2F, {0x01}, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayLink w(c.unit, c.type);
    w.st.HeadCpuVersion = c.head;
    w.model->activate();
    // The 18 files are written even for a row that sends one language, so a wrong choice shows as
    // wrong bytes in the store and not merely as a missing file.
    for (int n = 1; n <= 18; ++n) w.putText(n, c.blocks * 64);
    w.model->chooseLanguage(c.languageIndex);
    w.model->setRestore(c.restore);
    ASSERT_TRUE(w.model->frame.startEnabled);
    w.model->start();
    EXPECT_EQ(w.model->lastEnd, TextRunEnd::Done);
    EXPECT_EQ(w.model->frame.panels[0], text(7, 10));
    EXPECT_EQ(w.sim.textSlotBytes(), expectedSlots(c.perFile, c.blocks));
    const auto ends = w.sim.contentEnds();
    EXPECT_EQ(ends.size(), c.endBlocks ? c.perFile.size() : 0u);
    for (const auto& e : ends) {
      EXPECT_EQ(e.job, 202);
      EXPECT_EQ(e.group.size(), size_t(c.blocks)) << "an end block after every file";
      EXPECT_EQ(bytesOf(e.data), QByteArray(64, char(0xFF)));
    }
    if (c.endBlocks) {
      // Blocks count from 0, so the end block's number is one past the last: 32 after blocks 0 to
      // 31, and 128 for the two-line texts.
      EXPECT_EQ(w.endBlockNumbers, std::vector<int>(c.perFile.size(), c.blocks)) << "BlockNumber of the end block";
      size_t endTelegrams = 0;
      for (const auto& r : w.sim.requests())
        if (r.command() == 202 && r.plain[3] == 0xAA) {
          ++endTelegrams;
          // Three leading bytes, the two head bytes at 3 and 4, 64 data bytes at 5 to 68, then the
          // fill byte and the checksum make 71. No slot byte of this table is 0xAA, so byte 3 is
          // enough to tell an end telegram from a text block.
          ASSERT_EQ(r.plain.size(), 71u);
          EXPECT_EQ(r.plain[69], 0x00) << "the fill byte";
          EXPECT_EQ(r.plain[70], 0xF0) << "the checksum";
        }
      EXPECT_EQ(endTelegrams, c.perFile.size());
    }
    // The last file sent is checked in the store. 0x91 & 0x1F is slot 17, which must hold language
    // 18; for the hybrid row below 0x30 slot 1 must hold language 5. Index 0 means a run over the
    // languages, whose last is 18.
    const int slot = (c.perFile.back() & 0x1F);
    const int lastLanguage = c.languageIndex == 0 ? 18 : c.languageIndex;
    EXPECT_EQ(bytesOf(w.sim.textStore(slot)).left(c.blocks * 64), pattern(c.blocks * 64, lastLanguage));
  }
}

TEST(LoadDisplayText, LayoutByMachineType) {
  {
    DisplayLink w(DisplayUnit::Stm32Head, 104);
    w.model->activate();
    EXPECT_EQ(w.model->machineEntries.size(), 16);
    EXPECT_EQ(w.model->machineIndex, 4);
    EXPECT_FALSE(w.model->OneLineLayout);
    // A two-line type leaves the language texts as the only kind that can be chosen; the other
    // kinds stay in the list but are disabled.
    for (int c = 0; c < kDisplayChoices; ++c)
      EXPECT_EQ(w.model->choiceEnabled[size_t(c)], c == int(DisplayChoice::LanguageText)) << c;
    w.model->chooseLanguage(2);
    EXPECT_EQ(svc::state().TextFileName, "texte_2_16.dsch");
    EXPECT_TRUE(w.model->textFolder().endsWith("Modul_STM32\\TX_Mediumrange\\display\\texte_2_16\\"));
    EXPECT_TRUE(w.model->picturePath.endsWith("TX307_311TP_40.jpg"));
    EXPECT_TRUE(w.model->maskPath.endsWith("TX307_311TP_40Mask.jpg"));
  }
  {
    DisplayLink w(DisplayUnit::Stm32Head, 151);
    w.model->activate();
    EXPECT_EQ(w.model->machineEntries.size(), 4);
    EXPECT_TRUE(w.model->OneLineLayout);
    for (bool on : w.model->choiceEnabled) EXPECT_TRUE(on);
    w.model->chooseLanguage(2);
    EXPECT_EQ(svc::state().TextFileName, "texte.dsch");
    EXPECT_TRUE(w.model->itemFolder(ContentKind::Icon48).endsWith("Modul_STM32\\Q336T\\display\\icon48\\"));
    // Another kind hides the language controls; a two-line type gives the
    // language texts back.
    w.model->select(DisplayChoice::Pictures);
    EXPECT_FALSE(w.model->languageControlsShown);
    // The line flag changes while the window is in use, so prepare() runs again before the machine
    // is chosen. Pictures is still selected at that moment, a kind the two-line layout doesn't
    // offer.
    w.st.Stm32GroupTX = true;
    w.model->prepare();
    w.model->chooseMachine(4);
    EXPECT_EQ(w.model->choice, DisplayChoice::LanguageText);
    EXPECT_TRUE(w.model->languageControlsShown);
  }
  {
    DisplayLink w(DisplayUnit::HybridModule, 50);
    w.model->activate();
    EXPECT_EQ(w.model->machineEntries.size(), 1);
    EXPECT_EQ(svc::state().MachineFolder, "hybridmodul\\Hybridmaschine_1\\");
    EXPECT_FALSE(w.model->choiceShown[size_t(DisplayChoice::Icon48)]);
    EXPECT_TRUE(w.model->picturePath.endsWith("hybridmodulmaschine_1_40.jpg"));
  }
  {
    // No line flag: an empty list, start never enabled; Abbruch closes.
    DisplayLink w(DisplayUnit::Stm32Head, 151);
    machines::applyLineFlags(w.st, -1);
    w.model->activate();
    EXPECT_TRUE(w.model->machineEntries.isEmpty());
    w.model->chooseLanguage(3);
    EXPECT_FALSE(w.model->frame.startEnabled);
    w.model->abbruchClick();
    EXPECT_EQ(w.hidden, 1);
  }
}

TEST(LoadDisplayText, FileLengths) {
  struct Case {
    qint64 size;
    size_t blocks;
    int endText;
  };
  // Only full blocks go out. 2047 bytes are 31 blocks and a rest of 63 that is not sent, so the
  // run ends with text 9. With 63 bytes not even one block is sent, and that has an end text of
  // its own, 22. Neither short file gets an end block.
  for (const Case c : {Case{2048, 32, 10}, Case{2047, 31, 9}, Case{63, 0, 22}}) {
    SCOPED_TRACE(c.size);
    DisplayLink w(DisplayUnit::Stm32Head, 151);
    w.model->activate();
    w.putText(3, c.size);
    w.model->chooseLanguage(3);
    w.model->start();
    EXPECT_EQ(w.sim.textSlotBytes().size(), c.blocks);
    EXPECT_EQ(w.shown, c.endText == 10 ? QString() : text(7, 4));
    EXPECT_EQ(w.model->frame.panels[0], text(7, c.endText));
    EXPECT_EQ(w.sim.contentEnds().size(), c.endText == 10 ? 1u : 0u);
  }
  {
    // A missing file: text 2 on red naming the file on this computer, "Spalte1" text 9.
    DisplayLink w(DisplayUnit::Stm32Head, 151);
    w.model->activate();
    w.model->chooseLanguage(3);
    w.model->start();
    const QString name = QString(w.model->OneLineLayout ? "texte." : "texte_2_16.") + displayLanguages()[2].code;
    EXPECT_EQ(w.shown, text(7, 2) + "\n" + QDir(w.folder(w.model->textFolder())).filePath(name));
    EXPECT_EQ(w.model->frame.panels[0], text(7, 9));
    EXPECT_EQ(w.model->lastEnd, TextRunEnd::FileMissing);
  }
}

TEST(LoadDisplayText, GivenUpBlockSendsTheFileAgain) {
  DisplayLink w(DisplayUnit::Stm32Head, 151);
  w.model->activate();
  w.putText(4, 2048);
  w.model->chooseLanguage(4);
  w.model->setRestore(false);
  // The low byte of the key is the block's first head byte, the high byte its second: slot 3,
  // which is language 4 without restore, and block 5. The next six tries of that block are
  // answered with busy.
  w.sim.queueBlockFault(0x03 | (5 << 8), sim::Fault::Busy, 6);
  int16_t repeats = 0;
  // This replaces the callback set by the constructor, so it has to call pass() itself or the link
  // would stand still. The highest count seen is kept, so the check doesn't depend on what the run
  // leaves in the counter.
  w.ctx.wait.eachPass = [&] {
    w.pass();
    repeats = std::max(repeats, w.st.TextRepeatCount);
  };
  const size_t before = w.sim.requests().size();
  w.model->start();
  EXPECT_EQ(repeats, 1);
  // Blocks 0 to 4 were taken before block 5 was given up, then the whole file of 32 blocks went
  // again. The first five therefore count twice.
  EXPECT_EQ(w.sim.textSlotBytes().size(), 5u + 32u);
  // After the sixth busy answer to block 5: one status poll, then block 0.
  const auto all = w.sim.requests();
  // Finds the first telegram of block 5 and adds 5 to reach its sixth try, as the tries follow
  // each other directly. The test for 0 keeps the first hit, so block 5 of the second round
  // doesn't move the index.
  size_t lastBusy = 0;
  for (size_t i = before; i < all.size(); ++i)
    if (all[i].command() == 202 && all[i].plain[4] == 5 && lastBusy == 0) lastBusy = i + 5;
  ASSERT_LT(lastBusy + 2, all.size());
  EXPECT_EQ(testsupport::hex(all[lastBusy + 1].raw), "AA 01 01 53");
  EXPECT_EQ(all[lastBusy + 2].command(), 202);
  EXPECT_EQ(all[lastBusy + 2].plain[4], 0) << "the file again from block 0";
  EXPECT_EQ(bytesOf(w.sim.textStore(3)).left(2048), pattern(2048, 4));
  EXPECT_EQ(w.model->frame.panels[0], text(7, 10));
}

TEST(LoadDisplayItems, PicturesReachTheStoreAndNamedEnds) {
  DisplayLink w(DisplayUnit::Stm32Head, 151);
  w.model->activate();
  // The numbers have a gap, so the run must skip missing pictures and go on to 05. The number is
  // also the seed, which ties the stored bytes to their picture.
  for (int n : {0, 1, 5}) w.putItem(ContentKind::Pictures, QString("bild_%1.pic").arg(n, 2, 10, QChar('0')), 2048, n);
  w.model->select(DisplayChoice::Pictures);
  w.model->start();
  EXPECT_EQ(w.model->frame.panels[0], text(7, 10));
  const auto blocks = w.sim.contentBlocks();
  EXPECT_EQ(blocks.size(), 96u);
  for (int n : {0, 1, 5}) {
    QByteArray got;
    // The store is keyed by job, item number and block number. Joining the 32 blocks in order and
    // comparing with the file finds a lost or exchanged block as well as wrong bytes.
    for (int k = 0; k < 32; ++k) got += bytesOf(blocks.at({204, uint8_t(n), uint8_t(k)}));
    EXPECT_EQ(got, pattern(2048, n)) << n;
  }
  const auto ends = w.sim.contentEnds();
  ASSERT_EQ(ends.size(), 3u);
  for (const auto& e : ends) {
    EXPECT_EQ(e.job, 204);
    EXPECT_EQ(e.group.size(), 32u);
    EXPECT_EQ(bytesOf(e.data), QByteArray(64, 0));
  }
  const auto s = w.sent();
  const auto first = std::find_if(s.begin(), s.end(), [](const std::string& t) { return t.rfind("AA 44 CC", 0) == 0; });
  ASSERT_NE(first, s.end());
  EXPECT_EQ(first->substr(0, 14), "AA 44 CC 00 00") << "job 204, byte 0 = 0, byte 1 = 0";
}

TEST(LoadDisplayItems, NothingToSend) {
  {
    DisplayLink w(DisplayUnit::Stm32Head, 151);
    w.model->activate();
    w.model->select(DisplayChoice::UniText);
    w.model->start();
    EXPECT_EQ(w.commands(203), 0);
    EXPECT_EQ(w.model->frame.panels[0], text(7, 22));
  }
  {
    DisplayLink w(DisplayUnit::HybridModule, 50);
    w.model->activate();
    w.model->select(DisplayChoice::UniText);
    w.model->start();
    EXPECT_EQ(w.commands(203), 0);
    EXPECT_EQ(w.model->frame.panels[0], text(7, 10)) << "the hybrid module has no text for an empty run";
  }
  {
    DisplayLink w(DisplayUnit::HybridModule, 50);
    w.model->activate();
    // Icon 02 has no partner 03, so the hybrid module sends just the block that holds 00 and 01,
    // 32 bytes each, and closes the group with one end block.
    w.putItem(ContentKind::Icon16, "icon16_00.pic", 32, 1);
    w.putItem(ContentKind::Icon16, "icon16_01.pic", 32, 2);
    w.putItem(ContentKind::Icon16, "icon16_02.pic", 32, 3);
    w.model->select(DisplayChoice::Icon16);
    w.model->start();
    const auto blocks = w.sim.contentBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(bytesOf(blocks.at({205, 0, 0})), pattern(32, 1) + pattern(32, 2));
    EXPECT_EQ(w.sim.contentEnds().size(), 1u);
  }
}

TEST(LoadDisplayItems, GivenUpItemBlockGoesAgain) {
  DisplayLink w(DisplayUnit::Stm32Head, 151);
  w.model->activate();
  w.putItem(ContentKind::Icon64, "icon64_02.pic", 512, 2);
  w.model->select(DisplayChoice::Icon64);
  // Item 2 in the low byte, block 3 in the high byte, busy six times. Unlike a text file, which
  // starts again from block 0, an item goes on with the block that was given up.
  w.sim.queueBlockFault(0x02 | (3 << 8), sim::Fault::Busy, 6);
  int16_t repeats = 0;
  w.ctx.wait.eachPass = [&] {
    w.pass();
    repeats = std::max(repeats, w.st.TextRepeatCount);
  };
  w.model->start();
  EXPECT_EQ(repeats, 1);
  const auto all = w.sim.requests();
  auto isBlock3 = [](const sim::Request& r) { return r.command() == 208 && r.plain[3] == 2 && r.plain[4] == 3; };
  int tries = 0;
  size_t sixth = 0;
  // The count runs on past the sixth try on purpose: sixth marks the place where the poll must
  // follow, and tries must end at 7, one more for the repeat.
  for (size_t i = 0; i < all.size(); ++i)
    if (isBlock3(all[i]) && ++tries == 6) sixth = i;
  EXPECT_EQ(tries, 7) << "six busy answers, then the same block once more";
  ASSERT_LT(sixth + 2, all.size());
  EXPECT_EQ(testsupport::hex(all[sixth + 1].raw), "AA 01 01 53") << "the status poll";
  EXPECT_TRUE(isBlock3(all[sixth + 2])) << "the same block again";
  QByteArray got;
  for (int k = 0; k < 8; ++k) got += bytesOf(w.sim.contentBlocks().at({208, 2, uint8_t(k)}));
  EXPECT_EQ(got, pattern(512, 2));
  EXPECT_EQ(w.model->frame.panels[0], text(7, 10));
}

TEST(LoadDisplayItems, LineDropInAPictureGroupIsANamedEnd) {
  DisplayLink w(DisplayUnit::Stm32Head, 151);
  w.model->activate();
  for (int n : {0, 1, 2}) w.putItem(ContentKind::Pictures, QString("bild_%1.pic").arg(n, 2, 10, QChar('0')), 2048, n);
  w.model->select(DisplayChoice::Pictures);
  // The controller goes silent from block 10 of picture 1, so picture 0 is complete by then and
  // picture 1 is broken in the middle.
  w.sim.silenceFromBlock(0x01 | (10 << 8));
  w.eng.req().LostMessagePending = true;  // as going online leaves it
  // Watched on every pass, because the text for a good end could show for a moment and be
  // overwritten by the failure text before start() returns.
  bool sawDone = false;
  w.ctx.wait.eachPass = [&] {
    w.pass();
    sawDone = sawDone || w.model->frame.panels[0] == text(7, 10);
  };
  w.model->start();
  EXPECT_EQ(w.model->lastEnd, TextRunEnd::Aborted);
  EXPECT_EQ(w.model->frame.panels[0], text(7, 9));
  EXPECT_FALSE(sawDone);
  EXPECT_EQ(w.st.Online, 0);
  int tries = 0;
  for (const auto& r : w.sim.requests()) tries += r.command() == 204 && r.plain[3] == 1 && r.plain[4] == 10 ? 1 : 0;
  EXPECT_EQ(tries, 2);
  const auto ends = w.sim.contentEnds();
  EXPECT_EQ(ends.size(), 1u) << "the interrupted group stays open";
  // The engine keeps running after the loss; the count of picture telegrams must not grow, or
  // blocks would still go out on a lost connection.
  const size_t blocksBefore = w.commands(204);
  w.run(500);
  EXPECT_EQ(size_t(w.commands(204)), blocksBefore) << "then none";

  // Online again: every item is sent and the store equals the files.
  w.sim.returnToLine(false);
  // Puts the link back online by hand: what the broken exchange left behind is cleared first, the
  // port is opened only if it is closed, then the flags and the pacing are set. The run that
  // follows shows that the connection holds before a download is started on it.
  engine::ClearExchangeState(w.eng.req(), w.st);
  ASSERT_TRUE(w.line.portOpen() || w.line.setPortOpen(true));
  w.st.Online = 1;
  w.st.ClosingAllForms = false;
  w.eng.req().MaySend = 1;
  w.eng.setPacingInterval(500);
  w.eng.setPacingEnabled(true);
  w.run(1200);
  ASSERT_EQ(w.st.Online, 1);
  // Only the machine is chosen again; the kind selected before the loss still applies, as the
  // pictures compared below show.
  w.model->chooseMachine(1);
  w.model->start();
  EXPECT_EQ(w.model->frame.panels[0], text(7, 10));
  for (int n : {0, 1, 2}) {
    QByteArray got;
    for (int k = 0; k < 32; ++k) got += bytesOf(w.sim.contentBlocks().at({204, uint8_t(n), uint8_t(k)}));
    EXPECT_EQ(got, pattern(2048, n)) << n;
  }
  // One end block from picture 0 of the broken run and three from the repeat, which starts over
  // with picture 0 instead of going on at picture 1.
  EXPECT_EQ(w.sim.contentEnds().size(), 4u);
}

TEST(LoadDisplayItems, ShortItemFile) {
  DisplayLink w(DisplayUnit::Stm32Head, 151);
  w.model->activate();
  w.putItem(ContentKind::Pictures, "bild_00.pic", 2048, 0);
  w.putItem(ContentKind::Pictures, "bild_01.pic", 200, 1);
  w.model->select(DisplayChoice::Pictures);
  w.model->start();
  EXPECT_EQ(w.shown, text(7, 4));
  EXPECT_EQ(w.model->lastEnd, TextRunEnd::FileEnded);
  EXPECT_TRUE(w.model->messageAtKinds) << "the message stands over the list and the kinds";
  EXPECT_EQ(w.hidden, 1) << "the Abbruch handler closes the window";
  EXPECT_EQ(w.model->frame.panels[0], text(7, 9));
  // 200 bytes are three full blocks and 8 bytes left over; the rest is not sent and picture 1 gets
  // no end block, which makes 36 telegrams.
  EXPECT_EQ(w.commands(204), 32 + 1 + 3) << "picture 0, its end block and three blocks of picture 1";
  EXPECT_FALSE(w.eng.req().StatusPollOff);
}

TEST(LoadDisplayItems, OfflineEveryBlockCounts) {
  DisplayLink w(DisplayUnit::Stm32Head, 151);
  w.st.OfflineTestMode = true;
  w.model->activate();
  w.putItem(ContentKind::Icon32, "icon32_00.pic", 128, 0);
  w.model->select(DisplayChoice::Icon32);
  // The count is taken after activate(), so it covers the run alone: in offline test mode the run
  // must reach its good end without a single telegram.
  const size_t before = w.sim.requests().size();
  w.model->start();
  EXPECT_EQ(w.sim.requests().size(), before);
  EXPECT_EQ(w.model->frame.panels[0], text(7, 10));
  EXPECT_TRUE(w.model->frame.fertigEnabled);
}

// Whatever stands in an item file's place is skipped at once like a missing
// item (the run sends nothing of it), never read or deleted; the other
// pictures of the folder stay as they were.
TEST(ItemPacker, OutsideInputsInAPicturesPlace) {
  QTemporaryDir dir;
  write(dir.path(), "bild_01.pic", pattern(2048, 2));
  testsupport::OutsideFileLoader loader;
  loader.path = (dir.path() + "/bild_00.pic").toStdString();
  loader.good = pattern(2048, 1).toStdString();
  loader.keep = {(dir.path() + "/bild_01.pic").toStdString()};
  loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
  // Tells the helper whether picture 00 was used: its first block reads "0:0 ", while a run that
  // skips it begins with "1:0". A truncated or garbage file is still a file with bytes to send, so
  // those two inputs are allowed to load.
  loader.load = [&](std::string&) {
    const std::string blocks = shape(pack(ContentKind::Pictures, dir.path(), true));
    return blocks.rfind("0:0 ", 0) == 0;
  };
  testsupport::expectOutsideInputsRefused(loader);
}
