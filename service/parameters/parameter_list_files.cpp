/*
 * Maps a machine type or module number to the text file holding its parameter list, and to the
 * number of records that go with it. The choosing functions return only a folder and a name
 * without extension, or nullopt when the combination has no list; parameterListPath then turns
 * that pair into a path below the root from parameterListRoot. Nothing here opens a file or keeps
 * state. List and record count come from separate functions, so both must be given the same module
 * and context to match.
 */
#include "parameters/parameter_list_files.h"

#include "lists/language_table.h"
#include "platform/install_paths.h"
#include "machines/machine_types.h"

namespace parameters {
namespace {

// Each path component goes through a lookup that ignores case, so the spellings in the tables
// below need not match the case on disk.
QString resolve(const QString& dir, const QString& name) {
  return QString::fromStdString(platform::resolveCaseInsensitive(dir.toStdString(), name.toStdString()).string());
}

ListLocation at(const char* folder, const char* name) { return {QString::fromLatin1(folder), QString::fromLatin1(name)}; }

// Must cover exactly the modules that stm32HeadModuleList sends to the "Dxr" folder: 3 to 5 in
// sub-families 2 and 3. The two STM32 counts depend on it, giving 140 records in supervisor mode
// instead of the general figure.
bool isDxrModule(int module, const Stm32HeadContext& ctx) {
  return (ctx.subFamily == 2 || ctx.subFamily == 3) && module >= 3 && module <= 5;
}

}  // namespace

QString parameterListRoot(const QString& languageRoot, int languageIndex) {
  const QString folder = resolve(languageRoot, QString::fromLatin1(lists::languageInfo(languageIndex).folder));
  return resolve(folder, QStringLiteral("Parameterlisten"));
}

// The folder is resolved first because the file lookup needs the directory as it is really
// spelled. The extension is added only here, so Mervo with Parameter_Q12S becomes
// Mervo/Parameter_Q12S.txt.
QString parameterListPath(const QString& listRoot, const ListLocation& list) {
  return resolve(resolve(listRoot, list.folder), list.name + QStringLiteral(".txt"));
}

// Only module 0 depends on machineType, and only modules 1 and 9 on driveTypeVariant. Module
// numbers are specific to each editor: 3 selects the clean list here but the FahrHybridmodul list
// in hybridModuleList.
std::optional<ListLocation> classicModuleList(int module, int machineType, int driveTypeVariant) {
  switch (module) {
    case 0:
      switch (machineType) {
        case 0: return at("Modul_PIC18", "systemparameter_qv305_355");
        case 1: return at("Modul_PIC18", "systemparameter_vandrel");
        case 2: return at("Modul_PIC18", "systemparameter_tx318_336");
        case 3: return at("Modul_PIC18", "systemparameter_q355t");
        default: return std::nullopt;
      }
    case 1:
    case 9: return at("module", driveTypeVariant == 2 ? "VuzarazFahrmodulParameter" : "fahrmodulparameter");
    case 2:
    case 3: return at("module", "cleanmodulparameter");
    case 4:
    case 5: return at("module", "hubmodulparameter");
    case 6: return at("module", "zubehoermodulparameter");
    case 7: return at("module", "lademodulparameter");
    case 8: return at("module", "servicemodulparameter");
    case 20: return at("Modul_PIC18", "betriebsparameter");
    default: return std::nullopt;
  }
}

int classicListRecordCount(int module) { return module == 20 ? 1 : 32; }

std::optional<ListLocation> hybridModuleList(int module, int machineType) {
  switch (module) {
    case 0: return machineType == machines::kHybridModuleMachine1 ? std::optional(at("hybridmodul", "KopfModulMaschine1")) : std::nullopt;
    case 1: return at("hybridmodul", "Hybridmodul");
    case 3:
    case 4: return at("hybridmodul", "FahrHybridmodul");
    case 5:
    case 6: return at("hybridmodul", "CleanHybridmodul");
    case 13: return at("hybridmodul", "servicemodulparameter");
    default: return std::nullopt;
  }
}

// A count is no sign that a list exists: module 2 yields 32 here although hybridModuleList returns
// nullopt for it.
int hybridModuleListRecordCount(int module, bool supervisorMode) {
  switch (module) {
    case 0: return 264;
    case 1: return supervisorMode ? 139 : 32;
    case 3: case 4: case 5: case 6: return supervisorMode ? 120 : 32;
    default: return 32;
  }
}

std::optional<ListLocation> stm32HeadModuleList(int module, const Stm32HeadContext& ctx) {
  const int type = ctx.machineType;
  // Module 1 is settled before the sub-family branches, so those never see it.
  if (module == 1) {
    switch (ctx.subFamily) {
      case 1: return at("Modul_STM32", type == machines::kQ355T || type == machines::kQ355TDrovan ? "Systemparameter_KopfCpuSTM32_Q355T"
                                                                   : "Systemparameter_KopfCpuSTM32_Q336T");
      case 3: return at("Modul_STM32", "Systemparameter_KopfCpuSTM32_DXR");
      case 2: return at("Modul_STM32", ctx.groupQ31TU ? "Systemparameter_KopfCpuSTM32_Q31TU"
                                                      : "Systemparameter_KopfCpuSTM32_DXR_Bat");
      default: return std::nullopt;
    }
  }
  if (ctx.subFamily == 1) {
    switch (module) {
      case 3:
      case 4:
        // Variants other than 2 and 3 fall back to the ordinary drive list.
        return at("module", ctx.moduleTypeVariant == 2   ? "VuzarazFahrmodulParameter"
                            : ctx.moduleTypeVariant == 3 ? "RivoDIFahrmodulParameter"
                                                         : "fahrmodulparameter");
      case 5:
      // The limit is exclusive: version 47 still gets the conventional list, 48 the other one.
      case 6: return at("module", ctx.cleanTypeVersion > 47 ? "cleanmodulparameter" : "CleanmodulKonventionellParameter");
      case 7: case 8: case 9: return at("module", "hubmodulparameter");
      case 10: return at("module", "zubehoermodulparameter");
      case 12: return at("module", "LademodulRUV_Parameter");
      default: return std::nullopt;
    }
  }
  if (ctx.subFamily == 3) {
    switch (module) {
      case 3:
        if (type == machines::kTx307_305TD || type == machines::kTx307_311TD || type == machines::kTx321_327TD) return at("Dxr", "DXR_Parameter_Power_Diesel");
        // A range test on the numeric order of the type constants, so a type numbered between
        // these two also takes the LPG list. Types matching neither test use the plain power list.
        if (type >= machines::kTx307_305TLPG && type <= machines::kTx321_327TLPG) return at("Dxr", "DXR_Parameter_Power_LPG");
        return at("Dxr", "DXR_Parameter_Power");
      case 4: return at("Dxr", "DXR_Parameter_Clean");
      case 5: return at("Dxr", "DXR_Parameter_Hub");
      default: return std::nullopt;
    }
  }
  if (ctx.subFamily == 2) {
    switch (module) {
      case 3: return at("Dxr", "DXR_Parameter_Fahr");
      case 4: return at("Dxr", "DXR_Parameter_Clean_Bat");
      case 5: return at("Dxr", "DXR_Parameter_Hub_Bat");
      // Modules 6 and 7 lie outside isDxrModule, so they get the general counts, 264 listed and
      // 240 read in supervisor mode.
      case 6: return at("module", "hubmodulparameter");
      case 7: return at("module", "LademodulRUV_Parameter");
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

int stm32HeadListRecordCount(int module, const Stm32HeadContext& ctx, bool supervisorMode) {
  if (module == 1) return 264;
  if (isDxrModule(module, ctx)) return supervisorMode ? 140 : 32;
  return supervisorMode ? 264 : 32;
}

// Differs from the list count only in supervisor mode for modules that are neither 1 nor DXR: 240
// are read while the list has 264 records.
int stm32HeadReadCount(int module, const Stm32HeadContext& ctx, bool supervisorMode) {
  if (module == 1) return 264;
  if (isDxrModule(module, ctx)) return supervisorMode ? 140 : 32;
  return supervisorMode ? 240 : 32;
}

ListLocation mervoChargerList() { return at("module", "LademodulTCE_Parameter"); }
int mervoChargerListRecordCount(bool supervisorMode) { return supervisorMode ? 239 : 32; }

namespace {
// The null result doubles as the test for a type outside 30 to 35; both callers check it before
// building a name.
const char* mervoName(int machineType) {
  switch (machineType) {
    case 30: return "Parameter_Q12S";
    case 31: return "Parameter_Q12N";
    case 32: return "Parameter_Q17N";
    case 33: return "Parameter_Q21T";
    case 34: return "Parameter_Q26N";
    case 35: return "Parameter_Q318N";
    default: return nullptr;
  }
}
}  // namespace

std::optional<ListLocation> controllerList(int machineType, bool canMode) {
  switch (machineType) {
    case 10: return at("Hybrid", "Parameter_Q29T");
    case 11: return at("Hybrid", "Parameter_TX29_17");
    case 12: return at("Hybrid", "Parameter_TX29_17TBpadv");
    case 20: return at("Kompakt", "Parameter_QV1209");
    case 21: return at("Kompakt", "Parameter_QV1412");
    case 40: return at("Kompakt_STM32", "Parameter_QV1408");
    default: break;
  }
  // Reached only by types not matched above, so canMode never changes the Hybrid or Kompakt lists.
  // Type 33 gives Parameter_Q21T without CAN and Parameter_Q21T_CAN with it.
  if (canMode) return mervoCanList(machineType);
  if (const char* name = mervoName(machineType)) return at("Mervo", name);
  return std::nullopt;
}

std::optional<ListLocation> mervoCanList(int machineType) {
  const char* name = mervoName(machineType);
  // Without this exit an unknown type would yield a list named just "_CAN" instead of nullopt.
  if (!name) return std::nullopt;
  return ListLocation{QStringLiteral("Mervo"), QString::fromLatin1(name) + QStringLiteral("_CAN")};
}

}  // namespace parameters
