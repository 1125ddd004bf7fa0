#pragma once
// M_KopfSTM32_SoftwareUpdate: the window over Stm32HeadUpdate. The download
// frame's controls plus the hidden box that keeps the whole controller written;
// closing only hides the window, so a running loop never loses it.
#include <QWidget>

#include "download/download_window.h"
#include "download/firmware/stm32_head_update.h"

namespace download {

class FrmStm32HeadUpdate : public ModelDownloadWindow<Stm32HeadUpdate> {
 public:
  explicit FrmStm32HeadUpdate(DownloadContext& context, QWidget* parent = nullptr);

 protected:
  void layoutWindow() override;
  void refreshOwn() override;
};

// Registers M_KopfSTM32_SoftwareUpdate by its name with the window registry.
void registerStm32HeadUpdateWindow();

}  // namespace download
