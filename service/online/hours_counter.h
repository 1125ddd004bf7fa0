#pragma once
// Where the classic machine keeps its operating hours and how the three
// counter bytes read: shared by the counter archive and the EEPROM-defaults
// service, which both keep the counters in the settings.
#include <cstdint>

namespace online {

// The head CPU's counter: module 0, 16-bit address 512 (read job 5).
inline constexpr uint8_t kHeadCounterModule = 0;
inline constexpr int32_t kHeadCounterAddress = 512;
// The clean module's back-up copy: module 2, 8-bit address 45 (read job 7).
inline constexpr uint8_t kCleanCopyModule = 2;
inline constexpr int32_t kCleanCopyAddress = 45;
inline constexpr int16_t kCounterLength = 3;

// [minutes, hours low, hours high].
struct HoursCounter {
  int hours = 0;
  int minutes = 0;
};
inline HoursCounter hoursCounterOf(const uint8_t* bytes) { return {bytes[1] + 256 * bytes[2], bytes[0]}; }

}  // namespace online
