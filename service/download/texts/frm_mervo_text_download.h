#pragma once
// mervoTextDownload: the window over MervoTextDownload. It shows what the
// model holds and hands its clicks on; closing only hides it, so a running
// download never loses its window.
#include <QWidget>

#include <array>
#include <memory>

#include "download/texts/mervo_text_download.h"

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

class FrmMervoTextDownload : public QWidget {
 public:
  explicit FrmMervoTextDownload(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmMervoTextDownload() override;

  MervoTextDownload& model() { return *model_; }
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
  std::unique_ptr<MervoTextDownload> model_;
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
  QGroupBox* frameGrafik_;
  QRadioButton* text_;
  QRadioButton* grafik_;
  QGroupBox* frameSprachgruppe_;
  QRadioButton* gruppeA_;
  QRadioButton* gruppeB_;
  QCheckBox* alleSprachen_;
  size_t logShown_ = 0;
  QStringList filesShown_;
  QStringList entriesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// Registers the window by its name with the window registry.
void registerMervoTextDownloadWindow();

}  // namespace download
