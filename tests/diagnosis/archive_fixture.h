#pragma once
// Fixture texts of the error-archive tests: message (g, n) reads "Mg.n" and
// the error text that language record R of group 12 fills reads "E<R>", so a
// cell names the record it came from.
#include "lists/name_tables.h"

#include <QString>

namespace archivetest {

inline QString message(int group, int number) { return QStringLiteral("M%1.%2").arg(group).arg(number); }

// Fills lists::ErrorTexts() the way the language loader files group-12
// records 100 and up: the first range that holds the record wins.
inline void fillErrorTexts() {
  struct Range {
    int from, to, list;
  };
  static const Range ranges[] = {
      {100, 149, 0},     {150, 199, 1},     {200, 249, 4},     {250, 299, 5},     {300, 349, 10},
      {350, 399, 11},    {400, 449, 12},    {450, 499, 13},    {500, 549, 14},    {550, 599, 15},
      {600, 649, 6},     {750, 799, 7},     {1000, 1099, 20},  {1100, 1199, 21},  {1200, 1299, 22},
      {1300, 1399, 23},  {1400, 1499, 24},  {1500, 1599, 25},  {1600, 1699, 26},  {1700, 1799, 27},
      {1800, 1899, 28},  {1900, 1999, 29},  {800, 899, 16},    {850, 949, 17},    {2000, 2099, 30},
      {2100, 2199, 31},  {2200, 2299, 32},  {2300, 2399, 33},  {2400, 2499, 34},  {2500, 2599, 35},
      {4000, 4150, 36},  {4150, 4300, 37},  {4300, 4450, 40},  {4450, 4600, 41},  {4600, 4750, 42},
      {4750, 4900, 43},  {4900, 5050, 38},  {5050, 5200, 39},  {5200, 5299, 44},  {5300, 5399, 45},
      {5400, 5499, 46},  {5500, 5599, 51},  {5600, 5649, 50},  {5650, 5699, 51},  {3000, 3099, 2},
      {3100, 3199, 3},   {3200, 3299, 48},  {3300, 3399, 49},  {3400, 3499, 50},  {3500, 3599, 51}};
  lists::clearNameTables();
  for (int record = 100; record < 5700; ++record)
    for (const Range& r : ranges)
      if (record >= r.from && record <= r.to) {
        const int index = record - r.from;
        if (index < lists::kErrorTextIndexes)
          lists::ErrorTexts()[size_t(r.list)][size_t(index)] = QStringLiteral("E%1").arg(record);
        break;
      }
  for (int i = 0; i <= 6; ++i) lists::ErrorArchiveTexts()[size_t(i)] = QStringLiteral("H%1").arg(i + 10);
}

}  // namespace archivetest
