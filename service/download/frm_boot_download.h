#pragma once
// kompaktSoftwareDownload, hybridsoftwaredownload, kompaktTextDownload and
// hybridtextdownload: one window class over BootDownload, named by its kind.
// It shows what the frame holds and hands its clicks on; closing only hides
// it, so a running download never loses its window.
#include <QWidget>

#include "download/boot_download.h"
#include "download/download_window.h"

class QLabel;

namespace download {

class FrmBootDownload : public SteppedDownloadWindow<BootDownload> {
 public:
  FrmBootDownload(DownloadContext& context, BootWindow kind, QWidget* parent = nullptr);

 protected:
  void layoutWindow() override;

 private:
  QLabel* hinweis_ = nullptr;
};

// Registers the four windows by their names with the window registry.
void registerBootDownloadWindows();

}  // namespace download
