/*
 * Builds parameter lists as text in memory, feeds them to the list reader under the rules of each
 * reader family, and checks the returned result and the table rows it filled. Text comes from a
 * record builder that can swap single fields, so a case usually differs from a good list in one
 * value. The result gives success, reason, line, field and records taken; the rows show what was
 * stored. A parameterized suite covers what the families share, and the separate tests cover their
 * own rules and reading from disk, including a missing file and a pipe.
 */
#include "parameters/parameter_list_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <map>
#include <string>

#include "pipe_release.h"

using namespace parameters;

namespace {

// One record: twelve good fields, with some of them replaced by position.
std::string rec(int number, const std::map<int, std::string>& replace = {}, int fieldCount = 12) {
  // Index 0 is a placeholder so that positions count from 1 as in the reader's reported field. The
  // last index is 14, so fieldCount must not exceed 14.
  std::string fields[15] = {"", std::to_string(number), "\"Name\"", "1", "\"Beschreibung\"", "\"0,1\"", "0", "100",
                            "1", "\"km/h\"", "0", "1", "1", "8448", "3"};
  std::string out;
  for (int i = 1; i <= fieldCount; ++i) {
    auto it = replace.find(i);
    // A replacement is written as given, so the caller supplies the quotes. One whose position
    // lies beyond fieldCount has no effect.
    out += (i > 1 ? ";" : "") + (it != replace.end() ? it->second : fields[i]);
  }
  return out + "\r\n";
}

// Records are numbered 0 to count - 1, and the same replacements go into each of them.
std::string records(int count, const std::map<int, std::string>& replace = {}, int fieldCount = 12) {
  std::string out;
  for (int n = 0; n < count; ++n) out += rec(n, replace, fieldCount);
  return out;
}

// The rows are a view into a table owned by the caller, which must outlive the call and any later
// look at the rows.
ListReadResult read(const std::string& text, const ListRules& rules, std::span<ParameterRow> rows) {
  return readParameterList(QByteArray::fromStdString(text), lists::CodePage::Windows1252, rules, rows);
}

struct Tables {
  ModuleParameterTable modules;
  ControllerParameterTable controller;
};

// The name is more than a label: TextAndRangeRulesOfItsColumns picks its expectations by it, so
// renaming an entry can change what is expected.
struct Reader {
  const char* name;
  ListRules rules;
  int required;  // complete records needed
  bool module;   // module table or controller table
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

// One entry per reader family as the editors configure them.
std::vector<Reader> allReaders() {
  // The third value must agree with the count demanded by the rules beside it. For
  // compactControllerRules that is the second argument, for example 32 in (66, 32).
  return {
      {"stm32_head_cpu", stm32HeadModuleRules(264), 264, true},
      {"stm32_bus_module", stm32HeadModuleRules(32), 32, true},
      {"classic_module", classicModuleRules(32, 2, 0, 0), 32, true},
      {"hybrid_module", hybridModuleRules(139), 139, true},
      {"hybrid_controller", hybridControllerRules(), 74, false},
      {"compact_controller_1209", compactControllerRules(66, 32), 32, false},
      {"compact_controller_1412", compactControllerRules(85, 42), 42, false},
      {"mervo_controller", mervoControllerRules(false), 128, false},
      {"stm32_compact_controller", stm32CompactControllerRules(true), 128, false},
  };
}

class EveryReader : public ::testing::TestWithParam<Reader> {
 protected:
  std::span<ParameterRow> rows() { return GetParam().module ? tables_->modules.module(2) : tables_->controller.rows(); }
  // GoogleTest creates a new fixture object for each test, so every test and parameter starts with
  // fresh tables.
  std::unique_ptr<Tables> tables_ = std::make_unique<Tables>();
};

TEST_P(EveryReader, RequiredRecordsPassAndOneShortFails) {
  const Reader& r = GetParam();
  ListReadResult ok = read(records(r.required), r.rules, rows());
  EXPECT_TRUE(ok.ok) << ok.reason.toStdString();
  EXPECT_EQ(ok.recordsTaken, r.required);
  EXPECT_EQ(rows()[1].name, QStringLiteral("Name"));
  EXPECT_EQ(rows()[1].unit, QStringLiteral("km/h"));

  // The rows still hold the data of the first read, so only the result can show that one record is
  // missing.
  const ListReadResult shortList = read(records(r.required - 1), r.rules, rows());
  EXPECT_FALSE(shortList.ok);
  EXPECT_EQ(shortList.recordsTaken, r.required - 1);

  // The last record without its line feed is not taken.
  std::string cut = records(r.required);
  // Removes both bytes of the closing "\r\n", which leaves required - 1 ended records and one open
  // one.
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(read(cut, r.rules, rows()).ok);
}

// Name limits: 20 characters in classic module lists, 25 elsewhere; text
// columns must be quoted unless empty; minimum -5 passes only in the
// STM32-head (template) reader.
TEST_P(EveryReader, TextAndRangeRulesOfItsColumns) {
  const Reader& r = GetParam();
  const bool classic = std::string(r.name) == "classic_module";
  // rfind with start 0 is a prefix test. It matches stm32_head_cpu but not
  // stm32_compact_controller, which must keep the ordinary minimum rule.
  const bool templ = std::string(r.name).rfind("stm32_head", 0) == 0 || std::string(r.name) == "stm32_bus_module";
  struct Case { const char* what; int position; std::string value; bool passes; };
  // Limits are tested in pairs where possible, such as 9 and 10 characters for the unit, so a
  // limit shifted by one is noticed.
  const Case cases[] = {
      {"name of 20", 2, "\"" + std::string(20, 'n') + "\"", true},
      {"name of 21", 2, "\"" + std::string(21, 'n') + "\"", !classic},
      {"name of 25", 2, "\"" + std::string(25, 'n') + "\"", !classic},
      {"name of 26", 2, "\"" + std::string(26, 'n') + "\"", false},
      {"unquoted name", 2, "abc", false},
      {"empty name", 2, "", true},
      {"quoted number", 3, "\"1\"", false},
      {"minimum -5", 6, "-5", templ},
      {"unit of 9", 9, "\"123456789\"", true},
      {"unit of 10", 9, "\"1234567890\"", false},
      {"factor of 19", 5, "\"" + std::string(19, '1') + "\"", false},
      {"access 4", 8, "4", false},
      {"flags 256", 12, "256", false},
      {"step 32767", 11, "32767", true},
      {"step 40000 does not fit 16 bits", 11, "40000", false},
      {"offset 40000 does not fit 16 bits", 10, "40000", false},
      {"field over 255 characters", 4, "\"" + std::string(256, 'd') + "\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Records 0 to 4 are good, record 5 carries the case, and the substr drops records 0 to 5 from
    // a full list to leave 6 to r.required. With 32 required this gives 33 records, numbered 0 to
    // 32.
    std::string text = records(5) + rec(5, {{c.position, c.value}}) + records(r.required + 1).substr(records(6).size());
    const ListReadResult res = read(text, r.rules, rows());
    EXPECT_EQ(res.ok, c.passes) << res.reason.toStdString();
    if (!c.passes) {
      EXPECT_EQ(res.line, 6);
      EXPECT_EQ(res.field, c.position);
    }
  }
}

// The generated names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readers, EveryReader, ::testing::ValuesIn(allReaders()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stm32HeadReader, NumbersFrom264AndNineNineNineGoToTheSpareRow) {
  auto tables = std::make_unique<Tables>();
  auto rows = tables->modules.module(1);
  const ListRules rules = stm32HeadModuleRules(264);

  // 264 records, then 264 itself and 999: 266 records, of which 265 are taken.
  std::string text = records(264) + rec(264, {{2, "\"Zeile 264\""}}) + rec(999, {{2, "\"Liste\""}});
  ListReadResult r = read(text, rules, rows);
  ASSERT_TRUE(r.ok) << r.reason.toStdString();
  // Records 0 to 263 fill their own rows and record 264 is the 265th taken. Reading stops counting
  // there, so the 999 record cannot overwrite the spare row.
  EXPECT_EQ(r.recordsTaken, 265);
  EXPECT_EQ(rows[kSpareRow].name, QStringLiteral("Zeile 264"));  // the 999 record was not taken
  EXPECT_EQ(rows[263].name, QStringLiteral("Name"));
  EXPECT_TRUE(rows[264].name.isEmpty());

  // 999 is valid whatever the record count; 33 is not in a 32-record list.
  auto bus = tables->modules.module(3);
  EXPECT_TRUE(read(records(32) + rec(999, {{2, "\"Version\""}}), stm32HeadModuleRules(32), bus).ok);
  EXPECT_EQ(bus[kSpareRow].name, QStringLiteral("Version"));
  // The bad number stands first so that it is met before enough good records have been taken.
  EXPECT_FALSE(read(rec(33) + records(32), stm32HeadModuleRules(32), bus).ok);
  EXPECT_FALSE(read(rec(998) + records(32), stm32HeadModuleRules(32), bus).ok);
}

TEST(ListReaders, FieldsAfterTheTwelfth) {
  auto tables = std::make_unique<Tables>();
  auto rows = tables->modules.module(4);
  // Template and hybrid module: 13th ignored, 14th fails. Classic: ignored.
  EXPECT_TRUE(read(records(32, {}, 13), stm32HeadModuleRules(32), rows).ok);
  EXPECT_FALSE(read(records(32, {}, 14), stm32HeadModuleRules(32), rows).ok);
  EXPECT_FALSE(read(records(32, {}, 14), hybridModuleRules(32), rows).ok);
  // The same 14 fields that fail in the two readers above pass here and in the hybrid controller
  // reader.
  EXPECT_TRUE(read(records(32, {}, 14), classicModuleRules(32, 4, 0, 0), rows).ok);
  EXPECT_TRUE(read(records(74, {}, 14), hybridControllerRules(), tables->controller.rows()).ok);

  // Mervo: columns 13 and 14 with CanMode; without it the last field lands in 13.
  auto controller = tables->controller.rows();
  ASSERT_TRUE(read(records(128, {{13, "8448"}, {14, "7"}}, 14), mervoControllerRules(true), controller).ok);
  EXPECT_EQ(controller[5].column13, 8448);
  EXPECT_EQ(controller[5].column14, 7);
  // Fresh tables are needed because column14 of the first table still holds 7, which would hide
  // whether this read leaves it at 0.
  auto other = std::make_unique<Tables>();
  ASSERT_TRUE(read(records(128, {{13, "8448"}, {14, "7"}}, 14), mervoControllerRules(false), other->controller.rows()).ok);
  // Without CanMode the 14th field overwrites what the 13th put there, so 7 replaces 8448.
  EXPECT_EQ(other->controller.at(5).column13, 7);
  EXPECT_EQ(other->controller.at(5).column14, 0);
  // The columns are numbers 0..65535.
  EXPECT_TRUE(read(records(128, {{13, "65535"}}, 13), mervoControllerRules(false), controller).ok);
  EXPECT_EQ(controller[0].column13, 65535);
  EXPECT_FALSE(read(records(128, {{13, "65536"}}, 13), mervoControllerRules(false), controller).ok);
  EXPECT_FALSE(read(records(128, {{14, "\"x\""}}, 14), stm32CompactControllerRules(true), controller).ok);
}

TEST(ListReaders, OrderRepeatsAndShortRecords) {
  std::string forward, backward;
  // Each row gets its own name and maximum, P0 with 100 up to P31 with 131, so a record stored in
  // the wrong row shows up.
  for (int n = 0; n < 32; ++n) forward += rec(n, {{2, "\"P" + std::to_string(n) + "\""}, {7, std::to_string(100 + n)}});
  for (int n = 31; n >= 0; --n) backward += rec(n, {{2, "\"P" + std::to_string(n) + "\""}, {7, std::to_string(100 + n)}});
  auto a = std::make_unique<Tables>();
  auto b = std::make_unique<Tables>();
  ASSERT_TRUE(read(forward, classicModuleRules(32, 2, 0, 0), a->modules.module(2)).ok);
  ASSERT_TRUE(read(backward, classicModuleRules(32, 2, 0, 0), b->modules.module(2)).ok);
  for (int n = 0; n < 32; ++n) {
    EXPECT_EQ(a->modules.at(2, n).name, b->modules.at(2, n).name);
    EXPECT_EQ(a->modules.at(2, n).max, b->modules.at(2, n).max);
  }

  // A later record for a row wins; a record that ends early leaves the rest of its row.
  auto t = std::make_unique<Tables>();
  auto rows = t->modules.module(2);
  // The full record 3 replaces this value with km/h. The short record that follows has no unit
  // field, so km/h must remain.
  rows[3].unit = QStringLiteral("alt");
  std::string text = records(32) + "3;\"kurz\";2\r\n";
  ASSERT_TRUE(read(text, stm32HeadModuleRules(32), rows).ok);
  EXPECT_EQ(rows[3].name, QStringLiteral("kurz"));
  EXPECT_EQ(rows[3].type, kChar);
  EXPECT_EQ(rows[3].unit, QStringLiteral("km/h"));
  EXPECT_EQ(rows[40].name, QString());  // rows without a record stay as they were
}

TEST(ClassicReader, DriveListMaximumDependsOnTypeVariant) {
  std::string text;
  // Every row has 200 in the file, so any other expected maximum comes from a cap applied by the
  // reader.
  for (int n = 0; n < 32; ++n) text += rec(n, {{7, "200"}});
  struct Case { int module; int variant; int version; int row; int expectedMax; };
  // For modules 1 and 9 with variant 0, rows 6 and 7 are capped at 125, and for module 1 row 8 at
  // 70. Variant 2 lifts the cap on row 7. In module 0, row 0 is capped at 17 for version 0x30 but
  // not for 0x2F.
  const Case cases[] = {
      {1, 0, 0, 7, 125}, {1, 0, 0, 6, 125}, {1, 0, 0, 8, 70}, {1, 0, 0, 9, 200},
      {9, 0, 0, 7, 125}, {1, 2, 0, 7, 200}, {2, 0, 0, 7, 200},
      {0, 0, 0x30, 0, 17}, {0, 0, 0x2F, 0, 200}, {0, 0, 0x30, 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "module " << c.module << " variant " << c.variant << " row " << c.row);
    auto t = std::make_unique<Tables>();
    ASSERT_TRUE(read(text, classicModuleRules(32, c.module, c.variant, c.version), t->modules.module(c.module)).ok);
    EXPECT_EQ(t->modules.at(c.module, c.row).max, c.expectedMax);
  }
  // A small file maximum stays as it is.
  auto t = std::make_unique<Tables>();
  // The cap only lowers: 50 is below the 125 for row 7 and is kept.
  ASSERT_TRUE(read(records(32, {{7, "50"}}), classicModuleRules(32, 1, 0, 0), t->modules.module(1)).ok);
  EXPECT_EQ(t->modules.at(1, 7).max, 50);
}

TEST(ListFiles, ModuleListsNeed32BytesAndFilesStayUntouched) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto t = std::make_unique<Tables>();
  const QString path = dir.filePath("liste.txt");
  EXPECT_FALSE(readParameterListFile(path, lists::CodePage::Windows1252, classicModuleRules(1, 20, 0, 0),
                                     t->modules.module(20), kModuleListMinimumBytes).ok);
  // The failed read must not create the missing file.
  EXPECT_FALSE(QFile::exists(path));

