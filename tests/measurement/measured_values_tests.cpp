// The evaluation of measured-value logs without a window: number texts, the
// line reader and field parser, the value names, the full read, paging and
// ranges over logs written as the test windows write them.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "log_fixture.h"
#include "measurement/measured_values.h"
#include "outside_file_cases.h"

using namespace measurement;
using logfix::Rec;

namespace {

// Runs logs written into a temporary directory through the evaluation and compares the columns it
// builds with values worked out by hand. A test writes bytes or records with log(), hands the path
// to fullRead(), then moves a column with step() or narrows it with typeRange() and go(). Both
// work on the log read last, so a full read has to come first. page() condenses a column's rows
// into one string for comparison. The framework makes a new fixture for each test, so no column
// state passes between tests. The plain tests before them check the number texts, the line parser
// and the value names directly.
class Eval : public ::testing::Test {
 protected:
  QString log(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    logfix::writeBytes(path, bytes);
    return path;
  }
  QString log(const QString& name, const std::vector<Rec>& records) { return log(name, logfix::logBytes(records)); }
  // Offsets of the filled rows of a column, as "first..last/rows".
  std::string page(int i) const {
    // The count runs over all rows, while the check below runs over the first ones. Rows filled at
    // 0, 1 and 3 count as three, row 2 is then found empty, and the result is "gap" instead of a
    // plausible range.
    const ValueColumn& c = eval_.column(i);
    int rows = 0;
    for (const TableRow& r : c.rows) rows += r.filled ? 1 : 0;
    if (rows == 0) return "empty";
    // The filled rows are the first ones, in order of offset.
    for (int r = 0; r < rows; ++r) {
      // Filled rows must also be consecutive in offset: row r has to hold the first row's offset
      // plus r, so a page starting at 500 needs 507 in row 7. A skipped or repeated record gives
      // "gap".
      if (!c.rows[size_t(r)].filled || c.rows[size_t(r)].offset != c.rows[0].offset + r) return "gap";
    }
    // Both ends are inclusive. A full first page gives "0..499/500", and the last page of 1200
    // records gives "1000..1199/200".
    return std::to_string(c.rows[0].offset) + ".." + std::to_string(c.rows[size_t(rows - 1)].offset) + "/" +
           std::to_string(rows);
  }
  // Takes the value the scroll bar would have after a move, not the offset wanted on top. The
  // tests pass values as a bar with steps of 500 produces them, cut off at its minimum and
  // maximum.
  void step(int i, int32_t to) { eval_.setScrollValue(i, to); }
  // Fills in a range as a user would: row 4 takes the start and row 5 the end. The click resets
  // the cell to "0" and the first digit replaces that zero, so a second call on the same column
  // starts clean. It does not read the range; that needs go().
  void typeRange(int i, const char* start, const char* end) {
    eval_.rangeCellClick(i, 4);
    for (const char* p = start; *p; ++p) eval_.rangeKey(i, QChar::fromLatin1(*p));
    eval_.rangeCellClick(i, 5);
    for (const char* p = end; *p; ++p) eval_.rangeKey(i, QChar::fromLatin1(*p));
  }

  // Declared before the evaluation and so destroyed after it. The evaluation keeps its log open,
  // and the directory is removed once that reader is gone.
  QTemporaryDir dir_;
  Evaluation eval_;
};

}  // namespace

