/*
 * Writes the rate, base name and on/off switch straight into the shared tester state, while the
 * entry text, read-out and selected option stay in the object.
 */
#include "measurement/recording_settings.h"

#include "testmode/measured_value_log.h"
#include "measurement/measured_values.h"
#include "testmode/tester_state.h"

namespace measurement {

void RecordingSettings::activate() {
  seconds_.clear();
  testmode::testerState().MeasurementFileName = QStringLiteral("MwDatei");
}

QString RecordingSettings::frequencyChanged(const QString& text) {
  selected_ = -1;
  frequency_ = lenientNumber(text) == 0.0 ? QStringLiteral(" 0") : text;
  return frequency_;
}

void RecordingSettings::optionClicked(int option) {
  testmode::TesterState& t = testmode::testerState();
  if (option == 0) {
    t.RecordingInterval = 0;
  } else if (option == 1) {
    t.RecordingInterval = 1;
  } else if (option == 2) {
    double number = lenientNumber(frequency_);
    // Above 3000 (or below 0, which no interval can be) the entry is dropped.
    if (number > 3000 || number < 0) {
      frequency_.clear();
      number = 0;
    }
    // The limit of 3000 keeps the product at 30000 or less, which fits int16_t. An entry of 2.5
    // stores interval 25 and reads out as 25 seconds.
    t.RecordingInterval = int16_t(roundToInt32(number * 10));
    frequency_ = numberText(number);
    seconds_ = QStringLiteral("(") + numberText(number * 10) + QStringLiteral(" s)");
  } else {
    // An unknown option leaves the interval and the selection as they were.
    return;
  }
  selected_ = option;
}

void RecordingSettings::nameChanged(const QString& text) { testmode::testerState().MeasurementFileName = text; }

void RecordingSettings::switchRecording(bool on) {
  svc::MeasuredValueLogs::instance().closeAll();
  testmode::testerState().RecordingActive = on;
}

}  // namespace measurement
