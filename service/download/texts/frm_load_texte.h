#pragma once
// frmLoadTexte: the window over LoadTexte. Closing only hides it.
#include <QWidget>

#include <memory>

#include "download/download_window.h"
#include "download/texts/load_texte.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace download {

class FrmLoadTexte : public DownloadWindow {
 public:
  explicit FrmLoadTexte(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmLoadTexte() override;

  LoadTexte& model() { return *model_; }
  QComboBox* list(const char* name) const;

 protected:
  void activateModel() override { model_->activate(); }
  void layoutWindow() override;
  void refreshOwn() override;
  void queryUnload() override { model_->queryUnload(); }
  bool activatesOnEveryShowing() const override { return true; }
  double widthShare() const override { return 0.6; }

 private:
  std::unique_ptr<LoadTexte> model_;
  QComboBox* sprache1_;
  QComboBox* sprache2_;
  QLabel* labelSprache1_;
  QLabel* labelSprache2_;
  QLabel* flagge1_;
  QLabel* flagge2_;
  QCheckBox* restore_;
  QCheckBox* fastSpeed_;
  QString flag1Shown_, flag2Shown_;
  QStringList entries_[2];
};

void registerLoadTexteWindow();

}  // namespace download