  // One record of 31 bytes is enough for a one-record list, but not a module list.
  const std::string one = "0;\"Stunden\";3;\"\";\"1\";0;9;3;\"\"\r\n";
  // Pins the length just below the module minimum; one more character would make the next check
  // pass or fail for another reason.
  ASSERT_EQ(one.size(), 31u);
  { QFile f(path); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(one.data(), qint64(one.size())); }
  // These rules ask for a single record, so the record count is not what refuses the file.
  EXPECT_FALSE(readParameterListFile(path, lists::CodePage::Windows1252, classicModuleRules(1, 20, 0, 0),
                                     t->modules.module(20), kModuleListMinimumBytes).ok);
  // The same bytes pass with the controller minimum, although the record ends after nine fields.
  EXPECT_TRUE(readParameterListFile(path, lists::CodePage::Windows1252, compactControllerRules(0, 1),
                                    t->controller.rows(), kControllerListMinimumBytes).ok);
  EXPECT_EQ(t->controller.at(0).name, QStringLiteral("Stunden"));
}

TEST(ListFiles, PipeInPlaceOfAListIsRefusedAtOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pipe = dir.filePath("liste.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  auto t = std::make_unique<Tables>();
  // Declared outside the lambda, which fills it by reference, so that the reason can be checked
  // afterwards.
  ListReadResult r;
  // Opening a FIFO for reading normally blocks until a writer opens it. The helper turns such a
  // wait into a failed assertion.
  ASSERT_TRUE(testsupport::returnsWithoutPipeWriter(
      [&] {
        r = readParameterListFile(pipe, lists::CodePage::Windows1252, compactControllerRules(0, 1), t->controller.rows(),
                                  kControllerListMinimumBytes);
      },
      pipe.toStdString()))
      << "the read waited for a writer of the pipe";
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.reason.startsWith(QStringLiteral("unreadable"))) << r.reason.toStdString();
}

TEST(ListReaders, TypeCodesAndNames) {
  auto t = std::make_unique<Tables>();
  // Code 5 has a type name below, yet this reader refuses it; the accepted range belongs to the
  // rules, not to typeName.
  EXPECT_FALSE(read(records(32, {{3, "5"}}), stm32HeadModuleRules(32), t->modules.module(1)).ok);
  EXPECT_TRUE(read(records(128, {{3, "6"}}), mervoControllerRules(false), t->controller.rows()).ok);
  EXPECT_EQ(t->controller.at(0).type, kInt32);
  // The index is the type code. Codes 0 and 7 lie just outside the named range 1 to 6 and give an
  // empty name.
  const char* names[] = {"", "uchar", "char", "uint", "int", "uint32", "int32", ""};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(typeName(i), QString::fromLatin1(names[i]));
}

}  // namespace
