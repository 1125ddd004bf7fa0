#pragma once
// frmSoftwareUpdate: the window over SoftwareUpdate. It shows what the frame
// holds and hands its clicks on; closing only hides it, so a running loop
// never loses its window. Its controls beyond the shared ones: the logo and
// the blue border lines.
#include <QWidget>

#include <memory>

#include "download/download_window.h"
#include "download/firmware/software_update.h"

class QLabel;

namespace download {

class FrmSoftwareUpdate : public DownloadWindow {
 public:
  explicit FrmSoftwareUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmSoftwareUpdate() override;

  SoftwareUpdate& model() { return *model_; }

  // Start_Click, public for the STM32 head window.
  void Start_Click();

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;

 private:
  std::unique_ptr<SoftwareUpdate> model_;
  QLabel* displayLogo_;
};

// Registers frmSoftwareUpdate by its name with the window registry.
void registerDownloadWindows();

}  // namespace download
