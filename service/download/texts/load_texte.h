#pragma once
// frmLoadTexte without its window: the display-text download of the classic
// head CPU. Below head firmware 3.0 the user picks up to two languages for
// the slots 1 and 2; from 3.0 on one language or all 18, optionally with
// "restore". Start asks for the display-text mode and runs the sender.
#include <QString>
#include <QStringList>

#include "download/texts/display_load.h"

namespace download {

class LoadTexte : public DisplayLoad {
 public:
  explicit LoadTexte(DownloadContext& context);

  // ---- what the window shows beyond the frame ---------------------------------
  bool oneLanguage = false;       // head CPU from 3.0 on
  QStringList languageEntries1;   // Sprache1
  QStringList languageEntries2;   // Sprache2 (two-language mode)
  int languageIndex1 = 0;
  int languageIndex2 = 0;
  bool restore = false;           // RestoreSprache
  bool fastSpeed = false;         // FastSpeed: never shown, ticked when both ends allow job 202
  bool fastSpeedEnabled = false;
  QString flag1;                  // Windows-form path of ImageFlagge1; empty: hidden
  QString flag2;

  // ---- handlers --------------------------------------------------------------
  void prepare() override;
  void chooseMachine(int type);
  void chooseLanguage1(int index);
  void chooseLanguage2(int index);
  void setRestore(bool on) { restore = on; }
  // The layout's part: ticks FastSpeed when head CPU and service module
  // both take job 202 (the send job does not depend on the box).
  void layoutFastSpeed();
  // A change of FastSpeed rebuilds Sprache1 in the one-language mode.
  void setFastSpeed(bool on);
  void start() override;

 protected:
  void resetLanguages() override;

 private:
  QString flagPath(int choice) const;
  void enableStartIfChosen();
};

}  // namespace download
