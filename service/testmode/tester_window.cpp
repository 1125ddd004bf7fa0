#include "testmode/tester_window.h"

#include "testmode/stm32_head_tables.h"

#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>

#include "base/clock.h"
#include "core/end_service_function.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "lists/name_tables.h"
#include "online/online_control.h"
#include "parameters/parameter_list_registration.h"
#include "engine/converter_libraries.h"
#include "core/caption_tables.h"
#include "testmode/classic_tables.h"
#include "testmode/hybrid_tester.h"
#include "testmode/mode_word_tables.h"

namespace testmode {

namespace {

// Design captions of the option buttons by their OptionTexts index.
QString designButtonText(int index) {
  static const char* const texts[] = {"aus", "ein", "auf", "zu", "Start", "Stop", "heben", "senken"};
  if (index == 17) return QStringLiteral("senken");
  if (index == 18) return QStringLiteral("heben");
  return index >= 0 && index < 8 ? QString::fromUtf8(texts[index]) : QString();
}

QString optionText(int index) {
  if (index < 0) return {};
  const QString& t = lists::OptionTexts()[size_t(index)];
  return t.isEmpty() ? designButtonText(index) : t;
}

// A language text where the table holds one, the design caption otherwise.
QString orDesign(const QString& text, const QString& design) { return text.isEmpty() ? design : text; }

QColor bgr(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Column widths of the value grid in per cent of its frame.
constexpr double kValueWidths[] = {7, 34, 11.5, 11.5, 11.5, 11.5, 8};

TesterEnvironment programEnvironment() {
  TesterEnvironment env;
  env.secondsCounter2 = [] { return online::secondsCounters().SecondsCounter2; };
  env.timeOfDay = [] { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); };
  env.now = [] { return int64_t(svc::programClock().now().count()); };
  env.parameterWindowMinimised = [] {
    return svc::WindowRegistry::instance().isMinimised(svc::WindowId::frmparameter_modul);
  };
  env.endServiceFunction = [] {
    engine::CommEngine* eng = engine::programEngine();
    if (!eng) return;
    svc::EndServiceContext c{svc::machineState(), eng->req(),
                             [] {
                               if (auto* w = svc::mainWindowAccess())
                                 if (QAction* a = w->menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                             },
                             {}};
    svc::endServiceFunction(c);
  };
  // The head CPU's parameter list of the TX line, for the ZELK converter.
  env.registerZelkLists = [] {
    parameters::ConverterLibrarySink sink(engine::converterLibraries());
    const QString root = parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath),
                                                       svc::state().languageIndex);
    parameters::registerZelkLists(
        sink, root, {{{QStringLiteral("Modul_STM32"), QStringLiteral("Systemparameter_KopfCpuSTM32_DXR_Bat")}, 1}});
  };
  env.logFailed = [] {
    // Shown, not waited for: measuring goes on without the log.
    (void)svc::showMessage(1, 4, QStringLiteral("Die Messwertdatei kann nicht geschrieben werden."));
  };
  return env;
}

}  // namespace

const TesterWindowLook& hybridLook() {
  static const TesterWindowLook look = [] {
    TesterWindowLook l;
    l.pointSize = 9;
    l.scrolls = false;
    l.columnStretch = 35;
    l.switchHeading = "Maschinenfunktionen";
    l.valuesHeading = "Messwerte";
    l.boldGrids = true;
    l.rowPadding = 6;
    l.fitsOnResize = true;
    l.fitMargin = 2;
    l.idleTickMs = 20;
    l.fastTickOnActivation = true;
    return l;
  }();
  return look;
}

TesterWindow::TesterWindow(const QString& name, const QString& designCaption,
                           std::unique_ptr<TesterStrategy> strategy, std::function<const TesterLayout*()> layoutFor,
                           TesterLoop::LogName logName, const TesterWindowLook& look, QWidget* parent)
    : QWidget(parent, Qt::Window), look_(look), strategy_(std::move(strategy)), layoutFor_(std::move(layoutFor)) {
  setObjectName(name);
  setProperty("HelpContextID", 50);
  engine::CommEngine* eng = engine::programEngine();
  Q_ASSERT(eng);
  TesterEnvironment env = programEnvironment();
  // The language texts of the window and the name tables of its family.
  env.applyLanguage = [this] { svc::applyCaptions(this); };
  loop_ = std::make_unique<TesterLoop>(name, *eng, *strategy_, std::move(env), logName);
  timer_.setHandler([this] { tick(); });
  // The loop mostly waits for the engine's job, which only a run of the
  // cycle ends: those runs step it, instead of a tick every few milliseconds.
  if (svc::MainWindowAccess* main = svc::mainWindowAccess()) {
    main->onCycleRan(this, [this] { cycleRan(); });
    stepsOnCycle_ = true;
  }
  build(designCaption);
}

