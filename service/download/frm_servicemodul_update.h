#pragma once
// frmServicemodulUpdate: the window over ServicemodulUpdate. The download
// frame's controls with two boxes for the module kind in place of the machine
// list and a yellow hint above them; closing only hides the window, so a
// running block run never loses it.
#include <QWidget>

#include <array>
#include <memory>

#include "download/servicemodul_update.h"

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace download {

class FrmServicemodulUpdate : public QWidget {
 public:
  explicit FrmServicemodulUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmServicemodulUpdate() override;

  ServicemodulUpdate& model() { return *model_; }
  DownloadFrame& frame() { return model_->frame; }

  QCheckBox* box(const char* name) const;
  QListWidget* UpdateFile() const { return updateFile_; }
  QLabel* Hinweisbox() const { return hinweis_; }
  QLabel* panel(int column) const { return panels_[size_t(column - 1)]; }
  QPushButton* button(const char* name) const;
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutWindow();
  void showPicture();
  std::unique_ptr<ServicemodulUpdate> model_;
  QLabel* labelMaschinentyp_;
  QLabel* maschinentyp_;
  QLabel* hinweis_;
  QCheckBox* noCan_;
  QCheckBox* can_;
  QCheckBox* bootloader_;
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
  size_t logShown_ = 0;
  QStringList filesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// Registers frmServicemodulUpdate by its name with the window registry.
void registerServicemodulUpdateWindow();

}  // namespace download
