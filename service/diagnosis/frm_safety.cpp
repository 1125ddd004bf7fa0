/*
 * Shows the records of a safety-sensor module as the communication cycle delivers them. Showing
 * the window calls start(), which opens the port if needed, starts the sensor job and turns pacing
 * on. After each cycle run takeAnswer() feeds a ready record to SafetyMonitor, and display()
 * copies the monitor's results into the labels. finish() takes back what start() changed, guided
 * by openedPort_ and pacingWasOn_; reading_ is true between the two and makes cycle runs outside
 * that span do nothing.
 */
#include "diagnosis/frm_safety.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "core/main_window_access.h"
#include "engine/comm_engine.h"
#include "base/program_state.h"
#include "engine/requests.h"

namespace svc {

namespace {
const char* const kSafetyCaptions[5] = {"Statusbyte", "Sensor 1(links)", "Sensor 2(rechts)", "Sensor 3", "Sensor 4"};

// An invalid colour, such as a default QColor, leaves the border alone and sets no background;
// that is how empty history cells look.
void paint(QLabel* l, const QColor& c) {
  l->setStyleSheet(c.isValid() ? QStringLiteral("background-color: %1; border: 1px solid gray;").arg(c.name())
                               : QStringLiteral("border: 1px solid gray;"));
}
}  // namespace

FrmSafety::FrmSafety(MainWindowAccess& main, QWidget* parent) : QWidget(parent), main_(main) {
  setObjectName(QStringLiteral("frmSafety"));
  setProperty("HelpContextID", 0);
  setWindowTitle(QStringLiteral("Form1"));
  auto label = [this](const QString& name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    return l;
  };
  for (int i = 0; i < 5; ++i) safety_[size_t(i)] = label(QStringLiteral("safety%1").arg(i), QString::fromUtf8(kSafetyCaptions[i]));
  for (int i = 0; i < 4; ++i) sensStat_[size_t(i)] = label(QStringLiteral("sens_stat%1").arg(i), QStringLiteral("Status Sensor%1").arg(i + 1));
  for (int i = 0; i < 2; ++i) fehler_[size_t(i)] = label(QStringLiteral("Sensorfehler%1").arg(i), QStringLiteral("Anzahl Fehler:"));
  counter_ = label(QStringLiteral("Sensorcounter"), QStringLiteral("Werte Sensor1:      Werte Sensor2:"));
  for (int i = 0; i < SafetyMonitor::kCells; ++i) {
    arch1_[size_t(i)] = label(QStringLiteral("Sens1Arch%1").arg(i), {});
    arch2_[size_t(i)] = label(QStringLiteral("Sens2Arch%1").arg(i), {});
    for (QLabel* l : {arch1_[size_t(i)], arch2_[size_t(i)]}) {
      l->setAlignment(Qt::AlignCenter);
      paint(l, {});
    }
  }
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("Stop"));
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), this);
  abbruch_->setObjectName(QStringLiteral("AbbruchButton"));
  connect(stop_, &QPushButton::clicked, this, &FrmSafety::Stop_Click);
  connect(abbruch_, &QPushButton::clicked, this, &FrmSafety::AbbruchButton_Click);
  // Every run of the cycle may have brought one answer: looked at right
  // there, no answer is missed and nothing polls in between.
  main_.onCycleRan(this, [this] { takeAnswer(); });
}

void FrmSafety::Stop_Click() { monitor_.toggleFreeze(); }

void FrmSafety::layoutCells() {
  // Rows of labels on the 1024 x 768 reference, scaled to the window.
  const double sx = width() / 1024.0, sy = height() / 768.0;
  // Scales a reference rectangle and drops fractions: in a window 512 pixels wide, x 40 and width
  // 300 become 20 and 150.
  auto R = [&](int l, int t, int w, int h) { return QRect(int(l * sx), int(t * sy), int(w * sx), int(h * sy)); };
  for (int i = 0; i < 5; ++i) safety_[size_t(i)]->setGeometry(R(40, 30 + i * 40, 300, 30));
  // Moves the fifth label from the row the loop gave it, y 190, to the right of the fourth one at
  // y 150.
  safety_[4]->setGeometry(R(380, 30 + 3 * 40, 300, 30));
  for (int i = 0; i < 3; ++i) sensStat_[size_t(i)]->setGeometry(R(40, 250 + i * 40, 300, 30));
  sensStat_[3]->setGeometry(R(380, 250 + 2 * 40, 300, 30));
  for (int i = 0; i < 2; ++i) fehler_[size_t(i)]->setGeometry(R(40, 390 + i * 40, 300, 30));
  counter_->setGeometry(R(380, 390, 500, 30));
  // The history cells share the width right of the first cell equally.
  const int left = 40;
  const int w = (1024 - left) / SafetyMonitor::kCells - 5;
  for (int i = 0; i < SafetyMonitor::kCells; ++i) {
    arch1_[size_t(i)]->setGeometry(R(left + i * w, 500, w, 30));
    arch2_[size_t(i)]->setGeometry(R(left + i * w, 545, w, 30));
  }
  stop_->setGeometry(R(300, 640, 150, 50));
  abbruch_->setGeometry(R(600, 640, 150, 50));
}

