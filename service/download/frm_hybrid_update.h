#pragma once
// M_Hybridmodul_SoftwareUpdate: the window over HybridUpdate. The download
// frame's controls plus the box that has the whole controller written;
// closing only hides the window, so a running loop never loses it.
#include <QWidget>

#include <array>
#include <memory>

#include "core/timer.h"
#include "download/hybrid_update.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace download {

class FrmHybridUpdate : public QWidget {
 public:
  explicit FrmHybridUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmHybridUpdate() override;

  HybridUpdate& model() { return *model_; }
  DownloadFrame& frame() { return model_->frame; }

  QComboBox* Maschinentyp() const { return maschinentyp_; }
  QListWidget* UpdateFile() const { return updateFile_; }
  QCheckBox* AuswahlSkipBlock() const { return skip_; }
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
  std::unique_ptr<HybridUpdate> model_;
  QLabel* labelMaschinentyp_;
  QComboBox* maschinentyp_;
  QListWidget* updateFile_;
  QTextEdit* output_;
  QStatusBar* statusBar_;
  std::array<QLabel*, 3> panels_{};
  QGroupBox* frameSkipBlock_;
  QCheckBox* skip_;
  QFrame* meldungsrahmen_;
  QLabel* meldungsfenster_;
  QPushButton* meldungOk_;
  QPushButton* start_;
  QPushButton* fertig_;
  QPushButton* abbruch_;
  QLabel* displayMaschine_;
  svc::Timer meldungstimer_{1500, false};
  size_t logShown_ = 0;
  QStringList filesShown_;
  QStringList entriesShown_;
  QString pictureShown_;
  bool refreshing_ = false;
};

// Registers M_Hybridmodul_SoftwareUpdate by its name with the window registry.
void registerHybridUpdateWindow();

}  // namespace download
