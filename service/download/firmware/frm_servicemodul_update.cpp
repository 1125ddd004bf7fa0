/*
 * Builds the window for loading a service module update and keeps it in step with its model.
 * Clicks on the two kind boxes and on file rows go to the ServicemodulUpdate model; refreshOwn
 * then copies the model's state back, so the widgets only mirror what the model decided. A layout
 * pass places the controls from the window's size and ends by calling the frame and the model. The
 * registration at the end hands the registry a factory, which also gives the model its ways to the
 * main window, the online control and the message window.
 */
#include "download/firmware/frm_servicemodul_update.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/window_registry.h"
#include "online/online_control.h"

namespace download {

namespace {

QCheckBox* makeBox(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QCheckBox(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

FrmServicemodulUpdate::FrmServicemodulUpdate(DownloadContext& context, QWidget* parent)
    : ModelDownloadWindow(parent, QStringLiteral("frmServicemodulUpdate"), QStringLiteral("neues Servicemodulupdate laden"),
                          std::make_unique<ServicemodulUpdate>(context)) {
  setUpShared(downloadViewOf(*model_, false), {}, [this](int row) { model_->clickFile(row); });
  // The shared machine label is emptied and hidden; machineLabel_ stands in its place, and
  // layoutWindow gives both the same rectangle.
  labelMaschinentyp_->clear();
  labelMaschinentyp_->hide();
  machineLabel_ = new QLabel(this);
  machineLabel_->setObjectName(QStringLiteral("Maschinentyp"));
  machineLabel_->setFont(QFont(QStringLiteral("Arial"), 12));
  hinweis_ = new QLabel(QString::fromUtf8("bitte Servicemodul auswählen"), this);
  hinweis_->setObjectName(QStringLiteral("Hinweisbox"));
  hinweis_->setAlignment(Qt::AlignCenter);
  hinweis_->setWordWrap(true);
  hinweis_->setFrameStyle(QFrame::Box | QFrame::Plain);
  hinweis_->setAutoFillBackground(true);
  hinweis_->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  QPalette yellow = hinweis_->palette();
  yellow.setColor(QPalette::Window, colourOf(kYellow));
  hinweis_->setPalette(yellow);
  noCan_ = makeBox(this, "TypServmodulNoCan", "7.329-517.0");
  can_ = makeBox(this, "TypServmodulCan", "2.410-166.0");
  for (QCheckBox* b : {noCan_, can_}) b->setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
  bootloader_ = makeBox(this, "UpdateBootloader", "Bootloader update?");
  // Ticked, disabled and hidden: the box shows a fixed choice that the user cannot change.
  bootloader_->setChecked(true);
  bootloader_->setEnabled(false);
  bootloader_->hide();
  updateFile_->setFont(QFont(QStringLiteral("Arial"), 12));

  // Qt emits clicked for the user's click but not for setChecked, so the corrections in refreshOwn
  // do not come back to the model as new clicks.
  connect(noCan_, &QCheckBox::clicked, this, [this](bool on) { model_->clickKind(false, on); });
  connect(can_, &QCheckBox::clicked, this, [this](bool on) { model_->clickKind(true, on); });
  connectModelButtons();
  refresh();
}

// Finds a box by the object name makeBox gave it; the result is null when no box has that name.
QCheckBox* FrmServicemodulUpdate::box(const char* name) const {
  return findChild<QCheckBox*>(QString::fromLatin1(name));
}

void FrmServicemodulUpdate::refreshOwn() {
  const ServicemodulUpdate& m = *model_;
  // A click flips the box at once, whatever the model makes of it; this puts it back to the
  // model's choice.
  if (noCan_->isChecked() != m.TypServmodulNoCan) noCan_->setChecked(m.TypServmodulNoCan);
  if (can_->isChecked() != m.TypServmodulCan) can_->setChecked(m.TypServmodulCan);
  // An empty hint leaves the last text standing, so the request to choose a module stays until the
  // model has something else to say.
  if (!m.hint.isEmpty() && hinweis_->text() != m.hint) hinweis_->setText(m.hint);
  if (machineLabel_->text() != m.machineLabel) machineLabel_->setText(m.machineLabel);
  machineLabel_->setEnabled(m.machineLabelEnabled);
  meldungOk_->setVisible(m.messageButtonVisible);
}

void FrmServicemodulUpdate::layoutWindow() {
  if (isMinimized()) return;
  const int W = width(), H = innerHeight();
  const int bh = 40;
  const int buttonTop = placeButtons(W, H);
  // The two kind boxes stand above the buttons, their bottom about 13 pixels over them.
  const int boxW = std::max(167, can_->sizeHint().width());
  noCan_->setGeometry(W / 5, buttonTop - 13 - bh, boxW, bh);
  can_->setGeometry(W * 7 / 10 - boxW / 2, buttonTop - 13 - bh, boxW, bh);
  hinweis_->setGeometry(W * 5 / 100, H * 3 / 100, W * 45 / 100, H * 12 / 100);
  const int listW = W * 47 / 100;
  // 95 percent of the width the list leaves free lies to its left: at W = 1000 the list is 470
  // wide and starts at 503, with 27 pixels at its right.
  const int listLeft = (W - listW) * 95 / 100;
  const int labelH = std::max(20, machineLabel_->sizeHint().height());
  labelMaschinentyp_->setGeometry(listLeft, (H - labelH) * 15 / 100, listW, labelH);
  machineLabel_->setGeometry(listLeft, (H - labelH) * 15 / 100, listW, labelH);
  placePicture(std::max(20, W * 5 / 100), hinweis_->geometry().bottom() + 10);
  const int fh = H * 22 / 100;
  const int fileTop = (H - fh) * 60 / 100;
  placeFilesAndLog(listLeft, fileTop, listW, fh);
  placeStatusBar(H);
  // The lower limits keep the message area at least 100 by 80 when a small window would make the
  // differences tiny or negative.
  placeMessage(QRect(14, 10, std::max(100, listLeft - 24), std::max(80, fileTop - 20)), 55);
  frame().layoutReset();
  model_->layoutPass();
}

void registerServicemodulUpdateWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmServicemodulUpdate, [] {
    auto* w = new FrmServicemodulUpdate(programDownloadContext(), svc::mainWindow());
    w->model().setComOpen = [](bool open) {
      // The main window is looked up at each call and may be absent; the port state is then not
      // passed on.
      if (auto* m = svc::mainWindowAccess()) m->setComOpen(open);
    };
    w->model().goOnline = [] { online::GoOnline(); };
    w->model().hideMessage = [] { svc::hideMessage(); };
    return w;
  });
}

}  // namespace download
