#pragma once
// The ids of the procedures that menus, windows and models run in other
// windows and modules: the main window's connect button, going online and
// offline, the connect and the parameter mode of each controller family, the
// service procedures, the help. The program registers each at its start
// (WindowRegistry::registerProcedure); a caller names one by its id, so a
// misspelt procedure does not compile, and a test of the whole program holds
// that its start-up registers every id of the list.
//
// The second column is the procedure's name, as the registry's log shows it.
// Plain models run procedures too, so the list lives in the foundation.
#include "base/id_list.h"

#include <array>
#include <string_view>

namespace svc {

#define SVC_PROCEDURE_IDS(X)                                                                         \
  /* the main window */                                                                              \
  X(DisplayComputer_Click, "frmService.DisplayComputer_Click")                                       \
  X(AutoAdressierungSteuerung, "frmService.AutoAdressierungSteuerung")                               \
  X(Help, "Help")                                                                                    \
  /* going online and offline, the connect of each family */                                         \
  X(GoOnline, "uniSub.GoOnline") X(GoOffline, "uniSub.GoOffline")                                    \
  X(ConnectHybrid, "unihybrid.ConnectHybrid") X(ConnectKompakt, "unikompakt.ConnectKompakt")         \
  X(ConnectMervo, "unikompakt.ConnectMervo") X(ConnectStm32Kompakt, "unikompakt.ConnectStm32Kompakt") \
  X(Disconnect, "unihybrid.Disconnect")                                                              \
  /* parameter mode */                                                                               \
  X(ParamodeOnHybrid, "unihybrid.ParamodeOnHybrid") X(ParamodeOffHybrid, "unihybrid.ParamodeOffHybrid") \
  X(ParamodeOnKompakt, "unikompakt.ParamodeOnKompakt")                                               \
  X(ParamodeOffKompakt, "unikompakt.ParamodeOffKompakt")                                             \
  X(ParamodeOnStm32, "unikompakt.ParamodeOnStm32") X(ParamodeOffStm32, "unikompakt.ParamodeOffStm32") \
  X(ParamodeOnMervo, "unikompakt.ParamodeOnMervo") X(ParamodeOffMervo, "unikompakt.ParamodeOffMervo") \
  X(RequestParamode, "uniSub.RequestParamode")                                                       \
  /* the service procedures of the special functions */                                             \
  X(CopyRfidKey, "uniSub.CopyRfidKey")                                                               \
  X(ResetMaintenanceCounterClassic, "uniSub.ResetMaintenanceCounterClassic")                         \
  X(ResetMaintenanceCounterHybridmodul, "uniSub.ResetMaintenanceCounterHybridmodul")                 \
  X(ResetMaintenanceCounterStm32, "uniSub.ResetMaintenanceCounterStm32")                             \
  X(ResetMaintenanceCounterMervo, "uniSub.ResetMaintenanceCounterMervo")                             \
  X(LoadEepromDefaultsClassic, "uniSub.LoadEepromDefaultsClassic")                                   \
  X(LoadEepromDefaultsStm32, "uniSub.LoadEepromDefaultsStm32")                                       \
  X(LoadEepromDefaultsMervo, "uniSub.LoadEepromDefaultsMervo")                                       \
  /* the common ending of a service function */                                                      \
  X(EndServiceFunction, "Init.EndServiceFunction")                                                   \
  /* the operating-hours counters read by the menu, in their windows */                              \
  X(BsZaehlerReadClassic, "frmBsZaehler.BsZaehlerRead")                                              \
  X(BsZaehlerReadStm32Head, "M_KopfSTM32_BsZaehler.BsZaehlerRead")

enum class ProcedureId {
#define SVC_PROCEDURE_ID_ENUMERATOR(id, name) id,
  SVC_PROCEDURE_IDS(SVC_PROCEDURE_ID_ENUMERATOR)
#undef SVC_PROCEDURE_ID_ENUMERATOR
};

inline constexpr std::array kProcedureNames{
#define SVC_PROCEDURE_ID_NAME(id, name) std::string_view(name),
    SVC_PROCEDURE_IDS(SVC_PROCEDURE_ID_NAME)
#undef SVC_PROCEDURE_ID_NAME
};

inline constexpr int kProcedureCount = int(kProcedureNames.size());

constexpr std::string_view procedureIdText(ProcedureId id) { return kProcedureNames[size_t(id)]; }

// The procedure's name as the registry's log shows it.
inline QString procedureName(ProcedureId id) { return listedName(procedureIdText(id)); }

// Every procedure of the list, in its order.
constexpr std::array<ProcedureId, kProcedureCount> allProcedureIds() {
  return idsInListOrder<ProcedureId, kProcedureCount>();
}

// Two procedures of one name could not be told apart in the log.
constexpr bool procedureNamesDistinct() {
  for (size_t i = 0; i < kProcedureNames.size(); ++i)
    for (size_t j = i + 1; j < kProcedureNames.size(); ++j)
      if (kProcedureNames[i] == kProcedureNames[j]) return false;
  return true;
}
static_assert(procedureNamesDistinct(), "two procedures of one name");

}  // namespace svc
