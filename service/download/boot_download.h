#pragma once
// The boot-loader download windows without their window: the compact and
// hybrid firmware downloads (kompaktSoftwareDownload, hybridsoftwaredownload)
// and their display-text twins (kompaktTextDownload, hybridtextdownload).
// They share the frame, the machine list, the update-mode handshake and the
// boot-loader state machine; what sets them apart is a row of data.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "download/boot_loader.h"
#include "download/download_frame.h"
#include "download/download_image.h"
#include "core/window_ids.h"
#include "base/procedure_ids.h"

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

class BootDownload {
 public:
  BootDownload(DownloadContext& context, BootWindow kind);
  ~BootDownload();

  const BootWindowSpec& spec;
  DownloadFrame frame;

  // ---- what the window shows beyond the frame --------------------------------
  QStringList entryTexts;      // Maschinentyp
  int listIndex = -1;
  QStringList files;           // UpdateFile
  int fileIndex = -1;
  QString picturePath;         // Windows-form paths of picture and mask
  QString maskPath;
  QString fileFolder;          // Windows-form folder UpdateFile shows
  bool okButtonVisible = true; // MeldungOkButton

  // ---- what the window reaches of the program ---------------------------------
  // Procedures by their registry ids (the family connects and the common
  // disconnect).
  std::function<void(svc::ProcedureId)> callProcedure;
  // The main window's offline-test-mode menu item.
  std::function<void()> offlineMenu;
  // SecondsCounter2.
  std::function<int()> seconds;

  // ---- handlers ----------------------------------------------------------------
  void activate();
  void prepare();
  void chooseRow(int row);
  void clickFile(int index);
  void start();
  void abbruchClick();
  void fertigClick();
  void queryUnload();
  void acknowledge();

  const BootLoaderMachine* machine() const { return machine_.get(); }
  bool blockPhase() const { return blockPhase_; }

 private:
  const BootEntry* entries() const;
  int entryCount() const;
  bool handshake();
  void send();
  void endSteps();
  void showProgress();
  void yellow(const QString& text, bool button);
  void refuse();  // text 22 on yellow, acknowledged
  void notify();

  DownloadContext& ctx_;
  ImageFile loader_;
  ImageFile image_;
  std::unique_ptr<BootLoaderMachine> machine_;
  bool blockPhase_ = false;
  bool userAbort_ = false;  // Abbruch, Fertig or closing
};

}  // namespace download
