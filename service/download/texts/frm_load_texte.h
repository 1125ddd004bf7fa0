#pragma once
// frmLoadTexte: the window over LoadTexte. Closing only hides it.
#include <QWidget>

#include <array>
#include <memory>

#include "download/display_window_common.h"
#include "download/texts/load_texte.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;

namespace download {

class FrmLoadTexte : public QWidget {
 public:
  explicit FrmLoadTexte(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmLoadTexte() override;

  LoadTexte& model() { return *model_; }
  QComboBox* list(const char* name) const;
  QPushButton* button(const char* name) const;
  QLabel* panel(int column) const { return parts_.panels[size_t(column - 1)]; }
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutWindow();
  void showPicture(QLabel* target, const QString& picture, const QString& mask);
  std::unique_ptr<LoadTexte> model_;
  QComboBox* maschinentyp_;
  QComboBox* sprache1_;
  QComboBox* sprache2_;
  QLabel* labelMaschinentyp_;
  QLabel* labelSprache1_;
  QLabel* labelSprache2_;
  QLabel* flagge1_;
  QLabel* flagge2_;
  QCheckBox* restore_;
  QCheckBox* fastSpeed_;
  QLabel* displayMaschine_;
  DisplayWindowParts parts_;
  QString pictureShown_, flag1Shown_, flag2Shown_;
  QStringList entries_[3];
};

void registerLoadTexteWindow();

}  // namespace download
