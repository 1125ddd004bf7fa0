#pragma once
// The recording settings as the window frmMesswertaufzeichnung changes them:
// the rate options, the time grid entry and its seconds read-out, the base
// name and the switch. The three settings live in the testers' state, where
// the measuring loops read them.
#include <QString>

namespace measurement {

class RecordingSettings {
 public:
  // First activation: the default name "MwDatei" and an empty read-out.
  void activate();

  // Change of the time grid text: no option stays selected; a text whose
  // number is 0 becomes " 0". Returns the text the box shows then.
  QString frequencyChanged(const QString& text);
  // Click of rate option 0, 1 or 2.
  void optionClicked(int option);
  // Change of the name box.
  void nameChanged(const QString& text);
  // The recording switch: every measured-value log is closed (its tester opens
  // it anew, emptied, before its next line) and recording goes on or off.
  void switchRecording(bool on);

  const QString& frequency() const { return frequency_; }
  const QString& seconds() const { return seconds_; }
  // The selected option, -1 when none.
  int selectedOption() const { return selected_; }

 private:
  QString frequency_;
  QString seconds_;
  int selected_ = -1;
};

}  // namespace measurement
