/*
 * Declares two independent Qt widgets, each owning one plain logic object through a unique_ptr and
 * handing it out by reference. Named accessors give out the child controls as raw pointers, so
 * other code can reach a control without searching the widget tree. Events enter through the
 * protected overrides, and each class has a public refresh() beside them. The index accessors do
 * no range check, so callers must stay within the array sizes given in the private sections.
 */
#pragma once
// The developer windows over their plain classes: "frmEntwickler" (developer
// inputs) and "MervoEntwicklerTest" (Mervo single-controller test). The
// windows forward clicks and draw the classes' views.
#include <QWidget>

#include <array>
#include <memory>

#include "testmode/developer_inputs.h"

// Pointers to these widgets are all this header needs, so forward declarations are enough. Code
// that calls a method on a returned control must include that control's Qt header itself.
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace testmode {

// The environment of the program: event passes, the seconds counter, the
// message window and the main window's icon.
DeveloperEnvironment programDeveloperEnvironment();

class DeveloperInputsWindow : public QWidget {
  Q_OBJECT
 public:
  // When a parent is given, Qt deletes this window together with it, so no second owner may delete
  // it afterwards.
  explicit DeveloperInputsWindow(QWidget* parent = nullptr);
  ~DeveloperInputsWindow() override;
  // The reference is valid only as long as the window lives, since inputs_ is destroyed with it.
  DeveloperInputs& inputs() { return *inputs_; }

  QLineEdit* Std() const { return std_; }
  QLineEdit* Min() const { return min_; }
  QPushButton* ok1() const { return ok1_; }
  // The argument is ignored: every index yields the same single button.
  QPushButton* Aktivierung(int) const { return aktivierung_; }
  QCheckBox* Ostasia() const { return ostasia_; }
  QPushButton* Standarddisplay() const { return standard_; }
  // Valid indices are 0 to 7. A negative int turns into a huge size_t and reads far outside the
  // array.
  QRadioButton* Bias(int i) const { return bias_[size_t(i)]; }
  QRadioButton* Resistor(int i) const { return resistor_[size_t(i)]; }
  QSlider* Kontrastregler() const { return slider_; }
  QLabel* KontrastValue() const { return contrastValue_; }
  QGroupBox* FrameReadAbsolut() const { return frameAbsolute_; }
  QLineEdit* TextReadAbsolut() const { return address_; }
  QLineEdit* WriteDaten() const { return data_; }
  QLabel* LabelReadAbsolut() const { return addressLabel_; }
  // Only 0 and 1 are valid here, while Start and Modul below take 0 to 3.
  QLabel* WertReadAbsolut(int i) const { return values_[size_t(i)]; }
  QLabel* Label8() const { return label8_; }
  QRadioButton* Start(int i) const { return start_[size_t(i)]; }
  QRadioButton* Modul(int i) const { return module_[size_t(i)]; }

  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  // Qt goes on closing the window unless this handler ignores the event.
  void closeEvent(QCloseEvent* e) override;
  // Qt calls this only for objects on which the window was installed as event filter. Returning
  // true keeps the event from reaching its target.
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void build();
  int chosenModule() const;
  void startClicked(int n);

  std::unique_ptr<DeveloperInputs> inputs_;
  bool leftSinceActivation_ = false;
  int busy_ = 0;
  bool closeRequested_ = false;
  // The control pointers in this class start as null, so an accessor used before they are assigned
  // returns null.
  QLineEdit *std_ = nullptr, *min_ = nullptr, *address_ = nullptr, *data_ = nullptr;
  QPushButton *ok1_ = nullptr, *aktivierung_ = nullptr, *standard_ = nullptr;
  QCheckBox* ostasia_ = nullptr;
  // Each declarator needs its own braces: without them that array's pointers would be
  // indeterminate instead of null.
  std::array<QRadioButton*, 8> bias_{}, resistor_{};
  QSlider* slider_ = nullptr;
  QLabel *contrastValue_ = nullptr, *addressLabel_ = nullptr, *label8_ = nullptr, *writtenCaption_ = nullptr;
  std::array<QLabel*, 2> values_{};
  QGroupBox* frameAbsolute_ = nullptr;
  QGroupBox* frameModule_ = nullptr;
  std::array<QRadioButton*, 4> start_{}, module_{};
};

class MervoDeveloperWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MervoDeveloperWindow(QWidget* parent = nullptr);
  ~MervoDeveloperWindow() override;
  // As with inputs(), the caller borrows the object and must not keep the reference beyond the
  // window's life.
  MervoDeveloperTest& test() { return *test_; }

  // Valid indices are 0 to 3, the size of groups_.
  QCheckBox* Parametergruppe(int i) const { return groups_[size_t(i)]; }
  QLineEdit* Zykluspause() const { return pause_; }
  QLabel* Zyklus() const { return passes_; }
  QPushButton* Start() const { return start_; }
  QPushButton* Pause() const { return stop_; }
  QLineEdit* AbsAdr() const { return readAddress_; }
  QLabel* DatenLow() const { return low_; }
  QLabel* DatenHigh() const { return high_; }
  QLabel* DatenLowHex() const { return lowHex_; }
  QLabel* DatenHighHex() const { return highHex_; }
  QLabel* AnzReadZyklen() const { return readCount_; }
  QCheckBox* ZyklusOn() const { return cyclic_; }
  QCheckBox* RandomZyklus() const { return random_; }
  QLabel* RandomZyklusZahl() const { return randomWait_; }
  QPushButton* ReadStart() const { return readStart_; }
  QPushButton* ReadStop() const { return readStop_; }
  QLineEdit* AbsWriteAdr() const { return writeAddress_; }
  QLineEdit* WriteDatenLow() const { return writeLow_; }
  QLineEdit* WriteDatenHigh() const { return writeHigh_; }
  QLineEdit* AnzWriteDaten() const { return writeCount_; }
  QPushButton* WriteStart() const { return writeStart_; }
  QRadioButton* ParamodeOn() const { return paramodeOn_; }
  QRadioButton* ParamodeOff() const { return paramodeOff_; }

  void refresh();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void build();
  void finishIfClosing();

  std::unique_ptr<MervoDeveloperTest> test_;
  bool closeRequested_ = false;
  int busy_ = 0;
  std::array<QCheckBox*, 4> groups_{};
  QLineEdit *pause_ = nullptr, *readAddress_ = nullptr, *writeAddress_ = nullptr, *writeLow_ = nullptr,
            *writeHigh_ = nullptr, *writeCount_ = nullptr;
  QLabel *passes_ = nullptr, *low_ = nullptr, *high_ = nullptr, *lowHex_ = nullptr, *highHex_ = nullptr,
         *readCount_ = nullptr, *randomWait_ = nullptr, *second_ = nullptr;
  QPushButton *start_ = nullptr, *stop_ = nullptr, *readStart_ = nullptr, *readStop_ = nullptr,
              *writeStart_ = nullptr;
  QCheckBox *cyclic_ = nullptr, *random_ = nullptr;
  QRadioButton *paramodeOn_ = nullptr, *paramodeOff_ = nullptr;
  QGroupBox *frameComm_ = nullptr, *frameRead_ = nullptr, *frameWrite_ = nullptr, *frameParamode_ = nullptr;
};

// Registers "frmEntwickler" and "MervoEntwicklerTest".
void registerDeveloperWindows();

}  // namespace testmode
