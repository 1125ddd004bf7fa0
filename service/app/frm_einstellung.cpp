/*
 * Lets the user pick the serial port or request an automatic search, next to pictures of notebook,
 * service module and machine. Clicks go to PortSettings, which keeps the choice and the status;
 * its changed callback runs mirror(), which copies both back into the widgets. A new opening
 * reloads captions, ports and the module picture before the layout is computed. Closing normally
 * just hides the window, so one instance serves many openings. While searching_ is set, the click
 * handlers and closing do nothing.
 */
#include "app/frm_einstellung.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "core/caption_tables.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "online/online_control.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/local_image.h"

namespace svc {
namespace {
// Takes the text from caption table 3 and falls back to the German design text when the language
// has none.
QString captionOr(int number, const char* design) {
  const QString c = languageTable().caption(3, number);
  return c.isEmpty() ? QString::fromUtf8(design) : c;
}
}  // namespace
}  // namespace svc

// Resources of a static library are registered by hand.
static void initSettingsPictures() { Q_INIT_RESOURCE(settings_pictures); }

namespace svc {

FrmEinstellung::FrmEinstellung(FrmService& main, QWidget* parent) : QWidget(parent), main_(main) {
  // Must run before the first ":/settings/" picture is loaded. The helper stands outside the
  // namespace because Q_INIT_RESOURCE cannot be used inside one.
  initSettingsPictures();
  setObjectName(QStringLiteral("frmEinstellung"));
  setWindowTitle(QStringLiteral("Einstellungen der Schnittstelle"));
  search_ = std::make_unique<PortSearch>(main_.MSComm1(), main_.commEngine());
  search_->setGoOffline([] { online::GoOffline(); });
  // Takes the search object by reference, so search_ has to be created first.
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
  // The pictures of the design; the service module comes from the
  // installation at run time.
  auto picture = [this](const char* name, const QString& file) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setPixmap(QPixmap(file));
    l->setScaledContents(true);
    return l;
  };
  displayLogo_ = picture("DisplayLogo", QStringLiteral(":/settings/logo.png"));
  displayNotebook_ = picture("DisplayNotebook", QStringLiteral(":/settings/notebook.png"));
  displayMaschine_ = picture("DisplayMaschine", QStringLiteral(":/settings/machine.png"));
  pictureRs232_ = picture("PictureRS232", QStringLiteral(":/settings/rs232.png"));
  pictureUsb_ = picture("PictureUSB", QStringLiteral(":/settings/usb.png"));
  // Starts without a picture; loadModulePicture() fills it at each new opening.
  displayModule_ = picture("DisplayModule", QString());

  // QComboBox sends activated for a choice by the user and not for setCurrentIndex(), so mirror()
  // does not trigger the handler.
  connect(comPort_, qOverload<int>(&QComboBox::activated), this, &FrmEinstellung::comPort_Click);
  connect(autosearch_, &QPushButton::clicked, this, &FrmEinstellung::autosearch_Click);
  connect(ok_, &QPushButton::clicked, this, &FrmEinstellung::ok_Click);
  connect(abbruch_, &QPushButton::clicked, this, &FrmEinstellung::Abbruch_Click);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->availableGeometry();
    // A free screen area of 2000 by 1000 pixels gives a window of 1600 by 850. The resize comes
    // first because the centring below uses the new size.
    resize(int(g.width() * 0.8), int(g.height() * 0.85));
    move(g.center() - rect().center());
  }
  // Design texts where the language has none, the search button's break and
  // the fonts follow the table's texts.
  setCaptionStep(this, [this] { applyCaptions(); });
  // The qualifier is needed: inside the class the member applyCaptions() hides the free function
  // of the same name.
  svc::applyCaptions(this);
  setProperty("HelpContextID", 10);
  showMachinePicture();
}

