#pragma once
// mervoSoftwaredownload and STM32_Kompakt_SoftwareUpdate without their
// windows. Over the serial link both run the boot-loader state machine with
// the Mervo rows (a lead pause before each request, the patient refusal rule
// and the final mode query); with the CANopen converter active the converter
// carries the file and the window only polls its progress, then joins the
// state machine for the final mode query. The Mervo window also loads the
// on-board charger of machine type 35 (its boot loader first, then its
// firmware) and, in boot-loader mode, the STM32-compact controller.
// A controller found in boot-loader mode ends the program after the download.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "download/boot_loader.h"
#include "download/download_frame.h"
#include "download/download_image.h"
#include "download/mervo_common.h"
#include "base/procedure_ids.h"

namespace engine {
class ConverterLibraries;
}

namespace download {

enum class MervoWindow { Mervo, Stm32Kompakt };

// What a download loads.
enum class MervoTarget { None, PowerModule, Panel, Stm32, Charger };

class MervoDownload {
 public:
  MervoDownload(DownloadContext& context, MervoWindow kind);
  ~MervoDownload();

  const MervoWindow kind;
  DownloadFrame frame;

  // ---- what the window shows beyond the frame --------------------------------
  QStringList entryTexts;       // Maschinentyp
  int listIndex = -1;
  QStringList files;            // UpdateFile
  int fileIndex = -1;
  QString picturePath;          // Windows-form paths of picture and mask
  QString maskPath;
  QString fileFolder;           // Windows-form folder UpdateFile shows
  bool okButtonVisible = true;  // MeldungOkButton
  // FrameModultyp (Mervo only).
  bool leistungsmodul = true;
  bool bedienteil = false;
  bool leistungsmodulEnabled = true;
  bool bedienteilEnabled = true;
  bool frameModultypEnabled = true;
  int ChargerEntryCount = 0;    // list count once the charger entry was added (7), else 0

  // ---- what the window reaches of the program ---------------------------------
  std::function<void(svc::ProcedureId)> callProcedure;  // registry procedures
  std::function<void()> offlineMenu;                  // frmService.mnuofflinemode
  std::function<int()> seconds;                       // SecondsCounter2
  engine::ConverterLibraries* libraries = nullptr;    // default: the program's binding
  // Ends the program after text 18 (the main window's exit, which stops the
  // converter library); unset: the converter library is stopped here.
  std::function<void()> endProgram;

  // ---- handlers ----------------------------------------------------------------
  void activate();
  void prepare();
  void chooseRow(int row);   // Click of Maschinentyp
  void clickLeistungsmodul();
  void clickBedienteil();
  void clickFile(int index);
  void start();
  void abbruchClick();
  void fertigClick();
  void queryUnload();
  void acknowledge();

  MervoTarget target() const;
  QString filePattern() const;
  const BootLoaderMachine* machine() const { return machine_.get(); }
  const ConverterCalls& calls() const { return calls_; }
  bool blockPhase() const { return blockPhase_; }
  bool programEnded = false;

 private:
  QString firmwareFolder() const;
  void refreshFiles();
  bool handshake(uint8_t param2);
  bool waitTicks(int ticks);
  QString chosenFile() const;
  void sendFirmware(MervoTarget t, bool bootloaderEntry);
  void sendCharger();
  void sendChargerCan();
  // Runs the state machine until it ends; false when the window was left.
  void runMachine(const BootVariant& variant, ImageFile* loader, ImageFile* image, bool atModeQuery);
  void showProgress();
  void endSteps(bool callNumbers, int nakLimit, bool bootloaderEnd);
  void endProgramAfter18();
  void yellow(const QString& text, bool button);
  void refuse();
  void notify();
  engine::ConverterLibraries& libs();

  DownloadContext& ctx_;
  ImageFile loader_;
  ImageFile image_;
  std::unique_ptr<BootLoaderMachine> machine_;
  ConverterCalls calls_;
  bool blockPhase_ = false;
  bool userAbort_ = false;
  bool closed_ = false;
  bool running_ = false;  // a sender runs
};

}  // namespace download
