/*
 * Serves two firmware windows from one class, with `kind` choosing between them. The Mervo window
 * takes its captions from the language table and adds the module type choice; the STM32-compact
 * window has fixed captions and a hidden skip box instead. Both send their clicks to the
 * MervoDownload model and show its state in refreshOwn(). Code shared by the two tells them apart
 * by `kind` or by which group box pointer is null.
 */
#include "download/firmware/frm_mervo_download.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/window_registry.h"

namespace download {

// Name and title go to the base empty, because the name comes from the model's configuration and
// the title may need the language table.
FrmMervoDownload::FrmMervoDownload(DownloadContext& context, MervoWindow kind, QWidget* parent)
    : SteppedDownloadWindow(parent, QString(), QString(), std::make_unique<MervoDownload>(context, kind),
                            kind == MervoWindow::Mervo ? Qt::Window | Qt::FramelessWindowHint : Qt::Window) {
  const bool mervo = kind == MervoWindow::Mervo;
  setObjectName(model_->frame.config().windowName);
  // The STM32-compact window keeps its design captions; the Mervo window
  // takes them from the language table.
  auto t = [&context, mervo](int n, const char* design) {
    // A missing text function or an empty record falls back to the design caption.
    const QString s = mervo && context.text ? context.text(7, n) : QString();
    return s.isEmpty() ? QString::fromUtf8(design) : s;
  };
  setWindowTitle(mervo ? t(10, "Firmware-Update") : QStringLiteral("STM32 Kompakt Software-Update"));
  setUpModelLists();
  setCaptions(t);
  if (mervo) {
    frameModultyp_ = new QGroupBox(this);
    frameModultyp_->setObjectName(QStringLiteral("FrameModultyp"));
    leistungsmodul_ = new QRadioButton(t(20, "Leistungsmodul"), frameModultyp_);
    leistungsmodul_->setObjectName(QStringLiteral("Leistungsmodul"));
    bedienteil_ = new QRadioButton(t(21, "Bedienteil"), frameModultyp_);
    bedienteil_->setObjectName(QStringLiteral("Bedienteil"));
    connect(leistungsmodul_, &QRadioButton::clicked, this, [this] { model_->clickLeistungsmodul(); });
    connect(bedienteil_, &QRadioButton::clicked, this, [this] { model_->clickBedienteil(); });
  } else {
    // Laid out ticked and hidden: every block is sent.
    makeSkipBox();
    skip_->setChecked(true);
    frameSkipBlock_->hide();
  }

  // The main window's exit stops the converter library and ends the program.
  model_->endProgram = [] {
    if (auto* w = svc::mainWindowAccess()) w->fileExit();
  };
  connectModelButtons();
  refresh();
}

// The base version has to be called, as it shows or hides the acknowledge button.
void FrmMervoDownload::refreshOwn() {
  SteppedDownloadWindow::refreshOwn();
  const MervoDownload& m = *model_;
  if (frameModultyp_) {
    frameModultyp_->setEnabled(m.frameModultypEnabled);
    leistungsmodul_->setEnabled(m.leistungsmodulEnabled);
    bedienteil_->setEnabled(m.bedienteilEnabled);
    leistungsmodul_->setChecked(m.leistungsmodul);
    bedienteil_->setChecked(m.bedienteil);
  }
}

void FrmMervoDownload::layoutWindow() {
  if (isMinimized()) return;
  const bool mervo = model_->kind == MervoWindow::Mervo;
  // The Mervo window keeps the lists' own fonts; the STM32-compact window
  // takes the layout of the STM32 head-CPU window.
  const auto [W, H, listW, listLeft, headPicTop] = placeButtonsAndList(mervo ? 47 : 55, mervo ? 0 : 10);
  const int fh = H * 22 / 100;
  const int fileTop = (H - fh) * 65 / 100;
  // For the STM32-compact window with W = 1000, the file list runs from 500 to 980, leaving 20
  // pixels on the right.
  const int fileLeft = mervo ? listLeft : W / 2;
  const int fileW = mervo ? listW : W * 48 / 100;
  // Read after placeButtonsAndList(), which has positioned the label this value is measured from.
  const int picTop = mervo ? pictureTopOverLabel() : headPicTop;
  placePicture(mervo ? 20 : std::max(20, listLeft - 170), picTop);
  const int outLeft = placeFilesAndLog(fileLeft, fileTop, fileW, fh);
  if (frameModultyp_) {
    // Left at the log's left edge, its bottom about 7 pixels over the file list.
    const int boxW = std::max(leistungsmodul_->sizeHint().width(), bedienteil_->sizeHint().width()) + 24;
    const int rowH = leistungsmodul_->sizeHint().height();
    // With rows 20 high the box is 60 high: the buttons lie at 6 to 26 and 30 to 50.
    const int boxH = 2 * rowH + 20;
    frameModultyp_->setGeometry(outLeft, std::max(0, fileTop - 7 - boxH), boxW, boxH);
    leistungsmodul_->setGeometry(10, 6, boxW - 16, rowH);
    bedienteil_->setGeometry(10, 10 + rowH, boxW - 16, rowH);
  }
  // Keeps the hidden box in position as well; placing it does not depend on its being visible.
  if (frameSkipBlock_) placeSkipBox(outLeft, fileTop);
  placeStatusBar(H);
  placeMessage(QRect(14, 10, std::max(100, listLeft - 24), std::max(100, picTop + 150)), 60);
  resetLayout();
}

void registerMervoDownloadWindows() {
  for (MervoWindow kind : {MervoWindow::Mervo, MervoWindow::Stm32Kompakt}) {
    const svc::WindowId id =
        kind == MervoWindow::Mervo ? svc::WindowId::mervoSoftwaredownload : svc::WindowId::STM32_Kompakt_SoftwareUpdate;
    // `kind` is captured by value, because the factory may run after the loop variable is gone.
    svc::WindowRegistry::instance().registerWindow(id, [kind] {
      return new FrmMervoDownload(programDownloadContext(), kind, svc::mainWindow());
    });
  }
}

}  // namespace download
