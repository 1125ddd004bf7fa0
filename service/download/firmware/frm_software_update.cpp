/*
 * Puts together the window for loading new head CPU software and registers it along with its
 * sibling windows. The SoftwareUpdate model does the work: the window forwards the start to it and
 * otherwise only arranges the controls. Positions are worked out anew from the window's size in
 * each layout pass, which a minimised window skips.
 */
#include "download/firmware/frm_software_update.h"
#include "download/firmware/frm_hybrid_update.h"
#include "download/firmware/frm_servicemodul_update.h"
#include "download/firmware/frm_stm32_head_update.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "core/window_registry.h"

namespace download {

FrmSoftwareUpdate::FrmSoftwareUpdate(DownloadContext& context, QWidget* parent)
    : ModelDownloadWindow(parent, QStringLiteral("frmSoftwareUpdate"), QStringLiteral("neues Kopf-CPU Softwareupdate laden"),
                          std::make_unique<SoftwareUpdate>(context)) {
  setUpModelLists();
  displayLogo_ = new QLabel(this);
  displayLogo_->setObjectName(QStringLiteral("DisplayLogo"));
  makeFrameLines();
  connectModelButtons();
  refresh();
}

void FrmSoftwareUpdate::Start_Click() { model_->start(); }

void FrmSoftwareUpdate::layoutWindow() {
  if (isMinimized()) return;
  const auto [W, H, listW, listLeft, picTop] = placeButtonsAndList(47, 12);
  const int picLeft = std::max(20, listLeft - 150 - 20);
  // Keeps the picture's right edge 20 pixels before the list: with listLeft 500, picLeft is 330,
  // and a picture 200 wide starts at 280 and ends at 480. A very wide picture would give a
  // negative start, which abs turns positive.
  placePicture(std::abs(picLeft - displayMaschine_->width() + 150), picTop);
  displayLogo_->setGeometry(W - 10 - 150, 13, 150, 60);
  const int fh = H * 22 / 100;
  QFont f10 = output_->font();
  f10.setPointSize(10);
  output_->setFont(f10);
  placeFilesAndLog(listLeft, (H - fh) * 65 / 100, listW, fh);
  placeFrameLines(H);
  placeStatusBar(H);
  const int fl = 14, ft = 10;
  placeMessage(QRect(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, picTop - ft + 140)), 55);
  // Laying out empties the log.
  frame().layoutReset();
}

// One call registers four windows: besides this one also those for the hybrid module, the service
// module and the STM32 head.
void registerDownloadWindows() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmSoftwareUpdate, [] {
    return new FrmSoftwareUpdate(programDownloadContext(), svc::mainWindow());
  });
  registerHybridUpdateWindow();
  registerServicemodulUpdateWindow();
  registerStm32HeadUpdateWindow();
}

}  // namespace download
