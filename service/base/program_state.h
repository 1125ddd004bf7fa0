#pragma once
// Program-wide state of the core windows: start-up and shut-down flags, the
// message window's answer fields, the language indices, the screen scale and
// the install paths. The connection and machine state lives beside it in
// engine::MachineState (machineState()). Windows and modules exchange these through this one
// object, not through parameters. Flags that are booleans keep the program's
// convention only in meaning (true/false); ProgramEnding is a byte 0/1.
#include <QString>

#include <array>
#include <cstdint>

#include "engine/machine_state.h"

namespace svc {

struct InstallPaths {
  // Windows-form paths, each ending with a backslash; map them with
  // svc::localPath() before touching the file system.
  QString installDrive;        // "C:\"
  QString productFolder;       // "Tarvix\QV_TX_Service\"
  QString installRoot;         // installDrive + productFolder
  QString languagePath;        // root + "language\"
  QString machineDataPath;     // root + "maschinendaten\"
  QString helpPath;            // root + "Hilfe\language\"
  QString graphicsPath;        // root + "Grafik\"
  QString toolbarPath;         // root + "Grafik\Toolbar\"
  QString machinePicturePath;  // root + "Grafik\Maschinen\"
  QString batteryPicturePath;  // graphicsPath + "Batterie\"
};

// What a download window is sending to the machine right now: a lost
// connection or an Abbruch meanwhile leaves the machine without a complete
// image, which the user must be told. The service module's firmware is told
// apart: then it is the module, not the controller, that is left incomplete.
enum class Transfer : uint8_t { None, Firmware, Texts, ServiceModuleFirmware };

struct ProgramState {
  // ---- life of the program
  uint8_t programEnding = 0;     // 1 once the program is to end
  bool mainLayoutDone = false;   // the main window was laid out for a family

  // ---- message window
  int messageResult = 0;         // 0 no answer; 1 "ok", 2 "ja", 3 "no"
  bool messageClosed = false;    // closed with the close box (or unloaded)
  bool messageHidden = false;    // the message window was hidden or closed
  bool messageRetried = false;   // the one retry of showMessage was used

  // ---- language
  uint8_t languageIndex = 0;          // 0..17, the user's choice
  uint8_t loadedLanguageIndex = 255;  // 255 before the first application
  bool languageError = false;         // a language file was missing or bad

  // ---- screen: screen size in twips over the 1024 x 768 reference
  float screenScaleX = 1.0f;
  float screenScaleY = 1.0f;

  InstallPaths paths;

  // ---- downloads: what the download windows share across windows
  bool MessageAcknowledged = false;          // set by the acknowledge buttons
  // Module updates asked for by another window: clean module 1, clean
  // module 2, asynchronous drive, dual-PM drive.
  std::array<bool, 4> ModuleUpdateRequest{};
  QString ModuleFirmwarePath;                // the image such a request names
  bool EepromDefaultsLoaded = false;         // the EEPROM got standard values first
  bool DownloadFinished = false;
  Transfer RunningTransfer = Transfer::None;  // set only while blocks go out
  int TextLanguage1 = -1;                    // list choice; -1 none, 100 all languages
  int TextLanguage2 = -1;
  QString TextFileName;
  QString SecondTextFileName;
  uint8_t LanguageSlot = 0;
  int SelectedMachineType = -1;              // the target the download window works with
  QString MachineFolder;                     // sub-folder of the chosen machine
  QString WorkPath;                          // Windows-form folder last worked in
  QString FilePath;                          // Windows-form path of the open image
};

// The sentence that tells the user a transfer broke off and has to be
// repeated; empty for Transfer::None.
QString transferInterruptedText(Transfer transfer);
// The question before Abbruch stops a running transfer.
QString transferAbortQuestion(Transfer transfer);

// The one program-wide instance.
ProgramState& state();
// The program-wide connection and machine state (controller family, machine
// type and name, mode flags, ClosingAllForms while windows are closed
// wholesale), shared with the communication engine.
engine::MachineState& machineState();
// Both back to the values at program start (tests).
void resetState();

// Fills `paths` below the fixed install root.
void buildInstallPaths(InstallPaths& paths);

// Maps a Windows-form path of the program onto the local file system (install
// root mapping, backslashes, case-insensitive match of existing components).
QString localPath(const QString& windowsPath);

}  // namespace svc
