#pragma once
// "HybridTestermode": the test window of the hybrid controller over a
// TesterLoop with the HybridStrategy. The window forwards clicks, steps the loop from a short
// timer and draws the loop's view; it stays stepping the loop after it was
// closed until the end command is carried out or its grace has run out.
#include <QWidget>

#include <array>
#include <memory>

#include "base/timer.h"
#include "testmode/hybrid_tester.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace testmode {

class HybridTesterWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HybridTesterWindow(QWidget* parent = nullptr);
  ~HybridTesterWindow() override;

  TesterLoop& loop() { return *loop_; }
  svc::Timer& loopTimer() { return timer_; }

  QTableWidget* Messwerttabelle(int i) const { return grids_[size_t(i)]; }
  QRadioButton* OptionEin(int i) const { return on_[size_t(i)]; }
  QRadioButton* OptionAus(int i) const { return off_[size_t(i)]; }
  QRadioButton* OneOptionButton(int i) const { return i == 0 ? one_ : nullptr; }
  QGroupBox* FrameAntrieb(int i) const { return frames_[size_t(i)]; }
  QPushButton* Abbruch() const { return abbruch_; }

  // The window's Activate event.
  void activateWindow();
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void build();
  void applyLayoutTexts();
  void tick();
  void fitColumns();

  HybridStrategy strategy_;
  std::unique_ptr<TesterLoop> loop_;
  svc::Timer timer_{100};
  uint64_t drawn_ = ~uint64_t(0);
  bool leftSinceActivation_ = false;
  int fittedWidth_ = -1;

  std::array<QTableWidget*, 2> grids_{};
  std::array<QGroupBox*, 10> frames_{};
  std::array<QLabel*, 10> frameLabels_{};
  std::array<QRadioButton*, 10> on_{}, off_{};
  QGroupBox* oneFrame_ = nullptr;
  QLabel* oneLabel_ = nullptr;
  QRadioButton* one_ = nullptr;
  QPushButton* abbruch_ = nullptr;
};

// Registers "HybridTestermode".
void registerHybridTester();

}  // namespace testmode
