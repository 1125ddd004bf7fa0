#pragma once
// Small Intel-HEX sources for the converter's tests: records built with
// their checksums, a minimal good source per target, and files in a folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <initializer_list>
#include <vector>

#include "tools/intelhexkonv.h"

namespace hexfix {

// ":LLAAAATT<data>CC" followed by CR LF.
inline QByteArray record(int type, int address, const QByteArray& data) {
  QByteArray bytes;
  bytes.append(char(data.size()));
  bytes.append(char(address >> 8));
  bytes.append(char(address & 0xFF));
  bytes.append(char(type));
  bytes.append(data);
  int sum = 0;
  for (char c : bytes) sum += uchar(c);
  bytes.append(char((256 - sum % 256) % 256));
  return ':' + bytes.toHex().toUpper() + "\r\n";
}
inline QByteArray two(int first, int second) {
  QByteArray b(2, '\0');
  b[0] = char(first);
  b[1] = char(second);
  return b;
}
inline QByteArray data(int address, const QByteArray& bytes) { return record(0x00, address, bytes); }
inline QByteArray upper(int u) { return record(0x04, 0, two(u >> 8, u & 0xFF)); }
inline const QByteArray kEnd = ":00000001FF\r\n";

// Expected boot-block bytes the tests configure.
inline svc::tools::BootBlocks bootBlocks() {
  svc::tools::BootBlocks b;
  b.headCpuPic = QByteArray::fromHex("123456789ABC");
  b.serviceModule = QByteArray::fromHex("0102030405F6");
  b.cleanModule = QByteArray::fromHex("C1C2C3C4C5C6");
  b.headCpuStm32 = QByteArray::fromHex("5AA5");
  b.serviceModuleCan = QByteArray::fromHex("3CC3");
  return b;
}

// Compared positions and their configured bytes for `target`.
inline std::vector<std::pair<int, char>> bootBytes(svc::tools::HexTarget target) {
  using svc::tools::HexTarget;
  const auto b = bootBlocks();
  std::vector<int> pos;
  QByteArray values;
  switch (target) {
    case HexTarget::HeadCpuPic: pos = {0x0008, 0x0009, 0x001C, 0x001D, 0x167E, 0x167F}; values = *b.headCpuPic; break;
    case HexTarget::ServiceModule: pos = {0, 1, 2, 3, 4, 5}; values = *b.serviceModule; break;
    case HexTarget::CleanModule: pos = {0x000C, 0x000D, 0x001C, 0x001D, 0x185C, 0x185D}; values = *b.cleanModule; break;
    case HexTarget::HeadCpuStm32: pos = {0x7FFFA, 0x7FFFB}; values = *b.headCpuStm32; break;
    case HexTarget::ServiceModuleCan: pos = {0x1FFFA, 0x1FFFB}; values = *b.serviceModuleCan; break;
    case HexTarget::DriveModule: pos = {0x2000, 0x2001, 0x2002, 0x2003}; values = "PD0T"; break;
  }
  std::vector<std::pair<int, char>> out;
  for (size_t i = 0; i < pos.size(); ++i) out.push_back({pos[i], values[qsizetype(i)]});
  return out;
}

// Data records (one byte each, under the right upper address) that put the
// configured boot-block bytes of `target` into the image.
inline QByteArray bootRecords(svc::tools::HexTarget target) {
  using svc::tools::HexTarget;
  const bool stm = target == HexTarget::HeadCpuStm32 || target == HexTarget::ServiceModuleCan;
  const int base = stm ? 0x0800 : target == HexTarget::DriveModule ? 0x00C0 : 0;
  QByteArray out;
  int bank = -1;
  for (auto [offset, value] : bootBytes(target)) {
    if (offset >> 16 != bank) {
      bank = offset >> 16;
      out += upper(base + bank);
    }
    out += data(offset & 0xFFFF, QByteArray(1, value));
  }
  return out;
}

// ZAPI drive file: letters, one tuning word at 0x2100 and the stored sum
// chosen so that the converter reports `sum` (the words' total).
inline QByteArray zapiHex(uint16_t sum, const QByteArray& letters = "PD0T", int storedXor = 0) {
  const uint16_t lettersSum = uint16_t(uchar(letters[0]) + uchar(letters[2]) + ((uchar(letters[1]) + uchar(letters[3])) << 8));
  const uint16_t tune = uint16_t(sum - lettersSum);
  const uint16_t stored = uint16_t(sum ^ storedXor);
  return upper(0x00C0) + data(0x2000, letters) + data(0x2040, two(stored & 0xFF, stored >> 8)) +
         data(0x2100, two(tune & 0xFF, tune >> 8)) + kEnd;
}

// A good source of `target`: the boot-block bytes and nothing else.
inline QByteArray goodHex(svc::tools::HexTarget target) {
  if (target == svc::tools::HexTarget::DriveModule) return zapiHex(0x1234);
  return bootRecords(target) + kEnd;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}
inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline QStringList picFiles(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(QStringLiteral(".PIC"));
}

}  // namespace hexfix
