#pragma once
// M_KopfSTM32_SoftwareUpdate without its window: firmware for the STM32 head
// CPU of one of the four machine lines, and behind it for the modules the bus
// configuration reports. The head image goes out from file offset 0x5000 as
// 7872 blocks numbered from 320 after the version checks; a machine that still
// speaks the service protocol gets the switch image first. Clean modules and
// drives go through the classic firmware window's senders, which then report
// into this window's frame; the charger has its own sender here.
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "download/download_image.h"
#include "download/download_model.h"
#include "download/runner.h"

namespace engine {
class ConverterLibraries;
}

namespace download {

class SoftwareUpdate;

// Entry kinds of the target list (the head entries are 0..3).
enum Stm32Entry : int {
  kStm32Dxr = 4,
  kStm32Drive = 5,
  kStm32Clean1 = 6,
  kStm32Clean2 = 7,
  kStm32Charger = 8,
};

// The head image and the charger image as download targets.
const DownloadTarget& stm32HeadTarget();
const DownloadTarget& chargerTarget();

// The drive kind by the rule the entry choice and start share.
enum class DriveKind { None, DualPm, Asynchronous };
DriveKind stm32DriveKind(uint8_t variantType3, int machineType);

// Whether an image of version v0.v1 is a ZELK image on the line the flags name.
bool isZelkImage(uint8_t v0, uint8_t v1, bool tx, bool q336t, bool q31tu);

class Stm32HeadUpdate : public FileDownload {
 public:
  explicit Stm32HeadUpdate(DownloadContext& context);
  ~Stm32HeadUpdate() override;

  // ---- what the window shows beyond the frame ---------------------------------
  std::vector<int> entries;  // entry kinds of Maschinentyp, in list order
  bool AuswahlSkipBlock = true;  // kept ticked: every block is sent

  // 1-based list positions of the optional entries (0 = not listed).
  int DxrEntry = 0, DriveEntry = 0, CleanModule1Entry = 0, CleanModule2Entry = 0, ChargerEntry = 0;
  QString DxrFolder;
  bool WaitingForParamode = false;

  // ---- what the window reaches beyond the context ------------------------------
  // The converter libraries (default: the program's binding).
  engine::ConverterLibraries* libraries = nullptr;
  // Ends the program (the main window's Beenden: both libraries stopped).
  std::function<void()> endProgram;
  // uniSub.GoOnline with the port open: the program goes offline.
  std::function<void()> goOffline;
  // After a DXR update without ZELK: the link is made anew (offline, then
  // online with the identification).
  std::function<void()> reconnect;
  // The program's message window with text 6 of group 14 after a DXR update
  // (the window hides itself around it); returns once answered.
  std::function<void(const QString&)> programNotice;

  // ---- handlers --------------------------------------------------------------
  void prepare() override;
  void chooseRow(int row);     // Click of Maschinentyp
  void start() override;
  void queryUnload() override;  // closing: restores machine type and line flags
  // Under the wait for parameter mode Abbruch leaves the window.
  void abbruchClick() override;

  void SendFirmwareUpdatePic();
  void SendFirmwareUpdateLader();
  void SendFirmwareUpdateDxr();

  // The classic firmware window's model that runs the module senders.
  SoftwareUpdate& classic();

  // Blocks handed to the engine by the last head-image pass.
  int blocksSent = 0;
  bool programEnded = false;

 protected:
  // A fresh showing keeps the machine type and the line flags the closing
  // restores, and no module update is asked for.
  void resetForShowing() override;

 private:
  int entryKind() const;
  bool waitForMode(const bool& mode);
  void requestParamode();
  void cleanModuleSelection(int n);
  void registerHeadList(bool clearFirst);
  // One pass of the head image from `localPath`; false when refused or aborted.
  enum class PassEnd { Finished, Aborted, Refused };
  PassEnd sendHeadPass(const QString& path);
  void endProgramAfter18();
  void refuse(int textNumber);
  // One DXR block of `file` (index, number); false on abort.
  bool sendDxrBlock(ImageFile& file, int index, int number, bool& wasEnd);
  ImageFile bootLoader_;

  const Runner run_{ctx_};
  std::unique_ptr<SoftwareUpdate> classic_;
  int16_t SavedMachineType = -1;
  std::array<bool, 4> SavedLineFlags{};
  bool saved_ = false;
};

}  // namespace download
