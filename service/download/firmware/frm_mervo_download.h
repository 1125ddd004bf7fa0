#pragma once
// mervoSoftwaredownload and STM32_Kompakt_SoftwareUpdate: one window class
// over MervoDownload, named by its kind. The Mervo window adds the choice of
// power module or operating panel; the STM32-compact window takes the layout
// of the STM32 head-CPU window, with a title bar and its design captions.
// Closing only hides the window, so a running download never loses it.
#include <QWidget>

#include "download/download_window.h"
#include "download/firmware/mervo_download.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;

namespace download {

class FrmMervoDownload : public SteppedDownloadWindow<MervoDownload> {
 public:
  FrmMervoDownload(DownloadContext& context, MervoWindow kind, QWidget* parent = nullptr);

 protected:
  void layoutWindow() override;
  void refreshOwn() override;

 private:
  QGroupBox* frameModultyp_ = nullptr;  // the Mervo window
  QRadioButton* leistungsmodul_ = nullptr;
  QRadioButton* bedienteil_ = nullptr;
};

// Registers both windows by their names with the window registry.
void registerMervoDownloadWindows();

}  // namespace download