TesterWindow::~TesterWindow() = default;

void TesterWindow::build(const QString& designCaption) {
  setWindowTitle(designCaption);
  QFont arial(QStringLiteral("Arial"));
  arial.setPointSize(look_.pointSize);
  setFont(arial);
  auto* top = new QHBoxLayout(this);
  QFont big = arial;
  big.setPointSize(12);
  // A heading of the design: its text, large and centred.
  auto designHeading = [&](QLabel* label, const char* text, bool blue) {
    if (!text) return;
    label->setText(QString::fromUtf8(text));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(big);
    if (blue) label->setStyleSheet(QStringLiteral("color: blue"));
  };

  // Left: the switch frames in one column (scrollable on small screens).
  QScrollArea* scroll = nullptr;
  QWidget* left = nullptr;
  if (look_.scrolls) {
    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    left = new QWidget(scroll);
    left->setObjectName(QStringLiteral("HauptrahmenAntriebe"));
  } else {
    left = new QGroupBox(this);
    left->setObjectName(QStringLiteral("HauptrahmenAntriebe(0)"));
  }
  mainFrames_[0] = left;
  auto* column = new QVBoxLayout(left);
  column_ = column;
  if (look_.scrolls) column->setSpacing(2);
  const int margin = look_.scrolls ? 4 : 6;
  auto* heading = new QGroupBox(left);
  heading->setObjectName(QStringLiteral("FrameAggregateheading"));
  auto* headingLabel = new QLabel(heading);
  headingLabel->setObjectName(QStringLiteral("LabelAggregateheading"));
  designHeading(headingLabel, look_.switchHeading, false);
  (new QVBoxLayout(heading))->addWidget(headingLabel);
  column->addWidget(heading);

  auto makeOne = [&](int i) {
    auto* box = new QGroupBox(left);
    box->setObjectName(QStringLiteral("OneOption(%1)").arg(i));
    auto* row = new QHBoxLayout(box);
    if (look_.scrolls) row->setContentsMargins(4, 2, 4, 2);
    oneLabels_[size_t(i)] = new QLabel(box);
    oneLabels_[size_t(i)]->setObjectName(QStringLiteral("LabelOneOption(%1)").arg(i));
    one_[size_t(i)] = new QRadioButton(box);
    one_[size_t(i)]->setObjectName(QStringLiteral("OneOptionButton(%1)").arg(i));
    one_[size_t(i)]->setAutoExclusive(false);
    row->addWidget(oneLabels_[size_t(i)], 1);
    row->addWidget(one_[size_t(i)]);
    connect(one_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      loop_->clickOneOption(i);
      refresh();
    });
    oneFrames_[size_t(i)] = box;
    if (!look_.scrolls && i == 0) column->addSpacing(12);
    column->addWidget(box);
    if (!look_.scrolls && i == 0) column->addSpacing(12);
  };
  makeOne(0);
  for (int i = 0; i < 20; ++i) {
    if (i == 14) makeOne(1);  // the calibration button stands after the last drive of the scrubber-drier
    auto* box = new QGroupBox(left);
    box->setObjectName(QStringLiteral("FrameAntrieb(%1)").arg(i));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(margin, 2, margin, 2);
    frameLabels_[size_t(i)] = new QLabel(box);
    frameLabels_[size_t(i)]->setObjectName(QStringLiteral("AntriebOnOff(%1)").arg(i));
    frameLabels_[size_t(i)]->setWordWrap(!look_.scrolls);
    on_[size_t(i)] = new QRadioButton(QStringLiteral("ein"), box);
    on_[size_t(i)]->setObjectName(QStringLiteral("OptionEin(%1)").arg(i));
    off_[size_t(i)] = new QRadioButton(QStringLiteral("aus"), box);
    off_[size_t(i)]->setObjectName(QStringLiteral("OptionAus(%1)").arg(i));
    for (QRadioButton* b : {on_[size_t(i)], off_[size_t(i)]}) b->setAutoExclusive(false);
    row->addWidget(frameLabels_[size_t(i)], 1);
    row->addWidget(on_[size_t(i)]);
    row->addWidget(off_[size_t(i)]);
    connect(on_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      loop_->clickOn(i);
      refresh();
    });
    connect(off_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      loop_->clickOff(i);
      refresh();
    });
    frames_[size_t(i)] = box;
    column->addWidget(box);
  }
  static const char* const liftNames[] = {"Option1ES", "Option2ES", "Option3ES", "Option1Block", "Option3Block"};
  // Lift motors 4 and 5 (the TX line's) stand together in a captioned frame of their own.
  auto* liftPair = new QGroupBox(left);
  liftPair->setObjectName(QStringLiteral("HauptrahmenAntriebe(2)"));
  auto* liftPairColumn = new QVBoxLayout(liftPair);
  liftPairColumn->setContentsMargins(4, 2, 4, 2);
  mainFrames_[2] = liftPair;
  for (int m = 0; m < kLiftMotors; ++m) {
    auto* box = new QGroupBox(m >= 4 ? static_cast<QWidget*>(liftPair) : left);
    box->setObjectName(QStringLiteral("FrameHubmotor(%1)").arg(m));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(4, 2, 4, 2);
    liftLabels_[size_t(m)] = new QLabel(box);
    liftLabels_[size_t(m)]->setObjectName(QStringLiteral("LabelHubmotor(%1)").arg(m));
    v->addWidget(liftLabels_[size_t(m)]);
    for (int mode = 0; mode < 2; ++mode) {
      auto* f = new QFrame(box);
      f->setObjectName(mode == 0 ? QStringLiteral("ThreeOption(%1)").arg(m) : QStringLiteral("BlockOption(%1)").arg(m));
      auto* h = new QHBoxLayout(f);
      h->setContentsMargins(0, 0, 0, 0);
      auto* label = new QLabel(f);
      label->setObjectName(mode == 0 ? QStringLiteral("LabelModeES(%1)").arg(m) : QStringLiteral("LabelModeBlock(%1)").arg(m));
      (mode == 0 ? modeESLabels_ : modeBlockLabels_)[size_t(m)] = label;
      h->addWidget(label, 1);
      const std::vector<testmode::LiftButton> buttons =
          mode == 0 ? std::vector<testmode::LiftButton>{UpES, Stop, DownES}
                    : std::vector<testmode::LiftButton>{UpBlock, DownBlock};
      for (testmode::LiftButton b : buttons) {
        auto* r = new QRadioButton(f);
        r->setObjectName(QStringLiteral("%1(%2)").arg(QLatin1String(liftNames[b])).arg(m));
        r->setAutoExclusive(false);
        lift_[size_t(m)][b] = r;
        h->addWidget(r);
        connect(r, &QRadioButton::clicked, this, [this, m, b] {
          loop_->clickLift(m, b);
          refresh();
        });
      }
      (mode == 0 ? threeOption_ : blockOption_)[size_t(m)] = f;
      v->addWidget(f);
    }
    liftFrames_[size_t(m)] = box;
    if (m >= 4) {
      liftPairColumn->addWidget(box);
    } else {
      column->addWidget(box);
    }
  }
  column->addWidget(liftPair);
  column->addStretch(1);
  // "Wait" while a switch click's commands wait for the loop.
  status_ = new QLabel(QStringLiteral("Wait"), left);
  status_->setObjectName(QStringLiteral("Status"));
  status_->setAlignment(Qt::AlignCenter);
  QFont statusFont = arial;
  statusFont.setPointSize(12);
  status_->setFont(statusFont);
  status_->setAutoFillBackground(true);
  QPalette grey = status_->palette();
  grey.setColor(QPalette::Window, bgr(12632256));
  status_->setPalette(grey);
  status_->hide();
  column->addWidget(status_);
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), left);
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  connect(abbruch_, &QPushButton::clicked, this, [this] {
    // The STM32 head windows close on it; the others only end their loop.
    if (strategy_->cancelCloses())
      close();
    else
      svc::machineState().AbortFormJob = true;
  });
  // The design's column never shows it, nor more than ten switch frames, the
  // lift motors or a second single button: they take no room before the
  // first drawing either.
  if (!look_.scrolls) {
    abbruch_->hide();
    abbruch_->setEnabled(false);
    for (size_t i = 10; i < frames_.size(); ++i) frames_[i]->hide();
    for (QWidget* w : liftFrames_) w->hide();
    oneFrames_[1]->hide();
    liftPair->hide();
  }
  column->addWidget(abbruch_);
  if (scroll) {
    scroll->setWidget(left);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(left->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() + 4);
    top->addWidget(scroll, look_.columnStretch);
  } else {
    top->addWidget(left, look_.columnStretch);
  }
  // The lift motors' own main frame of the design is not used by these layouts.
  for (int i = 1; i < 2; ++i) {
    mainFrames_[size_t(i)] = new QWidget(this);
    mainFrames_[size_t(i)]->setObjectName(QStringLiteral("HauptrahmenAntriebe(%1)").arg(i));
    mainFrames_[size_t(i)]->hide();
  }

  // Right: the value grid and the status grid under it.
  auto* right = new QWidget(this);
  auto* rv = new QVBoxLayout(right);
  auto* valuesHeading = new QGroupBox(right);
  valuesHeading->setObjectName(QStringLiteral("FrameMesswerteheading"));
  auto* valuesHeadingLabel = new QLabel(valuesHeading);
  valuesHeadingLabel->setObjectName(QStringLiteral("LabelMesswerteheading"));
  designHeading(valuesHeadingLabel, look_.valuesHeading, true);
  (new QVBoxLayout(valuesHeading))->addWidget(valuesHeadingLabel);
  rv->addWidget(valuesHeading);
  const int rows[] = {loop_->view().values.rows, loop_->view().status.rows};
  const int columns[] = {kValueGridColumns, kStatusGridColumns};
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(right);
    box->setObjectName(QStringLiteral("FrameMesswerte(%1)").arg(g));
    auto* bv = new QVBoxLayout(box);
    auto* label = new QLabel(box);
    label->setObjectName(QStringLiteral("LabelMesswerte(%1)").arg(g));
    if (look_.valuesHeading) designHeading(label, "", true);
    bv->addWidget(label);
    auto* grid = new QTableWidget(rows[g], columns[g], box);
    grid->setObjectName(QStringLiteral("Messwerttabelle(%1)").arg(g));
    if (look_.boldGrids) {
      QFont bold = arial;
      bold.setBold(true);
      grid->setFont(bold);
    }
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->verticalHeader()->setMinimumSectionSize(0);
    // Rows half as high as the heading row.
    const int rowHeight = grid->fontMetrics().height() + look_.rowPadding;
    grid->verticalHeader()->setDefaultSectionSize(rowHeight);
    grid->setRowHeight(0, 2 * rowHeight);
    for (int r = 0; r < rows[g]; ++r)
      for (int c = 0; c < columns[g]; ++c) grid->setItem(r, c, new QTableWidgetItem);
    connect(grid, &QTableWidget::cellPressed, this, [this, g](int r, int c) {
      loop_->clickGrid(g, r, c);
      refresh();
    });
    bv->addWidget(grid);
    grids_[size_t(g)] = grid;
    rv->addWidget(box, g == 0 ? 3 : 2);
  }
  top->addWidget(right, 100 - look_.columnStretch);
  if (look_.fitsOnResize) grids_[0]->viewport()->installEventFilter(this);
}

