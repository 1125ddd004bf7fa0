#pragma once
// frmServicemodulUpdate without its window: new firmware for the service
// module, the adapter between the PC's port and the machine, loaded while the
// program stays offline. The module without CAN takes its boot loader and its
// application as two block runs; the module with CAN takes one 0x20000-byte
// image after its port was hung up and opened again. Unlike the other
// senders this one drives the communication cycle itself for every block.
#include <QString>

#include <functional>

#include "download/download_image.h"
#include "download/download_model.h"
#include "download/runner.h"

namespace download {

inline constexpr qint64 kServiceCanImageSize = 0x20000;
inline constexpr qint64 kServiceCanMarkerOffset = 0x1FFE0;
// The marker the CAN module's image carries at kServiceCanMarkerOffset.
inline constexpr char kServiceCanMarker[] = "SERV_MODUL_CAN";
inline constexpr char kServiceCanWarning[] = "please don't remove the service-module for the next 10s!";

// Whether `image` is a complete CAN module image (size and marker).
bool serviceCanImageValid(ImageFile& image);

class ServicemodulUpdate : public FileDownload {
 public:
  explicit ServicemodulUpdate(DownloadContext& context);

  // ---- the port, as the main window offers it ----------------------------------
  // setComOpen of the main window (failures are ignored by the callers).
  std::function<void(bool open)> setComOpen;
  // uniSub.GoOnline: with the port open it takes the program offline (port
  // closed, link state reset, Timer2 stopped at 500 ms).
  std::function<void()> goOnline;
  // uniSub.HideMessage: hides the program's message window and marks it
  // hidden, so that this window's next activation only clears the mark.
  std::function<void()> hideMessage;

  // ---- what the window shows beyond the frame ---------------------------------
  bool TypServmodulNoCan = false;
  bool TypServmodulCan = false;
  bool UpdateBootloader = true;  // ticked, disabled and hidden: always included
  QString hint;                  // Hinweisbox
  QString machineLabel;          // Maschinentyp
  bool machineLabelEnabled = true;
  bool messageButtonVisible = true;  // MeldungOkButton (hidden under the red warning)

  bool WithBootloader = false;
  bool WindowAcknowledged = false;

  // ---- handlers --------------------------------------------------------------
  void layoutPass();
  void prepare() override;
  void clickKind(bool can, bool ticked);  // TypServmodulCan / TypServmodulNoCan
  void start() override;
  // Fertig and Abbruch also take the program offline: the module is left as
  // the last block left it.
  void fertigClick() override;
  void abbruchClick() override;
  // The acknowledgement goes to this window's own flag.
  void acknowledge() override;
  void ServicemodulUpdateMode_On();

 protected:
  void resetForShowing() override { layoutPass(); }

 private:
  enum class RunEnd { Finished, Aborted };
  bool portOpen() const;
  void openPortIfClosed();
  void resetLink();
  // The run ends and the program drops the link: offline, no exchange
  // pending, the watchdog stopped.
  void dropLink();
  bool showMessage(const QString& text, uint32_t rgb = kYellow);
  void refuseImage();
  // Seconds on the program clock until `stop` holds or `seconds` passed; the
  // bar shows the part of `over` seconds gone by (nothing when over is 0).
  void waitSeconds(int seconds, int over, const QString& after = {}, const std::function<bool()>& stop = {});
  QString imagePath() const;
  void SendFirmwareUpdateServicemodul();
  void SendFirmwareUpdateServicemodulCan();
  RunEnd sendBlocks(qint64 firstOffset, int count, int base, bool bootLoader);
  void endRun(bool finished, bool canWarning);

  const Runner run_{ctx_};
  bool userAbort_ = false;
};

}  // namespace download
