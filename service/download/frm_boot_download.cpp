/*
 * Builds one window class that serves four kinds of boot download, told apart by the BootWindow
 * value and the spec it selects. The constructor creates the model, takes title and captions from
 * the context's text lookup with built-in fallbacks, and connects the buttons before the first
 * refresh. The layout works from the button and list columns outwards, and registration gives each
 * kind a factory under its spec's window name.
 */
#include "download/frm_boot_download.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>
#include <cstdlib>

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/window_registry.h"

namespace download {

FrmBootDownload::FrmBootDownload(DownloadContext& context, BootWindow kind, QWidget* parent)
    : SteppedDownloadWindow(parent, QString(), QString(), std::make_unique<BootDownload>(context, kind)) {
  const BootWindowSpec& spec = model_->spec;
  setObjectName(svc::windowName(spec.window));
  const QString caption = context.text ? context.text(7, spec.captionRecord) : QString();
  // Without a language text the window still says what it loads.
  setWindowTitle(!caption.isEmpty() ? caption
                 : spec.texts      ? QStringLiteral("Displaytexte laden")
                                   : QStringLiteral("Firmware-Update"));
  setUpModelLists();
  // An empty lookup function and an empty result both end in the fallback, so a caption is blank
  // only if its fallback is.
  setCaptions([&context](int n, const char* fallback) {
    const QString s = context.text ? context.text(7, n) : QString();
    return s.isEmpty() ? QString::fromUtf8(fallback) : s;
  });
  if (spec.hybrid && spec.texts) {
    // Laid out, never shown.
    hinweis_ = new QLabel(QStringLiteral("im Anschluss ist zwingend ein Softwaredownload erforderlich !!! "), this);
    hinweis_->setObjectName(QStringLiteral("Hinweis"));
    hinweis_->hide();
  }
  connectModelButtons();
  refresh();
}

void FrmBootDownload::layoutWindow() {
  if (isMinimized()) return;
  const Columns c = placeButtonsAndList(47, 0);
  const int H = c.H, listW = c.listW, listLeft = c.listLeft;
  const int picTop = pictureTopOverLabel();
  placePicture(20, picTop);
  // With H = 600 the lists are 132 high and start at (600 - 132) * 65 / 100 = 304.
  const int fh = H * 22 / 100;
  const int outLeft = placeFilesAndLog(listLeft, (H - fh) * 65 / 100, listW, fh);
  if (hinweis_) hinweis_->setGeometry(outLeft, 13, output_->width(), 20);
  placeStatusBar(H);
  const int fl = 14, ft = 10;
  placeMessage(QRect(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, picTop - ft + 140)), 55);
  resetLayout();
}

void registerBootDownloadWindows() {
  for (BootWindow kind :
       {BootWindow::CompactFirmware, BootWindow::HybridFirmware, BootWindow::CompactTexts, BootWindow::HybridTexts}) {
    // The factory runs after the loop has moved on, so it holds its own copy of kind.
    svc::WindowRegistry::instance().registerWindow(bootWindowSpec(kind).window, [kind] {
      return new FrmBootDownload(programDownloadContext(), kind, svc::mainWindow());
    });
  }
}

}  // namespace download