void TesterWindow::applyLayoutTexts() {
  const TesterLayout* l = loop_->layout();
  // The design's column names its frames and grids even without tables for the machine.
  if (!l && look_.scrolls) return;
  static const TesterLayout none{"", {}, {}, {}, {}, {}, {}};
  if (!l) l = &none;
  for (int i = 0; i < 20; ++i) {
    const SwitchFrameDef* f = nullptr;
    for (const SwitchFrameDef& s : l->frames)
      if (s.index == i) f = &s;
    const QString design = f ? QString::fromUtf8(f->design) : QString();
    frameLabels_[size_t(i)]->setText(orDesign(lists::DriveTexts()[size_t(i)], design));
    on_[size_t(i)]->setText(optionText(f ? f->onText : 1));
    off_[size_t(i)]->setText(optionText(f ? f->offText : 0));
    // A start button (a calibration) has no off button.
    off_[size_t(i)]->setVisible(!f || f->offText >= 0);
  }
  for (const OneOptionDef& o : l->oneOptions) {
    // Each layout places its single buttons among the frames (the design's
    // column keeps its one above them).
    QWidget* box = oneFrames_[size_t(o.index)];
    if (look_.scrolls) {
      column_->removeWidget(box);
      const int at =
          o.afterFrame < 0 ? column_->indexOf(frames_[0]) : column_->indexOf(frames_[size_t(o.afterFrame)]) + 1;
      column_->insertWidget(at, box);
    }
    oneLabels_[size_t(o.index)]->setText(orDesign(lists::OneOptionTexts()[size_t(o.index)], QString::fromUtf8(o.design)));
    one_[size_t(o.index)]->setText(optionText(o.text));
  }
  static_cast<QGroupBox*>(mainFrames_[2])->setTitle(lists::LiftMotorTexts()[6]);
  for (int m = 0; m < kLiftMotors; ++m) {
    liftLabels_[size_t(m)]->setText(lists::LiftMotorTexts()[size_t(m)]);
    modeESLabels_[size_t(m)]->setText(lists::ModeESTexts()[size_t(m)]);
    modeBlockLabels_[size_t(m)]->setText(lists::ModeBlockTexts()[size_t(m)]);
    // The second caption style names the directions with their own words.
    bool styleTwo = false;
    for (const LiftMotorDef& d : l->lifts)
      if (d.index == m) styleTwo = d.styleTwo;
    lift_[size_t(m)][UpES]->setText(styleTwo ? optionText(18) : optionText(6));
    lift_[size_t(m)][UpBlock]->setText(optionText(6));
    lift_[size_t(m)][Stop]->setText(optionText(5));
    lift_[size_t(m)][DownES]->setText(styleTwo ? optionText(17) : optionText(7));
    lift_[size_t(m)][DownBlock]->setText(optionText(7));
  }
  // Grids: as many rows as the loop shows, headings in row 0, names and
  // units of the shown rows.
  QTableWidget* values = grids_[0];
  QTableWidget* status = grids_[1];
  const TesterView& v = loop_->view();
  const GridView* views[] = {&v.values, &v.status};
  for (int g = 0; g < 2; ++g) {
    QTableWidget* grid = grids_[size_t(g)];
    const int rows = views[g]->rows;
    if (grid->rowCount() != rows) {
      const int before = grid->rowCount();
      grid->setRowCount(rows);
      for (int r = before; r < rows; ++r)
        for (int c = 0; c < grid->columnCount(); ++c) grid->setItem(r, c, new QTableWidgetItem);
    }
    if (!look_.boldGrids) continue;
    grid->setRowHeight(0, 2 * grid->verticalHeader()->defaultSectionSize());
    grid->setRowHeight(1, 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < grid->columnCount(); ++c)
        grid->item(r, c)->setTextAlignment(c == 1 && r > 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
  }
  QFont bold = font();
  bold.setBold(true);
  for (int c = 0; c < kValueGridColumns; ++c) {
    values->item(0, c)->setText(lists::ValueTableHeadings()[size_t(c)]);
    values->item(0, c)->setFont(bold);
  }
  for (int c = 0; c < kStatusGridColumns; ++c) {
    status->item(0, c)->setText(lists::ValueTableHeadings()[size_t(10 + c)]);
    status->item(0, c)->setFont(bold);
  }
  for (int r = 2; r < v.values.rows; ++r) {
    const bool named = !v.values.hidden[size_t(r)] && !loop_->tester().ValueMarked[size_t(r - 2)];
    const ValueRowDef* def = loop_->valueRow(r - 2);
    const size_t text = size_t(def && def->name >= 0 ? def->name : r - 2);
    values->item(r, 1)->setText(named ? lists::ValueNames()[text] : QString());
    values->item(r, 6)->setText(named ? lists::ValueUnits()[text] : QString());
  }
  for (int r = 2; r < v.status.rows; ++r) {
    const bool named = !v.status.hidden[size_t(r)] && !loop_->tester().ValueMarked[size_t(r + 48)];
    status->item(r, 1)->setText(named ? lists::StatusTexts()[size_t(r - 2)] : QString());
  }
  abbruch_->setText(orDesign(QString(), QStringLiteral("Abbruch")));
  abbruch_->setVisible(strategy_->cancelCloses());
  abbruch_->setEnabled(strategy_->cancelCloses());
}

void TesterWindow::refresh() {
  if (look_.fitsOnResize && grids_[0]->viewport()->width() != fittedWidth_) fitColumns();
  const TesterView& v = loop_->view();
  if (v.revision == drawn_) return;
  drawn_ = v.revision;
  const TesterLayout* layout = loop_->layout();
  const int waitLocks = layout ? layout->waitLocksFramesBelow : 12;
  status_->setVisible(v.waiting);
  for (int i = 0; i < 20; ++i) {
    frames_[size_t(i)]->setVisible(v.frameShown[size_t(i)]);
    // A switch command waiting for the loop locks the switch frames.
    frames_[size_t(i)]->setEnabled(v.frameEnabled[size_t(i)] && !(v.waiting && i < waitLocks));
    // While the equipment is read, the switch buttons are locked.
    const bool locked = v.buttonsLocked && i < kLockedFrames;
    on_[size_t(i)]->setEnabled(!locked);
    off_[size_t(i)]->setEnabled(!locked);
    on_[size_t(i)]->setChecked(v.on[size_t(i)]);
    off_[size_t(i)]->setChecked(v.off[size_t(i)]);
  }
  // Rows the machine's equipment leaves out lose their names (each row is
  // looked at once after it was marked).
  const TesterState& t = loop_->tester();
  for (int g = 0; g < 2; ++g) {
    QTableWidget* grid = grids_[size_t(g)];
    const int rows = std::min(g == 0 ? v.values.rows : v.status.rows, grid->rowCount());
    std::vector<bool>& gone = namesGone_[size_t(g)];
    if (gone.size() != size_t(rows)) gone.assign(size_t(rows), false);
    for (int r = 2; r < rows; ++r) {
      if (gone[size_t(r)] || !t.ValueMarked[size_t(g == 0 ? r - 2 : r + 48)]) continue;
      gone[size_t(r)] = true;
      if (grid->item(r, 1)->text().isEmpty()) continue;
      grid->item(r, 1)->setText(QString());
      if (g == 0) grid->item(r, 6)->setText(QString());
    }
  }
  for (int m = 0; m < kLiftMotors; ++m) {
    bool blockButtons = false;
    if (const TesterLayout* l = loop_->layout())
      for (const LiftMotorDef& d : l->lifts)
        if (d.index == m) blockButtons = d.codes[UpBlock] != 0 || d.codes[DownBlock] != 0;
    liftFrames_[size_t(m)]->setVisible(v.liftShown[size_t(m)]);
    // An absent lift motor 4 takes its frame pair with it.
    if (m == 4) mainFrames_[2]->setVisible(v.liftShown[4]);
    liftFrames_[size_t(m)]->setEnabled(!v.waiting && !v.buttonsLocked);
    // Without its module the frame stays, empty: labels, mode frames and stop go.
    for (QWidget* w : {static_cast<QWidget*>(liftLabels_[size_t(m)]), static_cast<QWidget*>(threeOption_[size_t(m)]),
                       static_cast<QWidget*>(blockOption_[size_t(m)])})
      w->setVisible(v.liftControls[size_t(m)]);
    blockOption_[size_t(m)]->setVisible(v.liftControls[size_t(m)] && blockButtons);
    // Without the block mode there is no mode to name beside the buttons.
    modeESLabels_[size_t(m)]->setVisible(blockButtons);
    for (int b = 0; b < kLiftButtons; ++b) lift_[size_t(m)][size_t(b)]->setChecked(v.lift[size_t(m)][size_t(b)]);
  }
  for (int i = 0; i < 2; ++i) {
    oneFrames_[size_t(i)]->setVisible(v.oneShown[size_t(i)]);
    one_[size_t(i)]->setEnabled(!v.buttonsLocked);
    one_[size_t(i)]->setChecked(v.oneChecked[size_t(i)]);
  }
  const GridView* views[] = {&v.values, &v.status};
  for (int g = 0; g < 2; ++g) {
    QTableWidget* grid = grids_[size_t(g)];
    const GridView& gv = *views[g];
    // Only cells that changed since they were drawn are touched: a value
    // that comes again as it stands repaints nothing.
    std::vector<std::optional<Cell>>& drawn = drawnCells_[size_t(g)];
    if (drawn.size() != gv.cells.size()) drawn.assign(gv.cells.size(), std::nullopt);
    const QColor background = grid->palette().color(QPalette::Base);
    for (int r = 1; r < std::min(gv.rows, grid->rowCount()); ++r) {
      const bool hide = gv.hidden[size_t(r)];
      if (grid->isRowHidden(r) != hide) grid->setRowHidden(r, hide);
      for (int c = 0; c < gv.columns; ++c) {
        if (g == 0 && (c == 1 || c == 6)) continue;  // names and units stay
        if (g == 1 && c == 1) continue;
        const Cell& cell = gv.at(r, c);
        std::optional<Cell>& last = drawn[size_t(r * gv.columns + c)];
        if (last && last->text == cell.text && last->colour == cell.colour) continue;
        last = cell;
        QTableWidgetItem* item = grid->item(r, c);
        if (item->text() != cell.text) item->setText(cell.text);
        const QColor colour = cell.colour == kNoColour ? background : bgr(cell.colour);
        if (item->background().color() != colour) item->setBackground(colour);
      }
    }
  }
}

void TesterWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  leftSinceActivation_ = false;
  activateWindow();
}

void TesterWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::ActivationChange) return;
  if (!isActiveWindow()) {
    leftSinceActivation_ = true;
    return;
  }
  // The activation that comes with showing the window is the opening itself.
  if (!leftSinceActivation_ || !loop_->activated()) return;
  leftSinceActivation_ = false;
  // Back from the message window: nothing restarts.
  svc::ProgramState& ps = svc::state();
  if (ps.messageHidden) {
    ps.messageHidden = false;
    return;
  }
  activateWindow();
}

void TesterWindow::activateWindow() {
  if (loop_->closing()) return;
  if (loop_->activated()) {
    // A window that restarts on every activation does so inside its loop.
    if (!strategy_->restartsOnActivation()) return;
    loop_->activate();
    drawn_ = ~uint64_t(0);
    drawnCells_ = {};
    namesGone_ = {};
    refresh();
    if (loop_->running() && (!timer_.isEnabled() || look_.fastTickOnActivation)) {
      timer_.setInterval(2);
      timer_.setEnabled(true);
    }
    return;
  }
  if (!loop_->layoutDone()) {
    const TesterLayout* l = layoutFor_ ? layoutFor_() : nullptr;
    loop_->setLayout(l);
    if (auto* classic = dynamic_cast<ClassicStrategy*>(strategy_.get()))
      classic->scrubberDrier = l != &classicSweeperLayout();
    // The window fills the screen at the program's scale, centred.
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->geometry();
      const svc::ProgramState& ps = svc::state();
      const int w = int(area.width() / std::max(0.01f, ps.screenScaleX));
      const int h = int(area.height() / std::max(0.01f, ps.screenScaleY) * 98 / 100);
      resize(std::min(w, area.width()), std::min(h, area.height()));
      move(area.center() - rect().center());
    }
  }
  const bool layoutBefore = loop_->layoutDone();
  loop_->activate();
  if (!layoutBefore) applyLayoutTexts();
  drawn_ = ~uint64_t(0);
  drawnCells_ = {};
  namesGone_ = {};
  refresh();
  // Column widths follow the frame's width.
  fitColumns();
  if (loop_->running()) {
    timer_.setInterval(2);
    timer_.setEnabled(true);
  }
}

