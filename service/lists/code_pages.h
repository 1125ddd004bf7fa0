#pragma once
// Windows code pages of the list files. The language files and the parameter
// lists below a language folder are written in the 8-bit code page of the PCs
// that language is used on, one byte per character, so each language folder
// has one fixed code page:
//
//   Windows-1252  deutsch, englisch, franzoesisch, spanisch, italienisch,
//                 portugiesisch, niederlaendisch, norwegisch, schwedisch,
//                 daenisch, finnisch
//   Windows-1250  polnisch, ungarisch, rumaenisch, tschechisch
//   Windows-1254  tuerkisch
//   Windows-1253  griechisch
//   Windows-1251  russisch
//
// The tables are our own (bytes 0x80..0xFF; 0x00..0x7F is ASCII), so decoding
// does not depend on which converters the Qt build carries. A byte a code page
// leaves undefined keeps its value as code point, as the Windows conversion does.
#include <QByteArrayView>
#include <QString>

namespace lists {

enum class CodePage { Windows1250, Windows1251, Windows1252, Windows1253, Windows1254 };

// Code page of language `index` 0..17 (outside that range: Windows-1252).
CodePage codePageForLanguage(int index);

// Character of one byte.
char16_t decodeByte(CodePage page, unsigned char byte);

// Whole byte string, one character per byte.
QString decode(CodePage page, QByteArrayView bytes);

// Windows code page number (1250..1254), for messages and logs.
int codePageNumber(CodePage page);

}  // namespace lists
