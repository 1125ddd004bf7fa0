#pragma once
// frmSoftwareUpdate: the window over SoftwareUpdate. It shows what the frame
// holds and hands its clicks on; closing only hides it, so a running loop
// never loses its window. Its controls beyond the shared ones: the logo and
// the blue border lines.
#include <QWidget>

#include "download/download_window.h"
#include "download/firmware/software_update.h"

class QLabel;

namespace download {

class FrmSoftwareUpdate : public ModelDownloadWindow<SoftwareUpdate> {
 public:
  explicit FrmSoftwareUpdate(DownloadContext& context, QWidget* parent = nullptr);

  // Start_Click, public for the STM32 head window.
  void Start_Click();

 protected:
  void layoutWindow() override;

 private:
  QLabel* displayLogo_;
};

// Registers frmSoftwareUpdate by its name with the window registry.
void registerDownloadWindows();

}  // namespace download
