/*
 * Lets the user pick source files, runs a flash tool on them and shows one status per grid row,
 * where row and index in selection_ are the same number. Showing or activating the window calls
 * takeMode, which turns the menu flags into a mode; openSources then fills selection_, and convert
 * hands a copy of it to the tool functions. Window events go on while a tool runs, so running_
 * blocks a second start and a mode change, and abandoned_ records a close during the run.
 */
#include "tools/flash_converter_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QTableWidget>

#include "base/menu_flags.h"
#include "base/program_state.h"
#include "base/shell_and_wait.h"
#include "core/twips.h"
#include "core/window_registry.h"

namespace svc::tools {

namespace {

const int kFlashWindowWidth = toPixels(int(kReferenceWidthTwips * 0.8));
const int kFlashWindowHeight = toPixels(int(kReferenceHeightTwips * 0.6));

// Rows past the end of the grid are ignored, so callers may pass an index without checking it.
// Text goes into the existing item where there is one, which keeps the alignment clearStatusRows
// gave it.
void setFlashCell(QTableWidget* grid, int row, int column, const QString& text) {
  if (row >= grid->rowCount()) return;
  auto* item = grid->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setTextAlignment(Qt::AlignCenter);
    grid->setItem(row, column, item);
  }
  item->setText(text);
}

// The default runner: its return value is the exit code that the convert functions test, where
// anything but 0 counts as a failed conversion.
int startProgram(const QString& program, const QStringList& arguments, const QString& workingFolder) {
  return svc::shellAndWait(program, arguments, svc::kShowNoActivate, 1, workingFolder);
}

}  // namespace

// The grid and all buttons must exist before setIdle and takeMode run at the end: for the compact
// and DXR kinds the mode differs from the initial one, so takeMode calls closeSources, which
// touches both.
FlashConverterWindow::FlashConverterWindow(Kind kind, QWidget* parent)
    : QWidget(parent, Qt::Window), kind_(kind), chooser_(makeFileDialogChooser()), runner_(&startProgram) {
  setObjectName(kind == Kind::Hybrid    ? QStringLiteral("hybridkonverter")
                : kind == Kind::Compact ? QStringLiteral("kompaktKonverter")
                                        : QStringLiteral("M_KopfSTM32_DXR_Konverter"));
  setFixedSize(kFlashWindowWidth, kFlashWindowHeight);

  label1_ = new QLabel(this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setFrameShape(QFrame::Box);
  label1_->setAlignment(Qt::AlignCenter);
  label1_->setFont(QFont(QStringLiteral("Arial"), 14, QFont::Bold));

  grid_ = makeStatusGrid(this);
  // Both compact modes list 24 rows, so the row count read from one of them fits the other as
  // well.
  if (kind == Kind::Compact) {
    // Only the header and five rows are in sight; the others scroll.
    grid_->setRowCount(flashModeInfo(FlashMode::CompactTexts).rows);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows added by setRowCount come with the default height; they take the height of row 0 so
    // that the list looks even.
    for (int r = 0; r < grid_->rowCount(); ++r) grid_->setRowHeight(r, grid_->rowHeight(0));
    // The extra 18 pixels make room for the vertical scroll bar, which would otherwise cover part
    // of the last column. The grid is centred only after this, since its width enters the
    // calculation.
    grid_->setFixedWidth(grid_->width() + 18);
  }
  grid_->move((width() - grid_->width()) / 2, int(height() * 0.30));
  clearStatusRows(grid_);

  auto button = [this](const char* name, const char* text) {
    auto* b = new WrapButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(QFont(QStringLiteral("Arial")));
    return b;
  };
  command1_ = button("Command1", "Quelltextdatei(en)  öffnen");
  command2_ = button("Command2", "Datei(en) konvertieren  und abspeichern ");
  command3_ = button("Command3", "Quelltextdatei(en)  schließen");
  command5_ = button("Command5", " Abbruch");
  command3_->setDefault(true);
  placeButtonRow(this, {command1_, command2_, command3_, command5_});
  connect(command1_, &QPushButton::clicked, this, &FlashConverterWindow::openSources);
  connect(command2_, &QPushButton::clicked, this, &FlashConverterWindow::convert);
  connect(command3_, &QPushButton::clicked, this, &FlashConverterWindow::closeSources);
  connect(command5_, &QPushButton::clicked, this, &FlashConverterWindow::cancel);
  setIdle();
  takeMode();
}

FlashConverterWindow::~FlashConverterWindow() = default;

// openSources uses the chooser without a null check, so a valid one must be passed.
void FlashConverterWindow::setChooser(std::unique_ptr<SourceChooser> chooser) { chooser_ = std::move(chooser); }
void FlashConverterWindow::setRunner(ProgramRunner runner) { runner_ = std::move(runner); }

// Does nothing while a program runs, so the mode, title and rows stay those of the running
// conversion. The firmware mode is the fallback: a hybrid window without the ConvertHybridTexts
// flag gets HybridFirmware. Opened sources are dropped only when the mode really changes; being
// activated again in the same mode keeps them.
void FlashConverterWindow::takeMode() {
  if (running_) return;
  const MenuFlags& f = menuFlags();
  FlashMode mode = FlashMode::DxrFirmware;
  if (kind_ == Kind::Hybrid) mode = f.ConvertHybridTexts ? FlashMode::HybridTexts : FlashMode::HybridFirmware;
  if (kind_ == Kind::Compact) mode = f.ConvertCompactTexts ? FlashMode::CompactTexts : FlashMode::CompactFirmware;
  if (mode != mode_) closeSources();
  mode_ = mode;
  const FlashModeInfo& info = flashModeInfo(mode);
  setWindowTitle(QString::fromUtf8(info.title));
  label1_->setText(QString::fromLatin1(info.label1));
  // The label's text differs by mode, so it is measured anew, padded for its box frame and centred
  // again.
  label1_->adjustSize();
  label1_->resize(label1_->width() + 24, label1_->height() + 8);
  label1_->move((width() - label1_->width()) / 2, int(height() * 0.08));
}

void FlashConverterWindow::showEvent(QShowEvent* event) {
  takeMode();
  QWidget::showEvent(event);
}

void FlashConverterWindow::changeEvent(QEvent* event) {
  // A converter menu entry on the open window only brings it forward: the
  // activation takes the mode its flags now give.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    takeMode();
    // There is no one-time setup to skip here as in the Intel-HEX window, so the flag is simply
    // cleared.
    svc::state().messageHidden = false;
  }
  QWidget::changeEvent(event);
}

