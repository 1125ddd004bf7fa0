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
    : DownloadWindow(parent, QStringLiteral("M_Hybridmodul_SoftwareUpdate"),
                     QStringLiteral("neues Hybridmodul Softwareupdate laden")),
      model_(std::make_unique<HybridUpdate>(context)) {
  setUpShared(
      downloadViewOf(*model_, true), [this](int row) { model_->chooseRow(row); },
      [this](int row) { model_->clickFile(row); });
  skip_ = makeSkipBox(frameSkipBlock_);
  connect(skip_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing()) model_->AuswahlSkipBlock = on;
  });
  connectButtons({[this] { model_->start(); }, {}, {}, {}});
  refresh();
}

FrmHybridUpdate::~FrmHybridUpdate() { releaseFrame(); }

void FrmHybridUpdate::refreshOwn() {
  if (skip_->isChecked() != model_->AuswahlSkipBlock) skip_->setChecked(model_->AuswahlSkipBlock);
}

void FrmHybridUpdate::layoutWindow() {
  if (isMinimized()) return;
  const auto [W, H, listW, listLeft, picTop] = placeButtonsAndList(47, 12);
  displayMaschine_->move(std::max(20, listLeft - 170), picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  const int fh = H * 22 / 100;
  updateFile_->setGeometry(listLeft, (H - fh) * 65 / 100, listW, fh);
  const int outLeft = std::max(0, W - listLeft - listW);
  const int outTop = (H - fh) * 65 / 100;
  output_->setGeometry(outLeft, outTop, std::max(50, listLeft - outLeft - 10), fh);
  placeSkipBox(frameSkipBlock_, skip_, outLeft, outTop);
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