void FrmSafety::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event also comes when a hidden window reappears. A second start() would clear the
  // history, and finding the port already open it would reset openedPort_, so finish() would leave
  // the port open.
  if (reading_) return;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->availableGeometry();
    // The 1024 x 768 reference screen, within the screen at hand.
    resize(std::min(1024, g.width()), std::min(768, g.height()));
  }
  layoutCells();
  start();
}

void FrmSafety::start() {
  monitor_.reset();
  for (int i = 0; i < SafetyMonitor::kCells; ++i) {
    for (QLabel* l : {arch1_[size_t(i)], arch2_[size_t(i)]}) {
      l->clear();
      paint(l, {});
    }
  }
  // Has to match the cells just cleared. With the old colours kept, display() would take a cell as
  // already painted and leave it blank.
  shownColours_ = {};
  engine::CommEngine& e = main_.commEngine();
  openedPort_ = false;
  if (!main_.getComOpen()) {
    main_.setComOpen(true);
    // Asked again because opening can fail; only a port that really opened here is closed by
    // finish().
    openedPort_ = main_.getComOpen();
  }
  reading_ = true;
  engine::startJob(e.req(), engine::Job::SafetySensor);
  // Read before pacing is turned on, so that finish() can tell whether it was on already.
  pacingWasOn_ = e.pacing().enabled();
  e.setPacingEnabled(true);
  // A flag left from earlier would make takeAnswer() show old bytes as the first record.
  e.req().SafetyDataReady = false;
}

void FrmSafety::takeAnswer() {
  engine::RequestInterface& r = main_.commEngine().req();
  // Called after every cycle run, also before start() and after finish(). Clearing the flag below
  // makes each record count once.
  if (!reading_ || !r.SafetyDataReady) return;
  r.SafetyDataReady = false;
  std::array<uint8_t, 5> record{};
  std::copy_n(r.SafetySensorData.begin(), 5, record.begin());
  monitor_.update(record);
  display(monitor_);
}

void FrmSafety::display(const SafetyMonitor& m) {
  // A module answers hundreds of times a second: only what changed is touched.
  auto text = [](QLabel* l, const QString& t) {
    if (l->text() != t) l->setText(t);
  };
  for (int i = 0; i < 5; ++i) text(safety_[size_t(i)], m.safety()[size_t(i)]);
  for (int i = 0; i < 4; ++i) text(sensStat_[size_t(i)], m.sensorStatus()[size_t(i)]);
  for (int i = 0; i < 2; ++i) text(fehler_[size_t(i)], m.sensorErrors()[size_t(i)]);
  text(counter_, m.sensorCounter());
  // Freezing holds only the history cells; the texts above are already updated. shownColours_
  // keeps matching the screen meanwhile, so the first pass after the freeze repaints just the
  // cells that differ.
  if (m.frozen()) return;
  for (int row = 0; row < 2; ++row) {
    const auto& cells = m.history(row + 1);
    auto& labels = row == 0 ? arch1_ : arch2_;
    auto& shown = shownColours_[size_t(row)];
    for (int i = 0; i < SafetyMonitor::kCells; ++i) {
      text(labels[size_t(i)], cells[size_t(i)].text);
      if (shown[size_t(i)] != cells[size_t(i)].colour) {
        shown[size_t(i)] = cells[size_t(i)].colour;
        paint(labels[size_t(i)], shown[size_t(i)]);
      }
    }
  }
}

// A second call does nothing, because reading_ is cleared first. The job is cleared only if it is
// still the sensor job, so a different one that has taken its place survives.
void FrmSafety::finish() {
  if (!reading_) return;
  reading_ = false;
  engine::CommEngine& e = main_.commEngine();
  // Nobody reads the records any more: the job ends here, and a port this
  // window opened is closed again.
  if (engine::jobPending(e.req(), engine::Job::SafetySensor)) engine::clearJob(e.req());
  e.req().SafetyDataReady = false;
  // Pacing that was on before start() stays on, and so does pacing while Online is 1.
  if (!pacingWasOn_ && e.state().Online != 1) e.setPacingEnabled(false);
  if (openedPort_) {
    // The port goes: an exchange in flight would only run into the watchdog
    // and count as a failure.
    if (e.state().Online != 1) {
      engine::ClearExchangeState(e.req(), e.state());
      e.setWatchdogEnabled(false);
    }
    main_.setComOpen(false);
  }
  openedPort_ = false;
}

// The window is used once. deleteLater() waits for the event loop, since the object's own close
// handling is still on the call stack.
void FrmSafety::closeEvent(QCloseEvent* event) {
  finish();
  event->accept();
  deleteLater();
}

}  // namespace svc
