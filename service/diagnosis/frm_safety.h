#pragma once
// frmSafety: watches a safety-sensor module on the serial line while the
// program is offline. It asks for job 41, which the cycle repeats after every
// answer, and shows each record through SafetyMonitor. The window waits for
// the cycle's runs instead of spinning; closing it ends the job and closes a
// port it opened itself.
#include <QColor>
#include <QWidget>

#include <array>

#include "diagnosis/safety_sensor.h"

class QLabel;
class QPushButton;

namespace svc {

class MainWindowAccess;

class FrmSafety : public QWidget {
  Q_OBJECT
 public:
  explicit FrmSafety(MainWindowAccess& main, QWidget* parent = nullptr);

  SafetyMonitor& monitor() { return monitor_; }
  QLabel* safety(int i) const { return safety_.at(size_t(i)); }
  QLabel* sens_stat(int i) const { return sensStat_.at(size_t(i)); }
  QLabel* Sensorfehler(int i) const { return fehler_.at(size_t(i)); }
  QLabel* Sensorcounter() const { return counter_; }
  QLabel* Sens1Arch(int i) const { return arch1_.at(size_t(i)); }
  QLabel* Sens2Arch(int i) const { return arch2_.at(size_t(i)); }
  QPushButton* Stop() const { return stop_; }
  QPushButton* AbbruchButton() const { return abbruch_; }
  bool reading() const { return reading_; }
  bool openedPort() const { return openedPort_; }

  void Stop_Click();
  void AbbruchButton_Click() { close(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void start();
  void finish();
  void takeAnswer();
  void display(const SafetyMonitor& m);
  void layoutCells();

  MainWindowAccess& main_;
  SafetyMonitor monitor_;
  std::array<QLabel*, 5> safety_{};
  std::array<QLabel*, 4> sensStat_{};
  std::array<QLabel*, 2> fehler_{};
  QLabel* counter_ = nullptr;
  std::array<QLabel*, SafetyMonitor::kCells> arch1_{};
  std::array<QLabel*, SafetyMonitor::kCells> arch2_{};
  QPushButton* stop_ = nullptr;
  QPushButton* abbruch_ = nullptr;
  bool reading_ = false;
  bool openedPort_ = false;
  bool pacingWasOn_ = false;
  // The colours the history cells show now.
  std::array<std::array<QColor, SafetyMonitor::kCells>, 2> shownColours_{};
};

}  // namespace svc
