/*
 * Drives the choices and the send run for display contents on two units, told apart by one value
 * fixed at construction. prepare() fills the machine and language lists; the choose and select
 * handlers then write the picks into the shared program state, and start() reads them back
 * together with the folder helpers. The layout flag set by chooseMachine() decides file names,
 * folder and block count of an STM32 text run, so it has to be settled before start(). Language
 * texts go to the text sender and the other kinds to the item sender; both report through
 * callbacks that refresh the view.
 */
#include "download/texts/load_display.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

struct TypePicture {
  int type;
  const char* picture;  // the mask: the same name with "Mask" before ".jpg"
};
// Looked up by machine type, not by position. Types 170 and 171 share one picture.
constexpr TypePicture kDisplayPictures[] = {
    {100, "TX307_305TP_40"},   {101, "TX307_305TD_40"},  {102, "TX307_305TBp_40"}, {103, "TX307_305TBpPack_40"},
    {104, "TX307_311TP_40"},   {105, "TX307_311TD_40"},  {106, "TX307_311TBp_40"}, {107, "TX307_311TBpPack_40"},
    {108, "TX321_327TP_40"},   {109, "TX321_327TD_40"},  {110, "TX321_327TBp_40"}, {111, "TX321_327TTouch_40"},
    {112, "TX307_305TLPG_40"}, {113, "TX307_311TLPG_40"}, {114, "TX321_327TLPG_40"}, {115, "TX321_327TTouch_40"},
    {150, "Q336T_Vudoro_40"},  {151, "Q336T_Zerova_40"}, {152, "Q336T_RMQ_40"},    {153, "Q342T_40"},
    {160, "Q31TU_40"},         {170, "QV355_40"},        {171, "QV355_40"},
};
const char* const kHybridPicture = "hybridmodulmaschine_1_40";
const char* const kStm32MachineFolder = "Modul_STM32\\";
const char* const kHybridMachineFolder = "hybridmodul\\Hybridmaschine_1\\";

// LanguageText would also end in the default, but start() rules it out before calling this.
ContentKind kindOf(DisplayChoice c) {
  switch (c) {
    case DisplayChoice::UniText: return ContentKind::UniText;
    case DisplayChoice::Icon16: return ContentKind::Icon16;
    case DisplayChoice::Icon32: return ContentKind::Icon32;
    case DisplayChoice::Icon48: return ContentKind::Icon48;
    case DisplayChoice::Icon64: return ContentKind::Icon64;
    default: return ContentKind::Pictures;
  }
}

}  // namespace

// Each line's types are consecutive, so the type is firstType plus the list row: the third TX
// entry, row 2, is type 102. With several flags set, TX wins over Q355T, then Q336T, then Q31TU.
std::optional<Stm32DisplayLine> stm32DisplayLine(const engine::MachineState& s) {
  if (s.Stm32GroupTX) return Stm32DisplayLine{100, 16, "TX_Mediumrange\\"};
  if (s.Stm32GroupQ355T) return Stm32DisplayLine{170, 2, "Q355T\\"};
  if (s.Stm32GroupQ336T) return Stm32DisplayLine{150, 4, "Q336T\\"};
  if (s.Stm32GroupQ31TU) return Stm32DisplayLine{160, 1, "Q31TU\\"};
  return std::nullopt;
}

// A type outside both layouts, for example 120, makes chooseMachine() keep the layout and the
// enabled kinds it had.
bool twoLineLayout(int t) { return t >= 100 && t <= 115; }
bool oneLineLayout(int t) { return (t >= 150 && t <= 153) || t == 160 || t == 170 || t == 171; }

LoadDisplay::LoadDisplay(DownloadContext& context, DisplayUnit u)
    : DisplayLoad(context, QString::fromLatin1(u == DisplayUnit::Stm32Head ? "M_KopfSTM32_LoadDisplay"
                                                                            : "M_Hybridmodul_LoadDisplay")),
      unit(u) {
  // The hybrid module does not offer these two sizes. They are hidden and not removed, because
  // both arrays are indexed by the DisplayChoice value.
  if (unit == DisplayUnit::HybridModule) choiceShown[size_t(DisplayChoice::Icon48)] = choiceShown[size_t(DisplayChoice::Icon64)] = false;
}

void LoadDisplay::resetForShowing() {
  restore = true;
  restoreEnabled = true;
  select(DisplayChoice::LanguageText);
}

QString LoadDisplay::flagPath(int c) const { return DisplayLoad::flagPath(c, true); }

