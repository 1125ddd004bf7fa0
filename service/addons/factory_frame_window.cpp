/*
 * Builds the frame's controls, places them and passes clicks, shows and closes on to the flows of
 * the derived window. A show queues Form_Activate, where the flows accept or refuse the machine
 * before the controls are placed and refreshed. Clicks go through Command_Click and Abbruch_Click
 * to the flows, whose display state comes back through showFlows. The messageHidden flag in the
 * shared program state is handed to the flows on activation and written back afterwards.
 */
#include "addons/factory_frame_window.h"

#include "core/end_service_function.h"
#include "parameters/file_save_open.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "core/wrap_button.h"
#include "engine/comm_engine.h"
#include "lists/language_table.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <cmath>

namespace addons {

namespace {

// Layout sums are fractional twips, so they are rounded first; a plain cast would cut 1499.9 to
// 1499.
int px(double twips) { return svc::toPixels(int(std::lround(twips))); }
double twips(int pixels) { return double(pixels) * svc::kTwipsPerPixel; }

// Takes the colour packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
QColor colour(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }

QFont arial(int points) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(points);
  return f;
}

}  // namespace

// A null engine falls back to the program's engine, which is dereferenced at once and so must
// exist by then. The derived part is not built yet, so the pure virtual flow functions must not be
// called from this body.
FactoryFrameWindow::FactoryFrameWindow(const QString& name, engine::CommEngine* engine, QWidget* parent)
    : QWidget(parent), engine_(engine ? *engine : *engine::programEngine()) {
  setObjectName(name);
  setWindowTitle(QStringLiteral("Werkparameter"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  static const char* captions[] = {"Werkseinstellungen laden", "archivierte Maschinenparameter laden",
                                   "Maschinenparameter archivieren"};
  for (int i = 0; i < 3; ++i) {
    // The captions are longer than the buttons are wide: they wrap.
    auto* b = new svc::WrapButton(QString::fromUtf8(captions[i]), this);
    b->setObjectName(QStringLiteral("Command_%1").arg(i));
    connect(b, &QPushButton::clicked, this, [this, i] { Command_Click(i); });
    commands_[size_t(i)] = b;
  }
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), this);
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  connect(abbruch_, &QPushButton::clicked, this, &FactoryFrameWindow::Abbruch_Click);
  output_ = new QTextEdit(this);
  output_->setObjectName(QStringLiteral("OutputWindow"));
  output_->setReadOnly(true);
  output_->setFont(arial(10));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("Statuszeile"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setFrameShape(QFrame::Box);
  status_->setFont(arial(12));
  status_->setAutoFillBackground(true);
  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("DisplayLogo"));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize area = screen ? screen->availableGeometry().size() : QSize(1024, 768);
  const svc::ProgramState& ps = svc::state();
  // Takes 80 percent of the usable screen, divided by the program's scale: 1920 pixels at scale 1
  // give a width of 1536. The lower bound of 0.01 keeps a zero scale from dividing by zero.
  resize(int(area.width() * 0.8 / std::max(0.01f, ps.screenScaleX)),
         int(area.height() * 0.8 / std::max(0.01f, ps.screenScaleY)));
}

FactoryFrameWindow::~FactoryFrameWindow() = default;

void FactoryFrameWindow::Command_Click(int index) {
  shownLines_ = 0;
  output_->clear();
  runCommand(index);
}

// The flows decide: when they answer false the window stays up and messageHidden is left alone.
void FactoryFrameWindow::Abbruch_Click() {
  if (abbruchFlows()) {
    svc::state().messageHidden = true;
    hide();
  }
}

// Because the call is queued, the window may have been hidden again in the meantime; then nothing
// is activated.
void FactoryFrameWindow::Form_Activate() {
  if (!isVisible()) return;
  // The flows work on a local copy that they may clear. It is written back before a refusal sets
  // the shared flag to true.
  bool hidden = svc::state().messageHidden;
  const bool accepted = activateFlows(hidden);
  svc::state().messageHidden = hidden;
  if (!accepted) {
    svc::state().messageHidden = true;
    hide();
    return;
  }
  ObjektePositionieren();
  changed();
}

QString FactoryFrameWindow::text(int group, int number) { return svc::languageTable().text(group, number); }

bool FactoryFrameWindow::ask(const QString& question) {
  const bool yes = svc::askQuestion(0, question);
  // The question box may leave another window in front, so this one is brought back up.
  raise();
  return yes;
}

void FactoryFrameWindow::notice(const QString& message) { (void)svc::showNotice(0, 0, message); }

