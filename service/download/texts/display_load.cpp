/*
 * Prepares and finishes the runs that load texts or graphics into the display, and handles the
 * window's buttons around them. A run starts with enterRun(), which brings the machine into
 * display text mode and locks the controls; endRun() frees them only after a complete run. Abbruch
 * and closing tell a running sequence from an idle window by the pacing interval, which is below
 * normal while blocks are being sent.
 */
#include "download/texts/display_load.h"

#include "base/program_state.h"
#include "download/download_image.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

DisplayLoad::DisplayLoad(DownloadContext& context, const QString& windowName)
    : DownloadModel(context, FrameConfig{windowName, 70, QString(), svc::Transfer::Texts}) {}

bool DisplayLoad::activateFrame() {
  if (!frame.WindowActivated || !ctx_.program->messageHidden) AbortRequested = false;
  // The panel texts are put back after activate(), so showing the window again keeps what a run
  // last wrote there.
  const auto panels = frame.panels;
  if (!frame.activate()) return false;
  frame.panels = panels;
  return true;
}

void DisplayLoad::prepareLists() {
  svc::ProgramState& p = *ctx_.program;
  frame.startEnabled = false;
  frame.fertigEnabled = false;
  frame.abbruchEnabled = true;
  ctx_.st().AbortDisplayTextLoad = 0;
  p.SelectedMachineType = p.TextLanguage1 = -1;
  machineEntries.clear();
  machineIndex = -1;
}

bool DisplayLoad::enterRun() {
  engine::MachineState& s = ctx_.st();
  // Both flags are cleared before the mode is requested, so an earlier Abbruch cannot end the new
  // run.
  AbortRequested = false;
  s.AbortDisplayTextLoad = 0;
  if (!s.DisplayTextMode) {
    frame.setPanel(1, ctx_.text ? ctx_.text(1, 11) : QString());
    frame.setPanel(2, ctx_.text ? ctx_.text(2, 40) : QString());
    run_.requestMode(engine::Job::DisplayTextModeRequest, s.DisplayTextMode);
  }
  // Passes at once when the machine is already in text mode or offline test mode has set the flag.
  run_.until([&] { return s.DisplayTextMode; }, {.linkLost = true}, {}, std::chrono::hours(24));
  // The wait also returns when the connection is lost, so the flags decide whether the run may
  // start.
  if (AbortRequested || !s.DisplayTextMode) return false;
  frame.startEnabled = frame.fertigEnabled = false;
  frame.listEnabled = false;
  languagesEnabled = false;
  restoreEnabled = false;
  frame.abbruchEnabled = true;
  return true;
}

bool DisplayLoad::endRun(bool restoreFree) {
  // After an incomplete run nothing is unlocked here; the caller learns of it from the false.
  if (lastEnd != TextRunEnd::Done || ctx_.st().AbortDisplayTextLoad != 0) return false;
  frame.fertigEnabled = true;
  frame.listEnabled = true;
  languagesEnabled = true;
  restoreEnabled = restoreFree;
  // Start waits for a list to be clicked again.
  frame.startEnabled = false;
  return true;
}

void DisplayLoad::abbruchClick() {
  engine::MachineState& s = ctx_.st();
  s.AbortDisplayTextLoad = 1;
  AbortRequested = true;
  dataFile().close();
  frame.listEnabled = false;
  languagesEnabled = false;
  if (s.Online == 1 && !s.NormalMode && ctx_.endServiceFunction) ctx_.endServiceFunction();
  // At the normal pace or slower no block sequence is under way and the window can go. At the
  // block pace it stays, with its lists freed for another try, so the pace must be read before it
  // is reset below.
  if (ctx_.pacing() >= kNormalPacingMs) {
    notify();
    frame.hide();
    return;
  }
  ctx_.setPacing(kNormalPacingMs);
  frame.listEnabled = true;
  languagesEnabled = true;
  restoreEnabled = true;
  resetLanguages();
  frame.startEnabled = true;
  notify();
}

void DisplayLoad::fertigClick() {
  queryUnload();
  frame.hide();
}

void DisplayLoad::queryUnload() {
  engine::MachineState& s = ctx_.st();
  frame.WindowActivated = false;
  AbortRequested = true;
  // A sequence under way (the block pace) stops as Abbruch stops it: the end
  // of the service function below takes the machine out of its text mode, and
  // a hidden window must not go on sending into it.
  if (ctx_.pacing() < kNormalPacingMs) {
    s.AbortDisplayTextLoad = 1;
    dataFile().close();
  }
  // Unlike in abbruchClick(), the service function is not ended when every window is closing.
  if (s.Online == 1 && !s.ClosingAllForms && !s.NormalMode && ctx_.endServiceFunction) ctx_.endServiceFunction();
}

QString DisplayLoad::flagPath(int choice, bool allFlag) const {
  const QString folder = graphicsFolder(QStringLiteral("language\\"));
  // Choices count from 1: choice 1 takes the first table entry and 18 the one at index 17.
  if (choice >= 1 && choice <= 18) return folder + QString::fromLatin1(displayLanguages()[size_t(choice - 1)].flag);
  if (choice == kAllLanguages && allFlag) return folder + QStringLiteral("uniflagge.jpg");
  return QString();
}

QStringList DisplayLoad::languageList(int firstText) const {
  // The leading text takes row 0, so a language's row is its table index plus one, the same count
  // flagPath() uses.
  QStringList l{frame.text(firstText)};
  for (const auto& lang : displayLanguages()) l << (ctx_.text ? ctx_.text(2, lang.listText) : QString());
  return l;
}

}  // namespace download
