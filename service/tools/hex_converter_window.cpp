/*
 * Converts Intel-HEX files for the target set in the menu flags, and supplies the file dialog,
 * status grid and button row that the flash converter windows use too. The path runs from
 * openSources, which fills selection_ and the grid, to convert, which passes the selection to
 * convertBatch, writes the statuses and empties the selection again. target and layoutForTarget
 * read the same flags in the same precedence, so the visible type buttons fit the target used. The
 * source folder is kept outside the window and outlives it.
 */
#include "hex_converter_window.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "base/menu_flags.h"
#include "core/frm_meldung.h"
#include "core/help.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"

namespace svc::tools {

namespace {

// Widths of number, name and status in twips; makeStatusGrid adds up their pixel values to get the
// grid's width.
constexpr int kColumnTwips[3] = {800, 4000, 6500};
constexpr int kHeaderRowTwips = 500;
constexpr int kRowTwips = 450;
// The window's design size: 80 % and 60 % of the reference screen.
const int kWindowWidth = toPixels(int(kReferenceWidthTwips * 0.8));
const int kWindowHeight = toPixels(int(kReferenceHeightTwips * 0.6));

// The real dialog behind SourceChooser; a cancelled dialog gives an empty list, which the callers
// treat as nothing picked.
class FileDialogChooser final : public SourceChooser {
 public:
  QStringList choose(QWidget* parent, const QString& localFolder, const QString& filter) override {
    // Qt takes the patterns from the parentheses and shows the whole text: "*.out" becomes "*.out
    // (*.out)". Several patterns separated by spaces, such as "menues.men *.lang", work the same
    // way.
    QFileDialog dialog(parent, QString(), localFolder, filter + QStringLiteral(" (") + filter + QLatin1Char(')'));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::DontUseNativeDialog, false);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
  }
};

// Creates the item on first use and afterwards changes only its text, so flags and alignment are
// fixed at creation. An item that is merely enabled can be neither selected nor edited.
void setCell(QTableWidget* grid, int row, int column, const QString& text) {
  auto* item = grid->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(column == 0 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    grid->setItem(row, column, item);
  }
  item->setText(text);
}

}  // namespace

std::unique_ptr<SourceChooser> makeFileDialogChooser() { return std::make_unique<FileDialogChooser>(); }

// Builds a grid of fixed size that shows all its rows without scroll bars. A caller that needs
// more rows must set the row count, the heights of the new rows and the scroll bar itself. The
// parent owns the grid.
QTableWidget* makeStatusGrid(QWidget* parent) {
  auto* grid = new QTableWidget(HexSelection::kMaxSources, 3, parent);
  grid->setObjectName(QStringLiteral("MSFlexGrid1"));
  grid->setHorizontalHeaderLabels(
      {QStringLiteral("Datei-Nr."), QStringLiteral("Datei-Namen"), QStringLiteral("Bearbeitungszustand")});
  grid->verticalHeader()->hide();
  grid->setWordWrap(true);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Word wrap holds for the header too: "Datei-Nr." breaks after its hyphen
  // to fit the narrow first column, not cut at both ends.
  grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter | Qt::Alignment(Qt::TextWordWrap));
  grid->horizontalHeader()->setTextElideMode(Qt::ElideNone);
  grid->horizontalHeader()->setFixedHeight(toPixels(kHeaderRowTwips));
  // The width is summed from the rounded column widths rather than converted from the total, so
  // the grid ends exactly at its last column.
  int width = 0;
  for (int c = 0; c < 3; ++c) {
    grid->setColumnWidth(c, toPixels(kColumnTwips[c]));
    width += toPixels(kColumnTwips[c]);
  }
  for (int r = 0; r < HexSelection::kMaxSources; ++r) grid->setRowHeight(r, toPixels(kRowTwips));
  grid->setFrameShape(QFrame::NoFrame);
  grid->setFixedSize(width, toPixels(kHeaderRowTwips) + HexSelection::kMaxSources * toPixels(kRowTwips));
  return grid;
}

// Empties the texts but keeps the items. It goes by the grid's own row count, so it also covers a
// grid that was given more rows after makeStatusGrid.
void clearStatusRows(QTableWidget* grid) {
  for (int r = 0; r < grid->rowCount(); ++r)
    for (int c = 0; c < 3; ++c) setCell(grid, r, c, QString());
}

// The window must have its final size before this call, because positions are fractions of it: at
// a width of 1000 pixels the button centres lie at 150, 380, 620 and 850. The tops are at 80 % of
// the height.
void placeButtonRow(QWidget* window, const std::array<QPushButton*, 4>& buttons) {
  const int w = toPixels(1900), h = toPixels(700);
  const double centres[4] = {0.15, 0.38, 0.62, 0.85};
  for (int i = 0; i < 4; ++i)
    buttons[i]->setGeometry(int(window->width() * centres[i]) - w / 2, int(window->height() * 0.8), w, h);
}

