#pragma once
// Measured-value logs written as the test windows write them.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <vector>

#include "testmode/measured_value_log.h"

namespace logfix {

struct Rec {
  uint16_t address;
  int kind;
  uint16_t raw;
};

inline QString timeOf(int n) {
  return QStringLiteral("%1:%2:%3").arg(10 + n / 3600 % 10).arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'));
}

// One line per record, the n-th record of the file stamped timeOf(n).
inline QByteArray logBytes(const std::vector<Rec>& records) {
  QByteArray out;
  int n = 0;
  for (const Rec& r : records) out += svc::measuredValueLogLine(r.address, r.kind, r.raw, timeOf(n++));
  return out;
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// `count` records of `address`, kind 3, raw = its offset % 1000.
inline std::vector<Rec> oneValue(uint16_t address, int count) {
  std::vector<Rec> out;
  for (int i = 0; i < count; ++i) out.push_back({address, 3, uint16_t(i % 1000)});
  return out;
}

// awk over a log: "count sum" of the raw values of one address (kind 3).
inline QString awkCountSum(const QString& path, int address) {
  QProcess p;
  p.start(QStringLiteral("awk"), {QStringLiteral("-F,"),
                                  QStringLiteral("$1+0==%1 {n++; s+=$3} END {printf \"%d %.2f\", n, (n ? s/n : 0)}").arg(address),
                                  path});
  p.waitForFinished(10000);
  return QString::fromLatin1(p.readAllStandardOutput());
}

}  // namespace logfix
