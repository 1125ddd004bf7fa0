#pragma once
// Field reader of the list files (language files, parameter lists, battery
// tables): semicolon-separated fields, one record per line.
//
//   byte  outside quotes                 inside quotes
//   ;     ends the field                 stored
//   "     quoting on, field is quoted    quoting off
//   @     stored as @                    stored as a line break
//   CR    dropped                        dropped
//   LF    ends field and record          ends field and record
//
// A quote character is never part of a field (two in a row store nothing), and
// a real line break always ends the record, also inside quotes.
#include "lists/code_pages.h"
#include "platform/input_file.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace lists {

struct ListField {
  QString text;              // quotes and separators removed, @ in quotes -> LF
  bool quoted = false;       // at least one " in the field
  int length = 0;            // characters in text
  bool endOfRecord = false;  // ended by LF: the last field of its record
  bool overflow = false;     // more than kMaxFieldLength characters: the read failed
};

class ListFieldReader {
 public:
  static constexpr int kMaxFieldLength = 255;

  ListFieldReader(QByteArray data, CodePage page);

  // Reads one field from the current position up to and including the byte
  // that ends it. A field cut off by the end of the data comes back with what
  // was collected and endOfRecord false; a read on data already at its end
  // gives an empty, unquoted field.
  ListField read();

  // End state of the data: set only by a read that found no more bytes, so
  // after the last byte of the data has been read this is still false.
  bool atEnd() const { return atEnd_; }

  // 1-based line of the next byte to be read.
  int line() const { return line_; }

 private:
  QByteArray data_;
  CodePage page_;
  qsizetype pos_ = 0;
  int line_ = 1;
  bool atEnd_ = false;
};

// The whole contents of a list file. A missing or empty file is Missing; the
// file is only read, never created, emptied or deleted. Only a regular file
// (also through a link) of at most kMaxListFileBytes is read: a named pipe, a
// device, a folder or a larger file is Unreadable and nothing of it is kept.
// The largest real list is some ten kilobytes.
inline constexpr qint64 kMaxListFileBytes = platform::kMaxListFileBytes;
struct ListFileData {
  enum Status { Ok, Missing, Unreadable };
  Status status = Missing;
  QByteArray bytes;
  QString error;  // for Unreadable
};
ListFileData readListFile(const QString& path);

// Numeric columns: the leading number of the field. Blanks, tabs and line
// breaks anywhere are ignored; then an optional sign, digits, an optional
// decimal point with digits and an optional exponent (E or D), or &H / &O with
// hexadecimal or octal digits; the rest of the field is ignored, and a field
// without a leading number reads as 0.
double listNumber(const QString& field);

// listNumber rounded to a whole number, halves to the even neighbour
// (" 12.5" -> 12, "13.5" -> 14), clamped to the 64-bit range.
std::int64_t listInteger(const QString& field);

}  // namespace lists
