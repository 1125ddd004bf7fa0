/*
 * Turns each five-byte answer into label texts, running counts and a rolling distance history.
 * Texts and counts follow every answer, while a freeze keeps the history cells and their position
 * as they stand.
 */
#include "diagnosis/safety_sensor.h"

namespace svc {

namespace {
QString blankCount(uint64_t n) { return QStringLiteral(" ") + QString::number(n); }
QString hexNumber(unsigned n) { return QString::number(n, 16).toUpper(); }
}  // namespace

void SafetyMonitor::reset() { *this = SafetyMonitor(); }

void SafetyMonitor::update(const std::array<uint8_t, 5>& b) {
  ++answers_;
  safety_[0] = QStringLiteral("Sammelstatus:  ") + hexNumber(b[0]);
  for (int n = 1; n <= 4; ++n) {
    // The low five bits are a distance step: 0x43 gives step 3, thus 3 * 5 + 25 = 40 cm, and its
    // upper two bits show as status 40.
    const int step = b[size_t(n)] & 0x1F;
    safety_[size_t(n)] = QStringLiteral("Sensor%1:").arg(n) + blankCount(step) + QStringLiteral(" / ") +
                         blankCount(step * 5 + 25) + QStringLiteral("cm");
    status_[size_t(n - 1)] = QStringLiteral("Status Sensor%1:  ").arg(n) + hexNumber(b[size_t(n)] & 0xC0);
  }
  if (b[0] == 1) ++values_[0];
  if (b[0] == 2) ++values_[1];
  counter_ = QStringLiteral("Werte Sensor1: ") + blankCount(values_[0]) + QStringLiteral("     Werte Sensor2: ") +
             blankCount(values_[1]);
  for (int s = 0; s < 2; ++s) {
    if (b[size_t(s + 1)] & 0x40) ++errorCounts_[size_t(s)];
    errors_[size_t(s)] = QStringLiteral("Anzahl Fehler: ") + blankCount(errorCounts_[size_t(s)]);
  }
  if (frozen_) return;
  // Greying comes first: on the first answer both indices are 0, and cell 0 must end green.
  arch1_[size_t(previous_)].colour = historyGrey();
  arch2_[size_t(previous_)].colour = historyGrey();
  arch1_[size_t(position_)] = {blankCount((b[1] & 0x1F) * 5 + 25), historyGreen()};
  arch2_[size_t(position_)] = {blankCount((b[2] & 0x1F) * 5 + 25), historyGreen()};
  previous_ = position_;
  position_ = (position_ + 1) % kCells;
}

}  // namespace svc
