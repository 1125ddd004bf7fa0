/*
 * Puts the text and graphics download of MervoTextDownload on screen, with one frame for the kind
 * of download and one for the language group. The constructor gives the model its seconds counter
 * and converter libraries and connects the clicks. refreshOwn then shows the model's marks on the
 * buttons, while layoutWindow fits the two frames above the file list and the log.
 */
#include "download/texts/frm_mervo_text_download.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <algorithm>
#include <cstdlib>

#include "core/caption_tables.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/window_registry.h"
#include "download/display_window_common.h"
#include "engine/converter_libraries.h"
#include "online/online_control.h"

namespace download {

FrmMervoTextDownload::FrmMervoTextDownload(DownloadContext& context, QWidget* parent)
    : SteppedDownloadWindow(parent, QStringLiteral("mervoTextDownload"),
                            // The caption of every display-text window; the
                            // language's record replaces it.
                            QStringLiteral("Displaytexte laden"), std::make_unique<MervoTextDownload>(context)) {
  setUpModelLists();
  // Design texts; the language file's caption records replace them.
  auto t = [](int, const char* design) { return QString::fromUtf8(design); };
  setCaptions(t);
  frameGrafik_ = named(new QGroupBox(this), "FrameGrafik");
  text_ = named(new QRadioButton(t(22, "Text-Dowload"), frameGrafik_), "Text");
  grafik_ = named(new QRadioButton(t(23, "Grafik-Download"), frameGrafik_), "Grafik");
  frameSprachgruppe_ = named(new QGroupBox(this), "FrameSprachgruppe");
  gruppeA_ = named(new QRadioButton(t(27, "language groupe A"), frameSprachgruppe_), "Sprachgruppe_A");
  gruppeB_ = named(new QRadioButton(t(28, "Sprachgruppe B"), frameSprachgruppe_), "Sprachgruppe_B");
  alleSprachen_ = named(new QCheckBox(t(29, "alle Sprachen"), frameSprachgruppe_), "AlleSprachen");

  MervoTextDownload& m = *model_;
  // Both functions work on the one counter behind online::secondsCounters(), so a reset also
  // changes what other users of SecondsCounter1 read.
  m.seconds1 = [] { return int(online::secondsCounters().SecondsCounter1); };
  m.resetSeconds1 = [] { online::secondsCounters().SecondsCounter1 = 0; };
  m.converter = &engine::converterLibraries();

  // clicked comes from the user and not from setChecked, so refreshOwn can set these buttons
  // without blocking signals. It also comes for a button that is already chosen, so the model may
  // get the same choice twice.
  connect(text_, &QRadioButton::clicked, this, [this] { model_->clickText(); });
  connect(grafik_, &QRadioButton::clicked, this, [this] { model_->clickGrafik(); });
  connect(gruppeA_, &QRadioButton::clicked, this, [this] { model_->clickGroupA(); });
  connect(gruppeB_, &QRadioButton::clicked, this, [this] { model_->clickGroupB(); });
  connect(alleSprachen_, &QCheckBox::clicked, this, [this](bool on) { model_->clickAlleSprachen(on); });
  connectModelButtons();
  svc::applyCaptions(this);
  refresh();
}

// The constructor applies the captions only once; doing it again before a showing brings in texts
// that changed since then.
void FrmMervoTextDownload::beforeShowing() { svc::applyCaptions(this); }

void FrmMervoTextDownload::refreshOwn() {
  SteppedDownloadWindow::refreshOwn();
  const MervoTextDownload& m = *model_;
  text_->setChecked(m.textSelected);
  grafik_->setChecked(m.grafikSelected);
  // Qt also disables the children of a disabled frame, so Grafik can be clicked only when both
  // grafikEnabled and frameGrafikEnabled are set.
  grafik_->setEnabled(m.grafikEnabled);
  frameGrafik_->setEnabled(m.frameGrafikEnabled);
  // One flag drives both buttons, so exactly one group is shown as chosen. When groupB turns true,
  // Qt ignores unchecking A, which is still the checked one, and clears it as B is checked on the
  // next line.
  gruppeA_->setChecked(!m.groupB);
  gruppeB_->setChecked(m.groupB);
  alleSprachen_->setChecked(m.alleSprachen);
  frameSprachgruppe_->setVisible(m.frameSprachgruppeVisible);
  // The language group is locked together with the kind of download; there is no separate flag for
  // it.
  frameSprachgruppe_->setEnabled(m.frameGrafikEnabled);
}

void FrmMervoTextDownload::layoutWindow() {
  if (isMinimized()) return;
  const Columns c = placeButtonsAndList(47, 0);
  const int H = c.H, listW = c.listW, listLeft = c.listLeft;
  placePicture(20, pictureTopOverLabel());
  const int fh = H * 22 / 100;
  // The lists are 22 per cent of the height and start at 65 per cent of what is left: H 600 gives
  // 132 and 468 * 65 / 100 = 304.
  const int listTop = (H - fh) * 65 / 100;
  const int outLeft = placeFilesAndLog(listLeft, listTop, listW, fh);
  // Read after placeFilesAndLog, since the frame above takes its width from the log as placed.
  const int outW = output_->width();
  // The two option frames stand 100 twips above the lists.
  const int frameH = std::max(text_->sizeHint().height() * 2 + 24, alleSprachen_->sizeHint().height() + 24);
  // Built upwards from the lists: with a list top of 304 and a frame height of 60, the frames
  // start at 304 - 7 - 60 = 237.
  const int frameTop = listTop - 7 - frameH;
  frameGrafik_->setGeometry(outLeft, frameTop, outW * 60 / 100, frameH);
  const int gw = frameGrafik_->width() * 80 / 100;
  text_->setGeometry(8, 8, gw, text_->sizeHint().height());
  grafik_->setGeometry(8, 12 + text_->sizeHint().height(), gw, grafik_->sizeHint().height());
  frameSprachgruppe_->setGeometry(listLeft, frameTop, listW, frameH);
  // Both group buttons take the left half and the all-languages box the rest. At listW 300, half
  // is 142, group A ends at 149, and the box starts at 156 and is 300 - 156 - 7 = 137 wide, never
  // under 40.
  const int half = listW / 2 - 8;
  gruppeA_->setGeometry(8, 8, half, gruppeA_->sizeHint().height());
  gruppeB_->setGeometry(8, 12 + gruppeA_->sizeHint().height(), half, gruppeB_->sizeHint().height());
  const int alleLeft = gruppeA_->geometry().right() + 7;
  alleSprachen_->setGeometry(alleLeft, 8, std::max(40, listW - alleLeft - 7), alleSprachen_->sizeHint().height());
  placeStatusBar(H);
  const int fl = 14, ft = 10;
  // The message fills the room left of the file list and above the frames; the lower limits of 100
  // and 80 keep it from vanishing in a small window.
  placeMessage(QRect(fl, ft, std::max(100, listLeft - fl - 10), std::max(80, frameTop - ft - 10)), 55);
  resetLayout();
}

void registerMervoTextDownloadWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::mervoTextDownload, [] {
    return new FrmMervoTextDownload(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