// A number that is not negative carries a blank where the minus would stand, and zero counts as
// such. Whole doubles lose their decimals, so 50.0 reads like the integer 50.
TEST(NumberTexts, BlankOrMinusPointAndNoTrailingZeros) {
  EXPECT_EQ(numberText(int64_t(12)), QStringLiteral(" 12"));
  EXPECT_EQ(numberText(int64_t(-5)), QStringLiteral("-5"));
  EXPECT_EQ(numberText(int64_t(0)), QStringLiteral(" 0"));
  EXPECT_EQ(numberText(12.5), QStringLiteral(" 12.5"));
  EXPECT_EQ(numberText(50.0), QStringLiteral(" 50"));
  EXPECT_EQ(numberText(-0.25), QStringLiteral("-0.25"));
  struct Mean {
    int64_t sum, count;
    const char* text;
  } means[] = {{5, 3, " 1.67"}, {1, 8, " 0.12"}, {3, 8, " 0.38"}, {5, 8, " 0.62"}, {3, 2, " 1.5"},
               {0, 0, " 0"},    {4, 2, " 2"},    {int64_t(65535) * 40000, 40000, " 65535"}};
  // Means have at most two decimals, and exact halves go to the even digit: 1/8 = 0.125 gives
  // 0.12, while 3/8 = 0.375 gives 0.38. A count of zero must give 0 and not divide. The last sum,
  // 2,621,400,000, does not fit in a signed 32-bit integer.
  for (const Mean& m : means) EXPECT_EQ(meanText(m.sum, m.count), QString::fromLatin1(m.text)) << m.sum << "/" << m.count;
  struct Read {
    const char* text;
    double value;
  } reads[] = {{"- 5", -5}, {"", 0}, {"  12abc", 12}, {"1 2", 12}, {"abc", 0}, {" 3.5.1", 3.5}, {"-", 0}};
  // Blanks are skipped even inside the number, so "1 2" is 12 and "- 5" is -5. Reading stops at
  // the first character that does not fit, as in "12abc" or at the second point of "3.5.1". A text
  // without digits is 0, not an error.
  for (const Read& r : reads) EXPECT_EQ(lenientNumber(QString::fromLatin1(r.text)), r.value) << r.text;
  // Halves go to the even neighbour, so 2.5 falls to 2 and 3.5 rises to 4. A value beyond the
  // range ends at the limit instead of overflowing.
  EXPECT_EQ(roundToInt32(2.5), 2);
  EXPECT_EQ(roundToInt32(3.5), 4);
  EXPECT_EQ(roundToInt32(1e30), INT32_MAX);
}

// The kind decides how the raw number is read. Kind 2 is signed over 16 bits, so 65535 becomes
// 65536 - 65535 = 1 with the minus flag. Kind 1 is signed over 8 bits, so 128 becomes minus 128.
// Kinds 0, 3 and 7 stay unsigned. A line with three fields is a record when a line end closes it,
// but "150,2,655" without one may be cut inside the number and is dropped.
TEST(LogLines, FieldsSignRuleAndCutLines) {
  struct Case {
    const char* line;
    bool record;
    int address, kind;
    int64_t magnitude;
    bool negative;
    const char* time;
  } cases[] = {
      {" 150, 2, 65535,14:03:07\r", true, 150, 2, 1, true, "14:03:07"},
      {" 150, 2, 32767,t\n", true, 150, 2, 32767, false, "t"},
      {" 150, 2, 32768,t", true, 150, 2, 32768, true, "t"},
      {" 150, 1, 128,t\r", true, 150, 1, 128, true, "t"},
      {" 150, 1, 127,t\r", true, 150, 1, 127, false, "t"},
      {" 150, 0, 255,t\r", true, 150, 0, 255, false, "t"},
      {" 150, 3, 65535,t\r", true, 150, 3, 65535, false, "t"},
      {" 150, 7, 65535,t\r", true, 150, 7, 65535, false, "t"},
      {" 65535, 3, 1,\r", true, 65535, 3, 1, false, ""},
      {" 150, 3, 9\r", true, 150, 3, 9, false, ""},
      {"abc, x, y,z\r", true, 0, 0, 0, false, "z"},
      {"150,2", false, 0, 0, 0, false, ""},
      {"150,2,655", false, 0, 0, 0, false, ""},
      {"150\r", false, 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = parseLogLine(QByteArray(c.line));
    // A mismatch here ends the whole test, because the fields below can't be read from an empty
    // result.
    ASSERT_EQ(r.has_value(), c.record);
    // For a rejected line the remaining columns of the case are placeholders and are not compared.
    if (!r) continue;
    EXPECT_EQ(r->address, c.address);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->magnitude, c.magnitude);
    EXPECT_EQ(r->negative, c.negative);
    EXPECT_EQ(r->time, QString::fromLatin1(c.time));
  }
  // A measured value has a blank between minus and digits, unlike numberText(), which writes "-5".
  // The sign comes from the flag, since the magnitude itself is not negative.
  EXPECT_EQ(valueText(1, true), QStringLiteral("- 1"));
  EXPECT_EQ(valueText(32767, false), QStringLiteral(" 32767"));
}