void TesterWindow::fitColumns() {
  QTableWidget* values = grids_[0];
  fittedWidth_ = values->viewport()->width();
  const int width = std::max(200, fittedWidth_ - look_.fitMargin);
  for (int c = 0; c < kValueGridColumns; ++c) values->setColumnWidth(c, int(width * kValueWidths[c] / 100));
  QTableWidget* status = grids_[1];
  status->setColumnWidth(0, values->columnWidth(0));
  status->setColumnWidth(1, values->columnWidth(1) + values->columnWidth(2) + values->columnWidth(3) +
                                values->columnWidth(4));
  status->setColumnWidth(2, values->columnWidth(5) + values->columnWidth(6));
}

bool TesterWindow::eventFilter(QObject* watched, QEvent* e) {
  // The value grid's width changes once the window's layout has settled.
  if (e->type() == QEvent::Resize && watched == grids_[0]->viewport()) fitColumns();
  return QWidget::eventFilter(watched, e);
}

void TesterWindow::tick() {
  if (loop_->closing()) {
    if (!loop_->finishClose()) return;
    finishClose();
    // A loop that runs on after the close carries out its last command.
    if (!loop_->running()) return;
  }
  const bool busy = loop_->run();
  refresh();
  waitsForEngine_ = busy;
  if (!loop_->running()) {
    timer_.setEnabled(false);
    return;
  }
  // Idle (nothing selected, nothing pending) the loop sleeps between rounds;
  // waiting for the engine it is stepped by the cycle's runs.
  const int interval = busy ? waitTickMs() : look_.idleTickMs;
  if (timer_.interval() != interval) timer_.setInterval(interval);
}

