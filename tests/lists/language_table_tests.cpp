#include "lists/language_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <string>

#include "pipe_release.h"

using namespace lists;

namespace {

// Eight good records: the least a language file must hold.
const std::string kGoodRecords =
    "1;\"M\";28;\"Sprachdatei fehlerhaft\"\r\n"
    "1;\"M\";29;\"Sprachdatei fehlt\"\r\n"
    "6;\"M\";15;\"Parameterliste fehlerhaft\"\r\n"
    "15;\"B\";2;\"Gel\"\r\n"
    "6;\"F\";100;\"Parameter aus Maschine lesen\"\r\n"
    "3;\"f\";1;\"Einstellungen\"\r\n"
    "2;\"m\";150;\"Antrieb@Modul\"\r\n"
    "20;\"M\";0;\"letzte Gruppe\"\r\n";

class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  void write(int language, const std::string& bytes) {
    const LanguageInfo& info = languageInfo(language);
    QDir(dir_.path()).mkpath(info.folder);
    QFile f(dir_.filePath(QString("%1/formular.%2").arg(info.folder, info.suffix)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
  }

  QTemporaryDir dir_;
};

TEST_F(LanguageFiles, GoodFileIsAppliedByKind) {
  write(0, kGoodRecords);
  LanguageTable table(dir_.path());
  const LoadResult r = table.load(0);
  ASSERT_TRUE(r.ok()) << r.reason.toStdString();
  EXPECT_EQ(r.recordsCounted, 8);
  EXPECT_TRUE(r.languageChanged);
  EXPECT_EQ(table.text(1, 29), QStringLiteral("Sprachdatei fehlt"));
  EXPECT_EQ(table.text(2, 150), QStringLiteral("Antrieb\nModul"));  // lower-case kind, @ is a line break
  EXPECT_EQ(table.text(20, 0), QStringLiteral("letzte Gruppe"));
  EXPECT_EQ(table.batteryKind(2), QStringLiteral("Gel"));          // group of a B record is not used
  EXPECT_EQ(table.caption(6, 100), QStringLiteral("Parameter aus Maschine lesen"));
  EXPECT_EQ(table.caption(3, 1), QStringLiteral("Einstellungen"));
  EXPECT_TRUE(table.text(6, 100).isEmpty());                       // F records are no messages
  EXPECT_FALSE(table.languageError());
  EXPECT_EQ(table.loadedLanguageIndex(), 0);
  EXPECT_EQ(table.textFileName(), QStringLiteral("formular.dsch"));
  EXPECT_EQ(table.languageFolder(), QStringLiteral("deutsch/"));
}

struct BadCase {
  const char* name;
  std::string extra;  // appended after the eight good records
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadRecords : public LanguageFiles, public ::testing::WithParamInterface<BadCase> {};

// Every bad record stops the reading with (1, 28) and keeps what came before it.
TEST_P(BadRecords, StopReadingAndKeepEarlierRecords) {
  write(0, kGoodRecords + GetParam().extra + "1;\"M\";1;\"nach dem Fehler\"\r\n");
  LanguageTable table(dir_.path());
  const LoadResult r = table.load(0);
  EXPECT_EQ(r.status, LoadStatus::BadFile);
  EXPECT_EQ(r.badLine, 9);
  EXPECT_TRUE(table.languageError());
  EXPECT_EQ(table.text(1, 28), QStringLiteral("Sprachdatei fehlerhaft"));
  EXPECT_TRUE(table.text(1, 1).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    LanguageFile, BadRecords,
    ::testing::Values(BadCase{"blank_line", "\r\n"},
                      BadCase{"group_0", "0;\"M\";1;\"x\"\r\n"},
                      BadCase{"group_21", "21;\"M\";1;\"x\"\r\n"},
                      BadCase{"quoted_group", "\"1\";\"M\";1;\"x\"\r\n"},
                      BadCase{"kind_X", "1;\"X\";1;\"x\"\r\n"},
                      BadCase{"kind_of_two_letters", "1;\"MM\";1;\"x\"\r\n"},
                      BadCase{"empty_kind", "1;\"\";1;\"x\"\r\n"},
                      BadCase{"unquoted_kind", "1;M;1;\"x\"\r\n"},
                      BadCase{"number_10000", "1;\"F\";10000;\"x\"\r\n"},
                      BadCase{"negative_number", "1;\"F\";-1;\"x\"\r\n"},
                      BadCase{"message_151", "1;\"M\";151;\"x\"\r\n"},
                      BadCase{"battery_kind_6", "1;\"B\";6;\"x\"\r\n"},
                      BadCase{"window_text_of_group_2", "2;\"F\";1;\"x\"\r\n"},
                      BadCase{"window_text_of_group_18", "18;\"F\";1;\"x\"\r\n"},
                      BadCase{"unquoted_text", "1;\"M\";1;x\r\n"},
                      BadCase{"text_of_101", "1;\"M\";1;\"" + std::string(101, 't') + "\"\r\n"},
                      BadCase{"field_over_255", "1;\"M\";1;\"" + std::string(300, 't') + "\"\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageFiles, RecordRulesThatPass) {
  write(0, kGoodRecords +
               "3x;\"M\";1;\"Gruppe mit Buchstabe\"\r\n"       // leading number of the field
               "1;\"M\";&H1F;\"hexadezimal\"\r\n"
               "1;\"M\";  12.5;\"gerundet\"\r\n"               // halves to the even neighbour
               "1;\"M\";13.5;\"aufgerundet\"\r\n"
               "1;\"M\";2;\"" + std::string(100, 'a') + "\"\r\n"
               "1;\"M\";3;\"erstes\"\r\n"
               "1;\"M\";3;\"zweites\";\"ignoriert\";9\r\n"    // later record wins, extra fields ignored
               "1;\"M\";4\r\n"                                 // record ended early: stores nothing
               "1;\"M\";5;\"ohne Zeilenende\"");               // cut by the end of the file: dropped
  LanguageTable table(dir_.path());
  const LoadResult r = table.load(0);
  ASSERT_TRUE(r.ok()) << r.reason.toStdString();
  EXPECT_EQ(r.recordsCounted, 16);
  EXPECT_EQ(table.text(3, 1), QStringLiteral("Gruppe mit Buchstabe"));
  EXPECT_EQ(table.text(1, 31), QStringLiteral("hexadezimal"));
  EXPECT_EQ(table.text(1, 12), QStringLiteral("gerundet"));
  EXPECT_EQ(table.text(1, 14), QStringLiteral("aufgerundet"));
  EXPECT_EQ(table.text(1, 2).size(), 100);
  EXPECT_EQ(table.text(1, 3), QStringLiteral("zweites"));
  EXPECT_TRUE(table.text(1, 4).isEmpty());
  EXPECT_TRUE(table.text(1, 5).isEmpty());
}

TEST_F(LanguageFiles, RecordCountOneShortIsBad) {
  // Eight records, the last one without its line end: only seven count.
  std::string file = kGoodRecords;
  file.resize(file.size() - 2);
  write(0, file);
  LanguageTable table(dir_.path());
  const LoadResult r = table.load(0);
  EXPECT_EQ(r.status, LoadStatus::BadFile);
  EXPECT_EQ(r.recordsCounted, 7);
  EXPECT_EQ(r.badLine, 0);
  EXPECT_EQ(table.text(1, 29), QStringLiteral("Sprachdatei fehlt"));  // what was read stays
  EXPECT_TRUE(table.text(20, 0).isEmpty());
}

TEST_F(LanguageFiles, MissingFileAtStartAndOnSwitch) {
  LanguageTable table(dir_.path());
  // Nothing loaded yet: the caller has to end the program with the fixed text.
  LoadResult r = table.load(0);
  EXPECT_EQ(r.status, LoadStatus::MissingFile);
  EXPECT_FALSE(table.hasMissingFileText());
  EXPECT_TRUE(table.languageError());

  write(0, kGoodRecords);
  write(1, "");  // an empty file counts as missing and is left in place
  ASSERT_TRUE(table.load(0).ok());
  r = table.load(1);
  EXPECT_EQ(r.status, LoadStatus::MissingFile);
  EXPECT_TRUE(r.languageChanged);
  EXPECT_TRUE(table.hasMissingFileText());
  EXPECT_EQ(table.text(1, 29), QStringLiteral("Sprachdatei fehlt"));  // old texts stay
  EXPECT_EQ(table.loadedLanguageIndex(), 1);                          // but the new language is named
  EXPECT_EQ(table.textFileName(), QStringLiteral("formular.eng"));
  EXPECT_TRUE(QFile::exists(dir_.filePath("englisch/formular.eng")));
}

// A named pipe or a device in the place of a language file is no language
// file: the load ends at once as for a missing file, the texts stay and the
// node is left where it is.
TEST_F(LanguageFiles, PipeOrDeviceInPlaceOfTheFileCountsAsMissing) {
  LanguageTable table(dir_.path());
  write(0, kGoodRecords);
  ASSERT_TRUE(table.load(0).ok());
  QDir(dir_.path()).mkpath(languageInfo(1).folder);
  QDir(dir_.path()).mkpath(languageInfo(2).folder);
  const QString pipe = dir_.filePath(QString("%1/formular.%2").arg(languageInfo(1).folder, languageInfo(1).suffix));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  LoadResult r;
  ASSERT_TRUE(testsupport::returnsWithoutPipeWriter([&] { r = table.load(1); }, pipe.toStdString()))
      << "the load waited for a writer of the pipe";
  EXPECT_EQ(r.status, LoadStatus::MissingFile);
  EXPECT_TRUE(QFileInfo(pipe).exists());

  const QString device = dir_.filePath(QString("%1/formular.%2").arg(languageInfo(2).folder, languageInfo(2).suffix));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
  r = table.load(2);
  EXPECT_EQ(r.status, LoadStatus::MissingFile);
  EXPECT_EQ(table.text(1, 29), QStringLiteral("Sprachdatei fehlt"));  // the texts of the last good file stay
  EXPECT_TRUE(table.languageError());
}

TEST_F(LanguageFiles, SwitchingKeepsTextsTheNewFileLacksAndDecodesItsCodePage) {
  write(0, kGoodRecords + "13;\"M\";7;\"nur deutsch\"\r\n");
  // Russian file in Windows-1251: "Пуск" = CF F3 F1 EA.
  write(17, kGoodRecords + "13;\"M\";8;\"\xCF\xF3\xF1\xEA\"\r\n");
  LanguageTable table(dir_.path());
  ASSERT_TRUE(table.load(0).ok());
  const LoadResult r = table.load(17);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.languageChanged);
  EXPECT_EQ(table.text(13, 7), QStringLiteral("nur deutsch"));
  EXPECT_EQ(table.text(13, 8), QString::fromUtf8("Пуск"));
  EXPECT_FALSE(table.load(17).languageChanged);
}

TEST_F(LanguageFiles, IndexOutsideTheTableMeansGerman) {
  write(0, kGoodRecords);
  LanguageTable table(dir_.path());
  EXPECT_TRUE(table.load(42).ok());
  EXPECT_EQ(table.loadedLanguageIndex(), 0);
}

TEST_F(LanguageFiles, CaptionSetterMayRejectUnknownNumbers) {
  write(0, kGoodRecords + "3;\"F\";55;\"unbekannt\"\r\n");
  LanguageTable table(dir_.path());
  std::vector<int> seen;
  table.setCaptionSetter(3, [&](int number, const QString&) {
    seen.push_back(number);
    return number == 1;
  });
  const LoadResult r = table.load(0);
  EXPECT_EQ(r.status, LoadStatus::BadFile);
  EXPECT_EQ(r.badLine, 9);
  EXPECT_EQ(seen, (std::vector<int>{1, 55}));
  EXPECT_EQ(table.caption(3, 1), QStringLiteral("Einstellungen"));
  EXPECT_TRUE(table.caption(3, 55).isEmpty());
}

}  // namespace
