#include "core/frm_meldung.h"
#include "core/main_window_access.h"

#include "core/caption_tables.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "base/wait.h"

namespace svc {

namespace {

QPointer<FrmMeldung> g_window;
QPointer<QWidget> g_mainWindow;
std::function<void()> g_languageApplier;
int g_lastButtons = 0;

constexpr int kButtonWidth = 1800;  // twips
constexpr int kButtonHeight = 500;
constexpr int kButtonGap = 100;

QFont messageFont(bool bold) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(12);
  f.setBold(bold);
  return f;
}

void placeCentred(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect s = screen->geometry();
  w->move(s.x() + (s.width() - w->width()) / 2, s.y() + (s.height() - w->height()) / 2);
}

// The message belongs to the window the user works in (a parameter editor
// during its write, say): the window system keeps it in front of that window,
// and closing it hands the focus back to that window instead of bringing the
// main window up over it. Without such a window it belongs to the main window.
void keepInFrontOf(FrmMeldung* w, QWidget* active) {
  QWidget* owner = active && active != w ? active->window() : g_mainWindow.data();
  if (owner == w) owner = g_mainWindow.data();
  (void)w->winId();
  if (QWindow* handle = w->windowHandle())
    handle->setTransientParent(owner && owner->isVisible() ? owner->window()->windowHandle() : nullptr);
}

FrmMeldung* ensureWindow() {
  if (!g_window) {
    g_window = new FrmMeldung();
    // A new window takes the button captions of the language loaded so far.
    applyCaptions(g_window);
  }
  return g_window;
}

}  // namespace

QColor messageColour(int colour) {
  switch (colour) {
    case 1: return QColor(192, 192, 192);
    case 2: return QColor(255, 255, 0);
    case 3: return QColor(128, 255, 128);
    case 4: return QColor(255, 144, 128);
    default: return QColor();
  }
}

FrmMeldung::FrmMeldung(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmMeldung"));
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QString());
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(messageFont(true));

  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("Labelmeldung"));
  label_->setAlignment(Qt::AlignCenter);
  label_->setFrameShape(QFrame::NoFrame);
  label_->setAutoFillBackground(true);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::Window, designColour());
  label_->setPalette(pal);

  const char* captions[3] = {"ok", "ja", "no"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(QString::fromLatin1(captions[i]), this);
    b->setObjectName(QStringLiteral("Button_%1").arg(i));
    b->hide();
    connect(b, &QPushButton::clicked, this, [i] { state().messageResult = i + 1; });
    buttons_[static_cast<size_t>(i)] = b;
  }
}

FrmMeldung::~FrmMeldung() {
  // Unloading counts as closing for a caller that still waits; a window that
  // was already replaced by a new one leaves the new message's state alone.
  if (g_window.data() == this) {
    state().messageClosed = true;
    g_window = nullptr;
  }
}

QColor FrmMeldung::designColour() { return QColor(0xE0, 0xE0, 0xE0); }

QColor FrmMeldung::labelColour() const { return label_->palette().color(QPalette::Window); }

bool FrmMeldung::setCaption(int number, const QString& text) {
  if (number < 1 || number > 3) return false;
  buttons_[static_cast<size_t>(number - 1)]->setText(text);
  return true;
}

void FrmMeldung::layoutFor(int buttons, int colour, const QString& text) {
  // Label sized to its text.
  label_->setText(text);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(messageFont(true));
  label_->setFrameShape(QFrame::NoFrame);
  label_->adjustSize();
  const int labelW = toTwips(label_->width());
  const int labelH = toTwips(label_->height());

  cancelButton_ = nullptr;
  for (QPushButton* b : buttons_) {
    b->resize(toPixels(kButtonWidth), toPixels(kButtonHeight));
    b->setEnabled(false);
    b->hide();
    b->setFont(messageFont(true));
    b->setDefault(false);
    b->setAutoDefault(false);
  }

  int winH = labelH + 1400;
  int winW = labelW + 1000;
  auto centreLabel = [&] { label_->move(toPixels((winW - labelW) / 2), toPixels((winH - labelH) / 2)); };
  centreLabel();

  const QColor c = messageColour(colour);
  if (c.isValid()) {
    QPalette pal = label_->palette();
    pal.setColor(QPalette::Window, c);
    label_->setPalette(pal);
  }

  if (buttons == 1) {
    QPushButton* ok = buttons_[0];
    winH += kButtonHeight + kButtonGap;
    ok->move(toPixels((winW - kButtonWidth) / 2), toPixels(winH - kButtonHeight - kButtonGap));
    ok->show();
    ok->setEnabled(true);
    ok->setAutoDefault(true);
    cancelButton_ = ok;
  } else if (buttons == 2) {
    if (4 * kButtonWidth > winW) {
      winW = 4 * kButtonWidth;
      centreLabel();
    }
    winH += kButtonHeight + kButtonGap;
    const int top = winH - kButtonHeight - kButtonGap;
    const int centred = (winW - kButtonWidth) / 2;
    QPushButton* ja = buttons_[1];
    QPushButton* no = buttons_[2];
    ja->move(toPixels(centred - kButtonWidth), toPixels(top));
    no->move(toPixels(centred + kButtonWidth), toPixels(top));
    ja->show();
    ja->setEnabled(true);
    no->show();
    no->setEnabled(true);
    no->setDefault(true);
  }
  setFixedSize(toPixels(winW), toPixels(winH));
  placeCentred(this);
}

