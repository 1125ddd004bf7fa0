#pragma once
// The base of the display-text windows' models (frmLoadTexte and the
// display-content windows): the machine list, the language lists and the
// restore box, Abbruch through the window's own flag (their runner heeds
// AbortRequested, not the machine's abort flag), the display-text mode asked
// for at Start, and the end of a run. Their status panels outlive a fresh
// showing, and Fertig closes the window as its closing does.
#include <QString>
#include <QStringList>

#include "download/download_model.h"
#include "download/runner.h"
#include "download/texts/display_texts.h"

namespace download {

class DisplayLoad : public DownloadModel {
 public:
  QStringList machineEntries;     // Maschinentyp
  int machineIndex = -1;
  bool languagesEnabled = true;   // the language lists
  bool restoreEnabled = true;     // RestoreSprache
  bool AbortRequested = false;
  TextRunEnd lastEnd = TextRunEnd::Done;

  // ---- handlers --------------------------------------------------------------
  // Abbruch: the run is marked aborted, the data file closed and the service
  // function left. At normal pacing the window goes; otherwise pacing returns
  // to normal and the window stays for a new start with nothing greyed that
  // the run disabled, its languages back at their first entries.
  void abbruchClick() override;
  void fertigClick() override;
  // Closing: a run under way stops and the service function ends unless the
  // program is closing all its windows.
  void queryUnload() override;

 protected:
  DisplayLoad(DownloadContext& context, const QString& windowName);

  // A fresh showing clears an earlier abort; the status panels keep what they
  // showed.
  bool activateFrame() override;
  // Abbruch's last step: the language lists back at their first entries.
  virtual void resetLanguages() = 0;

  // PrepareWindow's first steps: Start and Fertig locked, Abbruch free, the
  // text load not aborted, neither machine type nor first language chosen,
  // the machine list empty.
  void prepareLists();
  // Start's first half: asks for the display-text mode unless the machine is
  // in it and waits for it (a lost connection and the closing of all windows
  // end the wait too); then the run holds the window: Start, Fertig, the lists
  // and the restore box locked, Abbruch free. False when the mode did not come
  // or the user aborted meanwhile. The caller repaints.
  bool enterRun();
  // After a run: true when it ended well (not aborted); then Fertig and the
  // lists are free again, the restore box where `restoreFree`, and Start
  // waits for a list to be clicked again. The caller repaints.
  bool endRun(bool restoreFree);
  // A language's flag (Windows form) for the choice 1..18; for kAllLanguages
  // the flag of all languages where `allFlag`; else none.
  QString flagPath(int choice, bool allFlag) const;
  // The language list: the window's text `firstText`, then the 18 languages.
  QStringList languageList(int firstText) const;

  const Runner run_{ctx_, [this] { return AbortRequested; }};
};

}  // namespace download
