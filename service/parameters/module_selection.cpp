/*
 * Decides what a module selection window offers and what its choices lead to. The module entries,
 * pictures and captions come from lookup switches keyed by SelectionKind and, for the STM32 head,
 * by SubFamily. activate fills the lists and preselects the connected machine, clickMachine and
 * clickModule record the choice in ParameterData and the machine state, and ok prepares the
 * standard values, reads the module's list and opens the editor. A click before activate finds
 * empty lists and is ignored. Window work goes through SelectionHost, and queryUnload makes the
 * next activation start afresh.
 */
#include "parameters/module_selection.h"

#include "engine/machine_state.h"
#include "parameters/parameter_list_files.h"
#include "machines/machine_types.h"

namespace parameters {

namespace {

struct EntryText {
  int group = 0, number = 0;  // 0: no entry
  const char* suffix = "";
};

// Several types share one text and differ by the suffix: types 2 and 3 both use (2, 3), shown with
// "-1" and "-2". An unlisted type returns group 0, and moduleEntries leaves it out.
EntryText classicEntry(int type) {
  switch (type) {
    case 0: return {5, 1};
    case 1: return {2, 2};
    case 2: return {2, 3, "-1"};
    case 3: return {2, 3, "-2"};
    case 4: return {2, 4, "-1"};
    case 5: return {2, 4, "-2"};
    case 6: return {2, 5};
    case 7: return {2, 6};
    case 8: return {2, 7};
    case 9: return {2, 2, "-2"};
    default: return {};
  }
}

// Types 9 and 10, and likewise 11 and 12, give the same text without a suffix, so two equal lines
// can appear; the entry's number still tells them apart.
EntryText hybridEntry(int type) {
  switch (type) {
    case 0: return {5, 1};
    case 1: return {2, 10};
    case 2: return {2, 10, "-2"};
    case 3: return {2, 2};
    case 4: return {2, 2, "-2"};
    case 5: return {2, 3, "-1"};
    case 6: return {2, 3, "-2"};
    case 7: return {2, 4, "-1"};
    case 8: return {2, 4, "-2"};
    case 9: case 10: return {2, 5};
    case 11: case 12: return {2, 6};
    case 13: return {2, 7};
    default: return {};
  }
}

EntryText stm32Entry(int type, int line) {
  if (type == 1) return {5, 1};
  if (type == 2) return {2, 7};
  switch (line) {
    case 1:
      switch (type) {
        case 3: return {2, 2};
        case 4: return {2, 2, "-2"};
        case 5: return {2, 3};
        case 6: return {2, 3, "-2"};
        case 7: return {2, 4, "-1"};
        case 8: return {2, 4, "-2"};
        case 10: return {2, 5};
        case 11: return {2, 8};
        case 12: return {2, 6};
        default: return {};
      }
    case 2:
      switch (type) {
        case 3: return {2, 42};
        case 4: return {2, 17};
        case 5: return {2, 18};
        case 6: return {2, 4, "-1"};
        case 7: return {2, 6};
        default: return {};
      }
    case 3:
      switch (type) {
        case 3: return {2, 16};
        case 4: return {2, 17};
        case 5: return {2, 18};
        default: return {};
      }
    default: return {};
  }
}

// The TX machines need an open port, while the Q types listed here are accepted from the machine
// type alone; the offline test mode accepts whatever type is set.
bool stm32MachineAccepted(const engine::MachineState& s, bool portOpen) {
  const int t = s.MachineType;
  if (s.OfflineTestMode) return true;
  if ((t >= machines::kQ336T && t <= machines::kQ342T) || t == machines::kQ31TU || t == machines::kQ355T || t == machines::kQ355TDrovan) return true;
  return portOpen && t >= machines::kTx307_305TG && t <= machines::kTx321_327TTouch;
}

}  // namespace

std::vector<ModuleEntry> moduleEntries(SelectionKind kind, const engine::MachineState& s, const TextLookup& text) {
  std::vector<ModuleEntry> out;
  if (kind == SelectionKind::Mervo) {
    // The controller first, then the charger.
    if (s.TypePresent[1]) out.push_back({text(2, 12), 1});
    if (s.TypePresent[2]) out.push_back({text(2, 6), 2});
    return out;
  }
  const int last = kind == SelectionKind::Classic ? 9 : kind == SelectionKind::HybridModule ? 13 : 19;
  for (int i = 0; i <= last && i < int(s.TypePresent.size()); ++i) {
    if (!s.TypePresent[std::size_t(i)]) continue;
    const EntryText e = kind == SelectionKind::Classic        ? classicEntry(i)
                        : kind == SelectionKind::HybridModule ? hybridEntry(i)
                                                              : stm32Entry(i, s.SubFamily);
    if (e.group == 0) continue;
    out.push_back({text(e.group, e.number) + QLatin1String(e.suffix), i});
  }
  // Added whatever modules are present, so the classic list is never empty. clickModule turns its
  // number into module 20, which the picture and caption tables know.
  if (kind == SelectionKind::Classic) out.push_back({text(5, 2), kOperatingDataEntry});
  return out;
}

int machineListBase(SelectionKind kind, const engine::MachineState& s) {
  switch (kind) {
    case SelectionKind::Classic: return 0;
    case SelectionKind::HybridModule: return 50;
    case SelectionKind::Mervo: return 0;  // its one entry; the type is the list index
    case SelectionKind::Stm32Head:
      if (s.Stm32GroupTX) return 100;
      if (s.Stm32GroupQ355T) return 170;
      if (s.Stm32GroupQ336T) return 150;
      if (s.Stm32GroupQ31TU) return 160;
      return 0;
  }
  return 0;
}

// Builds both file names from one stem, so q318n gives q318n.jpg and q318nMask.jpg. An empty pair
// means no picture, and clickMachine then keeps the one it has.
PicturePair machinePicture(SelectionKind kind, int machineType) {
  auto pair = [](const char* stem) {
    return PicturePair{QLatin1String(stem) + QStringLiteral(".jpg"), QLatin1String(stem) + QStringLiteral("Mask.jpg")};
  };
  if (kind == SelectionKind::Classic) {
    switch (machineType) {
      case machines::kQvd305_355: return pair("qv305_355_40");
      case machines::kQ332T: return pair("vandrel_40");
      case machines::kTx318_336TBat: return pair("tx318_336_40");
      case machines::kQ355TClassic: return pair("qv355_40");
      default: return {};
    }
  }
  if (kind == SelectionKind::HybridModule && machineType == machines::kHybridModuleMachine1) return pair("hybridmodulmaschine_1_40");
  if (kind == SelectionKind::Mervo) return machineType == 0 ? pair("q318n") : PicturePair{};
  if (kind == SelectionKind::Stm32Head) {
    static const char* const tx[] = {"TX307_305TP_40",  "TX307_305TD_40",  "TX307_305TBp_40", "TX307_305TBpPack_40",
                                     "TX307_311TP_40",  "TX307_311TD_40",  "TX307_311TBp_40", "TX307_311TBpPack_40",
                                     "TX321_327TP_40",  "TX321_327TD_40",  "TX321_327TBp_40", "TX321_327TTouch_40",
                                     "TX307_305TLPG_40", "TX307_311TLPG_40", "TX321_327TLPG_40", "TX321_327TTouch_40"};
    // The table is read by distance from kTx307_305TG, so its order and length must follow the
    // machine type numbers; a type added to the range needs an entry at the same place.
    if (machineType >= machines::kTx307_305TG && machineType <= machines::kTx321_327TTouch) return pair(tx[machineType - machines::kTx307_305TG]);
    switch (machineType) {
      case 150: return pair("Q336T_Vudoro_40");
      case 151: return pair("Q336T_Zerova_40");
      case 152: return pair("Q336T_RMQ_40");
      case 153: return pair("Q342T_40");
      case 160: return pair("Q31TU_40");
      default: return {};  // 170 and 171 have none
    }
  }
  return {};
}

PicturePair stm32HeadModulePicture(int line, int module, int typeVariant) {
  const char* stem = nullptr;
  if (module == 1) stem = "kopf_cpu_150";
  else if (module == 2) stem = "servicemodul_150";
  else if (line == 1) {
    switch (module) {
      case 3: case 4: stem = typeVariant == 2 || typeVariant == 3 ? "vuzarazmodul_150" : "fahrmodul_150"; break;
      case 5: case 6: stem = "cleanmodul_150"; break;
      case 7: case 8: case 9: stem = "hubmodul_150"; break;
      case 10: stem = "zubehoermodul_150"; break;
      case 12: stem = "lademodul_150"; break;
      default: break;
    }
  } else if (line == 2) {
    switch (module) {
      case 3: stem = "dxr_fahrmodul_150"; break;
      case 4: stem = "dxr_cleanmodul_150"; break;
      case 5: stem = "dxr_hubmodul_150"; break;
      case 6: stem = "hubmodul_150"; break;
      case 7: stem = "lademodul_150"; break;
      default: break;
    }
  } else if (line == 3) {
    switch (module) {
      case 3: stem = "dxr_powermodul_150"; break;
      case 4: stem = "dxr_cleanmodul_150"; break;
      case 5: stem = "dxr_hubmodul_150"; break;
      default: break;
    }
  }
  if (!stem) return {};
  return {QLatin1String(stem) + QStringLiteral(".jpg"), QLatin1String(stem) + QStringLiteral("Mask.jpg")};
}

// A module outside TypeVariant gets variant 0 instead of an out-of-range read. The version of type
// 5 is passed along whatever module is asked for.
Stm32HeadContext stm32HeadContext(const engine::MachineState& s, int module) {
  Stm32HeadContext ctx;
  ctx.subFamily = s.SubFamily;
  ctx.machineType = s.MachineType;
  ctx.groupQ31TU = s.Stm32GroupQ31TU;
  ctx.moduleTypeVariant = module >= 0 && module < int(s.TypeVariant.size()) ? s.TypeVariant[std::size_t(module)] : 0;
  ctx.cleanTypeVersion = s.TypeVersion[5];
  return ctx;
}

// Group 0 marks a module without a caption on this line; okStm32Head takes that as a refusal and
// shows a notice, without trying to read the list.
TextRef stm32HeadCaption(int line, int module) {
  if (line == 1) {
    switch (module) {
      case 1: return {6, 1};
      case 3: case 4: return {6, 2};
      case 5: return {6, 3};
      case 6: return {6, 4};
      case 7: return {6, 5};
      case 8: case 9: return {6, 6};
      case 10: return {6, 7};
      case 12: return {6, 8};
      default: return {};
    }
  }
  if (line == 2) {
    switch (module) {
      case 1: return {6, 11};
      case 3: return {2, 42};
      case 4: return {6, 46};
      case 5: return {6, 47};
      case 6: return {6, 5};
      case 7: return {6, 8};
      default: return {};
    }
  }
  if (line == 3) {
    switch (module) {
      case 1: return {6, 11};
      case 3: return {6, 12};
      case 4: return {6, 46};
      case 5: return {6, 47};
      default: return {};
    }
  }
  return {};
}

// driveTypeVariant matters for classic modules 1 and 9 alone, where 2 swaps the picture;
// clickModule passes TypeVariant[1] for both. The STM32 head uses stm32HeadModulePicture and would
// get an empty pair here.
PicturePair modulePicture(SelectionKind kind, int module, int driveTypeVariant) {
  const char* stem = nullptr;
  if (kind == SelectionKind::Classic) {
    switch (module) {
      case 0: stem = "kopf_cpu_150"; break;
      case 20: stem = "kopf_cpu_top_150"; break;
      case 1: case 9: stem = driveTypeVariant == 2 ? "vuzarazmodul_150" : "fahrmodul_150"; break;
      case 2: case 3: stem = "cleanmodul_150"; break;
      case 4: case 5: stem = "hubmodul_150"; break;
      case 6: stem = "zubehoermodul_150"; break;
      case 7: stem = "lademodul_150"; break;
      case 8: stem = "servicemodul_150"; break;
      default: break;
    }
  } else if (kind == SelectionKind::HybridModule) {
    switch (module) {
      case 0: stem = "kopf_cpu_150"; break;
      case 1: case 2: stem = "kopf_cpu_top_150"; break;
      case 3: case 4: stem = "fahrmodul_150"; break;
      case 5: case 6: stem = "cleanmodul_150"; break;
      case 7: case 8: stem = "hubmodul_150"; break;
      case 9: case 10: stem = "zubehoermodul_150"; break;
      case 11: case 12: stem = "lademodul_150"; break;
      case 13: stem = "servicemodul_150"; break;
      default: break;
    }
  }
  if (kind == SelectionKind::Mervo) {
    if (module == 1) stem = "steuerung_q318n_150";
    // The charger's mask is named with a capital extension.
    if (module == 2) return {QStringLiteral("lademodul_Q318N.jpg"), QStringLiteral("lademodul_Q318NMask.JPG")};
  }
  if (!stem) return {};
  return {QLatin1String(stem) + QStringLiteral(".jpg"), QLatin1String(stem) + QStringLiteral("Mask.jpg")};
}

QString classicMachineFolder(int machineType) {
  static const char* const folders[] = {"qv305_355", "Q332T", "tx318_336", "q355t"};
  if (machineType < machines::kQvd305_355 || machineType > machines::kQ355TClassic) return {};
  return QStringLiteral("Modul_PIC18\\") + QLatin1String(folders[machineType]) + QStringLiteral("\\");
}

// 0 means the module has no caption number. ok still opens the editor then, with an empty caption,
// unlike the STM32 head's path.
int editorCaptionNumber(SelectionKind kind, int module) {
  if (kind == SelectionKind::Classic) {
    switch (module) {
      case 0: return 1;
      case 1: case 9: return 2;
      case 2: return 3;
      case 3: return 4;
      case 4: return 5;
      case 5: return 6;
      case 6: return 7;
      case 7: return 8;
      case 8: return 9;
      case 20: return 10;
      default: return 0;
    }
  }
  if (kind == SelectionKind::HybridModule) {
    switch (module) {
      case 0: return 1;
      case 1: case 3: case 4: return 2;
      case 5: case 6: return 3;
      case 13: return 9;
      default: return 0;
    }
  }
  return 0;
}

ModuleSelection::ModuleSelection(SelectionKind kind, ParameterData& data, engine::MachineState& state,
                                 SelectionHost& host)
    : kind_(kind), data_(data), s_(state), host_(host) {}

// Needs an open port as well as equal types, so without a port the offline test mode gives no
// match.
void ModuleSelection::updateMatches() {
  data_.MachineTypeMatches = s_.MachineType == data_.SelectedMachineType && host_.portOpen();
}

bool ModuleSelection::activate(const QStringList& machineNames) {
  // The flag is used up here, so a later activation without a new message builds the lists afresh.
  if (activated_ && messageHidden && *messageHidden) {
    // Only back from the message window: the choices stay.
    *messageHidden = false;
    return true;
  }
  activated_ = true;
  const bool open = host_.portOpen();
  if (kind_ == SelectionKind::HybridModule || kind_ == SelectionKind::Stm32Head) {
    const bool accepted = kind_ == SelectionKind::HybridModule
                              ? (s_.OfflineTestMode || open) && s_.MachineType == machines::kHybridModuleMachine1
                              : stm32MachineAccepted(s_, open);
    // activated_ was set above and queryUnload clears it again, so the next activation repeats
    // this check. queryUnload may also end the service function.
    if (!accepted) {
      data_.SelectedMachineType = -1;
      host_.notice(0, host_.text(1, 40));
      queryUnload();
      return false;
    }
  }
  machineIndex_ = -1;
  moduleIndex_ = -1;
  data_.SelectedMachineType = -1;
  // Both pictures are cleared by hand, since the click methods replace one only when they find a
  // new one.
  machinePicture_ = {};
  modulePicture_ = {};
  // Must come before clickMachine, which checks its index against this list.
  machines_ = machineNames;
  if (kind_ == SelectionKind::Mervo) {
    // Its one machine entry is chosen at once; the match flag stays as it is.
    const bool matches = data_.MachineTypeMatches;
    clickMachine(0);
    data_.MachineTypeMatches = matches;
    modules_ = moduleEntries(kind_, s_, [this](int g, int n) { return host_.text(g, n); });
    return true;
  }
  if (open || s_.OfflineTestMode) {
    const int index = s_.MachineType - machineListBase(kind_, s_);
    if (index >= 0 && index < machines_.size()) clickMachine(index);
    else data_.SelectedMachineType = s_.MachineType;
  }
  updateMatches();
  modules_ = moduleEntries(kind_, s_, [this](int g, int n) { return host_.text(g, n); });
  return true;
}

void ModuleSelection::clickMachine(int index) {
  if (index < 0 || index >= machines_.size()) return;
  machineIndex_ = index;
  data_.SelectedMachineType = index + machineListBase(kind_, s_);
  if (kind_ != SelectionKind::Mervo) updateMatches();
  const PicturePair p = machinePicture(kind_, data_.SelectedMachineType);
  if (!p.picture.isEmpty()) machinePicture_ = p;
}

void ModuleSelection::clickModule(int index) {
  if (index < 0 || index >= int(modules_.size())) return;
  moduleIndex_ = index;
  int module = modules_[std::size_t(index)].number;
  if (module == kOperatingDataEntry) module = 20;
  s_.SelectedModule = std::int16_t(module);
  const PicturePair p =
      kind_ == SelectionKind::Stm32Head
          ? stm32HeadModulePicture(s_.SubFamily, module, module >= 0 && module < int(s_.TypeVariant.size())
                                                             ? s_.TypeVariant[std::size_t(module)]
                                                             : 0)
          : modulePicture(kind_, module, s_.TypeVariant[1]);
  if (!p.picture.isEmpty()) modulePicture_ = p;
}

bool ModuleSelection::okStm32Head() {
  const int m = s_.SelectedModule;
  if (m < 0 || m >= kModuleCount) return false;
  host_.clearEditorStatus();
  if (m == 2) {
    host_.notice(4, host_.text(6, 45));
    return false;
  }
  // The machine type goes back to the connected one; the list only shows.
  if (s_.OfflineTestMode || host_.portOpen()) {
    // clickMachine takes a list line, so the base is subtracted first. A result outside the list
    // is ignored and the previous selection stays.
    const int base = machineListBase(kind_, s_);
    if (base != 0) clickMachine(s_.MachineType - base);
    else data_.SelectedMachineType = -1;
  } else {
    data_.SelectedMachineType = -1;
  }
  updateMatches();
  // The standard values once per run; in the offline test mode at every ok.
  if (data_.ParameterListLoaded[std::size_t(m)]) {
    host_.modultypDefine();
  } else {
    // Set before the load, so a load that breaks off is not repeated at the next ok.
    if (!s_.OfflineTestMode) data_.ParameterListLoaded[std::size_t(m)] = true;
    host_.standardLoad();
  }
  // Has to come after the load, whose outcome can mark the image valid; otherwise the flag could
  // stay set from standard values.
  data_.ParameterImageValid[std::size_t(m)] = false;
  if (s_.ZelkActive) host_.registerZelkLists();

  const Stm32HeadContext ctx = stm32HeadContext(s_, m);
  const TextRef caption = stm32HeadCaption(s_.SubFamily, m);
  data_.ParameterCount = m == 1 ? 263 : 32;
  if (caption.group == 0 || !host_.readList(m)) {
    host_.notice(4, missingListText());
    return false;
  }
  data_.ModuleByteCount = stm32HeadReadCount(m, ctx, s_.SupervisorMode);
  host_.openEditor(host_.text(caption.group, caption.number));
  return true;
}

// (6, 15), followed by the list looked for, so a technician knows which file
// belongs in which folder.
QString ModuleSelection::missingListText() {
  const QString text = host_.text(6, 15);
  const QString path = host_.missingListPath();
  return path.isEmpty() ? text : text + QStringLiteral("\n") + path;
}

// The choice is reset before the outcome is known, so a missing list also leads to a fresh start
// at the next activation. Module 1 goes to the controller editor without a standard load or list
// read here, and module 2 takes the path below. Another number clears the editor status and
// returns false.
bool ModuleSelection::okMervo() {
  const int m = s_.SelectedModule;
  // The next activation fills the lists again with nothing chosen.
  activated_ = false;
  moduleIndex_ = -1;
  host_.clearEditorStatus();
  if (m == 1) {
    host_.openControllerEditor();
    return true;
  }
  if (m != 2) return false;
  // The charger is written without a machine-type question.
  data_.MachineTypeMatches = true;
  if (data_.ParameterListLoaded[2]) {
    host_.modultypDefine();
  } else {
    data_.ParameterListLoaded[2] = true;
    host_.standardLoad();
  }
  data_.ParameterImageValid[2] = false;
  data_.ParameterCount = 32;
  if (!host_.readList(2)) {
    host_.notice(4, missingListText());
    return false;
  }
  // The count is fixed here, where the STM32 head computes it: 239 in supervisor mode, otherwise
  // 33.
  data_.ModuleByteCount = s_.SupervisorMode ? 239 : 33;
  host_.openEditor(host_.text(6, 8));
  return true;
}

// Shared path of the classic and hybrid-module kinds; the other two branch off to their own. False
// means that no editor was opened.
bool ModuleSelection::ok() {
  if (!okEnabled()) return false;
  if (kind_ == SelectionKind::Stm32Head) return okStm32Head();
  if (kind_ == SelectionKind::Mervo) return okMervo();
  const int m = s_.SelectedModule;
  if (m < 0 || m >= kModuleCount) return false;
  host_.clearEditorStatus();
  if (data_.ParameterListLoaded[std::size_t(m)]) {
    host_.modultypDefine();
  } else {
    // The first ok for a module runs standardLoad, later ones modultypDefine instead; unlike in
    // okStm32Head, this also holds in the offline test mode.
    data_.ParameterListLoaded[std::size_t(m)] = true;
    host_.standardLoad();
  }
  data_.ParameterImageValid[std::size_t(m)] = false;
  const int caption = editorCaptionNumber(kind_, m);
  if (!host_.readList(m)) {
    host_.notice(4, missingListText());
    return false;
  }
  host_.openEditor(caption ? host_.text(6, caption) : QString());
  return true;
}

// The hybrid-module selection ends the service function even while all forms are closing; the
// other kinds skip it then. In either case Online must be 1 and NormalMode off. The result is
// ClosingAllForms, so an ordinary unload request gets false.
bool ModuleSelection::queryUnload() {
  activated_ = false;
  const bool endService = kind_ == SelectionKind::HybridModule
                              ? s_.Online == 1 && !s_.NormalMode
                              : s_.Online == 1 && !s_.ClosingAllForms && !s_.NormalMode;
  if (endService) host_.endServiceFunction();
  return s_.ClosingAllForms;
}

}  // namespace parameters
