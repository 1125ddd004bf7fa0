#pragma once
// A calendar time read as UTC, for the stamps the flash image and the tools
// take from file times.
#include <ctime>

namespace flashtest {

inline std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

}  // namespace flashtest
