#pragma once
// What the two Mervo download windows (firmware and display texts) share: the
// six Mervo models of the machine list with their folders and pictures, and
// the transfer through the CANopen converter, which carries a whole file on
// its own threads while the window only starts it and reads its progress.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "download/download_frame.h"

namespace engine {
class ConverterLibraries;
}

namespace download {

// ---- the Mervo machine list ---------------------------------------------------

inline constexpr int kMervoModels = 6;
inline constexpr int kMervoFirstType = 30;  // entry i is machine type 30 + i
inline constexpr const char* kMervoDefaultPicture = "q26n.jpg";

struct MervoModel {
  int machineType;
  const char* folder;       // below "mervo\"
  const char* picture;      // below "Grafik\Maschinen\"
  const char* mask;
  const char* offlineName;  // MachineName in the offline test mode (null: MervoMachineNames(4))
};
const MervoModel& mervoModel(int entry);  // 0..5

// The six entries: text 12 of group 2, "  [", MervoMachineNames(i), "]".
QStringList mervoEntryTexts(const DownloadContext& context);
// "mervo\" + the model folder.
QString mervoMachineFolder(int entry);
// Windows-form paths of the model's picture and mask.
QString mervoPicturePath(const DownloadContext& context, int entry);
QString mervoMaskPath(const DownloadContext& context, int entry);
// The offline test mode plays the chosen model: MachineType and MachineName.
void playMervoModel(DownloadContext& context, int entry);

// ---- the transfer through the CANopen converter ----------------------------------

// Which pair of exports carries the file.
enum class ConverterTransferKind {
  Firmware,  // QUENDA_ConvStartFirmwareDownload / ...GetFirmwareDownloadProgress
  Block,     // QUENDA_ConvStartBlockDownloadFile at a start address / ...GetBlockDownloadProgress
};

struct ConverterTransfer {
  ConverterTransferKind kind = ConverterTransferKind::Firmware;
  QString localPath;     // the file as this system opens it
  int startAddress = 0;  // block downloads only
  int startCall = 1;     // call number of the start ("AufrufNr")
  int progressCall = 3;  // call number of the progress polls
};

// Call number and converter result of the last call ("AufrufNr/canretval").
struct ConverterCalls {
  int call = 0;
  int result = 0;
  uint8_t progress = 0;
};

// "AufrufNr/canretval:" + the call number and the result, both with sign place.
QString callNumbersText(const ConverterCalls& calls);

// The end texts of a run. After Abbruch or a loss the end of the download
// (job 254) is asked for, "Spalte2" and "Spalte3" show what the run leaves
// to say (refused blocks, the converter's call numbers) and the log says the
// transfer broke off; otherwise the bus configuration is to be read again
// and the window says the download is done.
void showRunEnd(DownloadFrame& frame, const QString& abortPanel2, const QString& abortPanel3);

// A path the converter cannot take: it cuts a path at "@" and would open
// another file.
bool converterRefusesPath(const QString& localPath);

// Runs one transfer: starts it (unless in the offline test mode, where the
// progress grows by 10 each second), then polls the progress on every pass of
// the window's wait while no telegram is in flight, and redraws "Spalte3"
// with the bar at most once a second. Ends at 100 % with result 0 (true), or
// with AbortDownload set: a refused start, a failing poll, Abbruch, or the
// closing of all windows (false). `finished` (DownloadFinished) ends it too.
// The transfer is marked running meanwhile; one given up by the window is
// waited out inside the converter before this returns.
// `seconds` is SecondsCounter2.
bool runConverterTransfer(DownloadFrame& frame, engine::ConverterLibraries& libraries, const ConverterTransfer& t,
                          ConverterCalls& calls, const std::function<int()>& seconds, const bool& finished);

// After a transfer: one poll must confirm that it ended well (result 0 with
// 100); anything else counts as failure. True when confirmed (also offline).
bool confirmConverterTransfer(DownloadContext& context, engine::ConverterLibraries& libraries,
                              const ConverterTransfer& t, ConverterCalls& calls);

}  // namespace download
