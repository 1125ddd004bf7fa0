#pragma once
// mervoTextDownload: the window over MervoTextDownload. It shows what the
// model holds and hands its clicks on; closing only hides it, so a running
// download never loses its window.
#include <QWidget>

#include <memory>

#include "download/download_window.h"
#include "download/texts/mervo_text_download.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;

namespace download {

class FrmMervoTextDownload : public DownloadWindow {
 public:
  explicit FrmMervoTextDownload(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmMervoTextDownload() override;

  MervoTextDownload& model() { return *model_; }

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;
  void refreshOwn() override;
  void queryUnload() override { model_->queryUnload(); }
  // The set-up may hide the acknowledge button the layout shows again.
  bool laysOutBeforeActivating() const override { return true; }
  double widthShare() const override { return 0.8; }
  // The language file's caption records replace the design texts.
  void beforeShowing() override;

 private:
  std::unique_ptr<MervoTextDownload> model_;
  QGroupBox* frameGrafik_;
  QRadioButton* text_;
  QRadioButton* grafik_;
  QGroupBox* frameSprachgruppe_;
  QRadioButton* gruppeA_;
  QRadioButton* gruppeB_;
  QCheckBox* alleSprachen_;
};

// Registers the window by its name with the window registry.
void registerMervoTextDownloadWindow();

}  // namespace download
