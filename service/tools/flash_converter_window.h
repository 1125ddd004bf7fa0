#pragma once
// The windows hybridkonverter, kompaktKonverter and M_KopfSTM32_DXR_Konverter:
// pick firmware or text files, start the flash image tool of the mode on them
// and read one status text per file. One class for all three, built like the
// Intel-HEX converter window; the mode comes from the menu flags set before
// the window is shown.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "tools/flash_tool_convert.h"
#include "tools/hex_converter_window.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace svc::tools {

class FlashConverterWindow : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { Hybrid, Compact, Dxr };
  explicit FlashConverterWindow(Kind kind, QWidget* parent = nullptr);
  ~FlashConverterWindow() override;

  // Test seams: the open dialog and the program runner (default: the
  // program started with its working folder, window events going on).
  void setChooser(std::unique_ptr<SourceChooser> chooser);
  void setRunner(ProgramRunner runner);

  FlashMode mode() const { return mode_; }
  const HexSelection& selection() const { return selection_; }
  bool running() const { return running_; }

  // The buttons' handlers (also what the tests press).
  void openSources();
  void convert();
  void closeSources();
  void cancel();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void takeMode();
  void setIdle();

  Kind kind_;
  FlashMode mode_ = FlashMode::HybridFirmware;
  QLabel* label1_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QPushButton* command1_ = nullptr;
  QPushButton* command2_ = nullptr;
  QPushButton* command3_ = nullptr;
  QPushButton* command5_ = nullptr;
  std::unique_ptr<SourceChooser> chooser_;
  ProgramRunner runner_;
  HexSelection selection_;
  bool running_ = false;
  // Closed while a program ran: its result is not shown.
  bool abandoned_ = false;
};

void registerFlashConverterWindows();

}  // namespace svc::tools
