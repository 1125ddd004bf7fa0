// Decoding, display format and statistics of measured values; the log line,
// the log names and files, and the log pacing.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>

#include "loop_rig.h"
#include "outside_file_cases.h"
#include "testmode/tester_state.h"

using namespace testmode;

TEST(MeasuredValues, DecodingByKind) {
  struct Case {
    int kind;
    uint8_t low, high;
    int32_t value;
  };
  const Case cases[] = {
      {2, 0xFF, 0xFF, -1},   {1, 0x80, 0x00, -128}, {1, 0x80, 0x7F, -128}, {3, 0x34, 0x12, 4660},
      {0, 0x05, 0xFF, 5},    {0, 0xF8, 0x01, 248},  {1, 0xF8, 0x00, -8},   {2, 0x00, 0x80, -32768},
      {3, 0xFF, 0xFF, 65535}, {9, 0xFF, 0xFF, 65535},  // an unknown kind counts as unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(decodeValue(c.kind, c.low, c.high), c.value) << c.kind << " " << int(c.low);
}

TEST(MeasuredValues, ShownTextScaledToOneDecimalHalvesToEven) {
  struct Case {
    int64_t value;
    int factor, divisor;
    const char* text;
  };
  const Case cases[] = {
      {5, 1, 10, "0.5"},    {-5, 1, 10, "-0.5"},  {120, 1, 10, " 12.0"}, {-37, 1, 10, "-3.7"},
      {0, 1, 10, " 0.0"},   {1, 1, 4, "0.2"},     {7, 1, 20, "0.4"},     {-8, 125, 1000, "-1.0"},
      {5, 1, 0, " 0.0"},    {5, 1, -3, " 0.0"},   {-3, 1, 1, "-3.0"},    {125, 1, 10, " 12.5"},
      {-125, 1, 10, "-12.5"}, {3, 1, 20, "0.2"},  {-1, 1, 4, "-0.2"},    {65516, 1, 1, " 65516.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatShown(c.value, c.factor, c.divisor), QString::fromLatin1(c.text))
        << c.value << " x " << c.factor << " / " << c.divisor;
  EXPECT_EQ(formatShownReal(2.5, 1, 10), "0.2");
  EXPECT_EQ(formatShownReal(-37.0, 1, 10), "-3.7");
  EXPECT_EQ(formatShownReal(1.0, 1, 0), " 0.0");
}

TEST(MeasuredValues, StatisticsByAbsoluteSizeMeanOfNonZeroRingOfTwenty) {
  TesterState t;
  // Min 0 yields to any value; min and max by absolute size.
  addToStatistics(t, 3, 50);
  EXPECT_EQ(t.ValueMin[3], 50);
  EXPECT_EQ(t.ValueMax[3], 50);
  addToStatistics(t, 3, -70);
  addToStatistics(t, 3, -10);
  EXPECT_EQ(t.ValueMax[3], -70);
  EXPECT_EQ(t.ValueMin[3], -10);
  // Zeros never enter the mean (nor replace a set minimum).
  addToStatistics(t, 3, 0);
  EXPECT_FLOAT_EQ(t.ValueMean[3], (50 - 70 - 10) / 3.0f);
  EXPECT_EQ(t.ValueMin[3], 0);  // |0| < |-10|: the smallest by size
  addToStatistics(t, 3, 40);
  EXPECT_EQ(t.ValueMin[3], 40);  // a minimum of 0 yields again

  TesterState zeros;
  for (int i = 0; i < 5; ++i) addToStatistics(zeros, 0, 0);
  EXPECT_FLOAT_EQ(zeros.ValueMean[0], 0.0f);

  // The ring keeps the last 20: after 25 values the first five are gone.
  TesterState ring;
  for (int i = 1; i <= 25; ++i) addToStatistics(ring, 7, i);
  EXPECT_EQ(ring.ValueHistoryIndex[7], 5);
  EXPECT_FLOAT_EQ(ring.ValueMean[7], (6 + 25) * 20 / 2 / 20.0f);
  EXPECT_EQ(ring.ValueHistory[7][0], 21);
  resetStatistics(ring, 7);
  EXPECT_EQ(ring.ValueMin[7], 0);
  EXPECT_EQ(ring.ValueMax[7], 0);
  EXPECT_EQ(ring.ValueHistoryIndex[7], 0);
  EXPECT_FLOAT_EQ(ring.ValueMean[7], 0.0f);
}

TEST(MeasuredValueLog, LineBytes) {
  const QByteArray line = svc::measuredValueLogLine(152, 0, 37, QStringLiteral("14:03:07"));
  EXPECT_EQ(line.toHex(' ').toUpper(), "20 31 35 32 2C 20 30 2C 20 33 37 2C 31 34 3A 30 33 3A 30 37 0D 0A");
  EXPECT_EQ(svc::measuredValueLogLine(186, 2, 65516, QStringLiteral("00:00:01")), " 186, 2, 65516,00:00:01\r\n");
}

TEST(MeasuredValueLog, Names) {
  struct Case {
    const char* fileName;
    const char* machine;
    QDate date;
    bool dated;
    const char* name;
  };
  const QDate march5(2024, 3, 5), may16(2024, 5, 16);
  const Case cases[] = {
      {"", "", march5, false, "MwDatei"},
      {"C:\\Tarvix\\Probe1", "", march5, false, "Probe1"},
      {"D:\\other\\dir/Lauf", "", march5, false, "Lauf"},
      {"..\\x", "", march5, false, "x"},
      {"..", "", march5, false, "MwDatei"},
      {".", "", march5, false, "MwDatei"},
      {"a\\", "", march5, false, "MwDatei"},
      {"bad:na*me?\"<>|", "", march5, false, "bad_na_me_____"},
      {"", "Q12N", march5, true, "MwDatei_Q12N_532024.txt"},
      {"C:\\Tarvix\\MwDatei_Q12N_532024.txt", "Q12N", march5, true, "MwDatei_Q12N_532024.txt_Q12N_532024.txt"},
      {"", "QV14/08S", may16, true, "MwDatei_QV14_08S_1652024.txt"},
      {"Lauf", "Q12N", may16, true, "Lauf_Q12N_1652024.txt"},
      {"..\\x", "Q12N", march5, true, "x_Q12N_532024.txt"},
  };
  for (const Case& c : cases) {
    const QString got = c.dated ? svc::datedLogName(QString::fromLatin1(c.fileName), QString::fromLatin1(c.machine), c.date)
                                : svc::bareLogName(QString::fromLatin1(c.fileName));
    EXPECT_EQ(got, QString::fromLatin1(c.name)) << c.fileName;
  }
  EXPECT_EQ(svc::bareLogName(QStringLiteral("a\tb")), "a_b");
}

TEST(MeasuredValueLog, BareNameReplacedDatedNameNeverOverwrites) {
  LogFolder folder;
  auto& logs = svc::MeasuredValueLogs::instance();
  auto put = [&](const QString& name, const QByteArray& bytes) {
    QFile f(folder.path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  put(QStringLiteral("MwDatei"), "old lines\r\n");
  EXPECT_EQ(logs.open(QStringLiteral("A"), QStringLiteral("MwDatei"), svc::MeasuredValueLogs::Existing::Replace),
            "C:\\Tarvix\\MwDatei");
  EXPECT_TRUE(logs.write(QStringLiteral("A"), "new\r\n"));
  logs.close(QStringLiteral("A"));
  EXPECT_EQ(folder.read(QStringLiteral("MwDatei")), "new\r\n");

  const QString dated = QStringLiteral("MwDatei_Q12N_532024.txt");
  put(dated, "first");
  put(QStringLiteral("MwDatei_Q12N_532024_1.txt"), "second");
  const auto next = svc::MeasuredValueLogs::Existing::NextFree;
  EXPECT_EQ(logs.open(QStringLiteral("B"), dated, next), "C:\\Tarvix\\MwDatei_Q12N_532024_2.txt");
  EXPECT_EQ(folder.read(dated), "first");
  EXPECT_EQ(folder.read(QStringLiteral("MwDatei_Q12N_532024_1.txt")), "second");

  // A log that cannot be opened (its folder is missing) gives no path.
  EXPECT_TRUE(logs.open(QStringLiteral("C"), QStringLiteral("missing/x"), next).isEmpty());
  EXPECT_FALSE(logs.isOpen(QStringLiteral("C")));

  // Closing one owner's log leaves another's open; closing all closes every one.
  EXPECT_FALSE(logs.open(QStringLiteral("A"), QStringLiteral("MwDatei"), svc::MeasuredValueLogs::Existing::Replace).isEmpty());
  logs.close(QStringLiteral("A"));
  EXPECT_TRUE(logs.isOpen(QStringLiteral("B")));
  EXPECT_TRUE(logs.write(QStringLiteral("B"), "line\r\n"));
  logs.closeAll();
  EXPECT_FALSE(logs.isOpen(QStringLiteral("B")));
  EXPECT_FALSE(logs.write(QStringLiteral("B"), "late\r\n"));
  EXPECT_EQ(folder.read(QStringLiteral("MwDatei_Q12N_532024_2.txt")), "line\r\n");
}

// Only a regular file is a log: a named pipe under the log's name would hold
// the window in the open until some reader came, and a device or a folder
// takes no recording. The open gives no log at once and leaves what stands
// there as it is.
TEST(MeasuredValueLog, NoLogInThePlaceOfAPipeADeviceOrAFolder) {
  LogFolder folder;
  auto& logs = svc::MeasuredValueLogs::instance();
  const std::string path = folder.path(QStringLiteral("MwDatei")).toStdString();
  for (auto kind : {testsupport::OutsideInput::Fifo, testsupport::OutsideInput::Device,
                    testsupport::OutsideInput::Folder}) {
    SCOPED_TRACE(testsupport::outsideInputName(kind));
    testsupport::placeOutsideInput(kind, path, {}, 0);
    const std::string before = testsupport::outsideState(path);
    QString opened = QStringLiteral("x");
    ASSERT_TRUE(testsupport::returnsWithoutPipeWriter(
        [&] { opened = logs.open(QStringLiteral("A"), QStringLiteral("MwDatei"), svc::MeasuredValueLogs::Existing::Replace); },
        path))
        << "the open waited for a reader of the named pipe";
    EXPECT_TRUE(opened.isEmpty()) << opened.toStdString();
    EXPECT_FALSE(logs.isOpen(QStringLiteral("A")));
    EXPECT_FALSE(logs.write(QStringLiteral("A"), "line\r\n"));
    EXPECT_EQ(testsupport::outsideState(path), before);
    logs.closeAll();
  }
}

TEST(MeasuredValueLog, PacingCountsRoundRestartsAtWhichTheSecondsMoved) {
  struct Case {
    int interval;
    bool nPlusOne;
    // Seconds counter at each round restart, and whether that round's lines are due.
    std::vector<std::pair<int16_t, bool>> restarts;
  };
  const Case cases[] = {
      {0, false, {{0, true}, {0, true}, {5, true}}},
      // Classic: every 2nd restart at which the counter moved.
      {2, false, {{1, false}, {1, false}, {2, true}, {2, false}, {3, false}, {4, true}, {29999, false}, {0, true}}},
      // The other testers count 0 to N: every 3rd.
      {2, true, {{1, false}, {2, false}, {3, true}, {4, false}, {4, false}, {5, false}, {6, true}}},
  };
  for (const Case& c : cases) {
    LogPacing p;
    p.countToNPlusOne = c.nPlusOne;
    int16_t last = 0;
    EXPECT_FALSE(p.lineDue);  // nothing before the first round restart
    int i = 0;
    for (const auto& [seconds, due] : c.restarts) {
      EXPECT_EQ(p.roundRestart(c.interval, seconds, last), due) << "interval " << c.interval << " restart " << i;
      EXPECT_EQ(p.lineDue, due);
      ++i;
    }
  }
}
