/*
 * Checks the list reading code from single fields up to whole files. A table of inputs drives
 * ListFieldReader, each row giving the expected fields and the end state after them; separate
 * tests cover the length limit and the line count. The code page tests compare decoded bytes with
 * hand-picked characters and with Qt's converters, and another table pins how a number at the
 * start of a field is read. The file tests build files, links, a pipe and a folder in a temporary
 * directory and compare the status, bytes and error text from readListFile.
 */
#include "lists/list_field_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pipe_release.h"

using namespace lists;

namespace {

// What one read() must return. There is no overflow member because the table test expects it to be
// false for every field.
struct Expected {
  std::u16string text;
  bool quoted;
  bool endOfRecord;
};

struct FieldCase {
  const char* name;
  std::string input;
  std::vector<Expected> fields;
  bool atEndAfter;  // end state after the listed fields
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// FieldCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldReaderTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldReaderTable, ReadsFieldsAsListed) {
  const FieldCase& c = GetParam();
  ListFieldReader reader(QByteArray::fromStdString(c.input), CodePage::Windows1252);
  // Reads exactly as many fields as the row lists. A row that wants to see a read beyond the input
  // has to list that empty field itself, as "7\n" does with its second entry.
  for (size_t i = 0; i < c.fields.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i + 1));
    const ListField f = reader.read();
    const QString want = QString::fromStdU16String(c.fields[i].text);
    EXPECT_EQ(f.text, want);
    // The length counts decoded UTF-16 units without the quotes: the seven bytes inside the quotes
    // of the umlaut row give 7.
    EXPECT_EQ(f.length, want.size());
    EXPECT_EQ(f.quoted, c.fields[i].quoted);
    EXPECT_EQ(f.endOfRecord, c.fields[i].endOfRecord);
    EXPECT_FALSE(f.overflow);
  }
  // A line feed as the last byte does not yet set the end state: after "\n" and one read it is
  // still false, and "7\n" needs a second read. Input cut off without a line feed reaches the end
  // in its last field, which then has endOfRecord false.
  EXPECT_EQ(reader.atEnd(), c.atEndAfter);
}

