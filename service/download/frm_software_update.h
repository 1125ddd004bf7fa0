#pragma once
// frmSoftwareUpdate: the window over SoftwareUpdate. It shows what the frame
// holds and hands its clicks on; closing only hides it, so a running loop
// never loses its window.
#include <QWidget>

#include <array>
#include <memory>

#include "core/timer.h"
#include "download/software_update.h"

class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace download {

// The program's download context: the main window's engine, the language
// table, the main window's port and its end of a service function.
DownloadContext& programDownloadContext();

// The machine's picture composed with its mask into the download windows'
// picture box; a missing picture or mask leaves the box empty.
void showMachinePicture(QLabel* box, const QString& picturePath, const QString& maskPath);

class FrmSoftwareUpdate : public QWidget {
 public:
  explicit FrmSoftwareUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmSoftwareUpdate() override;

  SoftwareUpdate& model() { return *model_; }
  DownloadFrame& frame() { return model_->frame; }

  QComboBox* Maschinentyp() const { return maschinentyp_; }
  QListWidget* UpdateFile() const { return updateFile_; }
  QTextEdit* Outputwindow() const { return output_; }
  QLabel* panel(int column) const { return panels_[size_t(column - 1)]; }
  QFrame* Meldungsrahmen() const { return meldungsrahmen_; }
  QPushButton* button(const char* name) const;
  svc::Timer& Meldungstimer() { return meldungstimer_; }

  // Start_Click, public for the STM32 head window.
  void Start_Click();
  // Shows the frame's state.
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutWindow();
  void showPicture();
  std::unique_ptr<SoftwareUpdate> model_;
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
  QLabel* displayLogo_;
  std::array<QFrame*, 4> lines_{};
  svc::Timer meldungstimer_{1500, false};
  size_t logShown_ = 0;
  QStringList filesShown_;
  QStringList entriesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// Registers frmSoftwareUpdate by its name with the window registry.
void registerDownloadWindows();

}  // namespace download
