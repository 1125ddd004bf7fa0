#pragma once
// The module-editor selection windows as plain code: the machine and module
// lists of the classic (frmparameter_auswahl), hybrid-module
// (M_Hybridmodul_Parameter_Auswahl) and STM32-head (M_KopfSTM32_Parameter_Auswahl)
// windows, their pictures, the choices and what ok hands to the editor. The
// window shows the model's state and forwards clicks; the editor side (its
// standard load, list read and opening) comes through a host.
#include "parameters/parameter_blocks.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace engine {
struct MachineState;
}

namespace parameters {

// Mervo: MervoParameter_Auswahl of the Mervo type 35, which offers its
// controller (MervoParameter) and its on-board charger (the STM32 head editor).
enum class SelectionKind { Classic, HybridModule, Stm32Head, Mervo };

inline constexpr int kOperatingDataEntry = 100;  // list number of the classic operating data (module 20)

struct ModuleEntry {
  QString text;
  int number = 0;  // module number (kOperatingDataEntry for the operating data)
};
using TextLookup = std::function<QString(int group, int number)>;

// The module list of the window from the bus configuration (TypePresent, SubFamily).
std::vector<ModuleEntry> moduleEntries(SelectionKind kind, const engine::MachineState& s, const TextLookup& text);
// First machine type of the window's list (list index 0).
int machineListBase(SelectionKind kind, const engine::MachineState& s);
// Picture and mask file names of a machine type ("" when it has none).
struct PicturePair {
  QString picture, mask;
  bool operator==(const PicturePair&) const = default;
};
PicturePair machinePicture(SelectionKind kind, int machineType);
PicturePair modulePicture(SelectionKind kind, int module, int driveTypeVariant);
// STM32 head window: the module picture by machine line and the module's
// TypeVariant (drive modules 3 and 4), and the editor caption (group, number;
// 0 none).
PicturePair stm32HeadModulePicture(int line, int module, int typeVariant);
struct TextRef {
  int group = 0, number = 0;
  bool operator==(const TextRef&) const = default;
};
TextRef stm32HeadCaption(int line, int module);
// What the STM32 head's list tables need of the machine for `module`.
struct Stm32HeadContext;
Stm32HeadContext stm32HeadContext(const engine::MachineState& s, int module);
// Folder of the classic machine type's standard files ("Modul_PIC18\...\").
QString classicMachineFolder(int machineType);
// Editor caption text (group 6) of a module; 0: none.
int editorCaptionNumber(SelectionKind kind, int module);

class SelectionHost {
 public:
  virtual ~SelectionHost() = default;
  virtual QString text(int group, int number) = 0;
  virtual bool portOpen() = 0;
  virtual void notice(int colour, const QString& message) = 0;  // waits until closed, hides
  virtual void endServiceFunction() = 0;
  // The editor's side of ok.
  virtual void clearEditorStatus() = 0;
  virtual void standardLoad() = 0;
  virtual void modultypDefine() = 0;
  // Reads the module's parameter list; false when it is missing or bad.
  virtual bool readList(int module) = 0;
  // The list the last failed readList looked for, to name in the notice.
  virtual QString missingListPath() const { return {}; }
  virtual void openEditor(const QString& caption) = 0;
  // STM32 head window: the line's lists registered with the ZELK converter
  // while its transport is active.
  virtual void registerZelkLists() {}
  // Mervo window: the controller's editor, which sets itself up.
  virtual void openControllerEditor() {}
};

class ModuleSelection {
 public:
  ModuleSelection(SelectionKind kind, ParameterData& data, engine::MachineState& state, SelectionHost& host);

  // The activation: false when the window refuses the machine (it then hides).
  bool activate(const QStringList& machineNames);
  void clickMachine(int index);
  void clickModule(int index);
  // ok: true when the editor was opened.
  bool ok();
  // The unload request; true when the window unloads (else it is only hidden).
  bool queryUnload();

  SelectionKind kind() const { return kind_; }
  const QStringList& machines() const { return machines_; }
  const std::vector<ModuleEntry>& modules() const { return modules_; }
  int machineIndex() const { return machineIndex_; }
  int moduleIndex() const { return moduleIndex_; }
  bool okEnabled() const { return data_.SelectedMachineType != -1 && moduleIndex_ != -1; }
  bool machineListEnabled() const { return kind_ != SelectionKind::Stm32Head; }
  const PicturePair& machinePictureShown() const { return machinePicture_; }
  const PicturePair& modulePictureShown() const { return modulePicture_; }
  bool activated() const { return activated_; }
  // MessageHidden of the program-wide state, given by the window.
  bool* messageHidden = nullptr;

 private:
  void updateMatches();
  bool okStm32Head();
  bool okMervo();
  QString missingListText();

  SelectionKind kind_;
  ParameterData& data_;
  engine::MachineState& s_;
  SelectionHost& host_;
  QStringList machines_;
  std::vector<ModuleEntry> modules_;
  int machineIndex_ = -1;
  int moduleIndex_ = -1;
  PicturePair machinePicture_, modulePicture_;
  bool activated_ = false;
};

}  // namespace parameters
