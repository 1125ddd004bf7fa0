/*
 * Turns grid texts into doubles, and doubles or raw machine values into grid texts. Parsing and
 * value formatting both reduce a non-finite number to zero, so valueText yields no inf or nan. The
 * functions keep no state and need no order of calls.
 */
#include "parameters/number_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace parameters {

double roundHalfEven(double v) {
  // nearbyint follows the current rounding mode, which the program never
  // changes from round-to-nearest-even.
  return std::nearbyint(v);
}

// 0.125 at 2 decimals scales to 12.5, the tie goes to 12 and the result is 0.12.
double roundHalfEven(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double scaled = v * scale;
  // 1e300 at 10 decimals overflows when scaled; v then comes back unchanged instead of as
  // infinity.
  if (!std::isfinite(scaled)) return v;
  return std::nearbyint(scaled) / scale;
}

double readNumber(const QString& text) {
  int i = 0;
  const int n = int(text.size());
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  std::string part;
  if (i < n && text[i] == QLatin1Char('-')) {
    part += '-';
    ++i;
  }
  bool point = false;
  bool digits = false;
  // The first character that does not fit ends the number: 1.2.3 reads as 1.2 and 1e3 as 1.
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      part += char(c.unicode());
      digits = true;
    } else if (c == QLatin1Char('.') && !point) {
      part += '.';
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0.0;
  const double v = std::strtod(part.c_str(), nullptr);
  return std::isfinite(v) ? v : 0.0;
}

QString valueText(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0");
  if (v == 0.0) return QStringLiteral("0");  // also -0
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  // %.15g turns to an exponent below 0.0001 and from 1e15 on. For 0.00001234 the exponent is -5,
  // so 19 decimals are printed and the trailing zeros cut.
  if (s.find('e') != std::string::npos) {
    // Plain notation for very small and very large numbers, still 15
    // significant digits.
    const int exponent = int(std::floor(std::log10(std::fabs(v))));
    const int decimals = std::max(0, 14 - exponent);
    std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 40), v);
    s = buf;
    // Without a point the trailing zeros carry value, as in 1e15, and must stay.
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0" || s.empty()) s = "0";
  }
  if (s.rfind("-0.", 0) == 0) s.erase(1, 1);  // -0.5 -> -.5
  return QString::fromStdString(s);
}

static QString hex2(std::uint8_t b) { return QStringLiteral("%1").arg(unsigned(b), 2, 16, QLatin1Char('0')).toUpper(); }

QString rawByteText(std::uint8_t b) {
  return QStringLiteral(" %1    Hex=%2  ").arg(unsigned(b)).arg(hex2(b));
}

QString checksumRowText(std::uint8_t b) {
  return QStringLiteral(" %1   Hex=%2").arg(unsigned(b)).arg(hex2(b));
}

QString rawWordText(std::uint16_t w) {
  return QStringLiteral(" %1   H%2 ").arg(unsigned(w)).arg(QStringLiteral("%1").arg(unsigned(w), 4, 16, QLatin1Char('0')).toUpper());
}

}  // namespace parameters
