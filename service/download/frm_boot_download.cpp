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
#include "online/online_control.h"

namespace download {

FrmBootDownload::FrmBootDownload(DownloadContext& context, BootWindow kind, QWidget* parent)
    : DownloadWindow(parent, QString(), QString()), model_(std::make_unique<BootDownload>(context, kind)) {
  const BootWindowSpec& spec = model_->spec;
  setObjectName(svc::windowName(spec.window));
  const QString caption = context.text ? context.text(7, spec.captionRecord) : QString();
  // Without a language text the window still says what it loads.
  setWindowTitle(!caption.isEmpty() ? caption
                 : spec.texts      ? QStringLiteral("Displaytexte laden")
                                   : QStringLiteral("Firmware-Update"));
  setUpShared(
      downloadViewOf(*model_, true), [this](int row) { model_->chooseRow(row); },
      [this](int row) { model_->clickFile(row); });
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

  BootDownload& m = *model_;
  m.callProcedure = [](svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); };
  m.offlineMenu = [] {
    if (auto* w = svc::mainWindowAccess()) w->mnuofflinemode_Click();
  };
  m.seconds = [] { return int(online::secondsCounters().SecondsCounter2); };
  connectButtons({[this] { model_->start(); }, [this] { model_->fertigClick(); }, [this] { model_->abbruchClick(); },
                  [this] { model_->acknowledge(); }});
  refresh();
}

FrmBootDownload::~FrmBootDownload() { releaseFrame(); }

void FrmBootDownload::refreshOwn() { meldungOk_->setVisible(model_->okButtonVisible); }

void FrmBootDownload::layoutWindow() {
  if (isMinimized()) return;
  const Columns c = placeButtonsAndList(47, 0);
  const int W = c.W, H = c.H, listW = c.listW, listLeft = c.listLeft;
  // The picture's top lies 400 twips above the label's.
  const int picTop = std::abs(labelMaschinentyp_->y() - 27);
  displayMaschine_->move(20, picTop);
  if (displayMaschine_->width() < 10) displayMaschine_->resize(150, 150);
  const int fh = H * 22 / 100;
  updateFile_->setGeometry(listLeft, (H - fh) * 65 / 100, listW, fh);
  const int outLeft = std::max(0, W - listLeft - listW);
  output_->setGeometry(outLeft, (H - fh) * 65 / 100, std::max(50, listLeft - outLeft - 10), fh);
  if (hinweis_) hinweis_->setGeometry(outLeft, 13, output_->width(), 20);
  placeStatusBar(H);
  const int fl = 14, ft = 10;
  placeMessage(QRect(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, picTop - ft + 140)), 55);
  // Laying out empties the log and shows the acknowledge button again.
  frame().layoutReset();
  model_->okButtonVisible = true;
}

void registerBootDownloadWindows() {
  for (BootWindow kind :
       {BootWindow::CompactFirmware, BootWindow::HybridFirmware, BootWindow::CompactTexts, BootWindow::HybridTexts}) {
    svc::WindowRegistry::instance().registerWindow(bootWindowSpec(kind).window, [kind] {
      return new FrmBootDownload(programDownloadContext(), kind, svc::mainWindow());
    });
  }
}

}  // namespace download