// An address missing from the chosen table, or a name without a model word, falls back to
// "Messwertindex" and the number. The file name holding two model words shows which one wins:
// address 152 gets the brush name, not the one that the second word gives alone.
TEST(ValueNames, ModelWordInTheFileNameChoosesTheTable) {
  struct Case {
    const char* file;
    int address;
    const char* name;
  } cases[] = {
      {"MwDatei_Q17_1532024.txt", 140, "PWM Turbine [%]"},
      {"mwdatei_q17_1532024.txt", 130, "Messwertindex 130"},
      {"C:/Tarvix/x_Q12.txt", 128, "Fahrgeberpoti [%]"},
      {"Vandrel_Messung.txt", 152, "Strom Bürste [A]"},
      {"TX318336.txt", 152, "Strom Kehrwalze [A]"},
      {"qv305355_tx318336.txt", 152, "Strom Bürste [A]"},
      {"MwDatei", 150, "Messwertindex 150"},
      {"vandrel.txt", 200, "Messwertindex 200"},
  };
  // The expected names contain umlauts and are decoded as UTF-8, whereas the file names are plain
  // ASCII.
  for (const Case& c : cases)
    EXPECT_EQ(valueName(QString::fromLatin1(c.file), c.address), QString::fromUtf8(c.name)) << c.file;
}

// Columns go to addresses as they first appear, not in numeric order: the first pass writes 152
// and 140, the second adds 170. Address 151 first comes in the third pass, finds no free column
// and must not disturb the counts of the others.
TEST_F(Eval, FirstThreeAddressesInOrderOfFirstOccurrence) {
  std::vector<Rec> recs;
  int line3 = -1;
  for (int i = 0; i < 30; ++i) {
    if (i == 3) line3 = int(recs.size());
    recs.push_back({152, 3, uint16_t(i)});
    if (i % 2) recs.push_back({170, 3, 5});
    if (i % 3 == 0) recs.push_back({140, 3, 7});
    if (i >= 2) recs.push_back({151, 3, 1000});  // fourth address: counts nowhere
  }
  const QString path = log(QStringLiteral("vandrel.txt"), recs);
  ASSERT_TRUE(eval_.fullRead(path));
  const int addresses[] = {152, 140, 170};
  const int counts[] = {30, 10, 15};
  for (int i = 0; i < 3; ++i) {
    const ValueColumn& c = eval_.column(i);
    EXPECT_TRUE(c.InUse);
    EXPECT_EQ(c.Address, addresses[i]);
    EXPECT_EQ(c.RecordCount, counts[i]);
    EXPECT_EQ(c.stats[0], numberText(int64_t(counts[i])));
    // Cross-check of count and mean with awk over the same file.
    const QStringList awk = logfix::awkCountSum(path, addresses[i]).split(QLatin1Char(' '));
    ASSERT_EQ(awk.size(), 2);
    EXPECT_EQ(lenientNumber(c.stats[0]), awk[0].toDouble());
    // The shown mean is rounded to two decimals and may be off by 0.005. The tolerance is slightly
    // wider to leave room for floating-point error.
    EXPECT_NEAR(lenientNumber(c.stats[1]), awk[1].toDouble(), 0.0051);
  }
  // The file name is in lower case here, yet it selects the same table as the capitalised one in
  // the name test.
  EXPECT_EQ(eval_.column(0).Name, QStringLiteral("Strom Bürste [A]"));
  EXPECT_EQ(eval_.column(0).MaxValue, 29);
  EXPECT_EQ(eval_.column(0).MinValue, 0);
  EXPECT_EQ(eval_.column(0).rows[3].time, logfix::timeOf(line3));
}

