#pragma once
// kompaktSoftwareDownload, hybridsoftwaredownload, kompaktTextDownload and
// hybridtextdownload: one window class over BootDownload, named by its kind.
// It shows what the frame holds and hands its clicks on; closing only hides
// it, so a running download never loses its window.
#include <QWidget>

#include <array>
#include <memory>

#include "download/boot_download.h"

class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace download {

class FrmBootDownload : public QWidget {
 public:
  FrmBootDownload(DownloadContext& context, BootWindow kind, QWidget* parent = nullptr);
  ~FrmBootDownload() override;

  BootDownload& model() { return *model_; }
  DownloadFrame& frame() { return model_->frame; }
  QComboBox* Maschinentyp() const { return maschinentyp_; }
  QListWidget* UpdateFile() const { return updateFile_; }
  QTextEdit* Outputwindow() const { return output_; }
  QLabel* panel(int column) const { return panels_[size_t(column - 1)]; }
  QFrame* Meldungsrahmen() const { return meldungsrahmen_; }
  QPushButton* button(const char* name) const;

  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutWindow();
  void showPicture();
  std::unique_ptr<BootDownload> model_;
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
  QLabel* hinweis_ = nullptr;
  size_t logShown_ = 0;
  QStringList filesShown_;
  QStringList entriesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// Registers the four windows by their names with the window registry.
void registerBootDownloadWindows();

}  // namespace download
