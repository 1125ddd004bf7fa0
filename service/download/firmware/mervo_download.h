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

#include <functional>

#include "download/mervo_common.h"
#include "download/stepped_download.h"

namespace engine {
class ConverterLibraries;
}

namespace download {

enum class MervoWindow { Mervo, Stm32Kompakt };

// What a download loads.
enum class MervoTarget { None, PowerModule, Panel, Stm32, Charger };

class MervoDownload : public SteppedDownload {
 public:
  MervoDownload(DownloadContext& context, MervoWindow kind);

  const MervoWindow kind;

  // ---- what the window shows beyond the frame --------------------------------
  // FrameModultyp (Mervo only).
  bool leistungsmodul = true;
  bool bedienteil = false;
  bool leistungsmodulEnabled = true;
  bool bedienteilEnabled = true;
  bool frameModultypEnabled = true;
  int ChargerEntryCount = 0;    // list count once the charger entry was added (7), else 0

  // ---- what the window reaches of the program ---------------------------------
  engine::ConverterLibraries* libraries = nullptr;    // default: the program's binding
  // Ends the program after text 18 (the main window's exit, which stops the
  // converter library); unset: the converter library is stopped here.
  std::function<void()> endProgram;

  // ---- handlers ----------------------------------------------------------------
  void prepare() override;
  void chooseRow(int row);   // Click of Maschinentyp
  void clickLeistungsmodul();
  void clickBedienteil();
  void start() override;

  MervoTarget target() const;
  QString filePattern() const;
  const ConverterCalls& calls() const { return calls_; }
  bool programEnded = false;

 protected:
  // In boot-loader mode a running download ends the program: Abbruch leaves
  // the window for its last message.
  bool abbruchKeepsWindow() const override;
  // The STM32-compact window leaves the controller and the files as they are.
  bool closingLetsControllerGo() const override { return kind == MervoWindow::Mervo; }

 private:
  QString firmwareFolder() const;
  void refreshFiles();
  // Leistungsmodul or Bedienteil: the files of the chosen module.
  void chooseModule(bool panel);
  bool handshake(uint8_t param2);
  bool waitTicks(int ticks);
  void sendFirmware(MervoTarget t, bool bootloaderEntry);
  void sendCharger();
  void sendChargerCan();
  // Runs the state machine until it ends; it reconnects with the Mervo connect.
  void runMachine(const BootVariant& variant, ImageFile* loader, ImageFile* image, bool atModeQuery);
  void endSteps(bool callNumbers, int nakLimit, bool bootloaderEnd);
  void endProgramAfter18();
  engine::ConverterLibraries& libs();

  ConverterCalls calls_;
  bool running_ = false;  // a sender runs
};

}  // namespace download