void FrmEinstellung::showMachinePicture() {
  const QImage picture = main_.slideshow().picture();
  // Before the first picture the design picture stays.
  if (picture.isNull()) return;
  displayMaschine_->setPixmap(QPixmap::fromImage(main_.machineDisplay(picture.size())));
}

FrmEinstellung::~FrmEinstellung() = default;

void FrmEinstellung::applyCaptions() {
  setWindowTitle(captionOr(1, "Einstellungen der Schnittstelle"));
  labelComPort_->setText(captionOr(2, "Schnittstelle"));
  ok_->setText(captionOr(100, "OK"));
  abbruch_->setText(captionOr(101, "Abbrechen"));
  // Turns the blank after the hyphen into a line break, so the design text gets "erkennung" on a
  // second line of the button.
  autosearch_->setText(captionOr(102, "automatische Schnittstellen- erkennung").replace(QStringLiteral("- "), QStringLiteral("-\n")));
  QFont arial(QStringLiteral("Arial"));
  for (QWidget* w : std::initializer_list<QWidget*>{ok_, abbruch_, autosearch_, labelComPort_, rs232_, usb_})
    w->setFont(arial);
}

void FrmEinstellung::LoadAktEinstellungen() {
  // comPort_Click() returns at once while this flag is set, so refilling the list cannot count as
  // a choice of the user.
  mirroring_ = true;
  comPort_->clear();
  comPort_->addItems(PortSettings::portNames());
  mirroring_ = false;
  settings_->load();
}

