#include "app/dispatch.h"

#include "base/program_state.h"
#include "base/wait.h"
#include "engine/requests.h"

namespace svc {

bool isStm32HeadType(int t) {
  return (t >= 100 && t <= 115) || (t >= 150 && t <= 153) || t == 160 || t == 170 || t == 171;
}

Dispatcher::Dispatcher(engine::MachineState& state, engine::RequestInterface& req, DispatchHost& host)
    : s_(state), req_(req), host_(host) {}

bool Dispatcher::requireOnline() {
  if (online()) return true;
  host_.notOnlineMessage();
  return false;
}

bool Dispatcher::testModeRequest() {
  WaitOptions wait;
  wait.timeout = testModeTimeout_;
  // A lost connection ends the waits as well: the machine will not answer.
  const auto lost = [this] { return s_.Online != 1 || req_.CommFailed == 1; };
  if (s_.OfflineTestMode) {
    engine::ClearModeFlags(s_);
    s_.TestMode = true;
  } else if (!s_.TestMode) {
    if (waitUntil([&] { return s_.BusConfigValid || s_.NormalMode || lost(); }, wait) == WaitResult::TimedOut ||
        lost())
      return false;
    engine::ClearModeFlags(s_);
    engine::startJob(req_, engine::Job::TestModeRequest);
  }
  s_.TestModeRequested = true;
  waitUntil([&] { return s_.TestMode || !s_.TestModeRequested || lost(); }, wait);
  s_.TestModeRequested = false;
  return s_.TestMode;
}

void Dispatcher::machineTest(const QString& tester) {
  host_.setTestTileEnabled(false);
  if (!busy() && requireOnline()) {
    if (testModeRequest() && !tester.isEmpty()) open(tester);
  }
  host_.setTestTileEnabled(true);
}

void Dispatcher::run(MainFunction function) {
  const int f = s_.ControllerFamily;
  const int t = s_.MachineType;
  const bool classicType = t != -1 && t <= 3;
  const bool knownUpTo50 = t != -1 && t <= 50;
  auto wrong = [this] { host_.wrongMachineMessage(); };

  switch (function) {
    case MainFunction::BusConfiguration: {
      // Families 0, 4 and 5 show their bus view in place of the main
      // window's panels; the others open beside them.
      auto framed = [&](bool typeOk, const char* window) {
        clearTestRequest();
        if (!requireOnline()) return;
        if (!typeOk) return wrong();
        if (busy()) return;
        host_.hideFrames();
        host_.openWindowRestoringFrames(QString::fromLatin1(window));
      };
      auto plain = [&](const char* window) {
        if (requireOnline()) open(QString::fromLatin1(window));
      };
      switch (f) {
        case 0: return framed(classicType, "frmModulKonfig");
        case 1: return plain("hybridKonfiguration");
        case 2: return plain("kompaktKonfiguration");
        case 3: return plain("mervoKonfiguration");
        case 4: return framed(t == 50, "M_Hybridmodul_Modulkonfig");
        case 5: return framed(isStm32HeadType(t), "M_KopfSTM32_Modulkonfig");
        case 6: return plain("STM32_Kompakt_Modulkonfig");
      }
      return;
    }
    case MainFunction::ErrorArchive:
      switch (f) {
        case 0:
          clearTestRequest();
          if (requireOnline()) open(QStringLiteral("frmErrorArchiv"));
          return;
        case 1: if (requireOnline()) open(QStringLiteral("hybridErrorArchiv")); return;
        case 3: if (requireOnline()) open(QStringLiteral("mervoErrorArchiv")); return;
        case 4: if (requireOnline()) open(QStringLiteral("M_Hybridmodul_ErrorArchiv")); return;
        case 5: if (requireOnline()) open(QStringLiteral("M_KopfSTM32_ErrorArchiv")); return;
        case 6: if (requireOnline()) open(QStringLiteral("STM32_KompaktErrorArchiv")); return;
        default: return;  // the compact controller keeps no error archive
      }
    case MainFunction::MachineTest:
      switch (f) {
        case 0: return machineTest(QStringLiteral("frmtesting"));
        case 5: {
          QString tester;
          if (s_.Stm32GroupTX) tester = QStringLiteral("M_KopfSTM32_Tester");
          else if (s_.Stm32GroupQ355T) tester = QStringLiteral("M_KopfSTM32_Tester_Q355T");
          else if (s_.Stm32GroupQ336T) tester = QStringLiteral("M_KopfSTM32_Tester_Q336T");
          else if (s_.Stm32GroupQ31TU) tester = QStringLiteral("M_KopfSTM32_Tester_Q31TU");
          return machineTest(tester);
        }
        case 1: if (requireOnline()) open(QStringLiteral("HybridTestermode")); return;
        case 3: if (requireOnline()) open(QStringLiteral("MervoTestermode")); return;
        case 6: if (requireOnline()) open(QStringLiteral("STM32_KompaktTestermode")); return;
        default: return;
      }
    case MainFunction::Addons: {
      clearTestRequest();
      if (!requireOnline()) return;
      if (t == -1) return wrong();
      switch (f) {
        case 0: return open(QStringLiteral("frmAddons"));
        case 1: return open(QStringLiteral("hybridAddons"));
        case 2: return open(QStringLiteral("kompaktAddons"));
        case 3: return open(QStringLiteral("mervoAddons"));
        case 5: {
          if (!isStm32HeadType(t)) return wrong();
          if (busy()) return;
          if (s_.Stm32GroupTX) return open(QStringLiteral("M_KopfSTM32_Addons"));
          if (s_.Stm32GroupQ336T) return open(QStringLiteral("M_KopfSTM32_Addons_Q336T"));
          if (s_.Stm32GroupQ31TU) return open(QStringLiteral("M_KopfSTM32_Addons_Q31TU"));
          if (s_.Stm32GroupQ355T) return open(QStringLiteral("M_KopfSTM32_Addons_Q355T"));
          return;
        }
        case 6: return open(QStringLiteral("STM32_Kompakt_Addons"));
        default: return;
      }
    }
    case MainFunction::ModuleParameters: {
      clearTestRequest();
      if (busy() || !requireOnline()) return;
      if (t == -1 || t >= 250) return wrong();
      if (host_.isMinimised(QStringLiteral("frmparameter_modul"))) return;
      switch (f) {
        case 0: return open(QStringLiteral("frmparameter_auswahl"));
        case 1: return open(QStringLiteral("hybridParameter"));
        case 2: return open(QStringLiteral("kompaktParameter"));
        case 3:
          if (t >= 30 && t <= 34) return open(QStringLiteral("MervoParameter"));
          if (t == 35) return open(QStringLiteral("MervoParameter_Auswahl"));
          return;
        case 4: return open(QStringLiteral("M_Hybridmodul_Parameter_Auswahl"));
        case 5: return open(QStringLiteral("M_KopfSTM32_Parameter_Auswahl"));
        case 6: return open(QStringLiteral("STM32_Kompakt_Parameter"));
        default: return;
      }
    }
    case MainFunction::FactoryParameters: {
      clearTestRequest();
      if (busy() || !requireOnline()) return;
      if (host_.isMinimised(QStringLiteral("frmparameter_modul"))) return;
      switch (f) {
        case 0:
          if (t == -1 || t >= 50) return wrong();
          return open(QStringLiteral("frmWerkparameter"));
        case 1: return open(QStringLiteral("hybridWerkparameter"));
        case 2: return open(QStringLiteral("kompaktWerkparameter"));
        case 3: return open(QStringLiteral("mervoWerkparameter"));
        case 4: return open(QStringLiteral("M_Hybridmodul_Werkparameter"));
        case 5:
          if (!isStm32HeadType(t)) return wrong();
          return open(QStringLiteral("M_KopfSTM32_Werkparameter"));
        case 6: return open(QStringLiteral("STM32_Kompakt_Werkparameter"));
        default: return;
      }
    }
    case MainFunction::DisplayTexts: {
      auto guarded = [&](bool typeOk, const char* window) {
        clearTestRequest();
        if (busy() || !requireOnline()) return;
        if (!typeOk) return wrong();
        open(QString::fromLatin1(window), true);
      };
      auto plain = [&](const char* window) {
        if (requireOnline()) open(QString::fromLatin1(window), true);
      };
      switch (f) {
        case 0: return guarded(classicType, "frmLoadTexte");
        case 1: return plain("hybridtextdownload");
        case 2: return plain("kompaktTextDownload");
        case 3: return plain("mervoTextDownload");
        case 4: return guarded(knownUpTo50, "M_Hybridmodul_LoadDisplay");
        case 5: return guarded(isStm32HeadType(t), "M_KopfSTM32_LoadDisplay");
        default: return;
      }
    }
    case MainFunction::Firmware: {
      auto plain = [&](const char* window) {
        if (requireOnline()) open(QString::fromLatin1(window), true);
      };
      switch (f) {
        case 0:
          clearTestRequest();
          if (busy()) return;
          // Offline the service module is updated on its own.
          return open(QString::fromLatin1(online() ? "frmSoftwareUpdate" : "frmServicemodulUpdate"), true);
        case 1: return plain("hybridsoftwaredownload");
        case 2: return plain("kompaktSoftwareDownload");
        case 3: return plain("mervoSoftwaredownload");
        case 4:
          clearTestRequest();
          if (busy()) return;
          if (online()) return open(QStringLiteral("M_Hybridmodul_SoftwareUpdate"), true);
          if (!knownUpTo50) return wrong();
          return open(QStringLiteral("frmServicemodulUpdate"), true);
        case 5:
        case 6:
          clearTestRequest();
          if (busy() || !online()) return;
          return open(QString::fromLatin1(f == 5 ? "M_KopfSTM32_SoftwareUpdate" : "STM32_Kompakt_SoftwareUpdate"), true);
        default: return;
      }
    }
  }
}

void Dispatcher::tile(int index) {
  if (index >= 0 && index <= 7) run(MainFunction(index));
}

void Dispatcher::hexConverter(bool MenuFlags::*target, const char* caption) {
  if (busy()) return;
  MenuFlags& m = menuFlags();
  // Exactly one target is set when the converter lays itself out.
  m.HexTargetHeadCpu = m.HexTargetHybridHeadModule = m.HexTargetServiceModule = m.HexTargetCleanModule =
      m.HexTargetDriveModule = false;
  m.*target = true;
  host_.openWindow(QStringLiteral("frmHexkonv"), false, QString::fromUtf8(caption));
}

bool Dispatcher::menu(const QString& item) {
  const int f = s_.ControllerFamily;
  auto is = [&item](const char* name) { return item == QLatin1String(name); };
  auto call = [this](const char* name) { host_.callProcedure(QString::fromLatin1(name)); };

  // ---- special functions: online only (but the RFID copy)
  if (is("mnuKopieRFID")) {
    call("uniSub.CopyRfidKey");
    return true;
  }
  static const char* const special[] = {"mnuBSread",          "mnuBSwrite",           "mnuEraseEeprom",
                                        "mnuServicezaehler",  "mnuseriennummer",      "mnuMervoSeriennummer",
                                        "mnuStm32KompakSeriennummer", "mnuMervoServicezaehler", "mnuMervoBS",
                                        "mnuStm32KompaktBsZaehler", "mnuMervoEeprom",
                                        "mnuStm32KompaktBsZaehlerArchivieren"};
  for (const char* name : special) {
    if (!is(name)) continue;
    if (!requireOnline()) return true;
    if (is("mnuBSread")) {
      if (f == 0) call("frmBsZaehler.BsZaehlerRead");
      else if (f == 5) call("M_KopfSTM32_BsZaehler.BsZaehlerRead");
    } else if (is("mnuBSwrite")) {
      if (f == 0) open(QStringLiteral("frmBsZaehler"));
      else if (f == 5) open(QStringLiteral("M_KopfSTM32_BsZaehler"));
    } else if (is("mnuEraseEeprom")) {
      if (f == 0) call("uniSub.LoadEepromDefaultsClassic");
      else if (f == 5) call("uniSub.LoadEepromDefaultsStm32");
    } else if (is("mnuServicezaehler")) {
      if (f == 5) call("uniSub.ResetMaintenanceCounterStm32");
      else if (f == 0) call("uniSub.ResetMaintenanceCounterClassic");
      else if (f == 4) call("uniSub.ResetMaintenanceCounterHybridmodul");
    } else if (is("mnuseriennummer") || is("mnuMervoSeriennummer") || is("mnuStm32KompakSeriennummer")) {
      open(QStringLiteral("Palvo_SerienNrEingabe"));
    } else if (is("mnuMervoServicezaehler")) {
      call("uniSub.ResetMaintenanceCounterMervo");
    } else if (is("mnuMervoBS") || is("mnuStm32KompaktBsZaehler")) {
      open(QStringLiteral("MervoBsZaehler"));
    } else if (is("mnuMervoEeprom")) {
      call("uniSub.LoadEepromDefaultsMervo");
    } else if (is("mnuStm32KompaktBsZaehlerArchivieren")) {
      call("M_KopfSTM32_BsZaehler.BsZaehlerRead");
    }
    return true;
  }

  // ---- tools and extra functions: no online requirement
  if (is("mnuParaSeriell")) {
    if (!busy()) open(QStringLiteral("frmEinstellung"));
  } else if (is("mnuBusmon")) {
    if (busy() || host_.isMinimised(QStringLiteral("BusSpy"))) return true;
    if (!online()) host_.notice(QStringLiteral("im offline Zustand ist nur die Archivdatei anzeigbar"), true, 0);
    open(QStringLiteral("BusSpy"));
  } else if (is("mnuStartMesswertaufzeichnung")) {
    open(QStringLiteral("frmMesswertaufzeichnung"));
  } else if (is("mnuMesswertauswertung")) {
    const ProgramState& st = state();
    if (st.screenScaleX != 1.25f || st.screenScaleY < 1.25f || st.screenScaleY > 1.5f)
      host_.notice(QStringLiteral("  erwartete Bildschirmauflösung für Messwertauswertung:  \n\r 1280x1080 Pixel"), false,
                   4);
    open(QStringLiteral("frmMesswertauswertung"));
  } else if (is("mnupasswortenter") || is("mnupasswortedit")) {
    if (busy()) return true;
    menuFlags().PasswordChangeMode = is("mnupasswortedit");
    open(QStringLiteral("frmPassworteingabe"));
  } else if (is("mnudisplayedit")) {
    clearTestRequest();
    if (!busy()) open(QStringLiteral("frmEditTexte"));
  } else if (is("mnuhexkonvkopfcpu")) {
    hexConverter(&MenuFlags::HexTargetHeadCpu, "Konvertierung Firmware Kopf-CPU");
  } else if (is("mnuHexKonvHybridKopfModul")) {
    hexConverter(&MenuFlags::HexTargetHybridHeadModule, "Konvertierung Firmware Kopf-CPU STM32");
  } else if (is("mnuhexkonvservicemodul")) {
    hexConverter(&MenuFlags::HexTargetServiceModule, "Konvertierung Firmware Servicemodul");
  } else if (is("mnuhexkonvcleanmodul")) {
    hexConverter(&MenuFlags::HexTargetCleanModule, "Konvertierung Firmware Cleanmodul");
  } else if (is("mnuhexkonvzapifahrmodul")) {
    hexConverter(&MenuFlags::HexTargetDriveModule, "Konvertierung Firmware Asynchron Fahrmodul");
  } else if (is("mnuhexkonvDXRmodul")) {
    menuFlags().HexTargetModuleA2 = true;
    open(QStringLiteral("M_KopfSTM32_DXR_Konverter"));
  } else if (is("mnufirmwarehybrid") || is("mnutextehybrid")) {
    menuFlags().ConvertHybridFirmware = is("mnufirmwarehybrid");
    menuFlags().ConvertHybridTexts = is("mnutextehybrid");
    open(QStringLiteral("hybridkonverter"));
  } else if (is("mnufirmwarekompakt") || is("mnutextkompakt")) {
    menuFlags().ConvertCompactFirmware = is("mnufirmwarekompakt");
    menuFlags().ConvertCompactTexts = is("mnutextkompakt");
    open(QStringLiteral("kompaktKonverter"));
  } else if (is("mnusingle")) {
    open(QStringLiteral("MervoEntwicklerTest"));
  } else if (is("mnusafety")) {
    // The offline test mode gives way (only its flags); a real connection
    // does not: the module sits on the line in place of the machine.
    if (s_.OfflineTestMode) {
      s_.OfflineTestMode = false;
      s_.Online = 0;
    }
    if (online()) host_.notice(QStringLiteral("Test mit Safety-Sensormodul nur im Offline-Zustand möglich"), true, 0);
    else open(QStringLiteral("frmSafety"));
  } else if (is("mnutesteingaben")) {
    open(QStringLiteral("frmEntwickler"));
  } else if (is("mnuGenRfidTag")) {
    open(QStringLiteral("M_Kopf_Rfid_Gen"));
  } else if (is("mnuhilfe")) {
    call("Help");
  } else {
    return false;
  }
  return true;
}

}  // namespace svc
