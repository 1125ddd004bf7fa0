#pragma once
// M_Hybridmodul_SoftwareUpdate: the window over HybridUpdate. The download
// frame's controls plus the box that has the whole controller written;
// closing only hides the window, so a running loop never loses it.
#include <QWidget>

#include "download/download_window.h"
#include "download/firmware/hybrid_update.h"

namespace download {

class FrmHybridUpdate : public ModelDownloadWindow<HybridUpdate> {
 public:
  explicit FrmHybridUpdate(DownloadContext& context, QWidget* parent = nullptr);

 protected:
  void layoutWindow() override;
  void refreshOwn() override;
};

// Registers M_Hybridmodul_SoftwareUpdate by its name with the window registry.
void registerHybridUpdateWindow();

}  // namespace download
