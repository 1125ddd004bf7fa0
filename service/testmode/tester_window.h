#pragma once
// The test window over a TesterLoop: frames of switches, lift motors and the
// two grids, built from the loop's layout and redrawn from its view. The
// window only forwards clicks and steps the loop from a short timer; all
// logic is in the loop.
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "base/timer.h"
#include "testmode/tester_loop.h"

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

namespace testmode {

// How a test window is drawn. The table-driven families share the first
// look; the hybrid controller's window keeps the look of its own design.
struct TesterWindowLook {
  int pointSize = 8;
  // The switch column scrolls in its share of the width; otherwise it is a
  // captioned frame, laid out as the design has it (default spacing, wider
  // frame margins, wrapped frame labels and a gap of 12 around the single
  // button above the frames, which stays there).
  bool scrolls = true;
  int columnStretch = 30;
  // Design texts of the headings (nullptr: the captions only); shown large
  // and centred, the grid headings in blue.
  const char* switchHeading = nullptr;
  const char* valuesHeading = nullptr;
  // Grids in bold with their cells centred (names left), rows this much
  // higher than the font, the empty row under the heading row collapsed.
  bool boldGrids = false;
  int rowPadding = 4;
  // The columns follow every change of the grid's width, less this margin
  // (otherwise they are fitted at the opening).
  bool fitsOnResize = false;
  int fitMargin = 0;
  // The tick of an idle loop; a reactivation starts the fast tick anew.
  int idleTickMs = 100;
  bool fastTickOnActivation = false;
};
const TesterWindowLook& hybridLook();

class TesterWindow : public QWidget {
  Q_OBJECT
 public:
  // `layoutFor` picks the layout at each opening; `prepare` runs before the
  // activation (the strategy's particulars of the machine).
  TesterWindow(const QString& name, const QString& designCaption, std::unique_ptr<TesterStrategy> strategy,
               std::function<const TesterLayout*()> layoutFor, TesterLoop::LogName logName,
               const TesterWindowLook& look = TesterWindowLook{}, QWidget* parent = nullptr);
  ~TesterWindow() override;

  TesterLoop& loop() { return *loop_; }
  svc::Timer& loopTimer() { return timer_; }

  QTableWidget* Messwerttabelle(int i) const { return grids_[size_t(i)]; }
  QRadioButton* OptionEin(int i) const { return on_[size_t(i)]; }
  QRadioButton* OptionAus(int i) const { return off_[size_t(i)]; }
  QRadioButton* OneOptionButton(int i) const { return one_[size_t(i)]; }
  QRadioButton* LiftButton(int motor, testmode::LiftButton b) const { return lift_[size_t(motor)][b]; }
  QGroupBox* FrameAntrieb(int i) const { return frames_[size_t(i)]; }
  QGroupBox* FrameHubmotor(int i) const { return liftFrames_[size_t(i)]; }
  QPushButton* Abbruch() const { return abbruch_; }

  // Runs the activation (the window's Activate event).
  void activateWindow();
  // Draws the loop's view into the controls.
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void build(const QString& designCaption);
  void applyLayoutTexts();
  void tick();
  // A run of the communication cycle ended: a loop that waits for the
  // engine takes its next pass.
  void cycleRan();
  // The tick while the loop waits for the engine (or a close for its job).
  int waitTickMs() const { return stepsOnCycle_ ? look_.idleTickMs : 2; }
  void finishClose();
  // Column widths in the design's proportions of the grid's width.
  void fitColumns();

  TesterWindowLook look_;
  std::unique_ptr<TesterStrategy> strategy_;
  std::function<const TesterLayout*()> layoutFor_;
  std::unique_ptr<TesterLoop> loop_;
  svc::Timer timer_{100};
  uint64_t drawn_ = ~uint64_t(0);
  // The grid cells as last drawn (none: not drawn since the activation), and
  // the rows whose names are gone since.
  std::array<std::vector<std::optional<Cell>>, 2> drawnCells_;
  std::array<std::vector<bool>, 2> namesGone_;
  // The cycle's runs step the loop while it waits for the engine (the main
  // window is there to report them); the last tick found it waiting.
  bool stepsOnCycle_ = false;
  bool waitsForEngine_ = false;
  bool passQueued_ = false;
  // Another window was active since the last activation of this one.
  bool leftSinceActivation_ = false;
  int fittedWidth_ = -1;

  std::array<QTableWidget*, 2> grids_{};
  std::array<QGroupBox*, 20> frames_{};
  std::array<QLabel*, 20> frameLabels_{};
  std::array<QRadioButton*, 20> on_{}, off_{};
  std::array<QGroupBox*, kLiftMotors> liftFrames_{};
  std::array<std::array<QRadioButton*, kLiftButtons>, kLiftMotors> lift_{};
  std::array<QLabel*, kLiftMotors> liftLabels_{}, modeESLabels_{}, modeBlockLabels_{};
  std::array<QFrame*, kLiftMotors> threeOption_{}, blockOption_{};
  std::array<QGroupBox*, 2> oneFrames_{};
  std::array<QRadioButton*, 2> one_{};
  std::array<QLabel*, 2> oneLabels_{};
  std::array<QWidget*, 3> mainFrames_{};
  QPushButton* abbruch_ = nullptr;
  QLabel* status_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

// Registers the classic head CPU's test window ("frmtesting").
void registerClassicTester();
// Registers the test windows of the Mervo controller ("MervoTestermode") and
// of the STM32 compact controller ("STM32_KompaktTestermode").
void registerModeWordTesters();
// The STM32 head-CPU test windows of the Q336T line, the Q31TU and the Q355T.
void registerStm32HeadTesters();
// The STM32 head-CPU test window of the TX line ("M_KopfSTM32_Tester").
void registerTxTester();
// The hybrid controller's test window ("HybridTestermode").
void registerHybridTester();

}  // namespace testmode
