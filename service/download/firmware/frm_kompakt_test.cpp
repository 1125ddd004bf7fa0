/*
 * Shows one KompaktTest model in a fixed-size window and passes the user's input on to it. Typing
 * and clicks call the model's methods; the model answers through its `changed` hook, which runs
 * refresh() and copies its fields into the controls. While that copy runs, refreshing_ keeps the
 * handlers that check it from reporting it as user input. Further hooks let the model reset the
 * port's buffer counts, ask for a file and show a message. Gaining the focus activates the model,
 * and closing calls its queryUnload() before the window is hidden or closed.
 */
#include "download/firmware/frm_kompakt_test.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/window_registry.h"
#include "base/program_state.h"
#include "download/download_window.h"

namespace download {

namespace {

// The position is relative to `parent`, which also owns the new box: boxes inside the group box
// count from its corner, not the window's.
QLineEdit* box(QWidget* parent, const char* name, int x, int y, int w = 60) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setGeometry(x, y, w, 24);
  return e;
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, int w = 170) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, 24);
  return l;
}

// The text is written only when it differs, because setText() moves the cursor to the end and
// drops the undo history. A refresh caused by typing in the middle of a value would otherwise
// throw the cursor out of place.
void setBox(QLineEdit* e, const TestBox& b) {
  if (e->text() != b.text) e->setText(b.text);
  e->setEnabled(b.enabled);
}

}  // namespace