// A full read shows the first 500 records but counts them all. The values made by oneValue() equal
// their offsets, so row 7 must show 7 in both columns.
TEST_F(Eval, ThousandTwoHundredRecordsFillOnePageAndTheScrollRange) {
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), logfix::oneValue(150, 1200))));
  const ValueColumn& c = eval_.column(0);
  EXPECT_EQ(c.stats[0], QStringLiteral(" 1200"));
  EXPECT_EQ(page(0), "0..499/500");
  EXPECT_EQ(c.rows[7].offsetText(), QStringLiteral(" 7"));
  EXPECT_EQ(c.rows[7].valueText(), QStringLiteral(" 7"));
  EXPECT_EQ(c.rows[7].time, logfix::timeOf(7));
  EXPECT_EQ(c.scroll.minimum, 0);
  // After a full read the maximum is the record count, 1200, and not the last offset, 1199. A
  // range read sets it differently, to the range's last offset.
  EXPECT_EQ(c.scroll.maximum, 1200);
  EXPECT_EQ(c.scroll.value, 0);
  // Both step sizes equal the page size, so an arrow and the trough move by a whole page alike.
  EXPECT_EQ(c.scroll.smallChange, 500);
  EXPECT_EQ(c.scroll.largeChange, 500);
  EXPECT_FALSE(eval_.column(1).InUse);
  EXPECT_FALSE(eval_.column(2).InUse);
}

// Statistics work on magnitudes. The first column shows -1 and 32767, and its sum is 1 + 32767 =
// 32768, where a signed sum would be 32766. Its minimum is 1 for the same reason.
TEST_F(Eval, SignsMeansAndStatisticsOfMagnitudes) {
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), std::vector<Rec>{{150, 2, 65535}, {150, 2, 32767},
                                                                            {160, 1, 128}, {160, 0, 200},
                                                                            {170, 3, 1}, {170, 3, 2}, {170, 3, 2}})));
  const ValueColumn& a = eval_.column(0);
  EXPECT_EQ(a.rows[0].valueText(), QStringLiteral("- 1"));
  EXPECT_EQ(a.rows[1].valueText(), QStringLiteral(" 32767"));
  EXPECT_EQ(a.Sum, 32768);
  EXPECT_EQ(a.stats[2], QStringLiteral(" 32767"));
  EXPECT_EQ(a.stats[3], QStringLiteral(" 1"));
  // The kind belongs to the record, not to the column: at address 160 the raw 128 is signed under
  // kind 1, and the raw 200 after it stays positive under kind 0.
  const ValueColumn& b = eval_.column(1);
  EXPECT_EQ(b.rows[0].valueText(), QStringLiteral("- 128"));
  EXPECT_EQ(b.rows[1].valueText(), QStringLiteral(" 200"));
  EXPECT_EQ(eval_.column(2).stats[1], QStringLiteral(" 1.67"));
  // Rows 4 and 5 hold the range's start and end, and a full read leaves both at 0.
  EXPECT_EQ(eval_.column(2).stats[4], QStringLiteral(" 0"));
  EXPECT_EQ(eval_.column(2).stats[5], QStringLiteral(" 0"));
}

