#pragma once
// What the firmware-link rigs of this folder share: the language texts as the
// rigs render them, and the test images with their padded last block.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace linkcommon {

inline QString text(int group, int number) { return QStringLiteral("(%1,%2)").arg(group).arg(number); }

// Bytes 00..3F in the first block, every block a little different.
inline QByteArray imageBytes(qint64 size) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i % 64 + (i / 64) * 7));
  return a;
}

// The file as the boot loader must hold it: the last block filled with 0xFF.
inline std::vector<uint8_t> padded(const QByteArray& a) {
  std::vector<uint8_t> v(a.begin(), a.end());
  while (v.size() % 64) v.push_back(0xFF);
  return v;
}

}  // namespace linkcommon
