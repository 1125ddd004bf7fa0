#pragma once
// kompaktSoftwareDownload, hybridsoftwaredownload, kompaktTextDownload and
// hybridtextdownload: one window class over BootDownload, named by its kind.
// It shows what the frame holds and hands its clicks on; closing only hides
// it, so a running download never loses its window.
#include <QWidget>

#include <memory>

#include "download/boot_download.h"
#include "download/download_window.h"

class QLabel;

namespace download {

class FrmBootDownload : public DownloadWindow {
 public:
  FrmBootDownload(DownloadContext& context, BootWindow kind, QWidget* parent = nullptr);
  ~FrmBootDownload() override;

  BootDownload& model() { return *model_; }

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;
  void refreshOwn() override;
  void queryUnload() override { model_->queryUnload(); }
  // The set-up may hide the acknowledge button the layout shows again.
  bool laysOutBeforeActivating() const override { return true; }

 private:
  std::unique_ptr<BootDownload> model_;
  QLabel* hinweis_ = nullptr;
};

// Registers the four windows by their names with the window registry.
void registerBootDownloadWindows();

}  // namespace download
