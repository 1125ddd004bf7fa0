#pragma once
// M_KopfSTM32_LoadDisplay and M_Hybridmodul_LoadDisplay: the windows over
// LoadDisplay, with the content-kind frame. Closing only hides them.
#include <QWidget>

#include <array>
#include <memory>

#include "download/download_window.h"
#include "download/texts/load_display.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace download {

class FrmLoadDisplay : public DownloadWindow {
 public:
  FrmLoadDisplay(DownloadContext& context, DisplayUnit unit, QWidget* parent = nullptr);
  ~FrmLoadDisplay() override;

  LoadDisplay& model() { return *model_; }
  QRadioButton* option(DisplayChoice c) const { return options_[size_t(c)]; }

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;
  void refreshOwn() override;
  void queryUnload() override { model_->queryUnload(); }
  bool activatesOnEveryShowing() const override { return true; }
  double widthShare() const override { return 0.6; }

 private:
  std::unique_ptr<LoadDisplay> model_;
  QComboBox* sprache1_;
  QLabel* labelSprache1_;
  QLabel* flagge1_;
  QCheckBox* restore_;
  QGroupBox* frameSelect_;
  std::array<QRadioButton*, kDisplayChoices> options_{};
  QString flagShown_;
  QStringList entries_;
};

void registerLoadDisplayWindows();

}  // namespace download
