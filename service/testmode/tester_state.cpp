/*
 * Turns raw answer bytes into numbers, running statistics and display text, and paces the log
 * lines. decodeValue builds an integer from two bytes, addToStatistics folds a number into the
 * arrays of a TesterState, and both formatters scale to tenths and share one rule for sign and
 * spacing. Apart from testerState and resetTesterState, the functions work on what the caller
 * passes in.
 */
#include "testmode/tester_state.h"

#include <cmath>
#include <cstdlib>

namespace testmode {

TesterState& testerState() {
  static TesterState state;
  return state;
}

// Assigns over the one instance, so references taken earlier stay valid and see the defaults.
void resetTesterState() { testerState() = TesterState{}; }

void resetHistory(TesterState& t, int a) {
  t.ValueHistory[size_t(a)].fill(0);
  t.ValueHistoryIndex[size_t(a)] = 0;
  t.ValueMean[size_t(a)] = 0;
}

void resetStatistics(TesterState& t, int a) {
  t.ValueMin[size_t(a)] = 0;
  t.ValueMax[size_t(a)] = 0;
  resetHistory(t, a);
}

void clearValues(TesterState& t) {
  for (int a = 0; a < kValues; ++a) {
    t.ValueCurrent[size_t(a)] = 0;
    t.ValueMax[size_t(a)] = 0;
    t.ValueMin[size_t(a)] = 0;
    t.ValueHistoryIndex[size_t(a)] = 0;
    t.ValueHistory[size_t(a)].fill(0);
  }
  t.StatusValues.fill(0);
}

void addToStatistics(TesterState& t, int a, int32_t v) {
  const size_t i = size_t(a);
  // The sign is kept: -7 replaces 5, but a later 7 does not replace -7.
  if (std::abs(v) > std::abs(t.ValueMax[i])) t.ValueMax[i] = v;
  if (std::abs(v) < std::abs(t.ValueMin[i]) || t.ValueMin[i] == 0) t.ValueMin[i] = v;
  uint8_t& index = t.ValueHistoryIndex[i];
  if (index >= kHistory) index = 0;
  t.ValueHistory[i][index] = v;
  index = uint8_t((index + 1) % kHistory);
  int64_t sum = 0;
  int count = 0;
  for (int32_t h : t.ValueHistory[i]) {
    // Slots not yet filled hold 0, so 10 and 20 alone give a mean of 15; a measured 0 is left out
    // too.
    if (h == 0) continue;
    sum += h;
    ++count;
  }
  t.ValueMean[i] = count ? float(double(sum) / count) : 0.0f;
}

int32_t decodeValue(int kind, uint8_t low, uint8_t high) {
  if (kind == 0 || kind == 1) high = 0;
  int32_t v = low + 256 * high;
  if (kind == 1 && v > 127) v -= 256;
  // Low 0xFE with high 0xFF is 65534, which becomes -2.
  if (kind == 2 && v > 32767) v -= 65536;
  return v;
}

namespace {

QString tenthsText(int64_t q) {
  const int64_t mag = q < 0 ? -q : q;
  const QString digits = QString::number(mag / 10) + QLatin1Char('.') + QString::number(mag % 10);
  if (q > 0 && q < 10) return digits;                      // 0 < x < 1: "0.5"
  if (q < 0 && q > -10) return QLatin1Char('-') + digits;  // -1 < x < 0: "-0.5"
  return (q < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + digits;
}

}  // namespace

QString formatShownReal(double value, int factor, int divisor) {
  if (divisor < 1) return QStringLiteral(" 0.0");
  // nearbyint rounds halves to even in the default rounding mode.
  return tenthsText(int64_t(std::nearbyint(value * factor * 10.0 / divisor)));
}

QString formatShown(int64_t value, int factor, int divisor) {
  if (divisor < 1) return QStringLiteral(" 0.0");
  // Tenths, rounded half to even, in whole numbers so no binary fraction creeps in.
  const int64_t n = value * factor * 10;
  const int64_t d = divisor;
  // Division truncates toward zero, so the rounding step goes away from it. Value 3 with divisor 4
  // gives n = 30, q = 7, r = 2: a tie with q odd, so 8 and "0.8".
  int64_t q = n / d;
  const int64_t r = n % d;  // same sign as n
  const int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > d || (twice == d && (q % 2 != 0))) q += (n < 0) ? -1 : 1;
  return tenthsText(q);
}

bool LogPacing::roundRestart(int interval, int16_t secondsCounter2, int16_t& lastLogSecond) {
  if (interval == 0) {
    lineDue = true;
    return true;
  }
  lineDue = false;
  // Restarts within one second count once, and a jump of several seconds also counts once.
  if (secondsCounter2 != lastLogSecond) {
    lastLogSecond = secondsCounter2;
    ++roundSecondsCount;
    const int limit = countToNPlusOne ? interval + 1 : interval;
    if (roundSecondsCount >= limit) {
      roundSecondsCount = 0;
      lineDue = true;
    }
  }
  return lineDue;
}

}  // namespace testmode
