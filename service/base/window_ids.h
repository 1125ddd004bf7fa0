#pragma once
// The ids of the program's windows. Every window the menus, tiles and other
// windows open is named here once; the registry, the dispatch table and the
// function folders' registrations take a WindowId, so a misspelt window does
// not compile instead of opening a placeholder.
//
// A window's name (its object name, by which the caption tables find it, and
// the registry's log) is the enumerator's spelling: the list below makes the
// id and the name from one line.
#include "base/id_list.h"

#include <array>
#include <string_view>

namespace svc {

#define SVC_WINDOW_IDS(X)                                                                        \
  /* the main window's own tools */                                                              \
  X(frmEinstellung) X(frmPassworteingabe) X(frmSafety) X(Druckform)                              \
  /* bus views */                                                                                \
  X(frmModulKonfig) X(hybridKonfiguration) X(kompaktKonfiguration) X(mervoKonfiguration)         \
  X(M_Hybridmodul_Modulkonfig) X(M_KopfSTM32_Modulkonfig) X(STM32_Kompakt_Modulkonfig)           \
  /* error archives */                                                                           \
  X(frmErrorArchiv) X(hybridErrorArchiv) X(mervoErrorArchiv) X(M_Hybridmodul_ErrorArchiv)        \
  X(M_KopfSTM32_ErrorArchiv) X(STM32_KompaktErrorArchiv)                                         \
  /* machine tests */                                                                            \
  X(frmtesting) X(HybridTestermode) X(MervoTestermode) X(STM32_KompaktTestermode)                \
  X(M_KopfSTM32_Tester) X(M_KopfSTM32_Tester_Q336T) X(M_KopfSTM32_Tester_Q31TU)                  \
  X(M_KopfSTM32_Tester_Q355T)                                                                    \
  /* add-on kits */                                                                              \
  X(frmAddons) X(hybridAddons) X(kompaktAddons) X(mervoAddons) X(STM32_Kompakt_Addons)           \
  X(M_KopfSTM32_Addons) X(M_KopfSTM32_Addons_Q336T) X(M_KopfSTM32_Addons_Q31TU)                  \
  X(M_KopfSTM32_Addons_Q355T)                                                                    \
  /* module parameters: selections and editors */                                               \
  X(frmparameter_auswahl) X(frmparameter_modul) X(M_Hybridmodul_Parameter_Auswahl)               \
  X(M_Hybridmodul_Parameter_Modul) X(M_KopfSTM32_Parameter_Auswahl) X(M_KopfSTM32_Parameter_Modul) \
  X(MervoParameter_Auswahl) X(MervoParameter) X(hybridParameter) X(kompaktParameter)             \
  X(STM32_Kompakt_Parameter)                                                                     \
  /* factory parameters */                                                                       \
  X(frmWerkparameter) X(hybridWerkparameter) X(kompaktWerkparameter) X(mervoWerkparameter)       \
  X(M_Hybridmodul_Werkparameter) X(M_KopfSTM32_Werkparameter) X(STM32_Kompakt_Werkparameter)     \
  /* display texts */                                                                            \
  X(frmLoadTexte) X(hybridtextdownload) X(kompaktTextDownload) X(mervoTextDownload)              \
  X(M_Hybridmodul_LoadDisplay) X(M_KopfSTM32_LoadDisplay)                                        \
  /* firmware */                                                                                 \
  X(frmSoftwareUpdate) X(frmServicemodulUpdate) X(hybridsoftwaredownload)                        \
  X(kompaktSoftwareDownload) X(mervoSoftwaredownload) X(M_Hybridmodul_SoftwareUpdate)            \
  X(M_KopfSTM32_SoftwareUpdate) X(STM32_Kompakt_SoftwareUpdate) X(KompaktTest)                   \
  /* operating hours */                                                                          \
  X(frmBsZaehler) X(M_KopfSTM32_BsZaehler) X(MervoBsZaehler)                                     \
  /* key tags and serial numbers */                                                              \
  X(M_Kopf_Rfid_Gen) X(Palvo_SerienNrEingabe)                                                    \
  /* converters */                                                                               \
  X(frmHexkonv) X(hybridkonverter) X(kompaktKonverter) X(M_KopfSTM32_DXR_Konverter)              \
  /* bus monitor, measured values */                                                             \
  X(BusSpy) X(frmMesswertaufzeichnung) X(frmMesswertauswertung)                                  \
  /* display-text editors */                                                                     \
  X(frmEditTexte) X(frmEdit1Texte) X(MervoEditTexte) X(MervoEdit1Texte)                          \
  /* developer tests */                                                                          \
  X(frmEntwickler) X(MervoEntwicklerTest)

enum class WindowId {
#define SVC_WINDOW_ID_ENUMERATOR(name) name,
  SVC_WINDOW_IDS(SVC_WINDOW_ID_ENUMERATOR)
#undef SVC_WINDOW_ID_ENUMERATOR
};

inline constexpr std::array kWindowIdNames{
#define SVC_WINDOW_ID_NAME(name) std::string_view(#name),
    SVC_WINDOW_IDS(SVC_WINDOW_ID_NAME)
#undef SVC_WINDOW_ID_NAME
};

inline constexpr int kWindowCount = int(kWindowIdNames.size());

constexpr std::string_view windowIdText(WindowId id) { return kWindowIdNames[size_t(id)]; }

// The window's name as the program shows and stores it.
inline QString windowName(WindowId id) { return listedName(windowIdText(id)); }

// Every window of the list, in its order.
constexpr std::array<WindowId, kWindowCount> allWindowIds() { return idsInListOrder<WindowId, kWindowCount>(); }

}  // namespace svc
