// Counter texts, the input check and the counter bytes as tables.
#include "diagnosis/operating_hours.h"

#include <gtest/gtest.h>

using namespace diagnosis;

namespace {

constexpr KeyRelease digit(char c) { return {48 + (c - '0'), 0}; }

}  // namespace

TEST(CounterTexts, FormAndSplitBothStoredForms) {
  EXPECT_EQ(formHoursText(1234, 5), QStringLiteral(" 1234h 5m"));
  EXPECT_EQ(formHoursText(0, 0), QStringLiteral(" 0h 0m"));
  struct Case {
    const char* stored;
    const char* hours;
    const char* minutes;
  };
  const Case cases[] = {
      {" 1234h 5m", "1234", "5"},
      {"1234h56m", "1234", "56"},     // the EEPROM service's form
      {" 2h 1m", "2", "1"},
      {" 812", "812", "0"},           // no "h": every digit is hours
      {"", "0", "0"},                 // missing setting
      {" 65535h 59m", "65535", "59"},
      {" 70000h 5m", "0", "0"},       // beyond the counter: as missing
      {" 12h 99m", "0", "0"},
      {" 12h 60m", "0", "0"},
      {"123456789012345678901234567890", "0", "0"},
      {"abc", "0", "0"},
      {"h5m", "0", "5"},
      {"7h 3m 9h 4m", "7", "3"},      // the first "h" and the next "m"
      {"1x2h3y4m", "12", "34"},       // other characters are skipped
      {"00059h07m", "00059", "07"},
      {"000059h07m", "0", "0"},       // six digits never fit the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const HoursTexts t = splitHoursText(QString::fromLatin1(c.stored));
    EXPECT_EQ(t.hours, QString::fromLatin1(c.hours));
    EXPECT_EQ(t.minutes, QString::fromLatin1(c.minutes));
  }
}

TEST(CounterTexts, ValueBytesOfBothCounters) {
  EXPECT_EQ(textValue(QStringLiteral("  42x7")), 42);
  EXPECT_EQ(textValue(QString()), 0);
  EXPECT_EQ(textValue(QStringLiteral("x42")), 0);
  EXPECT_GT(textValue(QString(40, QLatin1Char('9'))), 65535);
  EXPECT_EQ(counterBytes(300, 7), (std::array<uint8_t, 3>{7, 44, 1}));
  EXPECT_EQ(counterBytes(65535, 59), (std::array<uint8_t, 3>{59, 255, 255}));
  EXPECT_EQ(unitCounterBytes(300, 7, 9), (std::array<uint8_t, 4>{9, 7, 44, 1}));
}

TEST(CounterInputCheck, AcceptsWhatTheCounterHoldsAndPutsTheRestBack) {
  struct Case {
    Box box;
    const char* before;  // accepted text before the key
    const char* typed;   // box text at the key release
    KeyRelease key;
    const char* shown;   // box text afterwards
    const char* accepted;
  };
  const Case cases[] = {
      {Box::Hours, "12", "65535", digit('5'), "65535", "65535"},
      {Box::Hours, "6553", "65536", digit('6'), "6553", "6553"},
      {Box::Hours, "0005", "00059", digit('9'), "00059", "00059"},
      {Box::Hours, "12", "123456", digit('6'), "12", "12"},
      {Box::Minutes, "5", "59", digit('9'), "59", "59"},
      {Box::Minutes, "6", "60", digit('0'), "6", "6"},
      {Box::Minutes, "10", "100", digit('0'), "10", "10"},
      {Box::Seconds, "5", "59", digit('9'), "59", "59"},
      {Box::Seconds, "5", "61", digit('1'), "5", "5"},
      // Shift, Ctrl or Alt held: the accepted text goes back whatever the key.
      {Box::Minutes, "5", "7", {55, 1}, "5", "5"},
      {Box::Hours, "5", "57", {55, 4}, "5", "5"},
      // The full stop and the key-pad decimal point are refused.
      {Box::Hours, "12", "12.", {190, 0}, "12", "12"},
      {Box::Hours, "12", "12,", {110, 0}, "12", "12"},
      // Key-pad digits count as digits.
      {Box::Hours, "1", "17", {103, 0}, "17", "17"},
      // Editing and cursor keys leave the text to the value check.
      {Box::Hours, "17", "1", {8, 0}, "1", "1"},
      {Box::Hours, "17", "7", {46, 0}, "7", "7"},
      {Box::Minutes, "17", "17", {37, 0}, "17", "17"},
      // An emptied box keeps its accepted text.
      {Box::Hours, "17", "", {8, 0}, "", "17"},
      // A letter typed: back to the accepted text.
      {Box::Minutes, "3", "3a", {65, 0}, "3", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.typed);
    QString accepted = QString::fromLatin1(c.before);
    EXPECT_EQ(checkInput(c.box, c.key, QString::fromLatin1(c.typed), accepted), QString::fromLatin1(c.shown));
    EXPECT_EQ(accepted, QString::fromLatin1(c.accepted));
  }
}
