#pragma once
// M_KopfSTM32_SoftwareUpdate: the window over Stm32HeadUpdate. The download
// frame's controls plus the hidden box that keeps the whole controller written;
// closing only hides the window, so a running loop never loses it.
#include <QWidget>

#include <array>
#include <memory>

#include "core/timer.h"
#include "download/stm32_head_update.h"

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

class FrmStm32HeadUpdate : public QWidget {
 public:
  explicit FrmStm32HeadUpdate(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmStm32HeadUpdate() override;

  Stm32HeadUpdate& model() { return *model_; }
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
  std::unique_ptr<Stm32HeadUpdate> model_;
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

// Registers M_KopfSTM32_SoftwareUpdate by its name with the window registry.
void registerStm32HeadUpdateWindow();

}  // namespace download
