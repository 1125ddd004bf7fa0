#pragma once
// The window frmHexkonv: pick up to five firmware files of one target, see
// them in a grid, convert them into flash images and read one status text per
// file. The target comes from the menu flags set before the window is shown;
// the reading, checking and writing is intelhexkonv's plain code.
//
// The pieces other converter windows share: the open dialog behind
// SourceChooser, the status grid and the button row.
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "core/wrap_button.h"
#include "tools/intelhexkonv.h"

class QGroupBox;
class QLabel;
class QRadioButton;
class QTableWidget;

namespace svc::tools {

// The open dialog: the chosen files as full local paths, empty when cancelled.
class SourceChooser {
 public:
  virtual ~SourceChooser() = default;
  virtual QStringList choose(QWidget* parent, const QString& localFolder, const QString& filter) = 0;
};
// The file dialog of the platform (several files, read-only box hidden).
std::unique_ptr<SourceChooser> makeFileDialogChooser();

// The converters' status grid: "Datei-Nr.", "Datei-Namen", "Bearbeitungszustand",
// five data rows; sized to its column widths and row heights.
QTableWidget* makeStatusGrid(QWidget* parent);
void clearStatusRows(QTableWidget* grid);
// Four buttons of 1900 x 700 twips at 80 % of the height, centres at 15, 38,
// 62 and 85 % of the width.
void placeButtonRow(QWidget* window, const std::array<QPushButton*, 4>& buttons);

// Default folder of the dialog, then the folder of the last selection
// (program-wide, shared by the converter windows; local form).
QString& hexSourceFolder();

class HexConverterWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HexConverterWindow(QWidget* parent = nullptr);
  ~HexConverterWindow() override;

  // Test seams: the dialog and the refusal message (default: the message
  // window without buttons, waited for until it is closed).
  void setChooser(std::unique_ptr<SourceChooser> chooser);
  void setNotice(std::function<void(const QString&)> notice);

  // The window's target from the menu flags (service module: by KonvTyp).
  HexTarget target() const;
  const HexSelection& selection() const { return selection_; }

  // The buttons' handlers (also what the tests press).
  void openSources();
  void convert();
  void closeSources();
  void cancel();
  // The window became the active one: the first time after opening it sets up
  // its help; back from the hidden message window it only clears the flag.
  void activate();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void layoutForTarget();
  void setIdle();

  QLabel* label1_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QGroupBox* frame_ = nullptr;
  std::array<QRadioButton*, 3> konvTyp_{};
  QPushButton* command1_ = nullptr;
  QPushButton* command2_ = nullptr;
  QPushButton* command3_ = nullptr;
  QPushButton* command5_ = nullptr;
  std::unique_ptr<SourceChooser> chooser_;
  std::function<void(const QString&)> notice_;
  HexSelection selection_;
  bool activated_ = false;
};

void registerHexConverterWindow();

}  // namespace svc::tools
