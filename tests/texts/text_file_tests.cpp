/*
 * Runs the display text and Mervo text editors on files in a temporary install tree and checks
 * which paths they open, what they show and which bytes they write back. A typical test puts an
 * edited file and its reference on disk, loads an editor with table numbers, sends keys by grid
 * position, saves, and compares the result byte for byte. Paths are built in Windows form and
 * turned into local ones just before disk access. The later tests put missing, empty or unusual
 * files in the edited file's place and expect a refusal that leaves the disk as it was.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

#include "base/program_state.h"
#include "outside_file_cases.h"
#include "platform/install_paths.h"
#include "texts/display_text_file.h"
#include "texts/mervo_text_file.h"

using namespace texts;

namespace {

// Gives each test its own temporary directory as install root. The paths live in the shared
// program state, so SetUp points them at the new directory before any editor is loaded.
class TextFiles : public ::testing::Test {
 protected:
  // The order matters: the root is set first, the paths are built next, and only then is the data
  // path copied. Copied earlier, data_ would miss what this build puts into the shared state.
  void SetUp() override {
    platform::setInstallRoot(root_.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    data_ = svc::state().paths.machineDataPath;
  }
  QString local(const QString& windowsPath) const { return svc::localPath(windowsPath); }
  // Creates the folders first, since QFile does not create them, and replaces earlier content. A
  // failed assertion here leaves only this helper, so the calling test goes on.
  void put(const QString& windowsPath, const QByteArray& bytes) {
    const QString path = local(windowsPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Gives an empty array both for a file that cannot be opened and for an empty one; use exists()
  // where the difference matters.
  QByteArray get(const QString& windowsPath) const {
    QFile f(local(windowsPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool exists(const QString& windowsPath) const { return QFile::exists(local(windowsPath)); }
  // Bytes run from 1 to 250 and are never 0, so a zero found after a save was written by the
  // editor. With seed 0 the first bytes are 1, 8, 15; another seed shifts the sequence so that two
  // files can be told apart.
  static QByteArray pattern(int n, int seed = 0) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char(1 + (i * 7 + seed) % 250);
    return b;
  }
  QTemporaryDir root_;
  QString data_;
};

TEST_F(TextFiles, HeadCpuTablesPathsAndReferences) {
  // The fields put variant before language, but load() takes entry, language, variant, user. The
  // rows value is one more than the number of text lines, for example 481 for 480 lines.
  struct Case { int entry; uint8_t variant; int language; int user; const char* edited; const char* reference; int rows; };
  const Case cases[] = {
      {0, 2, 1, 0, "Modul_PIC18\\qv305_355\\display\\vuzaraz\\display.dsch", "display.dsch", 481},
      {0, 1, 1, 0, "Modul_PIC18\\qv305_355\\display\\dedazu\\display.dsch", "display.dsch", 481},
      {3, 0, 0, 3, "Modul_PIC18\\q355t\\display\\dedazu\\display.eng", "display.eng", 481},
      {4, 0, 9, 0, "Modul_STM32\\TX_Mediumrange\\display\\texte_2_16\\texte_2_16.dan", "texte_2_16.dsch", 513},
      {5, 0, 0, 2, "Modul_STM32\\Q336T\\display\\texte\\texte.eng", "texte.eng", 129},
      {7, 0, 17, 0, "Modul_STM32\\Q355T\\display\\texte\\texte.rus", "texte.dsch", 129},
  };
  for (const Case& c : cases) {
    DisplayTextEditor ed;
    const QString edited = data_ + QString::fromLatin1(c.edited);
    // Drops the last path part and appends the reference name, so the reference is expected in the
    // edited file's own folder. Where both names are equal, the second put below simply overwrites
    // the first.
    const QString ref = edited.section(u'\\', 0, -2) + u'\\' + QString::fromLatin1(c.reference);
    put(edited, pattern(100));
    put(ref, pattern(100, 3));
    ASSERT_EQ(ed.load({c.entry, c.language, c.variant, c.user, data_}), LoadFailure::None) << c.edited;
    EXPECT_EQ(ed.editedPath(), edited);
    EXPECT_EQ(ed.referencePath(), ref);
    EXPECT_EQ(ed.gridRows(), c.rows);
  }
}

// The classic table is 480 lines of 17 bytes, 16 characters and a terminator, which makes 8160
// bytes; the remaining 32 bytes up to 8192 are fill.
TEST_F(TextFiles, ClassicSaveWritesTerminatorsAndFill) {
  const QString path = data_ + "Modul_PIC18\\qv305_355\\display\\vuzaraz\\display.dsch";
  const QByteArray before = pattern(8192);
  put(path, before);
  DisplayTextEditor ed;
  ASSERT_EQ(ed.load({0, 1, 2, 0, data_}), LoadFailure::None) << "German edited as its own reference";
  // Text rows count from 1, so row 2 starts at offset 17, just behind the first line's terminator.
  EXPECT_EQ(ed.text(2)[0], uint8_t(before[17]));
  EXPECT_EQ(ed.rowLabel(1), "M00 1");
  EXPECT_EQ(ed.rowLabel(2), "");
  EXPECT_EQ(ed.rowLabel(21), "M0 11");
  EXPECT_EQ(ed.lineLabel(2), " 2");
  ASSERT_EQ(ed.save(), QString());
  const QByteArray after = get(path);
  ASSERT_EQ(after.size(), 8192);
  for (int i = 0; i < 8192; ++i) {
    // Offsets 16, 33, 50 and so on are terminators, and everything from 8160 is fill. The input
    // holds no zeros, so each of these must come from the save, while all other bytes must pass
    // through unchanged.
    const bool zero = i >= 8160 || (i % 17) == 16;
    ASSERT_EQ(after[i], zero ? '\0' : before[i]) << "offset " << i;
  }
}

// These tables have no terminators: 512 or 128 lines of 16 characters fill 8192 or 2048 bytes
// exactly. The 300 bytes put behind them do not belong to the table, and save() must carry them
// over.
TEST_F(TextFiles, StmTablesWriteExactlyTheirLayoutAndKeepATail) {
  struct Case { int entry; const char* file; int size; int lines; };
  const Case cases[] = {
      {4, "Modul_STM32\\TX_Mediumrange\\display\\texte_2_16\\texte_2_16.eng", 8192, 512},
      {5, "Modul_STM32\\Q336T\\display\\texte\\texte.eng", 2048, 128},
  };
  for (const Case& c : cases) {
    const QString path = data_ + QString::fromLatin1(c.file);
    const QByteArray before = pattern(c.size + 300);
    put(path, before);
    DisplayTextEditor ed;
    ASSERT_EQ(ed.load({c.entry, 0, 0, 1, data_}), LoadFailure::None);
    // Type "Ab" into line 3, characters 5 and 6.
    EXPECT_EQ(ed.key('A', kShift, {3, 6}).cursor, (GridPos{3, 7}));
    // Without the shift flag the same kind of key code gives a lower-case letter, so 'B' is stored
    // as 'b'.
    ed.key('B', 0, {3, 7});
    ASSERT_EQ(ed.save(), QString());
    QByteArray expected = before;
    expected[2 * 16 + 4] = 'A';
    expected[2 * 16 + 5] = 'b';
    EXPECT_EQ(get(path), expected) << c.file << ": the tail after the layout stays";
  }
}

TEST_F(TextFiles, ShortTableShowsEmptyCellsAndIsFilledOnSave) {
  const QString path = data_ + "Modul_STM32\\Q31TU\\display\\texte\\texte.dsch";
  put(path, QByteArray("Hallo"));
  DisplayTextEditor ed;
  ASSERT_EQ(ed.load({6, 1, 0, 0, data_}), LoadFailure::None);
  EXPECT_EQ(ed.text(1)[5], 0);
  EXPECT_EQ(ed.text(128)[15], 0);
  ASSERT_EQ(ed.save(), QString());
  QByteArray expected(2048, '\0');
  expected.replace(0, 5, "Hallo");
  EXPECT_EQ(get(path), expected);
}

TEST_F(TextFiles, MissingOrEmptyFilesFailWithoutTouchingTheDisk) {
  const QString folder = data_ + "Modul_STM32\\Q336T\\display\\texte\\";
  DisplayTextEditor ed;
  // Both files are missing here, and the failure names the edited one. The reference is reported
  // only once the edited file can be read, as the last load in this test shows.
  EXPECT_EQ(ed.load({5, 3, 0, 0, data_}), LoadFailure::Edited);
  EXPECT_FALSE(exists(folder + "texte.span")) << "reading never creates the file";
  EXPECT_FALSE(ed.canSave());
  EXPECT_FALSE(ed.key('A', 0, {1, 2}).handled);
  // After a failed load, save() must return an error text and write nothing; otherwise it would
  // create a table of blanks where no file was.
  EXPECT_FALSE(ed.save().isEmpty());
  EXPECT_FALSE(exists(folder + "texte.span"));
  put(folder + "texte.span", QByteArray());
  EXPECT_EQ(ed.load({5, 3, 0, 0, data_}), LoadFailure::Edited);
  EXPECT_TRUE(exists(folder + "texte.span")) << "an empty file is not deleted";
  put(folder + "texte.span", pattern(2048));
  EXPECT_EQ(ed.load({5, 3, 0, 0, data_}), LoadFailure::Reference);
  EXPECT_FALSE(exists(folder + "texte.dsch"));
  EXPECT_FALSE(ed.canSave());
}

// After saveAs() the new path is the edited file, so the later save() puts the 'Y' there and the
// first file keeps its old hash.
TEST_F(TextFiles, SaveAsMovesTheEditedFile) {
  const QString path = data_ + "Modul_STM32\\Q336T\\display\\texte\\texte.dsch";
  const QByteArray original = pattern(2100);
  put(path, original);
  DisplayTextEditor ed;
  ASSERT_EQ(ed.load({5, 1, 0, 0, data_}), LoadFailure::None);
  ed.key('X', kShift, {1, 2});
  // saveAs() is given a local path here, unlike put(), get() and exists(), which convert a Windows
  // path themselves.
  const QString other = local(data_ + "kopie.dsch");
  ASSERT_EQ(ed.saveAs(other), QString());
  ed.key('Y', kShift, {1, 3});
  ASSERT_EQ(ed.save(), QString());
  EXPECT_EQ(QCryptographicHash::hash(get(path), QCryptographicHash::Sha256),
            QCryptographicHash::hash(original, QCryptographicHash::Sha256));
  QFile f(other);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray copy = f.readAll();
  // The original has 2100 bytes, but the copy holds just the 2048 of the layout: the 52 bytes
  // behind the table stay with the file they came from.
  ASSERT_EQ(copy.size(), 2048);
  EXPECT_EQ(copy.left(2), "XY");
  EXPECT_EQ(copy.mid(2), original.mid(2, 2046));
  // Onto an existing longer file: exactly the layout afterwards.
  const QString longer = local(data_ + "lang.dsch");
  put(data_ + "lang.dsch", pattern(5000));
  ASSERT_EQ(ed.saveAs(longer), QString());
  EXPECT_EQ(QFileInfo(longer).size(), 2048);
}

// ---- Mervo language-group files

QByteArray record(int chars, const char* text, char fill = ' ') {
  // Builds one record of chars + 1 bytes: the text, cut to chars if longer, then the fill, then a
  // zero terminator. record(16, "Text") is 17 bytes long.
  QByteArray r(chars + 1, fill);
  r[chars] = '\0';
  for (int i = 0; text[i] && i < chars; ++i) r[i] = text[i];
  return r;
}

TEST_F(TextFiles, MervoPathsAndReferences) {
  EXPECT_EQ(mervoFolder(4, 1) + mervoFileName(4, 1, 12), "mervo\\q26n\\sprachgruppe_B\\12_B_DK.t_hex");
  EXPECT_EQ(mervoFileName(0, 0, 14), "14_A_CZ.hex");
  EXPECT_EQ(mervoFileName(3, 1, 13), "13_B_SLO.hex");
  const QString folder = data_ + "mervo\\q26n\\sprachgruppe_B\\";
  put(folder + "12_B_DK.t_hex", record(20, "Hej").repeated(100));
  put(folder + "01_B_D.t_hex", record(20, "Hallo").repeated(100));
  put(folder + "00_B_GB.t_hex", record(20, "Hello").repeated(100));
  // The user language picks the reference: 0 expects the D file and 5 the GB file, while the
  // edited file stays the same.
  for (auto [user, ref] : {std::pair{0, "01_B_D.t_hex"}, std::pair{5, "00_B_GB.t_hex"}}) {
    MervoTextEditor ed;
    ASSERT_EQ(ed.load({4, 1, 12, user, data_}), LoadFailure::None);
    EXPECT_EQ(ed.editedPath(), folder + "12_B_DK.t_hex");
    EXPECT_EQ(ed.referencePath(), folder + ref);
    EXPECT_EQ(ed.textCount(), 100);
    // Twenty characters starting in column 2 end in column 21; the 16-character files end in
    // column 17.
    EXPECT_EQ(ed.lastCol(), 21);
  }
}

// In 16-character files a single empty record counts as a text, and the list ends at two empty
// ones in a row or at an empty last whole record. In 20-character files the first empty record
// ends it. Empty means that every character is 0x00 or 0xFF, so blanks are a text.
TEST(MervoEndOfList, Table) {
  const QByteArray text16 = record(16, "Text");
  const QByteArray zero16(17, '\0');
  const QByteArray ff16 = QByteArray(16, '\xFF') + '\0';
  QByteArray mixed16 = zero16;
  mixed16[3] = '\xFF';
  const QByteArray blanks16 = record(16, "");
  struct Case { const char* name; QByteArray file; int record; bool twenty; int count; };
  const Case cases[] = {
      {"hex: one empty record between texts is a text", text16.repeated(5) + zero16 + text16 + zero16 + zero16, 17, false, 7},
      {"hex: two empty records end", text16.repeated(5) + zero16 + zero16 + text16, 17, false, 5},
      {"hex: 0x00 and 0xFF mixed are empty", text16.repeated(2) + mixed16 + ff16 + text16, 17, false, 2},
      {"hex: blanks are a text", text16 + blanks16 + blanks16, 17, false, 3},
      {"hex: no empty record", text16.repeated(9), 17, false, 9},
      {"hex: the last whole record empty", text16.repeated(3) + zero16 + QByteArray(8, 'x'), 17, false, 3},
      {"hex: the first records empty", zero16 + zero16 + text16, 17, false, 0},
      {"t_hex: the first empty record ends", record(20, "a").repeated(7) + QByteArray(20, '\xFF') + '\0' + record(20, "b"), 21, true, 7},
      {"t_hex: empty first record", QByteArray(21, '\0') + record(20, "b"), 21, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mervoTextCount(c.file, c.record, c.twenty), c.count) << c.name;
}

// Seven texts, one end record of 0xFF and then 0x33 filler up to 4096 bytes. The filler is not
// empty by the counting rule, so only the end record keeps it from being taken for texts.
TEST_F(TextFiles, MervoSaveKeepsTheLengthAndZeroesPastTheEnd) {
  const QString folder = data_ + "mervo\\q318n\\sprachgruppe_A\\";
  QByteArray file;
  // left(20) drops the helper's zero terminator and 0x55 takes its place, so the test can see that
  // the save writes the terminators anew. The changing fill letter makes each record distinct.
  for (int i = 0; i < 7; ++i) file += record(20, "Zeile", char('A' + i)).left(20) + char(0x55);  // terminator not 0
  file += QByteArray(20, '\xFF') + char(0x55);
  while (file.size() < 4096) file += char(0x33);
  put(folder + "03_A_E.t_hex", file);
  put(folder + "00_A_GB.t_hex", record(20, "Hello").repeated(3));
  MervoTextEditor ed;
  ASSERT_EQ(ed.load({5, 0, 3, 1, data_}), LoadFailure::None);
  EXPECT_EQ(ed.textCount(), 7);
  // 195 records of 21 bytes take 4095 bytes; the one byte left over is no record but still counts
  // towards the kept length.
  EXPECT_EQ(ed.recordCount(), 195);
  EXPECT_EQ(ed.reference(4)[0], 0) << "reference records past its file are empty";
  EXPECT_EQ(ed.reference(3)[0], 'H');
  ASSERT_EQ(ed.save(), QString());
  const QByteArray after = get(folder + "03_A_E.t_hex");
  ASSERT_EQ(after.size(), 4096);
  for (int i = 0; i < 4096; ++i) {
    const int rec = i / 21, k = i % 21;
    // Records 0 to 6 are the texts and record 7 is the end record, whose 0xFF characters must
    // survive. Terminators, later records and the leftover byte all become 0.
    const char expected = rec <= 7 && k < 20 ? file[i] : '\0';
    ASSERT_EQ(after[i], expected) << "offset " << i;
  }
}

TEST_F(TextFiles, MervoSixteenCharacterFiles) {
  const QString folder = data_ + "mervo\\q21t\\sprachgruppe_A\\";
  // 2048 bytes: 120 records and an 8-byte tail.
  QByteArray file = record(16, "Eins") + QByteArray(17, '\0') + record(16, "Drei");
  while (file.size() < 2040) file += QByteArray(17, '\0');
  file += QByteArray(8, 'T');
  put(folder + "01_A_D.hex", file);
  MervoTextEditor ed;
  ASSERT_EQ(ed.load({3, 0, 1, 0, data_}), LoadFailure::None);
  EXPECT_EQ(ed.recordCount(), 120);
  EXPECT_EQ(ed.textCount(), 3);
  EXPECT_EQ(ed.lastCol(), 17);
  // Typing at the end of the last text row stays there; row 2 is an empty text.
  EXPECT_EQ(ed.key('Z', kShift, {3, 17}).cursor, (GridPos{3, 17}));
  // From the last column of a row that is not the last text, the cursor wraps to the first text
  // column of the next row.
  EXPECT_EQ(ed.key('Z', 0, {2, 17}).cursor, (GridPos{3, 2}));
  ASSERT_EQ(ed.save(), QString());
  QByteArray expected(2048, '\0');
  expected.replace(0, 17, record(16, "Eins"));
  // Column 17 is character index 15, so row 2 is written at 17 + 15 = 32 and row 3 at 34 + 15 =
  // 49. The other characters of row 2 stay 0 and are not turned into blanks. The 'T' tail is
  // zeroed, unlike the tail of the display tables.
  expected[17 + 15] = 'z';
  expected.replace(34, 17, record(16, "Drei"));
  expected[34 + 15] = 'Z';
  EXPECT_EQ(get(folder + "01_A_D.hex"), expected);
}

// With an end record in front there are no texts to edit and keys are refused, yet save()
// succeeds. It keeps the 20 bytes of 0xFF and zeroes the rest, including the three records behind
// them, at the old length of 89 bytes.
TEST_F(TextFiles, MervoEmptyFirstRecordStillRewritesTheFile) {
  const QString folder = data_ + "mervo\\q26n\\sprachgruppe_A\\";
  QByteArray file = QByteArray(20, '\xFF') + char(7) + record(20, "b").repeated(3) + QByteArray(5, 'x');
  put(folder + "01_A_D.t_hex", file);
  MervoTextEditor ed;
  ASSERT_EQ(ed.load({4, 0, 1, 0, data_}), LoadFailure::None);
  EXPECT_EQ(ed.textCount(), 0);
  EXPECT_EQ(ed.gridRows(), 1);
  EXPECT_FALSE(ed.key('A', 0, {1, 2}).handled);
  ASSERT_EQ(ed.save(), QString());
  QByteArray expected(file.size(), '\0');
  expected.replace(0, 20, QByteArray(20, '\xFF'));
  EXPECT_EQ(get(folder + "01_A_D.t_hex"), expected);
}

TEST_F(TextFiles, MervoFailuresAndSaveAs) {
  const QString folder = data_ + "mervo\\q12s\\sprachgruppe_B\\";
  MervoTextEditor ed;
  EXPECT_EQ(ed.load({0, 1, 2, 0, data_}), LoadFailure::Edited);
  EXPECT_FALSE(exists(folder + "02_B_F.hex"));
  // A failed load leaves two grid rows, whereas a loaded file without texts has one.
  EXPECT_EQ(ed.gridRows(), 2);
  const QByteArray original = record(16, "Bonjour").repeated(130);
  put(folder + "02_B_F.hex", original);
  EXPECT_EQ(ed.load({0, 1, 2, 0, data_}), LoadFailure::Reference);
  EXPECT_FALSE(ed.canSave());
  put(folder + "01_B_D.hex", record(16, "Hallo").repeated(130));
  ASSERT_EQ(ed.load({0, 1, 2, 0, data_}), LoadFailure::None);
  const QString longer = local(data_ + "neu.hex");
  put(data_ + "neu.hex", QByteArray(9000, 'x'));
  ed.key('1', 0, {1, 2});
  ASSERT_EQ(ed.saveAs(longer), QString());
  ASSERT_EQ(ed.save(), QString());
  // The typed '1' must appear only in the new file. That file shrinks from 9000 bytes to the 130 *
  // 17 = 2210 of the loaded one.
  EXPECT_EQ(get(folder + "02_B_F.hex"), original);
  QFile f(longer);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray written = f.readAll();
  EXPECT_EQ(written.size(), original.size());
  EXPECT_EQ(written.left(3), "1on");
}

}  // namespace

// Both editors against whatever stands in the edited file's place: refused at
// once with the load failure the window shows as its message, the reference
// and a saved copy untouched; any bytes of a good size are a text table.
TEST_F(TextFiles, OutsideInputsInTheEditedFilesPlace) {
  struct Case {
    const char* editor;
    QString folder;
    const char* edited;
    QByteArray good;
    std::vector<std::pair<const char*, QByteArray>> kept;  // the reference first
    // Each call makes a fresh editor, so nothing from one input can carry over to the next.
    std::function<LoadFailure()> load;
  };
  const Case cases[] = {
      {"display texts", data_ + "Modul_STM32\\Q336T\\display\\texte\\", "texte.eng", pattern(2048),
       {{"texte.dsch", pattern(2048, 3)}, {"texte.kopie", pattern(2048, 5)}},
       [&] {
         DisplayTextEditor ed;
         const LoadFailure failure = ed.load({5, 0, 0, 0, data_});
         // A load that succeeds but leaves the editor unable to save is passed on as a refusal, so
         // only a usable table counts as loaded.
         return failure == LoadFailure::None && !ed.canSave() ? LoadFailure::Edited : failure;
       }},
      {"Mervo texts", data_ + "mervo\\q26n\\sprachgruppe_B\\", "12_B_DK.t_hex", record(20, "Hej").repeated(100),
       {{"01_B_D.t_hex", record(20, "Hallo").repeated(100)}},
       [&] { return MervoTextEditor().load({4, 1, 12, 0, data_}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor);
    testsupport::OutsideFileLoader loader;
    for (const auto& [name, bytes] : c.kept) {
      put(c.folder + name, bytes);
      loader.keep.push_back(local(c.folder + name).toStdString());
    }
    loader.path = local(c.folder + c.edited).toStdString();
    loader.good = c.good.toStdString();
    // These two kinds may load because a short table is filled up and character values are not
    // checked.
    loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
    loader.reportsMessage = true;
    loader.load = [&](std::string& message) {
      const LoadFailure failure = c.load();
      if (failure == LoadFailure::Edited) message = "edited file refused";
      // The reference is in place throughout, so a reference failure would mean that the wrong
      // file was blamed.
      EXPECT_NE(failure, LoadFailure::Reference);
      return failure == LoadFailure::None;
    };
    testsupport::expectOutsideInputsRefused(loader);
  }
}

TEST_F(TextFiles, SaveLeavesAnEditedFileThatBecameUnreadableAlone) {
  const QString path = data_ + "Modul_STM32\\Q336T\\display\\texte\\texte.dsch";
  put(path, pattern(2048));
  DisplayTextEditor ed;
  ASSERT_EQ(ed.load({5, 1, 0, 0, data_}), LoadFailure::None);
  // The file is replaced by a named pipe between load and save: the bytes the
  // save keeps behind the table cannot be read, so the save refuses at once
  // and the pipe is not replaced by a file that lost them.
  const std::string pipe = local(path).toStdString();
  // mkfifo fails if the name is already taken, so the regular file has to go first.
  QFile::remove(local(path));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  QString error;
  ASSERT_TRUE(testsupport::returnsWithoutPipeWriter([&] { error = ed.save(); }, pipe));
  EXPECT_FALSE(error.isEmpty());
  // Both checks are needed: the first rules out a regular file written over the pipe, the second a
  // pipe that was removed.
  EXPECT_EQ(QFileInfo(local(path)).isFile(), false);
  EXPECT_TRUE(QFileInfo::exists(local(path)));
}