TEST_F(Eval, LineEndsReadAlikeAndASecondFileLeavesNothingOfTheFirst) {
  const QByteArray crlf = logfix::logBytes(logfix::oneValue(150, 700)) + logfix::logBytes({{160, 2, 65535}});
  QByteArray lf = crlf, cr = crlf;
  lf.replace("\r\n", "\n");
  cr.replace("\r\n", "\r");
  std::vector<std::vector<QString>> seen;
  for (const QByteArray& bytes : {crlf, lf, cr}) {
    ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("x.txt"), bytes)));
    // Paging is included because it has to find records again in the file, where line ends of one
    // or two bytes shift the positions. The page holds offsets 500 to 699.
    step(0, 500);
    std::vector<QString> v;
    for (int i = 0; i < 2; ++i) {
      const ValueColumn& c = eval_.column(i);
      // Row 199 is the last filled one and row 200 must be empty, so the joined text ends in 699.
      // In the second column both rows are empty and add nothing.
      v.push_back(c.stats[0] + c.stats[1] + c.rows[0].time + c.rows[0].valueText() + c.rows[199].offsetText() +
                  c.rows[200].offsetText());
    }
    seen.push_back(v);
  }
  EXPECT_EQ(seen[0][0], QStringLiteral(" 700") + QStringLiteral(" 349.5") + logfix::timeOf(500) +
                            QStringLiteral(" 500") + QStringLiteral(" 699"));
  EXPECT_EQ(seen[0][1], QStringLiteral(" 1 1") + logfix::timeOf(0) + QStringLiteral("- 1"));
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);

  // Uses the same evaluation again with a shorter log. Row 3 and the second column were filled by
  // the previous file and have to be cleared.
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("y.txt"), logfix::oneValue(170, 3))));
  EXPECT_EQ(page(0), "0..2/3");
  EXPECT_FALSE(eval_.column(1).InUse);
  EXPECT_EQ(eval_.column(0).rows[3].offsetText(), QString());
}

// The values follow the bar: 1000 + 500 is cut off at 1200, then 1200 - 500 = 700 and 700 - 500 =
// 200. The pages still begin at multiples of 500, so 700 shows the page at 500 and 200 the one at
// 0. The page can't be taken straight from the value.
TEST_F(Eval, PagingForwardToTheEndAndBack) {
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), logfix::oneValue(150, 1200))));
  step(0, 500);
  EXPECT_EQ(page(0), "500..999/500");
  step(0, 1000);
  EXPECT_EQ(page(0), "1000..1199/200");
  EXPECT_EQ(eval_.column(0).rows[200].valueText(), QString());
  step(0, 1200);
  EXPECT_EQ(page(0), "1000..1199/200");
  step(0, 700);
  EXPECT_EQ(page(0), "500..999/500");
  step(0, 200);
  EXPECT_EQ(page(0), "0..499/500");
  // At the minimum a step back changes nothing.
  step(0, 0);
  EXPECT_EQ(page(0), "0..499/500");
  // Paging changes the rows but not the statistics, which still describe the whole log.
  EXPECT_EQ(eval_.column(0).stats[0], QStringLiteral(" 1200"));
}

TEST_F(Eval, InterleavedValuesKeepTheirOwnTimesAndValuesOnEveryPage) {
  std::vector<Rec> recs;
  std::vector<int> lineOf;  // file line of each record of 150
  for (int i = 0; i < 1200; ++i) {
    lineOf.push_back(int(recs.size()));
    recs.push_back({150, 3, uint16_t(i)});
    if (i % 3 == 0) recs.push_back({151, 3, uint16_t(50000 + i)});
    if (i % 7 == 0) recs.push_back({152, 3, 9});
  }
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), recs)));
  // Each filled row must show its own value and the time of its own line. An empty page would pass
  // this check, so the page() comparisons beside it establish that rows are there.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const TableRow& r : eval_.column(0).rows) {
      if (!r.filled) break;
      ASSERT_EQ(r.magnitude, r.offset);
      ASSERT_EQ(r.time, logfix::timeOf(lineOf[size_t(r.offset)]));
    }
  };
  check("full read");
  step(0, 500);
  EXPECT_EQ(page(0), "500..999/500");
  check("forward");
  step(0, 1000);
  EXPECT_EQ(page(0), "1000..1199/200");
  check("last page");
  // 600 is not a page start. A move below the last value, 1000, goes back one page to 500.
  step(0, 600);
  EXPECT_EQ(page(0), "500..999/500");
  check("back");
  // Paging the first column leaves the second alone. Its third record was written at i = 6 and so
  // has the value 50006.
  EXPECT_EQ(eval_.column(1).rows[2].valueText(), QStringLiteral(" 50006"));
}