// Languages count from 1 and the table from 0, so language 1 reads entry 0. Callers check the
// range 1 to 18 first; 0 would index before the table.
QString LoadDisplay::languageFileName(int language) const {
  QString base = QStringLiteral("display");
  if (unit == DisplayUnit::Stm32Head) base = OneLineLayout ? QStringLiteral("texte") : QStringLiteral("texte_2_16");
  return base + QLatin1Char('.') + QString::fromLatin1(displayLanguages()[size_t(language - 1)].code);
}

void LoadDisplay::prepare() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  prepareLists();
  if (unit == DisplayUnit::Stm32Head) {
    // Without a line flag the list stays empty: only Abbruch leads on.
    if (const auto line = stm32DisplayLine(s)) {
      firstType_ = line->firstType;
      lineFolder_ = QString::fromLatin1(line->folder);
      // Repeats the flag order of stm32DisplayLine(), so that names and types come from the same
      // line. The pointer starts at element 1, so row 0 shows name 1. The last return needs no
      // test: a line was found and the other three flags are clear.
      const auto names = [&]() -> const QString* {
        if (s.Stm32GroupTX) return &s.TXMachineNames[1];
        if (s.Stm32GroupQ355T) return &s.Q355TMachineNames[1];
        if (s.Stm32GroupQ336T) return &s.Q336TMachineNames[1];
        return &s.Q31TUMachineNames[1];
      }();
      for (int i = 0; i < line->count; ++i) machineEntries << names[i];
    }
    frame.listEnabled = true;
    // With firstType_ 150 and machine type 152 the index is 2. A type of another line falls below
    // 0 or past the list and preselects nothing.
    const int index = s.MachineType - firstType_;
    if (preselects() && !machineEntries.isEmpty() && index >= 0 && index < machineEntries.size())
      chooseMachine(index);
  } else {
    firstType_ = 50;
    machineEntries << machines::machineNameTables().HybridModuleMachineNames[1];
    frame.listEnabled = true;
    if (preselects() && s.MachineType == machines::kHybridModuleMachine1) chooseMachine(0);
  }
  languageEntries = languageList(12);
  languagesEnabled = true;
  p.TextLanguage1 = 0;
  // Comes after the machine part because it ends in enableStart(), which then counts a machine
  // preselected above.
  chooseLanguage(0);
}

void LoadDisplay::enableStart() {
  const svc::ProgramState& p = *ctx_.program;
  // -1 means not chosen yet. Any other value counts as a choice, 0 included.
  frame.startEnabled = p.SelectedMachineType != -1 && p.TextLanguage1 != -1;
  notify();
}

void LoadDisplay::chooseMachine(int index) {
  if (index < 0 || index >= machineEntries.size()) return;
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  frame.fertigEnabled = false;
  // Start follows the choices as they stood before this click.
  const bool bothChosen = p.SelectedMachineType != -1 && p.TextLanguage1 != -1;
  machineIndex = index;
  // comOpen is an optional hook. Unset, the port counts as closed and MachineTypeMatches becomes
  // false.
  const bool portOpen = ctx_.comOpen && ctx_.comOpen();
  const QString folder = graphicsFolder(QStringLiteral("Maschinen\\"));
  if (unit == DisplayUnit::HybridModule) {
    // This unit stores the list row, the STM32 branch the full type number. The base type is added
    // just for the comparison with the connected machine.
    p.SelectedMachineType = index;
    MachineTypeMatches = s.MachineType == machines::kHybridModuleMachine1 + index && portOpen;
    p.MachineFolder = QString::fromLatin1(kHybridMachineFolder);
    picturePath = folder + QString::fromLatin1(kHybridPicture) + QStringLiteral(".jpg");
    maskPath = folder + QString::fromLatin1(kHybridPicture) + QStringLiteral("Mask.jpg");
  } else {
    const int type = firstType_ + index;
    p.SelectedMachineType = type;
    MachineTypeMatches = s.MachineType == type && portOpen;
    p.MachineFolder = QString::fromLatin1(kStm32MachineFolder);
    // Each type has one row at most, so the loop needs no break. A type without a row leaves both
    // paths as they were.
    for (const TypePicture& t : kDisplayPictures)
      if (t.type == type) {
        picturePath = folder + QString::fromLatin1(t.picture) + QStringLiteral(".jpg");
        maskPath = folder + QString::fromLatin1(t.picture) + QStringLiteral("Mask.jpg");
      }
    if (twoLineLayout(type) || oneLineLayout(type)) {
      OneLineLayout = oneLineLayout(type);
      // Type 150 opens all seven kinds, type 104 leaves the language texts alone.
      for (int c = 0; c < kDisplayChoices; ++c)
        choiceEnabled[size_t(c)] = OneLineLayout || c == int(DisplayChoice::LanguageText);
      // A two-line machine takes texts only: a ticked kind it cannot take
      // gives way to the language texts.
      if (!choiceEnabled[size_t(choice)]) select(DisplayChoice::LanguageText);
      // The layout may have changed with the machine, so a language picked earlier gets its file
      // name again with the new base, texte or texte_2_16.
      if (p.TextLanguage1 >= 1 && p.TextLanguage1 <= 18) p.TextFileName = languageFileName(p.TextLanguage1);
    }
  }
  // If a language was set but no machine, the first click leaves Start off; a second click or a
  // language choice turns it on.
  frame.startEnabled = bothChosen;
  notify();
}

