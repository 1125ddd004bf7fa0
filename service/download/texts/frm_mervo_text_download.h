#pragma once
// mervoTextDownload: the window over MervoTextDownload. It shows what the
// model holds and hands its clicks on; closing only hides it, so a running
// download never loses its window.
#include <QWidget>

#include "download/download_window.h"
#include "download/texts/mervo_text_download.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;

namespace download {

class FrmMervoTextDownload : public SteppedDownloadWindow<MervoTextDownload> {
 public:
  explicit FrmMervoTextDownload(DownloadContext& context, QWidget* parent = nullptr);

 protected:
  void layoutWindow() override;
  void refreshOwn() override;
  double widthShare() const override { return 0.8; }
  // The language file's caption records replace the design texts.
  void beforeShowing() override;

 private:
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