void FrmEinstellung::mirror() {
  mirroring_ = true;
  // A list of 16 entries counts as filled; with another count it is rebuilt before the index is
  // set, so that the index has an entry to point to.
  if (comPort_->count() != 16) {
    comPort_->clear();
    comPort_->addItems(PortSettings::portNames());
  }
  comPort_->setCurrentIndex(settings_->selectedIndex());
  mirroring_ = false;
  // Stays off during a running search even if the settings would allow it.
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

// With a search requested, OK runs the search and keeps the window open to show its result.
// Without one, OK closes the window, provided that settings_->ok() succeeds.
void FrmEinstellung::ok_Click() {
  if (searching_) return;
  // The search yields to the event loop; the buttons wait for its end.
  if (settings_->searchRequested()) {
    // Set before the search starts, because events are handled while it runs and the handlers and
    // closeEvent() rely on this flag.
    searching_ = true;
    ok_->setEnabled(false);
    abbruch_->setEnabled(false);
    comPort_->setEnabled(false);
    settings_->ok();
    // Has to be cleared before mirror(), which would otherwise leave the search button disabled.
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
  // A show while the window is still active and messageHidden is set is a return from a message,
  // not a new opening. The flag is used up, and the reload is skipped so that the current port
  // choice stays.
  if (active_ && state().messageHidden) {
    state().messageHidden = false;
    return;
  }
  active_ = true;
  svc::applyCaptions(this);
  LoadAktEinstellungen();
  loadModulePicture();
  // Comes last because the layout measures the search button's caption and the module picture,
  // both of which were just set.
  LayoutDialog();
}

void FrmEinstellung::loadModulePicture() {
  // The service module and its mask: black in the mask is where the module shows.
  const QString folder = state().paths.graphicsPath + QStringLiteral("Module\\");
  QImage module = readLocalImage(localPath(folder + QStringLiteral("servicemodul_200.jpg")));
  const QImage mask = readLocalImage(localPath(folder + QStringLiteral("servicemodul_200Mask.jpg")));
  if (module.isNull()) return;
  // A mask that is absent or of another size is ignored and the module shows with its background.
  // The conversion to ARGB32 gives the pixels an alpha value; a mask grey of 129 then makes a
  // pixel transparent, 128 keeps it.
  if (mask.size() == module.size()) {
    module = module.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < module.height(); ++y)
      for (int x = 0; x < module.width(); ++x)
        if (qGray(mask.pixel(x, y)) > 128) module.setPixel(x, y, qRgba(0, 0, 0, 0));
  }
  displayModule_->setPixmap(QPixmap::fromImage(module));
}

// Refused during a search, accepted when the whole program closes its forms, and otherwise turned
// into hiding. Clearing active_ makes the next show a full reload.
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
  // Keeps the last positions while the window is minimised.
  if (isMinimized()) return;
  // The design's measures in twips on the window's inner size.
  const int W = toTwips(width()), H = toTwips(height());
  auto place = [](QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(toPixels(left), toPixels(top), std::max(1, toPixels(width)), std::max(1, toPixels(height)));
  };
  auto sizeOf = [](QLabel* l) { return QSize(toTwips(l->pixmap().width()), toTwips(l->pixmap().height())); };

  const QSize logo = sizeOf(displayLogo_);
  place(displayLogo_, W - logo.width() - 50, 200, logo.width(), logo.height());

  // The buttons stand at 85% of the free height: an inner height of 10800 twips puts them at 8500.
  const int okW = 1250, bH = 800, top = int(0.85 * (H - bH));
  place(ok_, int(0.5 * (W - okW)), top, okW, bH);
  place(abbruch_, int(0.9 * (W - okW)), top, okW, bH);
  // Wider than the design where the caption would be cut.
  const int searchW = std::max(int(okW * 1.5), toTwips(autosearch_->sizeHint().width()));
  place(autosearch_, int(0.1 * (W - okW)), top, searchW, bH);
  const int statusLeft = int(0.1 * (W - okW));
  // Reaches from the left edge of the search button to the right edge of the cancel button. With W
  // = 11250 these are 1000 and 9000 + 1250, so the width is 9250.
  place(status_, statusLeft, int(0.97 * (H - 400)), int(0.9 * (W - okW)) - statusLeft + okW, 400);

  // Label and port frame form one block of 400 + 2500 twips; H = 12900 leaves 10000 free and puts
  // its top at 6000.
  const int labelTop = int(0.6 * (H - 400 - 2500)), labelLeft = (W - 4000) / 2;
  place(labelComPort_, labelLeft, labelTop, 4000, 400);
  place(frameCom_, labelLeft, labelTop + 400, 4000, 2500);
  const int comW = toTwips(comPort_->sizeHint().width()) + 600;
  // The list is a child of the frame, so its position counts from the frame's corner and not from
  // the window's.
  place(comPort_, (4000 - comW) / 2, 400, comW, toTwips(comPort_->sizeHint().height()));

  const QSize notebook = sizeOf(displayNotebook_), machine = sizeOf(displayMaschine_);
  const QSize module = sizeOf(displayModule_), rs232 = sizeOf(pictureRs232_), usb = sizeOf(pictureUsb_);
  const int nTop = 200 + logo.height() + 500;
  const int nLeft = int(0.1 * (W - notebook.width()));
  place(displayNotebook_, nLeft, nTop, notebook.width(), notebook.height());
  const int mLeft = int(0.9 * (W - machine.width()));
  place(displayMaschine_, mLeft, nTop, machine.width(), machine.height());
  // Placed relative to the machine picture: with mLeft = 9000 and a module 1000 wide, the left
  // edge is 7200.
  place(displayModule_, int(0.9 * (mLeft - module.width())), nTop + 100, module.width(), module.height());
  const int plugLeft = nLeft + notebook.width() + 30;
  const int rsTop = nTop + 200;
  place(pictureRs232_, plugLeft, rsTop, rs232.width(), rs232.height());
  place(pictureUsb_, plugLeft, nTop + notebook.height() - rs232.height() - 200, usb.width(), usb.height());
  place(rs232_, plugLeft + rs232.width() + 200, rsTop + rs232.height() - 200 - 150, 1200, 300);
  place(usb_, plugLeft + rs232.width() + 300, rsTop + rs232.height() + 150, 1200, 300);
}

}  // namespace svc
