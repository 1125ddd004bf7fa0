#pragma once
// The seven bus-view windows: thin views over diagnosis::BusView, registered
// with the window registry under their window names.
#include "diagnosis/bus_view.h"

#include <QWidget>

#include <array>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace diagnosis {

class BusViewWindow : public QWidget, public BusViewHost {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  // `engine` and `libraries` null: the program's.
  explicit BusViewWindow(BusViewKind kind, engine::CommEngine* engine = nullptr,
                         engine::ConverterLibraries* libraries = nullptr, QWidget* parent = nullptr);
  ~BusViewWindow() override;

  BusView& view() { return *view_; }
  QGroupBox* Frame_Modul(int i) const { return frames_.at(size_t(i)); }
  QTableWidget* MSFlexGrid(int i) const { return grids_.at(size_t(i)); }
  QPushButton* Abbruch() const { return back_; }
  void Abbruch_Click();

  // BusViewHost
  QString text(int group, int number) override;
  bool minimised() override;
  void changed(bool heightChanged) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutForm();
  void showBoxes();
  void serviceView();
  void drawLogo();
  QRect boxRect(int i) const;

  BusViewKind kind_;
  std::shared_ptr<BusView> view_;
  std::array<QGroupBox*, kBusBoxes> frames_{};
  std::array<QTableWidget*, kBusBoxes> grids_{};
  QPushButton* back_ = nullptr;
  QTimer* cycle_ = nullptr;
  QLabel* displayLogo_ = nullptr;
};

// Registers the seven windows under their window names.
void registerBusViewWindows();

}  // namespace diagnosis
