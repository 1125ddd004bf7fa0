#pragma once
// frmSoftwareUpdate without its window: the firmware download of the classic
// family into the head CPU (one entry per machine type), and through the head
// CPU into its clean modules and its drive module. The clean-module and drive
// senders are public: the STM32 head window asks for them and they then
// report into that window's frame.
#include <QString>

#include <vector>

#include "download/download_image.h"
#include "download/download_model.h"
#include "download/runner.h"

namespace download {

// Entries of the target list.
inline constexpr int kEntryCleanModule = 4;
inline constexpr int kEntryDrive = 5;

struct SoftwareUpdateEntry {
  int entry;
  QString pictureFolder;  // below the install root
  QString picture;
  QString mask;
  QString machineFolder;
};
const SoftwareUpdateEntry& softwareUpdateEntry(int entry);  // 0..5

class SoftwareUpdate : public FileDownload {
 public:
  explicit SoftwareUpdate(DownloadContext& context);

  // ---- what the window shows beyond the frame ---------------------------------
  std::vector<int> entries;    // entries of Maschinentyp, in list order

  // ---- handlers --------------------------------------------------------------
  void prepare() override;
  void chooseEntry(int entry);   // Click of Maschinentyp (by entry number)
  void chooseRow(int row);
  void start() override;         // also run by the STM32 head window

  // The window of another family that asked for a module update (the STM32
  // head window) while one of the ModuleUpdateRequest flags is set.
  void setRequestingFrame(DownloadFrame* requester) { requester_ = requester; }

  void SendFirmwareUpdateKopfCpu();
  void SendFirmwareUpdateCleanmodul();
  void SendFirmwareUpdateVuzAraz();
  void SoftwareUpdateMode_On();

  uint8_t ImageKindByte = 0;
  int BlockCount = 0;

 private:
  // The clean-module entry without a clean module present takes no file.
  bool targetTakesFile() const override;
  bool cleanRequested() const;
  bool driveRequested() const;
  DownloadFrame& cleanView();
  DownloadFrame& driveView();
  // Opens the image (the chosen file or `requestedPath`); refuses a too small
  // one into `view`. False when refused.
  bool openImage(DownloadFrame& view, const DownloadTarget& t, const QString& requestedPath);
  void simulateMachine(int entry);
  // Family 5: the tester command that puts the module into its update mode.
  bool requestModuleMode(int16_t command, const bool& mode);
  void waitForNormalModeAfterAbort();
  const Runner run_{ctx_};
  DownloadFrame* requester_ = nullptr;
};

}  // namespace download