void TesterWindow::cycleRan() {
  if (passQueued_ || !timer_.isEnabled() || !(waitsForEngine_ || loop_->closing())) return;
  // While a job of the loop's (or of anyone's) is on its way, a pass finds
  // nothing to do: the run that ends it steps the loop.
  if (engine::jobInFlight(loop_->req())) return;
  // The loop's pass follows the run that ended its job at once: the job it
  // sets next is seen by the cycle's next run in the same tick, and the
  // windows paint what both left behind.
  if (!loop_->closing()) {
    tick();
    return;
  }
  // A close is finished outside the cycle's tick (it may end the service
  // function): right after it, in the same wake-up.
  passQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        passQueued_ = false;
        if (timer_.isEnabled()) tick();
      },
      Qt::QueuedConnection);
}

void TesterWindow::closeEvent(QCloseEvent* e) {
  loop_->requestClose();
  if (svc::machineState().ClosingAllForms) {
    // Unloaded with every window after a lost connection: nothing follows.
    (void)loop_->finishClose();
    timer_.setEnabled(false);
    e->accept();
    deleteLater();
    return;
  }
  // The window stays for the next opening; it goes out of sight once the job
  // in flight has ended.
  e->ignore();
  if (loop_->finishClose()) {
    finishClose();
  } else {
    timer_.setInterval(waitTickMs());
    timer_.setEnabled(true);
  }
}