// The model is created in the initializer list because the handlers below capture a reference to
// it. That reference stays valid as long as model_ keeps the same object, so model_ must not be
// replaced later.
FrmKompaktTest::FrmKompaktTest(DownloadContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      model_(std::make_unique<KompaktTest>(context)) {
  setObjectName(QStringLiteral("KompaktTest"));
  setWindowTitle(QStringLiteral("Kommunikationstest für Geräte mit Kompakt-/Hybridsteuerungen"));
  setFixedSize(600, 520);
  KompaktTest& m = *model_;

  label(this, QStringLiteral("Geräteadresse:"), 20, 20);
  modulAdresse_ = box(this, "TextModulAdresse", 200, 20);
  modulAdresse_->setEnabled(false);
  label(this, QStringLiteral("Modul-Typ:"), 20, 50);
  modultyp_ = box(this, "Modultyp", 200, 50, 100);
  label(this, QStringLiteral("Modul-Variante:"), 20, 80);
  modulvariante_ = box(this, "Modulvariante", 200, 80, 100);
  label(this, QStringLiteral("Modul-Version:"), 20, 110);
  modulversion_ = box(this, "Modulversion", 200, 110, 100);
  for (QLineEdit* e : {modultyp_, modulvariante_, modulversion_}) e->setReadOnly(true);

  lesen_ = new QRadioButton(QStringLiteral("Lesen"), this);
  lesen_->setObjectName(QStringLiteral("OptionLesen"));
  lesen_->setGeometry(340, 20, 120, 24);
  schreiben_ = new QRadioButton(QStringLiteral("Schreiben"), this);
  schreiben_->setObjectName(QStringLiteral("OptionSchreiben"));
  schreiben_->setGeometry(340, 50, 120, 24);

  label(this, QStringLiteral("Lese-/Schreibadresse:"), 20, 150);
  adresse_ = box(this, "TextAdresse", 200, 150);
  label(this, QStringLiteral("Anzahl Daten:       (1 - 14)"), 20, 180);
  anzahl_ = box(this, "TextAnzahl", 200, 180);
  label(this, QStringLiteral("Daten / low:"), 20, 210);
  low_ = box(this, "TextDatenLow", 200, 210);
  label(this, QStringLiteral("Daten / high:"), 20, 240);
  high_ = box(this, "TextDatenHigh", 200, 240);

  auto* frame = new QGroupBox(QStringLiteral("Blockdaten 3-14"), this);
  frame->setGeometry(300, 140, 280, 130);
  // Six columns 45 pixels apart: the last starts at 10 + 45 * 5 = 235 and ends at 275, just inside
  // the 280 pixel frame. The name given to box() is replaced at once by an indexed one,
  // TextDatenLowBlock(0) to TextDatenLowBlock(5), and likewise for the high row.
  for (int i = 0; i < 6; ++i) {
    lowBlock_[size_t(i)] = box(frame, "TextDatenLowBlock", 10 + 45 * i, 30, 40);
    highBlock_[size_t(i)] = box(frame, "TextDatenHighBlock", 10 + 45 * i, 70, 40);
    lowBlock_[size_t(i)]->setObjectName(QStringLiteral("TextDatenLowBlock(%1)").arg(i));
    highBlock_[size_t(i)]->setObjectName(QStringLiteral("TextDatenHighBlock(%1)").arg(i));
  }

  single_ = new QPushButton(QStringLiteral("Single"), this);
  single_->setObjectName(QStringLiteral("CommandSingle"));
  single_->setGeometry(20, 290, 120, 32);
  zyklus_ = new QPushButton(QStringLiteral("zyklisch"), this);
  zyklus_->setObjectName(QStringLiteral("CommandZyklus"));
  zyklus_->setGeometry(160, 290, 120, 32);
  counter_ = label(this, QStringLiteral("Zyklus:"), 300, 294, 200);
  counter_->setObjectName(QStringLiteral("LabelZyklusCounter"));
  download_ = new QPushButton(QStringLiteral("Start Firmwareupdate"), this);
  download_->setObjectName(QStringLiteral("CommandDownload"));
  download_->setGeometry(20, 350, 200, 32);
  texte_ = new QCheckBox(QStringLiteral("Meldungstexte auch übertragen"), this);
  texte_->setObjectName(QStringLiteral("OptionTexte"));
  texte_->setGeometry(240, 354, 300, 24);
  abbruch_ = new QPushButton(QStringLiteral("Abbruch Download"), this);
  abbruch_->setObjectName(QStringLiteral("CommandAbbruchDownload"));
  abbruch_->setGeometry(20, 400, 200, 32);
  status_ = label(this, QString(), 20, 460, 560);
  status_->setObjectName(QStringLiteral("LabelStatus"));
  status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  // textEdited reports only the user's typing, not setText(), so filling a box from the model does
  // not come back as an edit.
  auto edited = [this](QLineEdit* e, auto fn) {
    connect(e, &QLineEdit::textEdited, this, [this, fn](const QString& t) {
      if (!refreshing_) fn(t);
    });
  };
  edited(adresse_, [&m](const QString& t) { m.editAddress(t); });
  edited(anzahl_, [&m](const QString& t) { m.editCount(t); });
  edited(low_, [&m](const QString& t) { m.editLow(t); });
  edited(high_, [&m](const QString& t) { m.editHigh(t); });
  for (int i = 0; i < 6; ++i) {
    edited(lowBlock_[size_t(i)], [&m, i](const QString& t) { m.editBlock(false, i, t); });
    edited(highBlock_[size_t(i)], [&m, i](const QString& t) { m.editBlock(true, i, t); });
  }
  // clicked is not emitted by setChecked(), so the radio buttons need no refreshing_ check; the
  // check box below uses toggled, which is, and does need it.
  connect(lesen_, &QRadioButton::clicked, this, [&m] { m.clickLesen(); });
  connect(schreiben_, &QRadioButton::clicked, this, [&m] { m.clickSchreiben(); });
  connect(texte_, &QCheckBox::toggled, this, [this, &m](bool on) {
    if (!refreshing_) m.setTexte(on);
  });
  connect(single_, &QPushButton::clicked, this, [&m] { m.singleClick(); });
  connect(zyklus_, &QPushButton::clicked, this, [&m] { m.zyklusClick(); });
  connect(download_, &QPushButton::clicked, this, [&m] { m.downloadClick(); });
  connect(abbruch_, &QPushButton::clicked, this, [this, &m] {
    if (confirmTransferAbort(this)) m.abbruchDownloadClick();
  });

  // Set only after all controls exist, since refresh() touches each of them.
  m.changed = [this] { refresh(); };
  // Without a main window to reach, the request does nothing.
  m.discardPortBuffers = [] {
    if (auto* w = svc::mainWindowAccess()) {
      w->setComInBufferCount(0);
      w->setComOutBufferCount(0);
    }
  };
  // Cancelling the dialog gives the model an empty string.
  m.chooseFile = [this](const QString& folder) {
    return QFileDialog::getOpenFileName(this, QString(), folder, QString(), nullptr, QFileDialog::ReadOnly);
  };
  // The window is out of the way while the notice is requested. Showing it again can make it the
  // active window, which activates the model once more through changeEvent().
  m.showMessage = [this](const QString& text) {
    hide();
    svc::showNotice(0, 0, text);
    show();
  };
  refresh();
}

FrmKompaktTest::~FrmKompaktTest() = default;

// refreshing_ must be cleared on every way out: an early return added in between would leave the
// edit handlers ignoring the user for good.
void FrmKompaktTest::refresh() {
  refreshing_ = true;
  const KompaktTest& m = *model_;
  modulAdresse_->setText(m.TextModulAdresse);
  modultyp_->setText(m.Modultyp);
  modulvariante_->setText(m.Modulvariante);
  modulversion_->setText(m.Modulversion);
  setBox(adresse_, m.TextAdresse);
  setBox(anzahl_, m.TextAnzahl);
  setBox(low_, m.TextDatenLow);
  setBox(high_, m.TextDatenHigh);
  for (size_t i = 0; i < 6; ++i) {
    setBox(lowBlock_[i], m.TextDatenLowBlock[i]);
    setBox(highBlock_[i], m.TextDatenHighBlock[i]);
  }
  lesen_->setChecked(m.OptionLesen);
  schreiben_->setChecked(m.OptionSchreiben);
  // Qt ignores setChecked(false) on the checked button of an exclusive pair. If Lesen was on and
  // the model now has neither option set, the calls above leave it on, so exclusivity is lifted
  // while both are cleared and then restored.
  if (!m.OptionLesen && !m.OptionSchreiben) {
    lesen_->setAutoExclusive(false);
    schreiben_->setAutoExclusive(false);
    lesen_->setChecked(false);
    schreiben_->setChecked(false);
    lesen_->setAutoExclusive(true);
    schreiben_->setAutoExclusive(true);
  }
  lesen_->setEnabled(m.optionsEnabled);
  schreiben_->setEnabled(m.optionsEnabled);
  single_->setEnabled(m.singleEnabled);
  zyklus_->setEnabled(m.zyklusEnabled);
  download_->setEnabled(m.downloadEnabled);
  texte_->setEnabled(m.texteEnabled);
  texte_->setChecked(m.OptionTexte);
  abbruch_->setVisible(m.abbruchVisible);
  counter_->setVisible(m.counterVisible);
  counter_->setText(m.LabelZyklusCounter);
  status_->setText(m.LabelStatus);
  refreshing_ = false;
}

// The event comes on losing the focus as well as on gaining it; isActiveWindow() lets only the
// gain through.
void FrmKompaktTest::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) model_->activate();
}

// queryUnload() runs on each close, even when the window is merely hidden. Only while all windows
// are closing is the event accepted; otherwise the window and its model stay alive for the next
// showing.
void FrmKompaktTest::closeEvent(QCloseEvent* e) {
  model_->queryUnload();
  if (svc::machineState().ClosingAllForms) {
    e->accept();
    return;
  }
  e->ignore();
  hide();
}

// Only a factory is handed over here; the window and its model are created when that function is
// called.
void registerKompaktTestWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::KompaktTest, [] {
    return new FrmKompaktTest(programDownloadContext(), svc::mainWindow());
  });
}

}  // namespace download