void LoadDisplay::chooseLanguage(int index) {
  svc::ProgramState& p = *ctx_.program;
  frame.fertigEnabled = false;
  languageIndex = index;
  // Row 0 stands for all languages, row n for language n. The file name below is set for a single
  // language only.
  p.TextLanguage1 = index == 0 ? kAllLanguages : index;
  if (p.TextLanguage1 >= 1 && p.TextLanguage1 <= 18) p.TextFileName = languageFileName(p.TextLanguage1);
  flag = flagPath(p.TextLanguage1);
  enableStart();
}

// Takes the kind as given; chooseMachine() settles whether the machine allows it.
void LoadDisplay::select(DisplayChoice c) {
  choice = c;
  languageControlsShown = c == DisplayChoice::LanguageText;
  notify();
}

QString LoadDisplay::displayFolder() const {
  const svc::ProgramState& p = *ctx_.program;
  if (unit == DisplayUnit::HybridModule) return p.paths.machineDataPath + p.MachineFolder + QStringLiteral("display\\");
  // lineFolder_ comes from prepare(), so a TX machine ends in Modul_STM32\TX_Mediumrange\display\.
  return p.paths.machineDataPath + QString::fromLatin1(kStm32MachineFolder) + lineFolder_ + QStringLiteral("display\\");
}

QString LoadDisplay::textFolder() const {
  if (unit == DisplayUnit::HybridModule) return displayFolder();
  return displayFolder() + (OneLineLayout ? QStringLiteral("texte\\") : QStringLiteral("texte_2_16\\"));
}

QString LoadDisplay::itemFolder(ContentKind kind) const {
  if (unit == DisplayUnit::HybridModule) return displayFolder();
  return displayFolder() + QString::fromLatin1(itemKind(kind).subFolder);
}

void LoadDisplay::start() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  BlockSent = false;
  if (!enterRun()) return;
  notify();
  const bool stm32 = unit == DisplayUnit::Stm32Head;
  if (choice == DisplayChoice::LanguageText) {
    DisplayTextRun run;
    run.textFolder = textFolder();
    // The STM32 head runs in the one-language mode whatever its version; the hybrid module goes by
    // the head's firmware.
    const bool oneLanguage = stm32 || oneLanguageMode(s.HeadCpuVersion);
    run.choice = {p.TextLanguage1, 0, oneLanguage, restore};
    run.choice.restoreOnLastFile = stm32 && !OneLineLayout;
    run.job = engine::Job::TextBlockFast;
    run.baseName = stm32 ? (OneLineLayout ? QStringLiteral("texte") : QStringLiteral("texte_2_16")) : QStringLiteral("display");
    // The two-line STM32 files are sent with 128 blocks each, the one-line and hybrid files with
    // 32.
    run.blocksPerFile = stm32 && !OneLineLayout ? 128 : 32;
    run.endBlock = stm32;
    run.stm32Panels = stm32;
    run.blockSent = &BlockSent;
    // During the run the flag follows the language the sender passes in. languageIndex is left
    // alone and keeps the user's pick.
    run.showFlag = [this](int language) {
      flag = flagPath(language);
      notify();
    };
    run.abort = [this] { abbruchClick(); };
    lastEnd = sendDisplayTexts(frame, run);
  } else {
    ItemRun run;
    run.kind = kindOf(choice);
    run.folder = itemFolder(run.kind);
    run.exactNames = !stm32;
    run.reportNothingSent = stm32;
    run.abort = [this] { abbruchClick(); };
    run.moveMessage = [this] {
      messageAtKinds = true;
      notify();
    };
    run.blockSent = &BlockSent;
    lastEnd = sendDisplayItems(frame, run);
  }
  if (endRun(true)) {
    // Rebuilt from the list row by the rule of chooseLanguage(), so the next start does not depend
    // on what the run left in the shared field: row 5 gives 5, row 0 all languages.
    p.TextLanguage1 = languageIndex == 0 ? kAllLanguages : int16_t(languageIndex);
    notify();
  }
}

void LoadDisplay::resetLanguages() {
  ctx_.program->TextLanguage1 = 0;
  chooseLanguage(0);
}

}  // namespace download
