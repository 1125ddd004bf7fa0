#include "addons/controller_factory_window.h"

#include "core/end_service_function.h"
#include "core/file_save_open.h"
#include "core/frm_meldung.h"
#include "core/frm_service.h"
#include "core/language_apply.h"
#include "core/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "lists/language_table.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_registration.h"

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

int px(double twips) { return svc::toPixels(int(std::lround(twips))); }
double twips(int pixels) { return double(pixels) * svc::kTwipsPerPixel; }
QColor colour(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }
QFont arial(int points) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(points);
  return f;
}

}  // namespace

ControllerFactoryWindow::ControllerFactoryWindow(ControllerKind kind, engine::CommEngine* engine, QWidget* parent)
    : QWidget(parent), kind_(kind), engine_(engine ? *engine : *engine::programEngine()) {
  setObjectName(controllerWindowName(kind));
  setWindowTitle(QStringLiteral("Werkparameter"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  flows_ = std::make_unique<ControllerFactory>(kind, engine_, *this);
  static const char* captions[] = {"Werkseinstellungen laden", "archivierte Maschinenparameter laden",
                                   "Maschinenparameter archivieren"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(QString::fromUtf8(captions[i]), this);
    b->setObjectName(QStringLiteral("Command_%1").arg(i));
    connect(b, &QPushButton::clicked, this, [this, i] { Command_Click(i); });
    commands_[size_t(i)] = b;
  }
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), this);
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  connect(abbruch_, &QPushButton::clicked, this, &ControllerFactoryWindow::Abbruch_Click);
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
  resize(int(area.width() * 0.8 / std::max(0.01f, ps.screenScaleX)),
         int(area.height() * 0.8 / std::max(0.01f, ps.screenScaleY)));
  ObjektePositionieren();
  showState();
}

ControllerFactoryWindow::~ControllerFactoryWindow() = default;

void ControllerFactoryWindow::Command_Click(int index) {
  shownLines_ = 0;
  output_->clear();
  flows_->command(index);
}

void ControllerFactoryWindow::Abbruch_Click() {
  if (flows_->abbruch()) {
    svc::state().messageHidden = true;
    hide();
  }
}

void ControllerFactoryWindow::Form_Activate() {
  if (!isVisible()) return;
  bool hidden = svc::state().messageHidden;
  const bool accepted = flows_->activate(hidden);
  svc::state().messageHidden = hidden;
  if (!accepted) {
    svc::state().messageHidden = true;
    hide();
    return;
  }
  ObjektePositionieren();
  showState();
}

QString ControllerFactoryWindow::text(int group, int number) { return svc::languageTable().text(group, number); }
bool ControllerFactoryWindow::ask(const QString& question) {
  const bool yes = svc::askQuestion(0, question);
  raise();
  return yes;
}
void ControllerFactoryWindow::notice(const QString& message) { (void)svc::showNotice(0, 0, message); }

QString ControllerFactoryWindow::fileDialog(const QString& mode, const QString& root) {
  const svc::InstallPaths& p = svc::state().paths;
  return svc::FileSaveOpen(mode, QStringLiteral("*"), 0, p.installDrive + p.productFolder, root, std::nullopt, this);
}

bool ControllerFactoryWindow::portOpen() {
  auto* main = dynamic_cast<svc::FrmService*>(svc::mainWindow());
  return main && main->getComOpen();
}

void ControllerFactoryWindow::callProcedure(const char* name) {
  (void)svc::WindowRegistry::instance().call(QString::fromLatin1(name));
}

void ControllerFactoryWindow::requestParameterMode() {
  switch (kind_) {
    case ControllerKind::Hybrid: callProcedure("unihybrid.ParamodeOnHybrid"); break;
    case ControllerKind::Kompakt: callProcedure("unikompakt.ParamodeOnKompakt"); break;
    case ControllerKind::Mervo: callProcedure("unikompakt.ParamodeOnMervo"); break;
    case ControllerKind::Stm32Kompakt: callProcedure("unikompakt.ParamodeOnStm32"); break;
  }
}

void ControllerFactoryWindow::parameterModeOff() {
  switch (kind_) {
    case ControllerKind::Hybrid: callProcedure("unihybrid.ParamodeOffHybrid"); break;
    case ControllerKind::Kompakt: callProcedure("unikompakt.ParamodeOffKompakt"); break;
    case ControllerKind::Mervo: callProcedure("unikompakt.ParamodeOffMervo"); break;
    case ControllerKind::Stm32Kompakt: callProcedure("unikompakt.ParamodeOffStm32"); break;
  }
}

void ControllerFactoryWindow::endServiceFunction() {
  if (svc::WindowRegistry::instance().call(QStringLiteral("Init.EndServiceFunction"))) return;
  svc::EndServiceContext c{svc::machineState(), engine_.req(), {}, {}};
  svc::endServiceFunction(c);
}

void ControllerFactoryWindow::registerCanList() {
  const auto list = parameters::controllerList(40, true);
  if (!list) return;
  const QString root = parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath),
                                                     svc::state().languageIndex);
  parameters::ConverterLibrarySink sink(engine::converterLibraries());
  parameters::registerCanList(sink, parameters::parameterListPath(root, *list));
}

void ControllerFactoryWindow::changed() { showState(); }

void ControllerFactoryWindow::showState() {
  const ControllerFactory& f = *flows_;
  for (int i = 0; i < 3; ++i) commands_[size_t(i)]->setEnabled(f.commandEnabled[size_t(i)]);
  status_->setText(f.status);
  QPalette p = status_->palette();
  p.setColor(QPalette::Window, colour(f.statusColour));
  status_->setPalette(p);
  if (f.log.size() < shownLines_) {
    output_->clear();
    shownLines_ = 0;
  }
  for (; shownLines_ < f.log.size(); ++shownLines_) {
    output_->setTextColor(colour(f.log[shownLines_].colour));
    output_->append(f.log[shownLines_].text);
  }
}

void ControllerFactoryWindow::ObjektePositionieren() {
  if (isMinimized()) return;
  // The layout of the module windows' factory-parameter frame.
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
  const double logH = std::max(300.0, statusTop - abbruchH - 0.04 * H - logTop);
  output_->setGeometry(px(logLeft), px(logTop), px(logW), px(logH));
  const double abbruchLeft = (W - logLeft - logW - abbruchW) / 2 + logLeft + logW;
  abbruch_->setGeometry(px(abbruchLeft), px(statusTop - 0.04 * H - abbruchH), px(abbruchW), px(abbruchH));
  logo_->setGeometry(px(W - 1200 - 50), px(200), px(1200), px(1200));
}

void ControllerFactoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Queued: the activation may show a message and wait in the event loop.
  QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void ControllerFactoryWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ObjektePositionieren();
}

void ControllerFactoryWindow::closeEvent(QCloseEvent* event) {
  // The close box acts as Abbruch; the window is hidden, never unloaded.
  event->ignore();
  Abbruch_Click();
}

void registerControllerFactoryWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (ControllerKind k : kControllerKinds)
    r.registerWindow(controllerWindowName(k), [k]() -> QWidget* { return new ControllerFactoryWindow(k); });
}

}  // namespace addons