TEST_F(Eval, RangeReadCoversOnlyItsRecords) {
  struct Case {
    const char* name;
    bool interleaved;
    bool zerosFirst;
  } cases[] = {{"plain", false, false}, {"interleaved", true, false}, {"zeros first", false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Rec> recs;
    for (int i = 0; i < 100; ++i) {
      // In the third case the range opens with zeros at 10 to 12, followed by 13 to 20. The
      // minimum must then be 0 and the sum 132, while the other cases run from 110 to 120 with a
      // sum of 1265.
      const uint16_t raw = k.zerosFirst ? (i < 13 ? 0 : uint16_t(i)) : uint16_t(100 + i);
      recs.push_back({150, 3, raw});
      if (k.interleaved) recs.push_back({151, 3, 60000});
    }
    ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("r.txt"), recs)));
    typeRange(0, "10", "20");
    ASSERT_TRUE(eval_.column(0).goVisible);
    eval_.go(0);
    const ValueColumn& c = eval_.column(0);
    EXPECT_FALSE(c.goVisible);
    EXPECT_EQ(page(0), "10..20/11");
    EXPECT_EQ(c.stats[0], QStringLiteral(" 11"));
    // The minimum starts at 1 << 30, above any 16-bit raw value, so the first record replaces it.
    int64_t sum = 0, mx = 0, mn = 1 << 30;
    for (int i = 10; i <= 20; ++i) {
      const int64_t v = recs[size_t(k.interleaved ? 2 * i : i)].raw;
      sum += v;
      mx = std::max(mx, v);
      mn = std::min(mn, v);
    }
    EXPECT_EQ(c.Sum, sum);
    EXPECT_EQ(c.stats[2], numberText(mx));
    EXPECT_EQ(c.stats[3], numberText(mn));
    EXPECT_EQ(c.stats[1], meanText(sum, 11));
    EXPECT_EQ(c.stats[4], QStringLiteral(" 10"));
    EXPECT_EQ(c.stats[5], QStringLiteral(" 20"));
    EXPECT_EQ(c.rows[0].time, logfix::timeOf(k.interleaved ? 20 : 10));
    // For a range the bar runs from the first to the last offset, so its maximum is 20 and not the
    // count of 11.
    EXPECT_EQ(c.scroll.minimum, 10);
    EXPECT_EQ(c.scroll.maximum, 20);
    EXPECT_EQ(c.scroll.value, 10);
    // The bar's only step goes to its maximum: no new page.
    step(0, 510);
    EXPECT_EQ(page(0), "10..20/11");
  }
}

TEST_F(Eval, OffsetEntryShowsGoOnlyForARangeAndDisablesTheDiagramAfterOneRead) {
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("r.txt"), logfix::oneValue(150, 100))));
  eval_.rangeCellClick(0, 4);
  EXPECT_EQ(eval_.column(0).stats[4], QStringLiteral("0"));
  eval_.rangeKey(0, QLatin1Char('1'));
  eval_.rangeKey(0, QLatin1Char('2'));
  EXPECT_EQ(eval_.column(0).stats[4], QStringLiteral("12"));
  // A null character and a letter are ignored, and the digits typed before them stay.
  eval_.rangeKey(0, QChar());
  eval_.rangeKey(0, QLatin1Char('x'));
  EXPECT_EQ(eval_.column(0).stats[4], QStringLiteral("12"));
  // A click on a fixed row clears the current cell, which stays row 4.
  eval_.rangeCellClick(0, 1);
  EXPECT_EQ(eval_.column(0).stats[4], QStringLiteral("0"));
  EXPECT_EQ(eval_.column(0).stats[1], QStringLiteral(" 49.5"));

  struct Case {
    const char* start;
    const char* end;
    bool go;
  } cases[] = {{"20", "10", false}, {"10", "100", false}, {"10", "99", true}, {"0", "0", false}, {"5", "6", true}};
  // The range is accepted when start < end < count. With 100 records an end of 99 passes and 100
  // does not; 0 to 0 fails because the ends are equal. Rejected entries leave the diagram enabled
  // as long as no range has been read.
  for (const Case& c : cases) {
    typeRange(0, c.start, c.end);
    EXPECT_EQ(eval_.column(0).goVisible, c.go) << c.start << ".." << c.end;
    EXPECT_TRUE(eval_.commandDiagEnabled());
  }
  typeRange(0, "10", "20");
  eval_.go(0);
  EXPECT_TRUE(eval_.rangeChosen());
  // Now the count is 11: an end of 11 is not below it.
  typeRange(0, "1", "11");
  EXPECT_FALSE(eval_.column(0).goVisible);
  EXPECT_FALSE(eval_.commandDiagEnabled());
  // An end of 10 is below the count of 11, so the range can be read, and this second read enables
  // the diagram again.
  typeRange(0, "1", "10");
  EXPECT_TRUE(eval_.column(0).goVisible);
  eval_.go(0);
  EXPECT_TRUE(eval_.commandDiagEnabled());
  // Digits beyond 32 bits: clamped, no range.
  typeRange(0, "99999999999", "99999999999");
  EXPECT_FALSE(eval_.column(0).goVisible);
}

