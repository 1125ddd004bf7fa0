/*
 * Shows one password window in two roles: a single box to enter supervisor mode, or two boxes to
 * set a new password. Each showing runs activate(), which takes the role from the menu flag, sizes
 * the window and hands over to arrange(); after a message window has gone away that setup is
 * skipped. The ok button and the Return key both end in ok_Click(), which either switches the main
 * window over or stores the new password, and sends bad input through refuse(). Closing normally
 * just hides the window, so its boxes and flags live on to the next showing.
 */
#include "app/frm_passworteingabe.h"

#include "core/caption_tables.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "app/dispatch.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/password_digest.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "base/supervisor_access.h"
#include "core/local_image.h"

using engine::Family;

namespace svc {

namespace {
// Number within group 9 of the language table, the group that also holds kWrongPasswordText.
constexpr int kPasswordChangedText = 14;

// A name without a menu item is skipped. Without a value for visible, the item keeps its present
// visibility and changes just its enabled state.
void setItem(FrmService& main, const char* name, bool enabled, std::optional<bool> visible = {}) {
  if (QAction* a = main.menuItem(QString::fromLatin1(name))) {
    a->setEnabled(enabled);
    if (visible) a->setVisible(*visible);
  }
}
}  // namespace

// Sets fixed states throughout, so a second call changes nothing further. The entry item is
// disabled because the mode is already on.
void enterSupervisorMode(FrmService& main) {
  machineState().SupervisorMode = true;
  main.setProperty("iconFile", supervisorIconPath());
  main.setWindowIcon(readLocalIcon(localPath(supervisorIconPath())));
  setItem(main, "mnupasswortenter", false);
  setItem(main, "mnupasswortedit", true);
  setItem(main, "mnudisplayedit", true);
  setItem(main, "mnuhexkonv", true, true);
  for (const char* item : {"mnuhexkonvkopfcpu", "mnuHexKonvHybridKopfModul", "mnuhexkonvservicemodul",
                           "mnuhexkonvDXRmodul", "mnuhexkonvcleanmodul", "mnuhexkonvzapifahrmodul",
                           "mnuhybridkonvert", "mnukompaktkonvert"})
    setItem(main, item, true);
  for (const char* item : {"mnusafety", "mnusingle", "mnuDebug", "mnutesteingaben"}) setItem(main, item, true, true);
  // The family is read once, at the moment of entry. mnuKopieRFID is made visible but keeps its
  // enabled state.
  if (engine::familyOf(machineState()) == Family::Stm32Head) {
    if (QAction* a = main.menuItem(QStringLiteral("mnuKopieRFID"))) a->setVisible(true);
    setItem(main, "mnuGenRfidTag", true, true);
  }
}

FrmPassworteingabe::FrmPassworteingabe(FrmService& main, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), main_(main) {
  setObjectName(QStringLiteral("frmPassworteingabe"));
  setProperty("HelpContextID", 100);
  setWindowTitle(QStringLiteral("Supervisor"));
  label1_ = new QLabel(QStringLiteral("Supervisor Passwort eingeben"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label11_ = new QLabel(QStringLiteral("neues Passwort"), this);
  label11_->setObjectName(QStringLiteral("Label11"));
  label2_ = new QLabel(QStringLiteral("Passworteingabe wiederholen"), this);
  label2_->setObjectName(QStringLiteral("Label2"));
  QFont boxFont(QStringLiteral("Arial"));
  boxFont.setPointSizeF(9.75);
  boxFont.setBold(true);
  // Runs over the addresses of the members because the boxes are created here. The event filter
  // lets the window see Return before the box does.
  for (QLineEdit** box : {&passwort1_, &passwort2_}) {
    *box = new QLineEdit(this);
    (*box)->setEchoMode(QLineEdit::Password);
    (*box)->setFont(boxFont);
    (*box)->installEventFilter(this);
  }
  passwort1_->setObjectName(QStringLiteral("Passwort1"));
  passwort2_->setObjectName(QStringLiteral("Passwort2"));
  ok_ = new QPushButton(QStringLiteral("ok"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  abbruch_ = new QPushButton(QStringLiteral("ABBRUCH"), this);
  abbruch_->setObjectName(QStringLiteral("abbruch"));
  connect(ok_, &QPushButton::clicked, this, &FrmPassworteingabe::ok_Click);
  connect(abbruch_, &QPushButton::clicked, this, &FrmPassworteingabe::abbruch_Click);
}

void FrmPassworteingabe::activate() {
  setUp_ = true;
  // The role is copied, so ok_Click() keeps to the one the window was laid out for even if the
  // menu flag changes meanwhile.
  changeMode_ = menuFlags().PasswordChangeMode;
  QFont arial(QStringLiteral("Arial"));
  for (QWidget* w : std::initializer_list<QWidget*>{ok_, abbruch_, label1_, label11_, label2_}) w->setFont(arial);
  // The texts of the language table at every activation.
  applyCaptions(this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->availableGeometry();
    // On an available area of 1920 x 1080 this gives 768 x 432 for a change and 768 x 270 for an
    // entry.
    resize(int(g.width() * 0.4), int(g.height() * (changeMode_ ? 0.4 : 0.25)));
    move(g.center() - rect().center());
  }
  label1_->setVisible(!changeMode_);
  label11_->setVisible(changeMode_);
  label2_->setVisible(changeMode_);
  passwort2_->setVisible(changeMode_);
  // Needed besides resizeEvent(): an unchanged size brings no resize, yet new captions may have
  // altered the size hints.
  arrange();
  if (isVisible()) passwort1_->setFocus();
}

void FrmPassworteingabe::arrange() {
  if (isMinimized()) return;
  const double px = 1.0 / 15;  // twips per pixel on the reference screen
  // Cuts off the fraction: 1100 becomes 73 pixels, 400 becomes 26.
  auto T = [&](double v) { return int(v * px); };
  const int W = width(), H = height();
  ok_->setGeometry(W - T(1100) - T(300), H / 2 - T(400) - T(200), T(1100), T(400));
  abbruch_->setGeometry(ok_->x(), H / 2 + T(200), T(1100), T(400));
  label1_->setGeometry(T(600), T(600), std::max(label1_->sizeHint().width(), label2_->sizeHint().width()),
                       label1_->sizeHint().height());
  // Both labels can share one place because activate() shows just one of them, depending on the
  // role.
  label11_->setGeometry(label1_->geometry());
  // QRect::bottom() is the last row inside the label, hence the 1 before the gap.
  passwort1_->setGeometry(T(600), label1_->geometry().bottom() + 1 + T(300), T(2500), passwort1_->sizeHint().height());
  label2_->setGeometry(T(600), H / 2 + T(600), label1_->width(), label2_->sizeHint().height());
  passwort2_->setGeometry(T(600), label2_->geometry().bottom() + 1 + T(300), T(2500), passwort2_->sizeHint().height());
}

// Leaves the window open for another try. The second box is cleared just for a change, where both
// entries have to be typed again.
void FrmPassworteingabe::refuse(const QString& text, bool both) {
  showNotice(0, 0, text);
  passwort1_->clear();
  if (both) passwort2_->clear();
  if (isVisible()) passwort1_->setFocus();
}

void FrmPassworteingabe::ok_Click() {
  if (!changeMode_) {
    const SupervisorEntry result = checkSupervisorEntry(passwort1_->text());
    if (result == SupervisorEntry::Accepted) {
      // close() merely hides the window, so text left here would still be in the box at the next
      // showing.
      passwort1_->clear();
      enterSupervisorMode(main_);
      close();
      return;
    }
    refuse(supervisorRefusalText(result), false);
    return;
  }
  const QString first = passwort1_->text();
  // Two empty boxes match each other, so emptiness is tested separately; both cases get the same
  // refusal text.
  if (!first.isEmpty() && first == passwort2_->text()) {
    writeSetting(keySupervisorPassword(), protectPassword(first));
    passwort1_->clear();
    passwort2_->clear();
    showNotice(0, 0, languageTable().text(9, kPasswordChangedText));
    close();
    return;
  }
  refuse(languageTable().text(9, kWrongPasswordText), true);
}

void FrmPassworteingabe::abbruch_Click() { close(); }

bool FrmPassworteingabe::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // In a change, Return in the first box leads on to the second; in every other case it acts
      // as ok. Returning true keeps the key from the box itself.
      if (watched == passwort1_ && changeMode_) {
        if (isVisible()) passwort2_->setFocus();
      } else if (watched == passwort1_ || watched == passwort2_) {
        ok_Click();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FrmPassworteingabe::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window came back after a message, so the role and the layout stay as they are. The flag is
  // used up here, so that the following showing is set up normally.
  if (setUp_ && state().messageHidden) {
    state().messageHidden = false;
    return;
  }
  activate();
}

void FrmPassworteingabe::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void FrmPassworteingabe::closeEvent(QCloseEvent* event) {
  // Makes the next showing run activate() again and read the role anew, even if messageHidden is
  // set by then.
  setUp_ = false;
  if (machineState().ClosingAllForms) {
    event->accept();
    return;
  }
  // Ignoring the event keeps Qt from closing the window; hiding it leaves the object ready for
  // reuse. When all forms are being closed, the event is accepted instead.
  event->ignore();
  hide();
}

}  // namespace svc
