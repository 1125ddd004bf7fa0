#pragma once
// mervoSoftwaredownload and STM32_Kompakt_SoftwareUpdate: one window class
// over MervoDownload, named by its kind. The Mervo window adds the choice of
// power module or operating panel; the STM32-compact window takes the layout
// of the STM32 head-CPU window, with a title bar and its design captions.
// Closing only hides the window, so a running download never loses it.
#include <QWidget>

#include <array>
#include <memory>

#include "download/mervo_download.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTextEdit;

namespace download {

class FrmMervoDownload : public QWidget {
 public:
  FrmMervoDownload(DownloadContext& context, MervoWindow kind, QWidget* parent = nullptr);
  ~FrmMervoDownload() override;

  MervoDownload& model() { return *model_; }
  DownloadFrame& frame() { return model_->frame; }
  QComboBox* Maschinentyp() const { return maschinentyp_; }
  QListWidget* UpdateFile() const { return updateFile_; }
  QLabel* panel(int column) const { return panels_[size_t(column - 1)]; }
  QPushButton* button(const char* name) const;

  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutWindow();
  std::unique_ptr<MervoDownload> model_;
  QComboBox* maschinentyp_;
  QLabel* labelMaschinentyp_;
  QListWidget* updateFile_;
  QTextEdit* output_;
  QStatusBar* statusBar_;
  std::array<QLabel*, 3> panels_{};
  QFrame* meldungsrahmen_;
  QLabel* meldungsfenster_;
  QPushButton* meldungOk_;
  QPushButton* start_;
  QPushButton* fertig_;
  QPushButton* abbruch_;
  QLabel* displayMaschine_;
  QGroupBox* frameModultyp_ = nullptr;  // the Mervo window
  QRadioButton* leistungsmodul_ = nullptr;
  QRadioButton* bedienteil_ = nullptr;
  QGroupBox* frameSkipBlock_ = nullptr;  // the STM32-compact window: ticked and hidden
  QCheckBox* skip_ = nullptr;
  size_t logShown_ = 0;
  QStringList filesShown_;
  QStringList entriesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// Registers both windows by their names with the window registry.
void registerMervoDownloadWindows();

}  // namespace download
