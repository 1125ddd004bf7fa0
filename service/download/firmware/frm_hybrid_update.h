#pragma once
// M_Hybridmodul_SoftwareUpdate: the window over HybridUpdate. The download
// frame's controls plus the box that has the whole controller written;
// closing only hides the window, so a running loop never loses it.
#include <QWidget>

#include <memory>

#include "download/download_window.h"
#include "download/firmware/hybrid_update.h"

class QCheckBox;
class QGroupBox;

namespace download {

class FrmHybridUpdate : public DownloadWindow {
 public:
  explicit FrmHybridUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmHybridUpdate() override;

  HybridUpdate& model() { return *model_; }
  QCheckBox* AuswahlSkipBlock() const { return skip_; }

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;
  void refreshOwn() override;

 private:
  std::unique_ptr<HybridUpdate> model_;
  QGroupBox* frameSkipBlock_;
  QCheckBox* skip_;
};

// Registers M_Hybridmodul_SoftwareUpdate by its name with the window registry.
void registerHybridUpdateWindow();

}  // namespace download