QString FactoryFrameWindow::fileDialog(const QString& mode, const QString& root) {
  const svc::InstallPaths& p = svc::state().paths;
  return svc::FileSaveOpen(mode, QStringLiteral("*"), 0, p.installDrive + p.productFolder, root, std::nullopt, this);
}

// Without a registered main window the port counts as closed.
bool FactoryFrameWindow::portOpen() {
  auto* main = svc::mainWindowAccess();
  return main && main->getComOpen();
}

void FactoryFrameWindow::endServiceFunction() {
  // A procedure registered for this job takes precedence; the direct call below runs only when the
  // registry reports that none handled it.
  if (svc::WindowRegistry::instance().call(svc::ProcedureId::EndServiceFunction)) return;
  svc::EndServiceContext c{svc::machineState(), engine_.req(), {}, {}};
  svc::endServiceFunction(c);
}

void FactoryFrameWindow::showFlows(const FactoryDisplay& f) {
  const std::vector<FactoryDisplay::LogLine>& log = f.log;
  for (int i = 0; i < 3; ++i) commands_[size_t(i)]->setEnabled(f.commandEnabled[size_t(i)]);
  status_->setText(f.status);
  QPalette p = status_->palette();
  p.setColor(QPalette::Window, colour(f.statusColour));
  status_->setPalette(p);
  // A new flow starts with an empty log: the window starts its text afresh.
  if (log.size() < shownLines_) {
    output_->clear();
    shownLines_ = 0;
  }
  // shownLines_ is both the loop index and the count of lines already on screen. With 3 shown and
  // 5 in the log, only entries 3 and 4 are appended, so repeated calls are cheap and never double
  // a line.
  for (; shownLines_ < log.size(); ++shownLines_) {
    output_->setTextColor(colour(log[shownLines_].colour));
    output_->append(log[shownLines_].text);
  }
}

// Works in twips of the current window size and converts at the last moment, so rounding errors do
// not add up from one control to the next.
void FactoryFrameWindow::ObjektePositionieren() {
  if (isMinimized()) return;
  const double W = twips(width()), H = twips(height());
  commands_[0]->setFont(arial(12));
  commands_[0]->setGeometry(px((W - 3500) / 2), px(0.15 * H), px(3500), px(1500));
  const double top1 = 0.15 * H + 1500 + 0.06 * H;
  commands_[1]->setFont(arial(10));
  commands_[1]->setGeometry(px(0.10 * W), px(top1), px(2500), px(975));
  commands_[2]->setFont(arial(10));
  commands_[2]->setGeometry(px(0.90 * W - 2500), px(top1), px(2500), px(975));
  const double statusH = 0.04 * H;
  const double statusTop = H - statusH - 20;
  status_->setGeometry(0, px(statusTop), width(), px(statusH));
  const double abbruchH = 495, abbruchW = 1500;
  const double logTop = top1 + 975 + 0.06 * H;
  const double logW = 0.5 * W, logLeft = (W - logW) / 2;
  // The log ends level with the top of Abbruch. With H = 10000, logTop is 5175 and statusTop 9580,
  // so the height is 9580 - 495 - 400 - 5175 = 3510 and the log ends at 8685. In a low window the
  // height stays at 300.
  const double logH = std::max(300.0, statusTop - abbruchH - 0.04 * H - logTop);
  output_->setGeometry(px(logLeft), px(logTop), px(logW), px(logH));
  // Centres Abbruch in the strip to the right of the log: with W = 10000 the log ends at 7500 and
  // the button runs from 8000 to 9500.
  const double abbruchLeft = (W - logLeft - logW - abbruchW) / 2 + logLeft + logW;
  abbruch_->setGeometry(px(abbruchLeft), px(statusTop - 0.04 * H - abbruchH), px(abbruchW), px(abbruchH));
  logo_->setGeometry(px(W - 1200 - 50), px(200), px(1200), px(1200));
  afterLayout();
}

void FactoryFrameWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Queued: the activation may show a message and wait in the event loop.
  QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void FactoryFrameWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ObjektePositionieren();
}

void FactoryFrameWindow::closeEvent(QCloseEvent* event) {
  // The close box acts as Abbruch; the window is hidden, never unloaded.
  event->ignore();
  // After a lost connection every window goes: the flows were told to stop
  // by their abort flag, and a running one would keep the window up.
  if (svc::machineState().ClosingAllForms) {
    hide();
    return;
  }
  Abbruch_Click();
}

}  // namespace addons
