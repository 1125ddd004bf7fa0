#pragma once
// The three counter windows, thin views over diagnosis::OperatingHours and
// diagnosis::UnitHours, registered with the window registry under their
// window names together with the archive operations the menus call.
#include "diagnosis/operating_hours.h"
#include "base/window_ids.h"

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace diagnosis {

// A released key as the input check takes it: Windows key codes (digits
// 48..57, key pad 96..105, ...) and the Shift, Ctrl and Alt state.
KeyRelease keyReleaseOf(int qtKey, Qt::KeyboardModifiers modifiers);

// The program's services behind the counter windows.
class ProgramCounterHost : public CounterHost {
 public:
  QString text(int group, int number) override;
  void showMessage(int colour, const QString& text) override;
  void waitForMessage() override;
  void hideMessage() override;
  QString readSetting(const QString& key) override;
  void writeSetting(const QString& key, const QString& value) override;
  void callProcedure(svc::ProcedureId id) override;
  bool portOpen() override;
  void registerCanList(const QString& path) override;
  QString controllerListPath(int machineType) override;
};

class CounterWindowBase : public QWidget, public ProgramCounterHost {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  QLabel* LabelStatus() const { return status_; }
  QLabel* LabelHeadline() const { return headline_; }
  QPushButton* Restaurieren() const { return restore_; }
  QPushButton* Abbruch() const { return cancel_; }
  QFrame* FrameBS(int i) const { return frames_.at(size_t(i)); }
  QAbstractButton* OptionBS(int i) const { return options_.at(size_t(i)); }
  QLabel* LabelBS(int i) const { return labels_.at(size_t(i)); }
  QLineEdit* TextBoxStunden(int i) const { return hours_.at(size_t(i)); }
  QLineEdit* TextBoxMinuten(int i) const { return minutes_.at(size_t(i)); }
  QLineEdit* TextBoxSekunden(int i) const { return seconds_.at(size_t(i)); }

 protected:
  // Builds `rows` rows; `withSeconds`: the unit counters' third box.
  void build(int rows, bool withSeconds, bool checkBoxes, const QStringList& rowCaptions);
  void layoutRows(double width, double height, int visibleRows);
  void paintStatus(const QString& text, uint32_t colour);
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual void boxKeyUp(int row, Box box, KeyRelease key) = 0;
  virtual void boxEdited(int row, Box box, const QString& text) = 0;

  QLabel* headline_ = nullptr;
  QLabel* status_ = nullptr;
  QFrame* selection_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QFrame*> frames_;
  std::vector<QAbstractButton*> options_;
  std::vector<QLabel*> labels_;
  std::vector<QLineEdit*> hours_, minutes_, seconds_;
  std::vector<QLabel*> unitLabels_;
};

// frmBsZaehler and M_KopfSTM32_BsZaehler.
class OperatingHoursWindow : public CounterWindowBase {
  Q_OBJECT
 public:
  explicit OperatingHoursWindow(CounterKind kind, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~OperatingHoursWindow() override;
  OperatingHours& counter() { return *model_; }
  void changed() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void boxKeyUp(int row, Box box, KeyRelease key) override;
  void boxEdited(int row, Box box, const QString& text) override;

 private:
  std::unique_ptr<OperatingHours> model_;
};

// MervoBsZaehler.
class UnitHoursWindow : public CounterWindowBase {
  Q_OBJECT
 public:
  explicit UnitHoursWindow(engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~UnitHoursWindow() override;
  UnitHours& counters() { return *model_; }
  void changed() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void boxKeyUp(int row, Box box, KeyRelease key) override;
  void boxEdited(int row, Box box, const QString& text) override;

 private:
  void layoutWindow();
  std::unique_ptr<UnitHours> model_;
};

svc::WindowId counterWindow(CounterKind kind);
// Registers the three windows and the two archive operations.
void registerCounterWindows();

}  // namespace diagnosis
