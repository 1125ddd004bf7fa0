#pragma once
// BusSpy ("Bus-Spy"), the bus-monitor window: a thin view over
// busmon::BusMonitor. It copies the monitor's grid and controls onto its
// widgets and hands clicks, ticks and typed values back.
#include "busmonitor/bus_monitor.h"

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace engine {
class CommEngine;
}

namespace busmon {

class BusSpyWindow : public QWidget, public BusMonitorHost {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  explicit BusSpyWindow(engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~BusSpyWindow() override;

  BusMonitor& monitor() { return *monitor_; }

  QTableWidget* TabelleBusmon() const { return grid_; }
  QLabel* Buspointer(int i) const { return pointer_.at(size_t(i)); }
  QLabel* LabelPointer(int i) const { return pointerCaption_.at(size_t(i)); }
  QFrame* Frame1(int i) const { return pointerFrame_.at(size_t(i)); }
  QCheckBox* StopTrigger(int i) const { return trigger_.at(size_t(i)); }
  QLineEdit* stop_value(int i) const { return stopValue_.at(size_t(i)); }
  QPushButton* Start() const { return start_; }
  QPushButton* Singlestart() const { return single_; }
  QPushButton* Stopbutton() const { return stop_; }
  QPushButton* Exitbutton() const { return exit_; }
  QPushButton* Druck() const { return druck_; }
  QPushButton* Archiv() const { return archiv_; }
  QPushButton* Minus() const { return minus_; }
  QPushButton* Plus() const { return plus_; }
  QFrame* FrameArchiv(int i) const { return archiveFrame_.at(size_t(i)); }
  QLabel* Archivlaenge(int i) const { return archiveValue_.at(size_t(i)); }
  QGroupBox* FrameModuladresseArchivdatei() const { return moduleFrame_; }
  QTableWidget* MSFlexModuladresseArchivdatei() const { return moduleGrid_; }
  QRadioButton* Seitenauswahl(int i) const { return rangeKind_.at(size_t(i)); }
  QLineEdit* Druckseiten(int i) const { return rangeBox_.at(size_t(i)); }
  QLabel* LabelSeiten(int i) const { return rangeCaption_.at(size_t(i)); }
  QLabel* Label_bis(int i) const { return rangeDash_.at(size_t(i)); }

  // Prints the grid as the print range says, one sheet per 36 rows.
  void Druck_Click();
  // Sheets handed to the print window by the last print.
  int printedSheets() const { return printedSheets_; }

  // BusMonitorHost
  void changed() override;
  void notice(const QString& text) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void layoutForm();
  void syncGrid();
  void syncControls();
  void rangeKindClicked(int index);
  void rangeBoxEdited(int index);
  // The print-range controls of each kind follow the chosen kind.
  void enableRangeControls();

  std::shared_ptr<BusMonitor> monitor_;
  bool syncing_ = false;
  int printedSheets_ = 0;
  std::vector<Cell> shown_;
  std::array<QString, kGridCols> shownHeader_;
  QTableWidget* grid_ = nullptr;
  std::array<QFrame*, 8> pointerFrame_{};
  std::array<QLabel*, 8> pointerCaption_{};
  std::array<QLabel*, 8> pointer_{};
  std::array<QCheckBox*, 7> trigger_{};
  std::array<QLineEdit*, 2> stopValue_{};
  QPushButton *start_ = nullptr, *single_ = nullptr, *stop_ = nullptr, *exit_ = nullptr, *druck_ = nullptr,
              *archiv_ = nullptr, *minus_ = nullptr, *plus_ = nullptr;
  std::array<QFrame*, 3> archiveFrame_{};
  std::array<QLabel*, 3> archiveCaption_{};
  std::array<QLabel*, 3> archiveValue_{};
  QGroupBox* moduleFrame_ = nullptr;
  QTableWidget* moduleGrid_ = nullptr;
  std::array<QRadioButton*, 2> rangeKind_{};
  std::array<QLabel*, 2> rangeCaption_{};
  std::array<QLabel*, 2> rangeDash_{};
  std::array<QLineEdit*, 4> rangeBox_{};
};

// Registers BusSpy with the window registry.
void registerBusSpyWindow();

}  // namespace busmon