// Quotes switch a state on and off: inside them a semicolon is text and @ becomes a line feed, but
// a line feed still ends the record even if the quote was never closed. GoogleTest needs the row
// names to be unique and made of letters, digits and underscores. The umlaut literal is split
// after \xDF because the following e would otherwise be taken as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Syntax, FieldReaderTable,
    ::testing::Values(
        FieldCase{"record_with_quoted_semicolon_and_at", "1;\"M\";5;\"a;b@c\"\r\n",
                  {{u"1", false, false}, {u"M", true, false}, {u"5", false, false}, {u"a;b\nc", true, true}},
                  false},
        FieldCase{"two_quotes_in_a_row_store_nothing", "\"a\"\"b\"\n", {{u"ab", true, true}}, false},
        FieldCase{"text_outside_and_inside_quotes_joined", "ab\"cd\"ef;x\n", {{u"abcdef", true, false}, {u"x", false, true}}, false},
        FieldCase{"empty_line", "\n", {{u"", false, true}}, false},
        FieldCase{"at_outside_quotes_stays", "a@b\n", {{u"a@b", false, true}}, false},
        FieldCase{"last_record_without_line_end", "1;\"x\"", {{u"1", false, false}, {u"x", true, false}}, true},
        FieldCase{"read_at_end_gives_empty_field", "7\n", {{u"7", false, true}, {u"", false, false}}, true},
        FieldCase{"cr_only_line_ends_do_not_end_records", "1\r2\r\n3\n", {{u"12", false, true}, {u"3", false, true}}, false},
        FieldCase{"unclosed_quote_runs_to_line_end", "\"a;b\nc;d\n",
                  {{u"a;b", true, true}, {u"c", false, false}, {u"d", false, true}}, false},
        FieldCase{"windows_1252_umlauts", "\"Gr\xF6\xDF" "e \x80\"\n", {{u"Größe €", true, true}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldReader, FieldOf255CharactersIsReadWholeAndOneMoreOverflows) {
  const std::string ok(255, 'x');
  // The quotes do not use up the limit: 255 characters between them still fit, and the next read
  // must start cleanly behind the semicolon.
  ListFieldReader good(QByteArray::fromStdString("\"" + ok + "\";1\n"), CodePage::Windows1252);
  ListField f = good.read();
  EXPECT_FALSE(f.overflow);
  EXPECT_EQ(f.length, 255);
  EXPECT_EQ(good.read().text, QStringLiteral("1"));

  // 256 characters: the field keeps the first 255 and reports the surplus through the flag, so a
  // caller cannot detect it from the length alone.
  ListFieldReader bad(QByteArray::fromStdString("\"" + ok + "y\"\n"), CodePage::Windows1252);
  f = bad.read();
  EXPECT_TRUE(f.overflow);
  EXPECT_EQ(f.length, 255);
}

TEST(FieldReader, LineCountFollowsLineFeeds) {
  // The line number moves when a read consumes a line feed, so it already names the line of the
  // next field. Reading "a" takes CR LF as one line end and gives 2, "b" stops at the semicolon
  // and stays at 2, "c" gives 3.
  ListFieldReader reader(QByteArray("a\r\nb;c\nd"), CodePage::Windows1252);
  EXPECT_EQ(reader.line(), 1);
  reader.read();
  EXPECT_EQ(reader.line(), 2);
  reader.read();
  EXPECT_EQ(reader.line(), 2);
  reader.read();
  EXPECT_EQ(reader.line(), 3);
}

TEST(CodePages, EachLanguageFolderDecodesItsScript) {
  // The byte is unsigned so that values from 0x80 upward do not turn negative on platforms where
  // char is signed.
  struct Case { int language; unsigned char byte; char16_t expected; };
  const Case cases[] = {
      {0, 0xE4, u'ä'},  {0, 0x80, u'€'}, {10, 0xF6, u'ö'},   // Windows-1252
      {11, 0xB3, u'ł'}, {12, 0xF5, u'ő'}, {14, 0xE8, u'č'},  // Windows-1250
      {15, 0xF0, u'ğ'}, {15, 0xFD, u'ı'},                    // Windows-1254
      {16, 0xE1, u'α'}, {16, 0xA2, u'Ά'},                    // Windows-1253
      {17, 0xC0, u'А'}, {17, 0xFF, u'я'}, {17, 0xA8, u'Ё'},  // Windows-1251
      {0, 0x81, u'\u0081'},                                  // undefined byte keeps its value
      {99, 0xE4, u'ä'},                                      // unknown language: Western
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(decodeByte(codePageForLanguage(c.language), c.byte), c.expected);
  }
  // Whole strings go through the same page: five bytes become Cyrillic letters, while the blank
  // and the digit keep their ASCII values.
  EXPECT_EQ(decode(CodePage::Windows1251, "\xCF\xF3\xEC\xEF\xE0 1"), QStringLiteral("Пумпа 1"));
}

// Our tables must agree with Qt's Windows converters on every byte the code
// page defines. Qt has those converters through ICU, which Debian's Qt core
// library depends on (scripts/install-deps.sh); a build without them fails
// here rather than passing a check it never made.
TEST(CodePages, TablesAgreeWithTheSystemConverters) {
  const std::pair<CodePage, const char*> pages[] = {{CodePage::Windows1250, "windows-1250"},
                                                    {CodePage::Windows1251, "windows-1251"},
                                                    {CodePage::Windows1252, "windows-1252"},
                                                    {CodePage::Windows1253, "windows-1253"},
                                                    {CodePage::Windows1254, "windows-1254"}};
  int compared = 0;
  for (auto [page, name] : pages) {
    QStringDecoder system(name);
    ASSERT_TRUE(system.isValid()) << "this Qt build has no " << name << " converter (Qt without ICU)";
    // The counter is an int because an 8-bit type would wrap before reaching 256 and the loop
    // would never end.
    for (int b = 0; b < 256; ++b) {
      const char byte = char(b);
      const QString theirs = system.decode(QByteArrayView(&byte, 1));
      // Bytes the converter cannot map are left out of both the comparison and the count.
      if (theirs.size() != 1 || theirs[0] == QChar::ReplacementCharacter) continue;
      // A byte the code page leaves open may come back as its C1 control or unmapped.
      if (theirs[0].unicode() == b) { ++compared; continue; }
      // Reached only where the converter moves a byte to another code point, such as 0x80 to
      // U+20AC in windows-1252. The casts make a failure print numbers instead of characters.
      EXPECT_EQ(int(decodeByte(page, uchar(b))), int(theirs[0].unicode())) << name << " byte " << b;
      ++compared;
    }
  }
  // At least 601 of the 1280 bytes must have been counted, otherwise converters that map hardly
  // anything would let the test pass.
  EXPECT_GT(compared, 5 * 120) << "the converters decoded too few bytes to compare";
}

// Reading stops at the first character that cannot continue the number, so "1,5" gives 1 and "2e"
// gives 2, while blanks between digits are skipped and "1 2 3" gives 123. The whole number rounds
// halves to the even neighbour: 12.5 to 12, 13.5 to 14, -2.5 to -2.
TEST(ListNumbers, LeadingNumberRules) {
  struct Case { const char* field; double number; std::int64_t whole; };
  const Case cases[] = {
      {"&H1F", 31, 31},    {"&h1f", 31, 31},   {"&O17", 15, 15},   {" 12.5", 12.5, 12},
      {"13.5", 13.5, 14},  {"-2.5", -2.5, -2}, {"3x", 3, 3},       {"", 0, 0},
      {"abc", 0, 0},       {"1 2 3", 123, 123}, {"\t-4\n", -4, -4}, {"1.5E2", 150, 150},
      {"2e", 2, 2},        {"+7", 7, 7},       {".5", 0.5, 0},     {"0.51", 0.51, 1},
      {"1,5", 1, 1},       {"&HZZ", 0, 0},     {"65535", 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_DOUBLE_EQ(listNumber(QString::fromUtf8(c.field)), c.number);
    EXPECT_EQ(listInteger(QString::fromUtf8(c.field)), c.whole);
  }
}

TEST(ListFile, MissingAndEmptyFilesAreMissingAndStayAsTheyAre) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString missing = dir.filePath("none.txt");
  EXPECT_EQ(readListFile(missing).status, ListFileData::Missing);
  // Asking for a missing file must not create it as a side effect.
  EXPECT_FALSE(QFile::exists(missing));

  const QString empty = dir.filePath("empty.txt");
  { QFile f(empty); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
  EXPECT_EQ(readListFile(empty).status, ListFileData::Missing);
  EXPECT_TRUE(QFile::exists(empty));  // a user's empty file is not deleted

  const QString full = dir.filePath("full.txt");
  { QFile f(full); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("1;2\n"); }
  // The inner block has closed the file by now, so the buffered bytes are on disk before they are
  // read back.
  const ListFileData data = readListFile(full);
  EXPECT_EQ(data.status, ListFileData::Ok);
  EXPECT_EQ(data.bytes, QByteArray("1;2\n"));
}

// Only a regular file of bounded size is a list: anything else put in a list's
// place must not stall the program (a named pipe without a writer) or fill its
// memory (a device that never ends, a file far larger than any list).
TEST(ListFile, OnlyRegularFilesOfBoundedSizeAreRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pipe = dir.filePath("pipe.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // The link makes sure that the kind of file is judged by the target, not by the link itself.
  const QString pipeLink = dir.filePath("pipe-link.txt");
  ASSERT_TRUE(QFile::link(pipe, pipeLink));
  ListFileData data;
  for (const QString& path : {pipe, pipeLink}) {
    // First, and fatal: a regression here would make the device case below endless.
    ASSERT_TRUE(testsupport::returnsWithoutPipeWriter([&] { data = readListFile(path); }, path.toStdString()))
        << "the read waited for a writer of " << path.toStdString();
    EXPECT_EQ(data.status, ListFileData::Unreadable);
    EXPECT_TRUE(data.bytes.isEmpty());
  }

  const QString zero = dir.filePath("zero.txt");
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  const QString big = dir.filePath("big.txt");
  const QString limit = dir.filePath("limit.txt");
  // One size on each side of the boundary: the limit itself is still accepted, one byte more is
  // refused.
  for (const auto& [name, size] : {std::pair{big, kMaxListFileBytes + 1}, std::pair{limit, kMaxListFileBytes}}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));  // sparse: costs no disk
  }
  const QString linked = dir.filePath("linked.txt");
  { QFile f(dir.filePath("real.txt")); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("1;2\n"); }
  ASSERT_TRUE(QFile::link(dir.filePath("real.txt"), linked));

  struct Case {
    const char* what;
    QString path;
    ListFileData::Status status;
    qint64 bytes;
  } cases[] = {
      {"link to /dev/zero", zero, ListFileData::Unreadable, 0},
      {"folder", dir.path(), ListFileData::Unreadable, 0},
      {"one byte over the limit", big, ListFileData::Unreadable, 0},
      {"exactly the limit", limit, ListFileData::Ok, kMaxListFileBytes},
      {"link to a regular file", linked, ListFileData::Ok, 4},
      {"dangling link", dir.filePath("dangling.txt"), ListFileData::Missing, 0},
  };
  // The table above holds only the path, so the link can be made here, as long as it exists before
  // the loop. Its target is never created.
  ASSERT_TRUE(QFile::link(dir.filePath("nowhere.txt"), dir.filePath("dangling.txt")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data = readListFile(c.path);
    EXPECT_EQ(data.status, c.status) << data.error.toStdString();
    EXPECT_EQ(data.bytes.size(), c.bytes);
    // An error text comes with Unreadable and with no other status; a missing file is reported
    // without one.
    EXPECT_EQ(data.error.isEmpty(), c.status != ListFileData::Unreadable);
  }
}

}  // namespace
