#pragma once
// Program-wide state of the machine-test windows: the tables of the selected
// values and status rows with their statistics, the command queue of the
// testers that send their own commands, and the recording settings the
// recording window sets. The engine's request fields (TestCommand,
// MeasurementNumber, the answer fields) stay in engine::RequestInterface.
#include <QString>

#include <array>
#include <cstdint>

namespace testmode {

inline constexpr int kSelections = 76;  // value a at a, status row k at 50 + k
inline constexpr int kValues = 51;      // 0..50
inline constexpr int kStatusRows = 26;  // 0..25
inline constexpr int kHistory = 20;
inline constexpr int kStatusBase = 50;
inline constexpr int kSlotsPerRound = 75;

struct TesterState {
  std::array<bool, kSelections> FunctionSelected{};
  // Rows not used on this machine: locked against clicks.
  std::array<bool, kSelections> ValueMarked{};
  std::array<int32_t, kValues> ValueCurrent{};
  std::array<int32_t, kValues> ValueMin{};
  std::array<int32_t, kValues> ValueMax{};
  std::array<float, kValues> ValueMean{};
  std::array<std::array<int32_t, kHistory>, kValues> ValueHistory{};
  std::array<uint8_t, kValues> ValueHistoryIndex{};
  std::array<int16_t, kValues> ValueFactor{};
  std::array<int16_t, kValues> ValueDivisor{};
  std::array<int16_t, kStatusRows> StatusValues{};
  int ValueTableRow0 = 0;
  int ValueTableRow1 = 0;

  // Queue of the testers that send their commands themselves (0 = none).
  uint8_t TestModule = 0;
  int16_t TestCommandNext1 = 0, TestCommandNext2 = 0, TestCommandNext3 = 0;
  uint8_t TestModuleNext1 = 0, TestModuleNext2 = 0, TestModuleNext3 = 0;
  uint8_t MeasurementReadModule = 0;

  // Recording settings (set by the recording window).
  bool RecordingActive = false;
  int16_t RecordingInterval = 0;
  QString MeasurementFileName;
  // SecondsCounter2 at the last round restart that counted for the log pacing.
  int16_t LastLogSecond = 0;
};

TesterState& testerState();
void resetTesterState();

// Statistics of value a (the selected rows): minimum and maximum by absolute
// size (0 = not set yet), the ring of the last 20 values, and the mean of its
// non-zero entries.
void addToStatistics(TesterState& t, int a, int32_t v);
// Minimum, maximum, history, index and mean of value a back to 0.
void resetStatistics(TesterState& t, int a);
void resetHistory(TesterState& t, int a);
// Current value, extremes and history of every value and every status value
// back to 0 (the means stay: a new history starts them anew).
void clearValues(TesterState& t);

// A value from the answer bytes by its kind (0 unsigned byte, 1 signed byte,
// 2 signed 16-bit, 3 unsigned 16-bit; any other kind counts as unsigned 16-bit).
int32_t decodeValue(int kind, uint8_t low, uint8_t high);

// The shown text of value x factor / divisor, rounded to one decimal (halves
// to even), "." as separator: " 12.0", "-3.7", "0.5", "-0.5"; " 0.0" for a
// divisor below 1.
QString formatShown(int64_t value, int factor, int divisor);
// The same for a mean (not a whole number).
QString formatShownReal(double value, int factor, int divisor);

// Log pacing, run at every round restart while recording is on. With
// interval 0 every round's lines are due; otherwise a count advances at each
// round restart at which the seconds counter moved on, and the lines of a
// round are due when it comes round: after `interval` counts (the classic
// tester) or after interval + 1 (the testers that count 0 to N).
struct LogPacing {
  bool countToNPlusOne = false;
  bool lineDue = false;
  int roundSecondsCount = 0;
  // Returns true when the lines of the coming round are due.
  bool roundRestart(int interval, int16_t secondsCounter2, int16_t& lastLogSecond);
};

}  // namespace testmode
