/*
 * Shows the port settings in a window whose state is kept by PortSettings and PortSearch. Clicks
 * go to PortSettings, and its changed callback runs mirror, which copies selection, status text
 * and colour back into the controls. Two flags keep this loop in order: mirroring_ marks list
 * changes made by the code, and searching_ blocks input and closing while ok_Click runs a search.
 * A fresh show reloads captions, settings and layout; an ordinary close just hides the window.
 */
#include "frm_einstellung.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "frm_meldung.h"
#include "frm_service.h"
#include "language_apply.h"
#include "online/online_control.h"
#include "program_state.h"

namespace svc {

namespace {
// The design text, read as UTF-8, stands in when group 3 gives an empty caption for the number.
QString captionOr(int number, const char* design) {
  const QString c = languageTable().caption(3, number);
  return c.isEmpty() ? QString::fromUtf8(design) : c;
}
}  // namespace

FrmEinstellung::FrmEinstellung(FrmService& main, QWidget* parent) : QWidget(parent), main_(main) {
  setObjectName(QStringLiteral("frmEinstellung"));
  setWindowTitle(QStringLiteral("Einstellungen der Schnittstelle"));
  // The search is built first because PortSettings takes a reference to it; both work on the main
  // window's MSComm1.
  search_ = std::make_unique<PortSearch>(main_.MSComm1(), main_.commEngine());
  search_->setGoOffline([] { online::GoOffline(); });
  settings_ = std::make_unique<PortSettings>(main_.MSComm1(), *search_);
  settings_->setChanged([this] { mirror(); });

  labelComPort_ = new QLabel(this);
  labelComPort_->setObjectName(QStringLiteral("LabelComPort"));
  labelComPort_->setAlignment(Qt::AlignCenter);
  labelComPort_->setAutoFillBackground(true);
  labelComPort_->setStyleSheet(QStringLiteral("background-color: rgb(192,192,192);"));
  frameCom_ = new QGroupBox(this);
  frameCom_->setObjectName(QStringLiteral("FrameCom"));
  comPort_ = new QComboBox(frameCom_);
  comPort_->setObjectName(QStringLiteral("comPort"));
  ok_ = new QPushButton(this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  abbruch_ = new QPushButton(this);
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  autosearch_ = new QPushButton(this);
  autosearch_->setObjectName(QStringLiteral("autosearch"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("meldungszeile"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setAutoFillBackground(true);
  rs232_ = new QLabel(QStringLiteral("RS232"), this);
  rs232_->setObjectName(QStringLiteral("rs232label"));
  usb_ = new QLabel(QStringLiteral("USB"), this);
  usb_->setObjectName(QStringLiteral("usbLabel"));
  displayModule_ = new QLabel(this);
  displayModule_->setObjectName(QStringLiteral("DisplayModule"));
  displayModule_->setScaledContents(true);

  connect(comPort_, qOverload<int>(&QComboBox::activated), this, &FrmEinstellung::comPort_Click);
  connect(autosearch_, &QPushButton::clicked, this, &FrmEinstellung::autosearch_Click);
  connect(ok_, &QPushButton::clicked, this, &FrmEinstellung::ok_Click);
  connect(abbruch_, &QPushButton::clicked, this, &FrmEinstellung::Abbruch_Click);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->availableGeometry();
    resize(int(g.width() * 0.8), int(g.height() * 0.85));
    // Needs the resize before it, since rect() must already have the new size for the window to be
    // centred.
    move(g.center() - rect().center());
  }
  applyCaptions();
}

FrmEinstellung::~FrmEinstellung() = default;

void FrmEinstellung::applyCaptions() {
  labelComPort_->setText(captionOr(2, "Schnittstelle"));
  ok_->setText(captionOr(100, "OK"));
  abbruch_->setText(captionOr(101, "Abbrechen"));
  autosearch_->setText(captionOr(102, "automatische Schnittstellen- erkennung"));
  QFont arial(QStringLiteral("Arial"));
  for (QWidget* w : std::initializer_list<QWidget*>{ok_, abbruch_, autosearch_, labelComPort_, rs232_, usb_})
    w->setFont(arial);
}

// Fills the list before load, so that the entries exist when a selection is mirrored. The flag is
// lowered first because mirror raises and lowers it itself.
void FrmEinstellung::LoadAktEinstellungen() {
  mirroring_ = true;
  comPort_->clear();
  comPort_->addItems(PortSettings::portNames());
  mirroring_ = false;
  settings_->load();
}

void FrmEinstellung::mirror() {
  mirroring_ = true;
  // With 16 entries present the list is left alone and just the selection moves.
  if (comPort_->count() != 16) {
    comPort_->clear();
    comPort_->addItems(PortSettings::portNames());
  }
  comPort_->setCurrentIndex(settings_->selectedIndex());
  mirroring_ = false;
  // A change reported during a search must not enable the button again, hence the test of
  // searching_.
  autosearch_->setEnabled(settings_->autosearchEnabled() && !searching_);
  status_->setText(settings_->statusText());
  QPalette p = status_->palette();
  p.setColor(QPalette::Window, settings_->statusColour());
  status_->setPalette(p);
  status_->setStyleSheet(QStringLiteral("background-color: %1;").arg(settings_->statusColour().name()));
}

void FrmEinstellung::comPort_Click(int index) {
  if (mirroring_ || searching_) return;
  settings_->choose(index);
}

void FrmEinstellung::autosearch_Click() {
  if (searching_) return;
  settings_->requestSearch();
}

void FrmEinstellung::ok_Click() {
  if (searching_) return;
  // The search yields to the event loop; the buttons wait for its end.
  if (settings_->searchRequested()) {
    // Raised before ok() because event handlers can run inside it; a click or close arriving then
    // stops at its searching_ check. It drops before mirror, which would otherwise leave
    // autosearch_ disabled. After a search the window stays open, whatever ok() returned.
    searching_ = true;
    ok_->setEnabled(false);
    abbruch_->setEnabled(false);
    comPort_->setEnabled(false);
    settings_->ok();
    searching_ = false;
    ok_->setEnabled(true);
    abbruch_->setEnabled(true);
    comPort_->setEnabled(true);
    mirror();
    return;
  }
  if (settings_->ok()) close();
}

void FrmEinstellung::Abbruch_Click() {
  if (!searching_) close();
}

void FrmEinstellung::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show with active_ still set and messageHidden raised is a return, not a fresh opening. The
  // flag is used up and the reload skipped, so load does not run over a choice still being made.
  if (active_ && state().messageHidden) {
    state().messageHidden = false;
    return;
  }
  active_ = true;
  applyCaptions();
  LoadAktEinstellungen();
  LayoutDialog();
}

// The search check comes first, so even ClosingAllForms cannot close the window during a search.
// Otherwise active_ is cleared, which makes the next show load everything again.
void FrmEinstellung::closeEvent(QCloseEvent* event) {
  if (searching_) {
    event->ignore();
    return;
  }
  active_ = false;
  if (machineState().ClosingAllForms) {
    event->accept();
    return;
  }
  event->ignore();
  hide();
}

void FrmEinstellung::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutDialog();
}

void FrmEinstellung::LayoutDialog() {
  if (isMinimized()) return;
  // The measures in twips over the 1024 x 768 reference, scaled to pixels.
  const double px = width() / 15360.0 * 1.0;  // 15 twips per pixel at the reference width
  const double py = height() / 11520.0 * 1.0;
  const int W = 15360, H = 11520;
  // Turns twips into pixels, cutting fractions and keeping at least one pixel each way. At 1536 x
  // 1152 both factors are 0.1, so the OK button, at left 0.5 * (15360 - 1250) = 7055 and top 0.85
  // * (11520 - 800) = 9112, lands at 705, 911 with 125 x 80 pixels.
  auto R = [&](double l, double t, double w, double h) {
    return QRect(int(l * px), int(t * py), std::max(1, int(w * px)), std::max(1, int(h * py)));
  };
  const double okW = 1250, bH = 800, top = 0.85 * (H - bH);
  ok_->setGeometry(R(0.5 * (W - okW), top, okW, bH));
  abbruch_->setGeometry(R(0.9 * (W - okW), top, okW, bH));
  autosearch_->setGeometry(R(0.1 * (W - okW), top, okW * 1.5, bH));
  const double sl = 0.1 * (W - okW);
  // The width makes the status line end flush with the cancel button: 1411 + 12538 = 13949 = 12699
  // + 1250.
  status_->setGeometry(R(sl, 0.97 * (H - 400), 0.9 * (W - okW) - sl + okW, 400));
  const double lt = 0.6 * (H - 400 - 2500), ll = (W - 4000) / 2.0;
  labelComPort_->setGeometry(R(ll, lt, 4000, 400));
  frameCom_->setGeometry(R(ll, lt + 400, 4000, 2500));
  // Relative to the group box, its parent, so R does not fit here. The size hint keeps the text
  // readable when the window is low.
  comPort_->setGeometry(int(frameCom_->width() * 0.2), int(400 * py), int(frameCom_->width() * 0.6),
                        std::max(comPort_->sizeHint().height(), int(400 * py)));
  // The service module, loaded at run time from the installation.
  const QPixmap module(localPath(state().paths.graphicsPath + QStringLiteral("Module\\servicemodul_200.jpg")));
  const double nt = 200 + 1500 + 500;
  // Without the picture file the label stays empty and the rest of the layout goes on.
  if (!module.isNull()) {
    displayModule_->setPixmap(module);
    displayModule_->setGeometry(R(0.45 * (W - 3000), nt + 100, 3000, 2000));
  }
  rs232_->setGeometry(R(0.1 * (W - 3000) + 3000 + 30 + 800, nt + 200, 1200, 300));
  usb_->setGeometry(R(0.1 * (W - 3000) + 3000 + 30 + 800, nt + 1400, 1200, 300));
}

}  // namespace svc
