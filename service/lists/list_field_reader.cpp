/*
 * Loads list files whole, cuts their bytes into decoded fields and turns field text into numbers.
 * readListFile() supplies the bytes, a ListFieldReader walks through them once from front to back,
 * and listNumber() or listInteger() interprets a field's text. The end of the data shows only
 * after a read has run into it, so callers test atEnd() after each read and before using the
 * field.
 */
#include "lists/list_field_reader.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>

namespace lists {

ListFieldReader::ListFieldReader(QByteArray data, CodePage page) : data_(std::move(data)), page_(page) {}

// The position and line carry over between calls, but the quoting state does not, so each field
// starts outside quotes. The line "a;b";5 gives a quoted field of three characters, a;b, and then
// the unquoted 5 with endOfRecord set.
ListField ListFieldReader::read() {
  ListField field;
  // Collected on the stack and turned into a string once: the readers call
  // this for every field of every record at each window activation.
  char16_t buffer[kMaxFieldLength];
  bool quoting = false;
  const char* data = data_.constData();
  const qsizetype size = data_.size();
  while (!field.endOfRecord) {
    if (pos_ >= size) {
      atEnd_ = true;
      break;
    }
    const auto byte = static_cast<unsigned char>(data[pos_++]);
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
      // Quotes and CR do not count towards the limit. The 256th character is already consumed when
      // the read stops, so another read would continue in the middle of this field; callers have
      // to give up on overflow.
      if (field.length == kMaxFieldLength) {
        field.overflow = true;
        break;
      }
      buffer[field.length++] = quoting && byte == '@' ? u'\n' : decodeByte(page_, byte);
    }
  }
  field.text = QString(reinterpret_cast<const QChar*>(buffer), field.length);
  return field;
}

ListFileData readListFile(const QString& path) {
  ListFileData result;
  const platform::InputFile file =
      platform::readInputFile(QFile::encodeName(path).toStdString(), kMaxListFileBytes);
  if (file.status == platform::InputStatus::Missing) return result;
  if (!file.ok()) {
    result.status = ListFileData::Unreadable;
    result.error = QString::fromLocal8Bit(file.error);
    return result;
  }
  result.bytes = QByteArray(file.bytes.data(), qsizetype(file.bytes.size()));
  result.status = result.bytes.isEmpty() ? ListFileData::Missing : ListFileData::Ok;
  return result;
}

namespace {

// A digit too large for the base gives -1 and so ends the number: &O178 reads as octal 17, which
// is 15.
int digitValue(QChar c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c.unicode() - u'0';
  else if (c >= u'a' && c <= u'f') v = c.unicode() - u'a' + 10;
  else if (c >= u'A' && c <= u'F') v = c.unicode() - u'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

// Examples: "1 234" gives 1234, "12abc" gives 12, "&HFF" gives 255 and "1D3" gives 1000.
double listNumber(const QString& field) {
  // Blanks, tabs and line breaks are ignored anywhere in the field.
  char16_t s[ListFieldReader::kMaxFieldLength + 1];
  qsizetype n = 0;
  for (QChar c : field) {
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') continue;
    if (n == qsizetype(std::size(s))) break;
    s[n++] = c.unicode();
  }
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };

  qsizetype i = 0;
  if (n >= 2 && s[0] == u'&') {
    const char16_t k = s[1] == u'h' ? u'H' : s[1] == u'o' ? u'O' : s[1];
    const int base = k == u'H' ? 16 : k == u'O' ? 8 : 0;
    if (base == 0) return 0;
    double value = 0;
    for (i = 2; i < n; ++i) {
      const int d = digitValue(QChar(s[i]), base);
      if (d < 0) break;
      value = value * base + d;
    }
    return value;
  }

  // The numeric prefix in plain ASCII; from_chars does not depend on the locale.
  char text[2 * (ListFieldReader::kMaxFieldLength + 1)];
  qsizetype t = 0;
  // Only the minus sign is copied, since from_chars does not accept a leading plus.
  if (i < n && s[i] == u'-') text[t++] = '-';
  if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
  qsizetype digits = 0;
  while (i < n && isDigit(s[i])) { text[t++] = char(s[i++]); ++digits; }
  if (i < n && s[i] == u'.') {
    text[t++] = '.';
    ++i;
    while (i < n && isDigit(s[i])) { text[t++] = char(s[i++]); ++digits; }
  }
  if (digits == 0) return 0;
  // The exponent is built apart and appended only once it has a digit, so "5E+" still reads as 5.
  // D is rewritten as e, the form from_chars understands.
  if (i < n && (s[i] == u'E' || s[i] == u'e' || s[i] == u'D' || s[i] == u'd')) {
    qsizetype j = i + 1;
    char exp[ListFieldReader::kMaxFieldLength + 2];
    qsizetype e = 0;
    exp[e++] = 'e';
    if (j < n && (s[j] == u'+' || s[j] == u'-')) exp[e++] = char(s[j++]);
    qsizetype expDigits = 0;
    while (j < n && isDigit(s[j])) { exp[e++] = char(s[j++]); ++expDigits; }
    if (expDigits > 0) {
      std::copy(exp, exp + e, text + t);
      t += e;
    }
  }
  double value = 0;
  const auto res = std::from_chars(text, text + t, value);
  if (res.ec == std::errc::result_out_of_range)
    return text[0] == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  return value;
}

std::int64_t listInteger(const QString& field) {
  const double v = std::nearbyint(listNumber(field));  // default rounding mode: halves to even
  if (std::isnan(v)) return 0;
  // The limits lie just inside the 64-bit range (about 9.22e18) and are tested before the cast,
  // because casting a double that does not fit is undefined behaviour.
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace lists
