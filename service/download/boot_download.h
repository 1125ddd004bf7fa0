#pragma once
// The boot-loader download windows without their window: the compact and
// hybrid firmware downloads (kompaktSoftwareDownload, hybridsoftwaredownload)
// and their display-text twins (kompaktTextDownload, hybridtextdownload).
// They share the frame, the machine list, the update-mode handshake and the
// boot-loader state machine; what sets them apart is a row of data.
#include "download/boot_loader.h"
#include "download/stepped_download.h"
#include "base/window_ids.h"

namespace download {

enum class BootWindow { CompactFirmware, HybridFirmware, CompactTexts, HybridTexts };

struct BootWindowSpec {
  BootWindow kind;
  svc::WindowId window;
  int helpContext;
  int captionRecord;     // of group 7
  bool hybrid;
  bool texts;
  qint64 sizeLimit;      // the image must be longer than this
  const BootVariant* variant;
};
const BootWindowSpec& bootWindowSpec(BootWindow kind);

struct BootEntry {
  int machineType;
  const char* modelFolder;
  const char* picture;
  const char* mask;
};

class BootDownload : public SteppedDownload {
 public:
  BootDownload(DownloadContext& context, BootWindow kind);

  const BootWindowSpec& spec;

  // ---- handlers ----------------------------------------------------------------
  void prepare() override;
  void chooseRow(int row);
  void start() override;

 private:
  const BootEntry* entries() const;
  int entryCount() const;
  bool handshake();
  void send();
  void endSteps();
};

}  // namespace download
