/*
 * Cuts a byte buffer into fields at semicolons and line feeds, and turns a field's text into a
 * number. The reader keeps its place in pos_ between calls, so each read() continues where the
 * last one stopped, and endOfRecord marks the last field of a line. Text that starts with no
 * number yields 0 rather than an error.
 */
#include "lists/list_field_reader.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <limits>

namespace lists {

ListFieldReader::ListFieldReader(QByteArray data, CodePage page) : data_(std::move(data)), page_(page) {}

// A quote only toggles quoting and is not stored, so a quoted a;b is one field. A line feed ends
// the record even inside quotes, which keeps an unclosed quote from swallowing the next line.
ListField ListFieldReader::read() {
  ListField field;
  bool quoting = false;
  while (!field.endOfRecord) {
    // Data without a final line feed still delivers its last field here, with endOfRecord left
    // false.
    if (pos_ >= data_.size()) {
      atEnd_ = true;
      break;
    }
    const auto byte = static_cast<unsigned char>(data_[pos_++]);
    if (byte == '"') {
      field.quoted = true;
      quoting = !quoting;
    } else if (byte == ';' && !quoting) {
      break;
    } else if (byte == '\r') {
      // dropped: CR LF and bare LF line ends read alike
    } else if (byte == '\n') {
      field.endOfRecord = true;
      ++line_;
    } else {
      // Checked before appending: exactly kMaxFieldLength characters pass, and one more sets
      // overflow with that byte already consumed.
      if (field.length == kMaxFieldLength) {
        field.overflow = true;
        break;
      }
      field.text.append(QChar(quoting && byte == '@' ? u'\n' : decodeByte(page_, byte)));
      ++field.length;
    }
  }
  return field;
}

ListFileData readListFile(const QString& path) {
  ListFileData result;
  QFile file(path);
  if (!file.exists()) return result;
  if (!file.open(QIODevice::ReadOnly)) {
    result.status = ListFileData::Unreadable;
    result.error = file.errorString();
    return result;
  }
  result.bytes = file.readAll();
  // readAll() returns what it got even when reading fails, so the error state decides and partial
  // bytes are dropped.
  if (file.error() != QFileDevice::NoError) {
    result.status = ListFileData::Unreadable;
    result.error = file.errorString();
    result.bytes.clear();
    return result;
  }
  result.status = result.bytes.isEmpty() ? ListFileData::Missing : ListFileData::Ok;
  return result;
}

namespace {

int digitValue(QChar c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c.unicode() - u'0';
  else if (c >= u'a' && c <= u'f') v = c.unicode() - u'a' + 10;
  else if (c >= u'A' && c <= u'F') v = c.unicode() - u'A' + 10;
  // A digit too large for the base counts as none, so 8 ends an octal number.
  return v < base ? v : -1;
}

}  // namespace

double listNumber(const QString& field) {
  // Blanks, tabs and line breaks are ignored anywhere, so squeeze them out first.
  QString s;
  s.reserve(field.size());
  for (QChar c : field)
    if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') s.append(c);

  qsizetype i = 0;
  if (s.size() >= 2 && s[0] == u'&') {
    const QChar k = s[1].toUpper();
    const int base = k == u'H' ? 16 : k == u'O' ? 8 : 0;
    if (base == 0) return 0;
    double value = 0;
    for (i = 2; i < s.size(); ++i) {
      const int d = digitValue(s[i], base);
      if (d < 0) break;
      // Summed as a double, so nothing wraps to a negative value: &HFFFF gives 65535.
      value = value * base + d;
    }
    return value;
  }

  QByteArray text;  // the numeric prefix; from_chars does not depend on the locale
  if (i < s.size() && s[i] == u'-') text.append('-');
  // A plus sign is skipped without being copied, because from_chars rejects a leading one.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
  qsizetype digits = 0;
  while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) { text.append(char(s[i++].unicode())); ++digits; }
  if (i < s.size() && s[i] == u'.') {
    text.append('.');
    ++i;
    while (i < s.size() && s[i].unicode() < 128 && s[i].isDigit()) { text.append(char(s[i++].unicode())); ++digits; }
  }
  if (digits == 0) return 0;
  // D marks an exponent like E: 1.5D3 becomes 1.5e3, which is 1500. Without exponent digits
  // nothing is appended, so 5E stays 5.
  if (i < s.size() && (s[i] == u'E' || s[i] == u'e' || s[i] == u'D' || s[i] == u'd')) {
    qsizetype j = i + 1;
    QByteArray exp = "e";
    if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) exp.append(char(s[j++].unicode()));
    qsizetype expDigits = 0;
    while (j < s.size() && s[j].unicode() < 128 && s[j].isDigit()) { exp.append(char(s[j++].unicode())); ++expDigits; }
    if (expDigits > 0) text.append(exp);
  }
  double value = 0;
  const auto res = std::from_chars(text.constData(), text.constData() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range)
    return text.startsWith('-') ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return value;
}

std::int64_t listInteger(const QString& field) {
  const double v = std::nearbyint(listNumber(field));  // default rounding mode: halves to even
  if (std::isnan(v)) return 0;
  // Casting a double outside the 64-bit range is undefined, so values are capped just below 2^63,
  // about 9.22e18, before the cast.
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace lists
