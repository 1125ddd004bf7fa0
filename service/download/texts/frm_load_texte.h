/*
 * Declares the two-list text window, which passes the user's choices to its LoadTexte model and
 * redraws itself from the model's state.
 */
#pragma once
// frmLoadTexte: the window over LoadTexte. Closing only hides it.
#include <QWidget>

#include "download/download_window.h"
#include "download/texts/load_texte.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace download {

class FrmLoadTexte : public TextDownloadWindow<LoadTexte> {
 public:
  explicit FrmLoadTexte(DownloadContext& context, QWidget* parent = nullptr);

  // May return null, so a caller has to give an existing object name.
  QComboBox* list(const char* name) const;

 protected:
  void layoutWindow() override;
  void refreshOwn() override;

 private:
  QComboBox* sprache1_;
  QComboBox* sprache2_;
  QLabel* labelSprache1_;
  QLabel* labelSprache2_;
  QLabel* flagge1_;
  QLabel* flagge2_;
  QCheckBox* restore_;
  QCheckBox* fastSpeed_;
  // Paths of the flags now loaded, one per list.
  QString flag1Shown_, flag2Shown_;
  QStringList entries_[2];
};

void registerLoadTexteWindow();

}  // namespace download