void TesterWindow::finishClose() {
  if (loop_->running()) {
    // The loop runs on hidden for the grace of its last command.
    timer_.setInterval(waitTickMs());
    timer_.setEnabled(true);
  } else {
    timer_.setEnabled(false);
  }
  hide();
}

void registerModeWordTesters() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  r.registerWindow(svc::WindowId::MervoTestermode, [] {
    return new TesterWindow(
        QStringLiteral("MervoTestermode"), QStringLiteral("Maschinen Aggregatetest"),
        std::make_unique<ModeWordStrategy>(ModeWordStrategy::Family::Mervo),
        [] { return mervoLayoutFor(svc::machineState().MachineType); }, TesterLoop::LogName::Dated);
  });
  r.registerWindow(svc::WindowId::STM32_KompaktTestermode, [] {
    return new TesterWindow(
        QStringLiteral("STM32_KompaktTestermode"), QStringLiteral("Maschinen Aggregatetest"),
        std::make_unique<ModeWordStrategy>(ModeWordStrategy::Family::Compact),
        [] { return compactLayoutFor(svc::machineState().MachineType); }, TesterLoop::LogName::Dated);
  });
}

void registerStm32HeadTesters() {
  const std::pair<svc::WindowId, const Stm32HeadModel& (*)()> windows[] = {
      {svc::WindowId::M_KopfSTM32_Tester_Q336T, &q336tModel},
      {svc::WindowId::M_KopfSTM32_Tester_Q31TU, &q31tuModel},
      {svc::WindowId::M_KopfSTM32_Tester_Q355T, &q355tModel},
  };
  for (const auto& [id, model] : windows) {
    svc::WindowRegistry::instance().registerWindow(id, [id, model] {
      const Stm32HeadModel& m = model();
      auto* w = new TesterWindow(
          svc::windowName(id), QStringLiteral("Maschinen Aggregatetest"), std::make_unique<Stm32HeadStrategy>(m),
          [&m] { return stm32LayoutFor(m, svc::machineState().MachineType, svc::machineState().OfflineTestMode); },
          TesterLoop::LogName::Dated);
      w->setProperty("HelpContextID", 550);
      return w;
    });
  }
}

