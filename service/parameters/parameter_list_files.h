#pragma once
// Where the parameter lists lie: below "<language folder>/Parameterlisten/", in
// a folder per family, each file named "<list name>.txt". The lists are read in
// the code page of their language folder.
#include <QString>

#include <optional>
#include <vector>

namespace parameters {

struct ListLocation {
  QString folder;  // below "Parameterlisten/", e.g. "module"
  QString name;    // without ".txt"
  bool operator==(const ListLocation&) const = default;
};

// "<languageRoot>/<language folder>/Parameterlisten", matched without regard to case.
QString parameterListRoot(const QString& languageRoot, int languageIndex);
// Full path of a list below that root, with ".txt".
QString parameterListPath(const QString& listRoot, const ListLocation& list);

// ---- module editors ---------------------------------------------------------
// Classic editor, `SelectedModule` 0..8 and 20; `driveTypeVariant` is the
// TypeVariant of module type 1.
std::optional<ListLocation> classicModuleList(int module, int machineType, int driveTypeVariant);
int classicListRecordCount(int module);  // 1 for the operating data (20), else 32

// Hybrid-module editor: modules 0, 1, 3..6, 13 (module 0 only for machine type 50).
std::optional<ListLocation> hybridModuleList(int module, int machineType);
int hybridModuleListRecordCount(int module, bool supervisorMode);

// STM32-head editor. `subFamily` 1 (TX line), 2 (battery DXR line), 3 (DXR line).
struct Stm32HeadContext {
  int subFamily = 1;
  int machineType = 0;
  bool groupQ31TU = false;   // Stm32GroupQ31TU
  int moduleTypeVariant = 0; // TypeVariant of the selected drive module
  int cleanTypeVersion = 0;  // TypeVersion of module type 5
};
std::optional<ListLocation> stm32HeadModuleList(int module, const Stm32HeadContext& ctx);
// ListRecordCount of the list reader: head CPU 264; bus modules 32 (264 in
// supervisor mode); DXR modules 32 (140 in supervisor mode).
int stm32HeadListRecordCount(int module, const Stm32HeadContext& ctx, bool supervisorMode);
// Bytes the editor reads from the machine: head CPU 264; bus modules 32 (240
// in supervisor mode); DXR modules 32 (140 in supervisor mode).
int stm32HeadReadCount(int module, const Stm32HeadContext& ctx, bool supervisorMode);
// Charger of the Mervo machine type 35.
ListLocation mervoChargerList();
int mervoChargerListRecordCount(bool supervisorMode);

// ---- controller editors -----------------------------------------------------
// Hybrid 10..12, compact 20/21, Mervo 30..35 (with `canMode` the "_CAN" form),
// STM32 compact 40; nothing for other machine types.
std::optional<ListLocation> controllerList(int machineType, bool canMode);
// The "_CAN" form of a Mervo list, which the CANopen converter always gets.
std::optional<ListLocation> mervoCanList(int machineType);

}  // namespace parameters