// The folder of the last pick, returned by reference so that openSources can set it. It is one
// value for the whole program run, shared by all targets, and stays empty until the first open.
QString& hexSourceFolder() {
  static QString folder;
  return folder;
}

HexConverterWindow::HexConverterWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), chooser_(makeFileDialogChooser()) {
  setObjectName(QStringLiteral("frmHexkonv"));
  // This already sends a title change to changeEvent, before the type frame is built; that handler
  // therefore tests frame_ first.
  setWindowTitle(QStringLiteral("Konvertierung Firmware Kopf-Cpu"));
  setFixedSize(kWindowWidth, kWindowHeight);

  label1_ = new QLabel(QStringLiteral("Konverter:   Intel-Hex (*.Hex)  -->  Hex (*.Pic)"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setFrameShape(QFrame::Box);
  label1_->setAlignment(Qt::AlignCenter);
  label1_->setFont(QFont(QStringLiteral("Arial"), 14, QFont::Bold));
  label1_->adjustSize();
  label1_->resize(label1_->width() + 24, label1_->height() + 8);
  label1_->move((width() - label1_->width()) / 2, int(height() * 0.08));

  grid_ = makeStatusGrid(this);
  grid_->move((width() - grid_->width()) / 2, int(height() * 0.30));
  clearStatusRows(grid_);

  frame_ = new QGroupBox(this);
  frame_->setObjectName(QStringLiteral("FrameKonvtyp"));
  auto* row = new QHBoxLayout(frame_);
  row->setContentsMargins(12, 4, 12, 4);
  const char* types[3] = {"Konventionell", "Konv. --> ZELK", "ZELK"};
  // The three buttons share frame_ as parent, which makes them exclusive. Their index has a
  // meaning: convert and target read the choice by position.
  for (int i = 0; i < 3; ++i) {
    konvTyp_[i] = new QRadioButton(QString::fromUtf8(types[i]), frame_);
    konvTyp_[i]->setObjectName(QStringLiteral("KonvTyp_%1").arg(i));
    row->addWidget(konvTyp_[i]);
  }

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
  connect(command1_, &QPushButton::clicked, this, &HexConverterWindow::openSources);
  connect(command2_, &QPushButton::clicked, this, &HexConverterWindow::convert);
  connect(command3_, &QPushButton::clicked, this, &HexConverterWindow::closeSources);
  connect(command5_, &QPushButton::clicked, this, &HexConverterWindow::cancel);

  // The default shows the message window and drops its answer; setNotice replaces it.
  notice_ = [](const QString& text) { (void)svc::showNotice(0, 0, text); };
  setIdle();
  layoutForTarget();
}

HexConverterWindow::~HexConverterWindow() = default;

void HexConverterWindow::setChooser(std::unique_ptr<SourceChooser> chooser) { chooser_ = std::move(chooser); }
void HexConverterWindow::setNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }

// The first flag that is set wins in this order, and with none set the PIC head CPU applies. For
// the service module the second type button decides between the CAN form and the plain one, so the
// result can change with a click and is read anew for each action.
HexTarget HexConverterWindow::target() const {
  const MenuFlags& f = menuFlags();
  if (f.HexTargetCleanModule) return HexTarget::CleanModule;
  if (f.HexTargetDriveModule) return HexTarget::DriveModule;
  if (f.HexTargetHybridHeadModule) return HexTarget::HeadCpuStm32;
  if (f.HexTargetServiceModule)
    return konvTyp_[1]->isChecked() ? HexTarget::ServiceModuleCan : HexTarget::ServiceModule;
  return HexTarget::HeadCpuPic;
}

// Repeats the precedence of target: with both the hybrid head and the service flag set, stm32 is
// true and service is false. The service module shows two choices, the second relabelled "CAN";
// otherwise all three carry their own names.
void HexConverterWindow::layoutForTarget() {
  const MenuFlags& f = menuFlags();
  const bool stm32 = f.HexTargetHybridHeadModule && !f.HexTargetCleanModule && !f.HexTargetDriveModule;
  const bool service = f.HexTargetServiceModule && !stm32 && !f.HexTargetCleanModule && !f.HexTargetDriveModule;
  konvTyp_[1]->setText(service ? QStringLiteral("CAN") : QStringLiteral("Konv. --> ZELK"));
  konvTyp_[2]->setVisible(!service);
  // Sets the default at each call, CAN for the service module and ZELK otherwise, so an earlier
  // choice is lost when the window is shown again or its title changes.
  konvTyp_[service ? 1 : 2]->setChecked(true);
  frame_->setVisible(stm32 || service);
  // Hiding or relabelling a button changes the frame's size, so it is measured first and then
  // placed 150 twips above the grid.
  frame_->adjustSize();
  frame_->move((width() - frame_->width()) / 2, grid_->y() - toPixels(150) - frame_->height());
}

void HexConverterWindow::setIdle() {
  command1_->setEnabled(true);
  command2_->setEnabled(false);
  command3_->setEnabled(false);
}

// The target is read once, so that the default folder, the file filter and the folder check all
// refer to the same one.
void HexConverterWindow::openSources() {
  const HexTarget t = target();
  // The target's default folder serves only until a folder has been picked; from then on the last
  // one is offered.
  if (hexSourceFolder().isEmpty()) hexSourceFolder() = svc::localPath(defaultFolder(t));
  const QStringList chosen = chooser_->choose(this, hexSourceFolder(), fileFilter(t));
  HexSelection picked = selectSources(chosen);
  if (picked.count() == 0) return;  // cancelled: grid and buttons stay as they were
  clearStatusRows(grid_);
  // Remembered before the check, so after a refusal the dialog opens in the refused folder again.
  // In that case the rows stay empty and the buttons unchanged.
  hexSourceFolder() = picked.folder;
  if (const auto refusal = folderRefusal(t, picked.folder)) {
    notice_(*refusal);
    return;
  }
  selection_ = std::move(picked);
  for (int i = 0; i < selection_.count(); ++i) {
    setCell(grid_, i, 0, QString::number(i + 1));
    setCell(grid_, i, 1, selection_.names[i]);
    setCell(grid_, i, 2, status::kOpened);
  }
  // Another open is possible only after closing or converting, so a loaded selection is not
  // replaced by accident.
  command1_->setEnabled(false);
  command2_->setEnabled(true);
  command3_->setEnabled(true);
}

// The type is worked out from the buttons and passed on for every target, even when their frame is
// hidden. The statuses come back in row order.
void HexConverterWindow::convert() {
  if (selection_.count() == 0) {
    command2_->setEnabled(false);
    return;
  }
  const Stm32Type type = konvTyp_[0]->isChecked()   ? Stm32Type::Konventionell
                         : konvTyp_[1]->isChecked() ? Stm32Type::KonvZelk
                                                    : Stm32Type::Zelk;
  const QStringList statuses =
      convertBatch(selection_, target(), type, BootBlocks::load(bootBlockFile()), today());
  // A missing boot-block value names the file where the technician enters it,
  // as it lies on this computer.
  for (int i = 0; i < statuses.size(); ++i)
    setCell(grid_, i, 2,
            statuses[i] == status::kBootBlockMissing ? status::bootBlockMissingText(bootBlockFile())
                                                     : statuses[i]);
  // The statuses remain in the grid, but the selection is gone: to convert the same files again
  // they must be opened again.
  selection_ = {};
  setIdle();
}

void HexConverterWindow::closeSources() {
  clearStatusRows(grid_);
  selection_ = {};
  setIdle();
}

void HexConverterWindow::cancel() { close(); }

// Does its setup once per opening, at the first activation; closeEvent resets activated_ for the
// next. A later activation returns early, and if it follows the message window it also clears
// messageHidden.
void HexConverterWindow::activate() {
  svc::ProgramState& st = svc::state();
  if (activated_ && st.messageHidden) {
    // Only back from the message window: nothing is set up again.
    st.messageHidden = false;
    return;
  }
  if (activated_) return;
  activated_ = true;
  // The help key opens the program's help file of the loaded language
  // (svc::helpFile()) at the converter's page; the menu's help at its contents.
  setProperty("HelpContextID", 0);
  for (QPushButton* b : {command1_, command2_, command3_, command5_}) b->setFont(QFont(QStringLiteral("Arial")));
  // Starts from the label's present font, so that only the family is replaced and the size and
  // bold weight stay.
  QFont labelFont = label1_->font();
  labelFont.setFamily(QStringLiteral("Arial"));
  label1_->setFont(labelFont);
}

// The flags may have changed while the window was hidden, so the layout is brought up to date
// before it appears.
void HexConverterWindow::showEvent(QShowEvent* event) {
  layoutForTarget();
  QWidget::showEvent(event);
}

void HexConverterWindow::changeEvent(QEvent* event) {
  // A converter menu entry sets the target and the title; on a window that is
  // already open it only brings it forward, so the title change relays it.
  if (event->type() == QEvent::WindowTitleChange && frame_) layoutForTarget();
  // The event comes both on gaining and on losing activation; only the gain counts.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) activate();
  QWidget::changeEvent(event);
}

// Selection, rows and buttons are reset here, not on showing, so nothing of the old selection is
// left at the next opening.
void HexConverterWindow::closeEvent(QCloseEvent* event) {
  // The window is only hidden; it opens again with an empty selection.
  closeSources();
  activated_ = false;
  QWidget::closeEvent(event);
}

// The factory creates the window without a parent, as a window of its own.
void registerHexConverterWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::frmHexkonv,
                                                 [] { return new HexConverterWindow; });
}

}  // namespace svc::tools
