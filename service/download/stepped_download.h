#pragma once
// The downloads into the controllers that take their image or their texts in
// a mode of their own, asked for by the status-query handshake (the compact,
// hybrid, Mervo and STM32-compact controllers): the window's wait steps the
// sequence pass by pass on the engine's cycle. They share what sets them apart
// from the head-CPU downloads: a block phase of their own (Abbruch there ends
// the run at its next pass and the window stays for the end texts), the yellow
// message with or without its acknowledge button, the family's procedures, the
// boot-loader machine with its files, the refused blocks that let the
// controller go as lost, and the end of every run.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "base/procedure_ids.h"
#include "download/boot_loader.h"
#include "download/download_image.h"
#include "download/download_model.h"

namespace download {

class SteppedDownload : public FileDownload {
 public:
  ~SteppedDownload() override;

  bool okButtonVisible = true;  // MeldungOkButton

  // ---- what the window reaches of the program ---------------------------------
  // Procedures by their registry ids (the family's connect and the common
  // disconnect).
  std::function<void(svc::ProcedureId)> callProcedure;
  // The main window's offline-test-mode menu item.
  std::function<void()> offlineMenu;
  // SecondsCounter2.
  std::function<int()> seconds;

  // ---- handlers ----------------------------------------------------------------
  // Abbruch in the block phase ends the run at its next pass and leaves the
  // window for the end texts; otherwise the window goes.
  void abbruchClick() override;
  // Fertig ends what is left of the run, closes its files and hides the
  // window.
  void fertigClick() override;
  // Closing ends the run; see closingLetsControllerGo().
  void queryUnload() override;

  const BootLoaderMachine* machine() const { return machine_.get(); }
  bool blockPhase() const { return blockPhase_; }

 protected:
  using FileDownload::FileDownload;

  void resetForShowing() override {
    okButtonVisible = true;
    closed_ = false;
  }

  // Abbruch outside the block phase where the window has to stay.
  virtual bool abbruchKeepsWindow() const { return false; }
  // Whether the closing of the window lets a controller that refused three
  // blocks in a row go as lost, and closes the files of the run.
  virtual bool closingLetsControllerGo() const { return true; }
  // The blocks refused in a row by the last run.
  virtual int refusedRun() const { return machine_ ? machine_->nakRun() : 0; }
  virtual void clearRefusedRun() {
    if (machine_) machine_->clearNakRun();
  }

  // The yellow message, with or without its acknowledge button.
  void yellow(const QString& text, bool button);
  // Text 22 on yellow, waited for until acknowledged or the window is closed.
  void refuse();
  // A file refused with text 22: then only Abbruch leads on (normal pace, the
  // list locked).
  void refuseFile();
  // Timer2 stopped, set to `ms` and started again; the normal pace ends the
  // block phase.
  void restartPacing(uint32_t ms);
  // Runs the boot-loader machine of `variant` over `loader` and `image` (or
  // from its final mode query) until it ends; `connectProcedure` is the
  // family's connect it reconnects with.
  void runBootLoader(const BootVariant& variant, ImageFile* loader, ImageFile* image, bool atModeQuery,
                     svc::ProcedureId connectProcedure);
  // The machine's progress after an acting pass into Spalte2 and Spalte3.
  void showMachineProgress();
  // The end of the block phase: the normal pace again; in the offline test
  // mode the answers it played are taken back.
  void endBlockPhase();
  // The end of every run: Start locked, Abbruch free, the controller's
  // download modes left.
  void leaveRun();
  // After a run: a controller given up as lost goes (the common disconnect);
  // otherwise it is back in normal mode.
  void releaseController(bool lost);
  // Fertig once the run ended without Abbruch; the window repaints.
  void offerFertig();

  ImageFile loader_;
  ImageFile image_;
  std::unique_ptr<BootLoaderMachine> machine_;
  bool blockPhase_ = false;
  bool userAbort_ = false;  // Abbruch, Fertig or closing
  // The window was closed since it was last shown: a wait for the user's
  // answer ends with it, so a closed window leaves no run waiting behind it.
  bool closed_ = false;
};

}  // namespace download