// Offsets 0 to 1200 are 1201 records, so the last page has 201 rows. It stops at the end of the
// range although the log goes on to 1999.
TEST_F(Eval, RangeOverSeveralPagesPagesWithinTheRange) {
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), logfix::oneValue(150, 2000))));
  typeRange(0, "0", "1200");
  eval_.go(0);
  const ValueColumn& c = eval_.column(0);
  EXPECT_EQ(c.stats[0], QStringLiteral(" 1201"));
  EXPECT_EQ(c.scroll.minimum, 0);
  EXPECT_EQ(c.scroll.maximum, 1200);
  EXPECT_EQ(page(0), "0..499/500");
  step(0, 500);
  EXPECT_EQ(page(0), "500..999/500");
  step(0, 1000);
  EXPECT_EQ(page(0), "1000..1200/201");
  step(0, 1200);
  EXPECT_EQ(page(0), "1000..1200/201");
  step(0, 700);
  EXPECT_EQ(page(0), "500..999/500");
}

// Pages are counted from the range's start: 700, 1200, 1700. Going back arrives exactly at 700 and
// shows no record before it.
TEST_F(Eval, RangeStartingLaterPagesBackToItsOwnStart) {
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), logfix::oneValue(150, 3000))));
  typeRange(0, "700", "2500");
  eval_.go(0);
  EXPECT_EQ(page(0), "700..1199/500");
  EXPECT_EQ(eval_.column(0).scroll.minimum, 700);
  EXPECT_EQ(eval_.column(0).scroll.maximum, 2500);
  step(0, 1200);
  EXPECT_EQ(page(0), "1200..1699/500");
  step(0, 1700);
  EXPECT_EQ(page(0), "1700..2199/500");
  step(0, 1200);
  EXPECT_EQ(page(0), "1200..1699/500");
  step(0, 700);
  EXPECT_EQ(page(0), "700..1199/500");
}

// A last line without a line end still counts when its four fields are there. Cut after the second
// field it is dropped and leaves the mean of 1 and 2 at 1.5. An empty file, or one without
// records, is read successfully with no column in use; a missing file returns false.
TEST_F(Eval, CutAndUnendedLastLinesAndAnEmptyFile) {
  QByteArray bytes = logfix::logBytes({{150, 3, 1}, {150, 3, 2}}) + " 150, 2, 65535,14:03:07";
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("a.txt"), bytes)));
  EXPECT_EQ(eval_.column(0).RecordCount, 3);
  EXPECT_EQ(eval_.column(0).rows[2].time, QStringLiteral("14:03:07"));
  EXPECT_EQ(eval_.column(0).rows[2].valueText(), QStringLiteral("- 1"));

  bytes = logfix::logBytes({{150, 3, 1}, {150, 3, 2}}) + "150,2";
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("b.txt"), bytes)));
  EXPECT_EQ(eval_.column(0).RecordCount, 2);
  EXPECT_EQ(eval_.column(0).stats[1], QStringLiteral(" 1.5"));

  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("c.txt"), QByteArray())));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(eval_.column(i).InUse);
  ASSERT_TRUE(eval_.fullRead(log(QStringLiteral("d.txt"), QByteArray("\r\n\r\nnothing here\r\n"))));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(eval_.column(i).InUse);
  EXPECT_FALSE(eval_.fullRead(dir_.filePath(QStringLiteral("missing.txt"))));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(eval_.column(i).InUse);
}

