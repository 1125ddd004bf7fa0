#pragma once
// What the safety-sensor window shows of each answer to job 41: the
// collective status, four distances and status bits, value and error counts
// of sensors 1 and 2 and a rolling history of 30 distances of sensors 1 and 2.
// Plain state, driven by the window (and by the tests) one record at a time.
#include <QColor>
#include <QString>

#include <array>
#include <cstdint>

namespace svc {

class SafetyMonitor {
 public:
  static constexpr int kCells = 30;
  struct Cell {
    QString text;
    QColor colour;  // invalid: the design colour
  };

  // Counters, history position and freeze back to the start of a set-up.
  void reset();
  // One answer: bytes 0..4 of the record.
  void update(const std::array<uint8_t, 5>& record);
  // Click of Stop.
  void toggleFreeze() { frozen_ = !frozen_; }
  bool frozen() const { return frozen_; }

  // Label texts; empty before the first answer (the design captions stay).
  const std::array<QString, 5>& safety() const { return safety_; }
  const std::array<QString, 4>& sensorStatus() const { return status_; }
  const std::array<QString, 2>& sensorErrors() const { return errors_; }
  const QString& sensorCounter() const { return counter_; }
  const std::array<Cell, kCells>& history(int sensor) const { return sensor == 1 ? arch1_ : arch2_; }
  int position() const { return position_; }
  uint32_t valueCount(int sensor) const { return values_[sensor - 1]; }
  uint16_t errorCount(int sensor) const { return errorCounts_[sensor - 1]; }
  uint64_t answers() const { return answers_; }

  static QColor historyGrey() { return QColor(192, 192, 192); }
  static QColor historyGreen() { return QColor(0, 255, 0); }

 private:
  std::array<QString, 5> safety_;
  std::array<QString, 4> status_;
  std::array<QString, 2> errors_;
  QString counter_;
  std::array<Cell, kCells> arch1_{};
  std::array<Cell, kCells> arch2_{};
  std::array<uint32_t, 2> values_{};
  std::array<uint16_t, 2> errorCounts_{};
  int position_ = 0;
  int previous_ = 0;
  bool frozen_ = false;
  uint64_t answers_ = 0;
};

}  // namespace svc
