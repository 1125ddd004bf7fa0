/*
 * Connects the shared download controls to a HybridUpdate model that the window owns. Clicks go to
 * the model, and refresh() copies the model's state back into the controls. Each layout pass
 * places the parts from the window's size and ends by resetting the frame and calling the model's
 * layoutPass().
 */
#include "download/firmware/frm_hybrid_update.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/window_registry.h"

namespace download {

FrmHybridUpdate::FrmHybridUpdate(DownloadContext& context, QWidget* parent)
    : ModelDownloadWindow(parent, QStringLiteral("M_Hybridmodul_SoftwareUpdate"),
                          QStringLiteral("neues Hybridmodul Softwareupdate laden"), std::make_unique<HybridUpdate>(context)) {
  setUpModelLists();
  makeSkipBox();
  // toggled also fires when showSkipBox() sets the box, so only changes made outside a refresh
  // reach the model.
  connect(skip_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing()) model_->AuswahlSkipBlock = on;
  });
  connectModelButtons();
  refresh();
}

void FrmHybridUpdate::refreshOwn() { showSkipBox(model_->AuswahlSkipBlock); }

void FrmHybridUpdate::layoutWindow() {
  if (isMinimized()) return;
  const auto [W, H, listW, listLeft, picTop] = placeButtonsAndList(47, 12);
  placePicture(std::max(20, listLeft - 170), picTop);
  // With H = 800 the lists are 176 high and start at 405.
  const int fh = H * 22 / 100;
  const int outTop = (H - fh) * 65 / 100;
  placeSkipBox(placeFilesAndLog(listLeft, outTop, listW, fh), outTop);
  placeStatusBar(H);
  placeMessage(QRect(14, 10, std::max(100, listLeft - 24), std::max(80, picTop + 130)), 55);
  // Laying out empties the log and unticks the box.
  frame().layoutReset();
  model_->layoutPass();
}

void registerHybridUpdateWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::M_Hybridmodul_SoftwareUpdate, [] {
    return new FrmHybridUpdate(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
