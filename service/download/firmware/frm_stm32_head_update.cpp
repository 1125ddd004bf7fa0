#include "download/firmware/frm_stm32_head_update.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "online/online_control.h"
#include "core/window_registry.h"

namespace download {

FrmStm32HeadUpdate::FrmStm32HeadUpdate(DownloadContext& context, QWidget* parent)
    : ModelDownloadWindow(parent, QStringLiteral("M_KopfSTM32_SoftwareUpdate"),
                          QStringLiteral("neues Kopf-CPU Softwareupdate laden"), std::make_unique<Stm32HeadUpdate>(context)) {
  setUpModelLists();
  makeSkipBox();
  // The box stays ticked and hidden: every block is sent.
  skip_->setChecked(true);
  frameSkipBlock_->hide();

  model_->endProgram = [] {
    if (auto* w = svc::mainWindowAccess()) w->fileExit();
  };
  model_->goOffline = [] { online::GoOnline(); };
  model_->reconnect = [] {
    // Offline with the port closed, then online again with the identification.
    online::GoOnline();
    online::GoOnline();
  };
  model_->programNotice = [this](const QString& text) {
    // The message window would close every window, this one included.
    hide();
    svc::showNotice(1, 2, text);
    show();
  };
  connectModelButtons();
  refresh();
}

void FrmStm32HeadUpdate::refreshOwn() { showSkipBox(model_->AuswahlSkipBlock); }

void FrmStm32HeadUpdate::layoutWindow() {
  if (isMinimized()) return;
  const auto [W, H, listW, listLeft, picTop] = placeButtonsAndList(55, 10);
  placePicture(std::max(20, listLeft - 170), picTop);
  // The file list keeps its own column: the right half, not under the machine list.
  const int fh = H * 22 / 100;
  const int fileTop = (H - fh) * 65 / 100;
  placeSkipBox(placeFilesAndLog(W / 2, fileTop, W * 48 / 100, fh), fileTop);
  placeStatusBar(H);
  placeMessage(QRect(14, 10, std::max(100, listLeft - 24), std::max(100, picTop + 150)), 75);
  // Laying out empties the log and unticks the box.
  frame().layoutReset();
}

void registerStm32HeadUpdateWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::M_KopfSTM32_SoftwareUpdate, [] {
    return new FrmStm32HeadUpdate(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
