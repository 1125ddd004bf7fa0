/*
 * Shows one archive kind and serves as the host through which its ErrorArchive reaches the
 * program. Button clicks and the show and close events go to the archive, and its changed() call
 * brings the new state back into the widgets. The archive keeps a reference to this window, so the
 * window owns it and both end together.
 */
#pragma once
// The six error-archive windows: thin views over diagnosis::ErrorArchive,
// registered with the window registry under their window names.
#include "diagnosis/error_archive.h"

#include <QWidget>

#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;

namespace diagnosis {

class ErrorArchiveWindow : public QWidget, public ArchiveHost {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  explicit ErrorArchiveWindow(ArchiveKind kind, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~ErrorArchiveWindow() override;

  ErrorArchive& archive() { return *archive_; }
  QLabel* Statuszeile() const { return status_; }
  QPushButton* RefreshButton() const { return refresh_; }
  QPushButton* ErrorPuffDelButton() const { return delete_; }
  // Classic accepts 0 to 7, the other kinds only 0; at() throws for anything else.
  QTableWidget* ErrorTabelle(int i = 0) const { return tables_.at(size_t(i)); }
  QFrame* FrameErrortabelle(int i = 0) const { return frames_.at(size_t(i)); }
  QLabel* LabelErrorTabelle(int i = 0) const { return labels_.at(size_t(i)); }

  void RefreshButton_Click();
  void ErrorPuffDelButton_Click();

  // ArchiveHost
  QString text(int group, int number) override;
  bool ask(const QString& question) override;
  void callProcedure(svc::ProcedureId id) override;
  bool portOpen() override;
  void changed() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void layoutWindow();
  void showState();

  ArchiveKind kind_;
  std::unique_ptr<ErrorArchive> archive_;
  // Qt owns these widgets through their parents: the window owns the frames, each frame its table
  // and label. The three vectors have equal length and share the index of the archive's grid.
  std::vector<QFrame*> frames_;
  std::vector<QTableWidget*> tables_;
  std::vector<QLabel*> labels_;
  QLabel* status_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* delete_ = nullptr;
};

// Registers the six windows with svc::WindowRegistry.
void registerErrorArchiveWindows();

}  // namespace diagnosis
