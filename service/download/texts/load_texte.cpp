/*
 * Prepares and runs a display-text download in one of two modes, which prepare() picks from the
 * head's version: one language or all, or two separate language slots. The choose handlers store
 * the picks in the shared program state, and each ends by working out again whether Start is
 * allowed. start() reads that state, hands one run description to the text sender and afterwards
 * rebuilds the language fields from the list rows.
 */
#include "download/texts/load_texte.h"

#include "base/program_state.h"
#include "download/download_image.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

// Indexed by machine type 0 to 3: the picture first, then its mask. chooseMachine() checks the
// range before the lookup.
const char* const kPictures[4][2] = {{"qv305_355_40.jpg", "qv305_355_40Mask.jpg"},
                                     {"vandrel_40.jpg", "vandrel_40Mask.jpg"},
                                     {"tx318_336_40.jpg", "tx318_336_40Mask.jpg"},
                                     {"qv355_40.jpg", "qv355_40Mask.jpg"}};

}  // namespace

LoadTexte::LoadTexte(DownloadContext& context) : DisplayLoad(context, QStringLiteral("frmLoadTexte")) {}

// The flag of all languages only where the head takes one language or all.
QString LoadTexte::flagPath(int choice) const { return DisplayLoad::flagPath(choice, oneLanguage); }

void LoadTexte::prepare() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  prepareLists();
  p.TextLanguage2 = -1;
  // Has to be known before the lists are filled, since the entries, the flags and the meaning of
  // row 0 depend on it.
  oneLanguage = oneLanguageMode(s.HeadCpuVersion);
  const auto& names = machines::machineNameTables().ClassicMachineNames;
  // The name table is read from element 1 on, so row 0 shows name 1.
  for (int t = 0; t < 4; ++t) machineEntries << names[size_t(t + 1)];
  frame.listEnabled = true;
  if (preselects() && s.MachineType >= machines::kQvd305_355 && s.MachineType <= machines::kQ355TClassic) chooseMachine(s.MachineType);
  languageEntries1 = languageList(oneLanguage ? 12 : 1);
  languageEntries2 = oneLanguage ? QStringList{} : languageList(1);
  languagesEnabled = true;
  restoreEnabled = true;
  p.TextLanguage1 = 0;
  // Also set in the one-language mode, where chooseLanguage2() is not called: a leftover -1 would
  // keep Start off for good.
  p.TextLanguage2 = 0;
  chooseLanguage1(0);
  if (!oneLanguage) chooseLanguage2(0);
  frame.startEnabled = false;
  // Start waits for a machine type (the port closed: the user's choice).
  enableStartIfChosen();
}

void LoadTexte::layoutFastSpeed() {
  const engine::MachineState& s = ctx_.st();
  fastSpeedEnabled = false;
  // One end below 34 is enough to leave the box as it is.
  if (s.HeadCpuVersion >= 34 && s.ServiceModuleVersion >= 34) setFastSpeed(true);
}

void LoadTexte::setFastSpeed(bool on) {
  if (on == fastSpeed) return;
  fastSpeed = on;
  if (!oneLanguage) return;
  // The row is kept and chosen again, so the rebuilt list still shows the user's pick. The
  // two-language lists do not depend on the box and were left out above.
  const int index = languageIndex1;
  languageEntries1 = languageList(on ? 12 : 11);
  ctx_.program->TextLanguage1 = index;
  chooseLanguage1(index);
}

void LoadTexte::enableStartIfChosen() {
  const svc::ProgramState& p = *ctx_.program;
  frame.startEnabled = p.SelectedMachineType != -1 && p.TextLanguage1 != -1 && p.TextLanguage2 != -1;
  notify();
}

void LoadTexte::chooseMachine(int type) {
  if (type < 0 || type > 3) return;
  svc::ProgramState& p = *ctx_.program;
  frame.fertigEnabled = false;
  p.SelectedMachineType = type;
  machineIndex = type;
  p.MachineFolder = displayTextFolder(type, 0).section(u'\\', 0, 1) + QLatin1Char('\\');
  const QString folder = graphicsFolder(QStringLiteral("Maschinen\\"));
  picturePath = folder + QString::fromLatin1(kPictures[type][0]);
  maskPath = folder + QString::fromLatin1(kPictures[type][1]);
  enableStartIfChosen();
}

void LoadTexte::chooseLanguage1(int index) {
  svc::ProgramState& p = *ctx_.program;
  frame.fertigEnabled = false;
  languageIndex1 = index;
  // In the two-language mode row 0 stays 0 and sets no file name.
  p.TextLanguage1 = oneLanguage && index == 0 ? kAllLanguages : index;
  if (p.TextLanguage1 >= 1 && p.TextLanguage1 <= 18)
    p.TextFileName = QStringLiteral("display.") + QString::fromLatin1(displayLanguages()[size_t(p.TextLanguage1 - 1)].code);
  flag1 = flagPath(p.TextLanguage1);
  enableStartIfChosen();
}

void LoadTexte::chooseLanguage2(int index) {
  svc::ProgramState& p = *ctx_.program;
  frame.fertigEnabled = false;
  languageIndex2 = index;
  p.TextLanguage2 = index;
  if (index >= 1 && index <= 18)
    p.SecondTextFileName = QStringLiteral("display.") + QString::fromLatin1(displayLanguages()[size_t(index - 1)].code);
  flag2 = flagPath(index);
  enableStartIfChosen();
}

void LoadTexte::start() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  if (!enterRun()) return;
  fastSpeedEnabled = false;
  notify();
  DisplayTextRun run;
  run.textFolder = p.paths.machineDataPath + displayTextFolder(p.SelectedMachineType, s.TypeVariant[1]);
  run.choice = {p.TextLanguage1, p.TextLanguage2, oneLanguage, restore};
  run.job = displayTextJob(s.HeadCpuVersion, s.ServiceModuleVersion);
  run.showFlag = [this](int language) {
    flag1 = flagPath(language);
    notify();
  };
  run.abort = [this] { abbruchClick(); };
  lastEnd = sendDisplayTexts(frame, run);
  if (endRun(oneLanguage)) {
    // The same rule as in chooseLanguage1(), applied to the list row, so that a further start
    // begins from what the list shows.
    p.TextLanguage1 = oneLanguage && languageIndex1 == 0 ? kAllLanguages : languageIndex1;
    if (!oneLanguage) p.TextLanguage2 = languageIndex2;
    fastSpeedEnabled = s.HeadCpuVersion > 33 && s.ServiceModuleVersion > 33;
    notify();
  }
}

void LoadTexte::resetLanguages() {
  svc::ProgramState& p = *ctx_.program;
  p.TextLanguage1 = 0;
  chooseLanguage1(0);
  if (!oneLanguage) {
    p.TextLanguage2 = 0;
    chooseLanguage2(0);
  }
}

}  // namespace download
