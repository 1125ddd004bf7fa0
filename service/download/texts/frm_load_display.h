#pragma once
// M_KopfSTM32_LoadDisplay and M_Hybridmodul_LoadDisplay: the windows over
// LoadDisplay, with the content-kind frame. Closing only hides them.
#include <QWidget>

#include <array>
#include <memory>

#include "download/display_window_common.h"
#include "download/texts/load_display.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace download {

class FrmLoadDisplay : public QWidget {
 public:
  FrmLoadDisplay(DownloadContext& context, DisplayUnit unit, QWidget* parent = nullptr);
  ~FrmLoadDisplay() override;

  LoadDisplay& model() { return *model_; }
  QRadioButton* option(DisplayChoice c) const { return options_[size_t(c)]; }
  QLabel* panel(int column) const { return parts_.panels[size_t(column - 1)]; }
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutWindow();
  std::unique_ptr<LoadDisplay> model_;
  QComboBox* maschinentyp_;
  QComboBox* sprache1_;
  QLabel* labelMaschinentyp_;
  QLabel* labelSprache1_;
  QLabel* flagge1_;
  QCheckBox* restore_;
  QGroupBox* frameSelect_;
  std::array<QRadioButton*, kDisplayChoices> options_{};
  QLabel* displayMaschine_;
  DisplayWindowParts parts_;
  QString pictureShown_, flagShown_;
  QStringList entries_[2];
};

void registerLoadDisplayWindows();

}  // namespace download