TEST_F(Eval, FortyThousandRecordsCountAndPagePastTheSixteenBitOffsets) {
  const QString path = log(QStringLiteral("big.txt"), std::vector<Rec>(40000, Rec{150, 3, 65535}));
  ASSERT_TRUE(eval_.fullRead(path));
  const ValueColumn& c = eval_.column(0);
  EXPECT_EQ(c.stats[0], QStringLiteral(" 40000"));
  EXPECT_EQ(c.stats[1], QStringLiteral(" 65535"));
  EXPECT_EQ(c.Sum, int64_t(65535) * 40000);
  // Moves page by page, as the bar does, until the offsets pass 32767. The step back then shows a
  // page with that limit inside it, 32500 to 32999.
  for (int32_t v = 500; v <= 33000; v += 500) step(0, v);
  EXPECT_EQ(page(0), "33000..33499/500");
  step(0, 32500);
  EXPECT_EQ(page(0), "32500..32999/500");
}

TEST_F(Eval, BadFieldsAndADeletedLogDoNotCrash) {
  // Addresses outside 16 bits and below zero are kept as they are, and letters read as 0. Those
  // three take the columns, so the last line, with its oversized value, is read but has no column
  // to appear in.
  const QString path = log(QStringLiteral("bad.txt"),
                           QByteArray(" 99999999, 3, 1,a\r\n-70000, 9, 5,b\r\nx,y,z,w\r\n 150, 2, 99999999,c\r\n"));
  ASSERT_TRUE(eval_.fullRead(path));
  EXPECT_EQ(eval_.column(0).Address, 99999999);
  EXPECT_EQ(eval_.column(1).Address, -70000);
  EXPECT_EQ(eval_.column(2).Address, 0);
  EXPECT_EQ(eval_.column(1).rows[0].valueText(), QStringLiteral(" 5"));
  EXPECT_EQ(eval_.column(0).Name, QStringLiteral("Messwertindex 99999999"));

  const QString big = log(QStringLiteral("gone.txt"), logfix::oneValue(150, 1200));
  ASSERT_TRUE(eval_.fullRead(big));
  QFile::remove(big);
  // The open log is still read as it was: paging and a range read show its
  // own records, never another file's or nothing.
  step(0, 500);
  EXPECT_EQ(page(0), "500..999/500");
  EXPECT_EQ(eval_.column(0).rows[0].valueText(), QStringLiteral(" 500"));
  step(0, 0);
  EXPECT_EQ(page(0), "0..499/500");
  typeRange(0, "10", "20");
  eval_.go(0);
  EXPECT_EQ(page(0), "10..20/11");
  EXPECT_EQ(eval_.column(0).stats[0], QStringLiteral(" 11"));
  EXPECT_EQ(eval_.column(0).rows[0].valueText(), QStringLiteral(" 10"));
}

// Whatever stands in a log's place is refused at once; a log cut short or
// garbage reads as the records it holds, with no line above its bound.
TEST_F(Eval, OutsideInputsInTheLogsPlace) {
  const QString kept = log(QStringLiteral("other.txt"), logfix::oneValue(150, 20));
  testsupport::OutsideFileLoader loader;
  loader.path = dir_.filePath(QStringLiteral("log.txt")).toStdString();
  loader.good = logfix::logBytes(logfix::oneValue(150, 1200)).toStdString();
  loader.keep = {kept.toStdString()};
  // The reader takes whatever complete records it finds, so these two inputs may load successfully
  // instead of being refused.
  loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
  // The path is read when the lambda runs, since the loader is captured by reference. The error
  // text is left unset because fullRead() reports just success or failure.
  loader.load = [&](std::string&) { return eval_.fullRead(QString::fromStdString(loader.path)); };
  testsupport::expectOutsideInputsRefused(loader);
}