// The earlier selection is closed before the dialog opens, so cancelling leaves an empty grid with
// only the open button enabled.
void FlashConverterWindow::openSources() {
  closeSources();
  const QString folder = flashToolFolder(mode_);
  const QStringList chosen = chooser_->choose(this, folder, QString::fromLatin1(flashModeInfo(mode_).filter));
  HexSelection picked = selectFlashSources(mode_, chosen);
  if (picked.count() == 0) return;
  selection_ = std::move(picked);
  for (int i = 0; i < selection_.count(); ++i) {
    setFlashCell(grid_, i, 0, QString::number(i + 1));
    setFlashCell(grid_, i, 1, selection_.names[i]);
    setFlashCell(grid_, i, 2, status::kOpened);
  }
  // With three names the warning lands in the fourth row; with 24 names the index is limited to 23
  // and it replaces that row's status. The names stay visible, but the selection is emptied and
  // the convert button stays disabled as closeSources left it.
  if (mode_ == FlashMode::CompactTexts && !compactTextsComplete(selection_.names)) {
    // With every row used the warning takes the last one.
    setFlashCell(grid_, std::min(selection_.count(), grid_->rowCount() - 1), 2, status::kCompactTextsIncomplete);
    selection_ = {};
    return;
  }
  command1_->setEnabled(false);
  command2_->setEnabled(true);
  command3_->setEnabled(true);
}

// Guards against a second start: the click handler can be entered again while the runner lets
// window events through.
void FlashConverterWindow::convert() {
  if (selection_.count() == 0 || running_) {
    command2_->setEnabled(false);
    return;
  }
  command1_->setEnabled(false);
  command2_->setEnabled(false);
  running_ = true;
  abandoned_ = false;
  // The window may be closed, or even deleted, while a program runs.
  const QPointer<FlashConverterWindow> self(this);
  // Copies, not references: closing the window empties selection_, and deleting it destroys
  // runner_ while the function is still being executed.
  const HexSelection selection = selection_;
  const FlashMode mode = mode_;
  const QString tools = flashToolFolder(mode);
  const ProgramRunner run = runner_;
  if (mode == FlashMode::CompactTexts) {
    const QString result = convertCompactTexts(selection, tools, today(), run);
    // The test of self must come first, because abandoned_ is a member and may not be read once
    // the window is deleted.
    if (!self || abandoned_) {
      if (self) {
        // running_ is reset before setIdle, which enables the open button only when no program
        // runs.
        running_ = false;
        setIdle();
      }
      return;
    }
    // One run packs all the files together, so every row gets the same result.
    for (int i = 0; i < selection.count(); ++i) setFlashCell(grid_, i, 2, result);
  } else {
    for (int i = 0; i < selection.count(); ++i) {
      const QString result = convertWithTool(mode, selection, i, tools, today(), run);
      // Checked after each file: if the window is closed during the second of five, the first
      // stays converted, the second's result is not shown and the other three are not started.
      if (!self || abandoned_) {
        if (self) {
          running_ = false;
          setIdle();
        }
        return;
      }
      setFlashCell(grid_, i, 2, result);
    }
  }
  running_ = false;
  command1_->setEnabled(true);
  // The selection and its results stay visible; the disabled button keeps the same files from
  // being converted twice in a row.
  command2_->setEnabled(false);
}

void FlashConverterWindow::closeSources() {
  clearStatusRows(grid_);
  selection_ = {};
  setIdle();
}

void FlashConverterWindow::cancel() { close(); }

// The state without sources. The open button depends on running_, as a mode or selection must not
// be replaced under a running program.
void FlashConverterWindow::setIdle() {
  command1_->setEnabled(!running_);
  command2_->setEnabled(false);
  command3_->setEnabled(false);
}

// Only sets the mark; convert sees it when the runner returns and then resets running_ and the
// buttons itself.
void FlashConverterWindow::closeEvent(QCloseEvent* event) {
  // A program that runs is left to finish; its result is not shown.
  if (running_) abandoned_ = true;
  clearStatusRows(grid_);
  selection_ = {};
  command2_->setEnabled(false);
  command3_->setEnabled(false);
  QWidget::closeEvent(event);
}

// Each factory fixes the kind of window; which of its modes applies is decided later in takeMode.
void registerFlashConverterWindows() {
  WindowRegistry& r = WindowRegistry::instance();
  r.registerWindow(svc::WindowId::hybridkonverter, [] { return new FlashConverterWindow(FlashConverterWindow::Kind::Hybrid); });
  r.registerWindow(svc::WindowId::kompaktKonverter, [] { return new FlashConverterWindow(FlashConverterWindow::Kind::Compact); });
  r.registerWindow(svc::WindowId::M_KopfSTM32_DXR_Konverter,
                   [] { return new FlashConverterWindow(FlashConverterWindow::Kind::Dxr); });
}

}  // namespace svc::tools