void FrmMeldung::closeEvent(QCloseEvent* event) {
  state().messageClosed = true;
  state().messageHidden = true;
  if (machineState().ClosingAllForms) {
    // Really closed (deleted on close): the next message creates the window
    // anew with its design colour.
    if (g_window.data() == this) g_window = nullptr;
    event->accept();
    return;
  }
  // Kept loaded so that the next message reuses its layout and colour.
  event->ignore();
  hide();
}

void FrmMeldung::reject() {
  // Escape presses the cancel button ("ok" of set 1) and nothing else; the
  // window is never dismissed by it.
  if (cancelButton_ && cancelButton_->isVisible() && cancelButton_->isEnabled()) cancelButton_->click();
}

void FrmMeldung::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The default button ("no" of set 2), else the focused one.
    QPushButton* target = nullptr;
    for (QPushButton* b : buttons_) {
      if (b->isDefault() && b->isVisible() && b->isEnabled()) target = b;
    }
    if (!target) {
      for (QPushButton* b : buttons_) {
        if (b->hasFocus() && b->isVisible() && b->isEnabled()) target = b;
      }
    }
    if (target) target->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- the program's message functions ------------------------------------------

int showMessage(int buttons, int colour, const QString& text) {
  ProgramState& st = state();
  st.messageRetried = false;
  // A modal window would keep the user from answering a modeless message:
  // close the other windows first (the one retry of the layout).
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != g_window) {
    st.messageRetried = true;
    closeAllForms();
  }
  FrmMeldung* w = ensureWindow();
  w->layoutFor(buttons, colour, text);
  g_lastButtons = buttons;
  st.messageResult = 0;
  st.messageClosed = false;
  keepInFrontOf(w, QApplication::activeWindow());
  w->show();
  w->raise();
  w->activateWindow();
  if (!st.programEnding && !st.languageError && g_languageApplier) g_languageApplier();
  if (g_window) {
    if (g_window->button(2)->isVisible() && g_window->button(2)->isEnabled()) {
      g_window->button(2)->setFocus();
    } else if (g_window->button(0)->isVisible() && g_window->button(0)->isEnabled()) {
      g_window->button(0)->setFocus();
    }
  }
  return 0;
}

void hideMessage() {
  state().messageHidden = true;
  if (g_window) g_window->hide();
}

FrmMeldung* messageWindow() { return g_window; }

int waitForMessageAnswer() {
  ProgramState& st = state();
  const bool question = g_lastButtons == 2;
  WaitOptions o;
  o.slice = std::chrono::milliseconds(10);
  // Keep the message in front: raise it again when another window got in
  // front of it, at most a few times a second.
  QElapsedTimer sinceRaise;
  o.eachPass = [&sinceRaise] {
    if (!g_window || !g_window->isVisible() || g_window->isActiveWindow()) return;
    if (sinceRaise.isValid() && sinceRaise.elapsed() < 250) return;
    sinceRaise.start();
    g_window->raise();
  };
  waitUntil(
      [&] {
        if (st.messageClosed) return true;
        return question ? st.messageResult != 0 : st.messageResult == 1;
      },
      o);
  if (question && st.messageResult == 0) st.messageResult = 3;
  return st.messageResult;
}

int showNotice(int buttons, int colour, const QString& text) {
  state().messageResult = showMessage(buttons, colour, text);
  const int answer = waitForMessageAnswer();
  hideMessage();
  return answer;
}

bool askQuestion(int colour, const QString& text) {
  state().messageResult = showMessage(2, colour, text);
  const int answer = waitForMessageAnswer();
  hideMessage();
  return answer == 2;
}

void setLanguageApplier(std::function<void()> apply) { g_languageApplier = std::move(apply); }

void setMainWindow(QWidget* window) { g_mainWindow = window; }
QWidget* mainWindow() { return g_mainWindow; }
MainWindowAccess* mainWindowAccess() { return dynamic_cast<MainWindowAccess*>(mainWindow()); }

void closeAllForms() {
  machineState().ClosingAllForms = true;
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* w : windows) {
    if (w == g_mainWindow) continue;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
    if (!w->isVisible() && w != g_window) continue;
    // A window whose close handler refuses is skipped.
    w->close();
  }
  machineState().ClosingAllForms = false;
}

}  // namespace svc
