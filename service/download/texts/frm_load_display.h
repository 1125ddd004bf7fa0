/*
 * Declares the window that shows a LoadDisplay model for either display unit; refreshOwn copies
 * the model to the widgets and layoutWindow places them.
 */
#pragma once
// M_KopfSTM32_LoadDisplay and M_Hybridmodul_LoadDisplay: the windows over
// LoadDisplay, with the content-kind frame. Closing only hides them.
#include <QWidget>

#include <array>

#include "download/download_window.h"
#include "download/texts/load_display.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace download {

class FrmLoadDisplay : public TextDownloadWindow<LoadDisplay> {
 public:
  FrmLoadDisplay(DownloadContext& context, DisplayUnit unit, QWidget* parent = nullptr);

  // c is used as an index without a check, so it must be one of the kDisplayChoices kinds.
  QRadioButton* option(DisplayChoice c) const { return options_[size_t(c)]; }

 protected:
  void layoutWindow() override;
  void refreshOwn() override;

 private:
  QComboBox* sprache1_;
  QLabel* labelSprache1_;
  QLabel* flagge1_;
  QCheckBox* restore_;
  QGroupBox* frameSelect_;
  std::array<QRadioButton*, kDisplayChoices> options_{};
  // Path of the flag now loaded; compared with the model's to avoid reading the picture again.
  QString flagShown_;
  QStringList entries_;
};

void registerLoadDisplayWindows();

}  // namespace download