void registerTxTester() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::M_KopfSTM32_Tester, [] {
    auto* w = new TesterWindow(
        QStringLiteral("M_KopfSTM32_Tester"), QStringLiteral("Maschinen Aggregatetest"),
        std::make_unique<Stm32HeadStrategy>(txModel()),
        [] {
          const engine::MachineState& s = svc::machineState();
          return txLayoutFor(s.MachineType, s.SubFamily, s.OfflineTestMode);
        },
        TesterLoop::LogName::Dated);
    w->setProperty("HelpContextID", 550);
    return w;
  });
}

void registerHybridTester() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::HybridTestermode, [] {
    return new TesterWindow(
        QStringLiteral("HybridTestermode"), QStringLiteral("Maschinen Aggregatetest"),
        std::make_unique<HybridStrategy>(),
        [] { return hybridTesterLayout(hybridLayoutFor(svc::machineState().MachineType)); },
        TesterLoop::LogName::Bare, hybridLook());
  });
}

void registerClassicTester() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmtesting, [] {
    return new TesterWindow(
        QStringLiteral("frmtesting"), QStringLiteral("Maschinen Aggregatetest"), std::make_unique<ClassicStrategy>(),
        [] { return &classicLayoutFor(svc::machineState().MachineType); }, TesterLoop::LogName::Bare);
  });
}

}  // namespace testmode
