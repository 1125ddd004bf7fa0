#pragma once
// M_KopfSTM32_SoftwareUpdate: the window over Stm32HeadUpdate. The download
// frame's controls plus the hidden box that keeps the whole controller written;
// closing only hides the window, so a running loop never loses it.
#include <QWidget>

#include <memory>

#include "download/download_window.h"
#include "download/firmware/stm32_head_update.h"

class QCheckBox;
class QGroupBox;

namespace download {

class FrmStm32HeadUpdate : public DownloadWindow {
 public:
  explicit FrmStm32HeadUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmStm32HeadUpdate() override;

  Stm32HeadUpdate& model() { return *model_; }
  QCheckBox* AuswahlSkipBlock() const { return skip_; }

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;
  void refreshOwn() override;
  void queryUnload() override { model_->queryUnload(); }

 private:
  std::unique_ptr<Stm32HeadUpdate> model_;
  QGroupBox* frameSkipBlock_;
  QCheckBox* skip_;
};

// Registers M_KopfSTM32_SoftwareUpdate by its name with the window registry.
void registerStm32HeadUpdateWindow();

}  // namespace download
