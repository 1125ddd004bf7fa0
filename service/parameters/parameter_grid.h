#pragma once
// The parameter grid of the seven editor windows as plain code: the cells the
// grid shows, the two views, the entry typed into the value column, the row
// navigation that holds the cursor on a refused entry, the take-over of the
// module editors and the placement of the window's labels and buttons. The
// window is a thin view over it: it forwards keys, clicks and sizes, and shows
// the sheet, the status line and the buttons as they stand after each call.
//
// The grid never edits text itself: the key handling builds the entry in the
// parameter's value text, the row change takes it over.
#include "parameters/parameter_blocks.h"

#include <QString>

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "base/window_ids.h"

namespace parameters {

enum class EditorKind {
  Classic,           // frmparameter_modul
  HybridModule,      // M_Hybridmodul_Parameter_Modul
  Stm32Head,         // M_KopfSTM32_Parameter_Modul
  HybridController,  // hybridParameter
  Compact,           // kompaktParameter
  Mervo,             // MervoParameter
  Stm32Compact,      // STM32_Kompakt_Parameter
};

// What differs between the seven editors beyond their fill and take-over.
struct EditorTraits {
  EditorKind kind;
  svc::WindowId window;
  bool moduleEditor;      // one module's rows of the module tables
  bool minusKeys;         // "-" may start an entry (controller editors)
  bool captionsFromLanguage;  // buttons and headline from language group 6
  int helpContext;
};
const EditorTraits& editorTraits(EditorKind kind);
// nullptr for a name that is none of the seven.
const EditorTraits* editorTraitsByName(const QString& windowName);

inline constexpr int kGridColumns = 11;
inline constexpr int kRawColumn = 8;
inline constexpr int kValueColumn = 10;
inline constexpr int kGridWidth = 14300;
inline constexpr int kDefaultRowHeight = 240;
// Full-view widths; the short view hides columns 2, 4, 7, 8 and widens 3.
inline constexpr std::array<int, kGridColumns> kFullViewWidths{600, 2100, 700, 4900, 600, 700, 700, 650, 1300, 700, 1250};
inline constexpr int kShortViewDescriptionWidth = 8150;
bool isDetailColumn(int column);

// Key codes the grid's key handling knows (those of the windowing toolkit).
enum KeyCode : int {
  kKeyBackspace = 8,
  kKeyEnter = 13,
  kKeyEscape = 27,
  kKeyDelete = 46,
  kKey0 = 48,
  kKey9 = 57,
  kKeyPad0 = 96,
  kKeyPadMinus = 109,
  kKeyF12 = 123,
  kKeyComma = 188,
  kKeyMinus = 189,
  kKeyPeriod = 190,
};

enum class StatusColour { Grey, Yellow, LightGreen, Salmon };

enum EditorButton : int { kReadMaschine, kReadDatei, kReadStandard, kWriteMaschine, kWriteDatei, kAbbruch, kButtonCount };
inline constexpr std::array<const char*, kButtonCount> kButtonNames{"ReadMaschine", "ReadDatei", "ReadStandard",
                                                                   "WriteMaschine", "WriteDatei", "Abbruch"};

// Program-wide values an editor reads, taken fresh at every fill and entry.
struct EditorContext {
  bool supervisorMode = false;
  int selectedModule = 0;
  int selectedMachineType = 0;
  int driveTypeVariant = 0;  // TypeVariant of module type 1 (2: the VuzAraz drive)
  bool readDriveCells = false;
  bool canMode = false;  // the connection runs over the CANopen converter
  // STM32 head editor: the machine line (SubFamily) and the TypeVariant of the
  // selected module (2 on modules 3 and 4: the VuzAraz drive).
  int line = 0;
  int moduleTypeVariant = 0;
};

// The block a controller editor shows: its records, where its read ends and
// its checksum row.
struct ControllerBlock {
  int lastRecord = 0;     // records 0..lastRecord are shown
  int bytesRead = 0;      // block indices (hybrid: words) a read fills; records from here show no value
  int checksumAt = -1;    // ParameterCount: the checksum follows the bytes 0..checksumAt-1; -1 none
};
ControllerBlock controllerBlock(EditorKind kind, const EditorContext& ctx, const ParameterData& data);

// The grid as it is to be shown. Cells changed since the window last drew
// them are listed, so an entry redraws only its own cells.
struct GridSheet {
  std::vector<std::array<QString, kGridColumns>> cells;
  std::vector<bool> hidden;       // row height 0
  std::vector<bool> valueGreen;   // value cell light green (else salmon)
  std::array<int, kGridColumns> widths{};
  std::array<QString, kGridColumns> headings;
  int currentRow = 0;
  int currentColumn = 0;
  // Redraw bookkeeping: everything, or the listed cells.
  bool rebuilt = true;
  std::vector<std::pair<int, int>> changed;

  int rowCount() const { return int(cells.size()); }
  const QString& cell(int row, int column) const { return cells[std::size_t(row)][std::size_t(column)]; }
  void setCell(int row, int column, const QString& text);
  void resize(int rows);
};

struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};
struct EditorLayout {
  Box statusLine;
  Box info;
  std::array<Box, kButtonCount> buttons;
};
// Places the status line, Info and the six buttons for an inner size in twips.
EditorLayout objektePositionieren(int width, int height);

// What the grid asks of its window.
class GridHost {
 public:
  virtual ~GridHost() = default;
  virtual bool minimised() const = 0;
  virtual bool visibleNormal() const = 0;  // shown, neither minimised nor maximised
  // Fit to the rows shown: the grid `gridHeight` twips high, the window
  // `shrink` twips less than 92 % of the screen height, centred vertically,
  // and then laid out again (ObjektePositionieren).
  virtual void fitToRows(int gridHeight, int shrink) = 0;
  virtual void setGridHeight(int gridHeight) = 0;
  virtual void focusGrid() = 0;
};

class ParameterGrid {
 public:
  using TextSource = std::function<QString(int group, int number)>;
  using ContextSource = std::function<EditorContext()>;

  ParameterGrid(EditorKind kind, ParameterData& data, TextSource texts, ContextSource context);

  void setHost(GridHost* host) { host_ = host; }
  const EditorTraits& traits() const { return traits_; }
  EditorKind kind() const { return traits_.kind; }

  // ---- building and filling
  // The window's set-up of the grid: flags cleared, buttons enabled (the
  // machine buttons only with the port open), detail columns hidden, SetupGrid.
  void setUpWindow(bool portOpen);
  void setupGrid();
  void fillGrid();

  // ---- user input
  // A key in the grid (toolkit key code), with Shift, Ctrl or Alt held or not.
  void keyDown(int keyCode, bool modifierHeld);
  // The grid's own cursor movement (arrow keys): `delta` rows.
  void arrowMove(int delta);
  // A click on grid row `row` (-1 outside the rows).
  void mouseDown(int row);
  // The mouse moved over the grid (twips).
  void mouseMove(double x, double y);
  // The RowColChange of the grid: its current row became `row`.
  void rowColChange(int row);
  // Write-to-machine: takes a pending entry over; false when it was refused.
  bool finishPendingEntry();
  // The take-over of the entry of row EditIndex + 1.
  void takeOverEntry();

  // ---- window
  EditorLayout layout(int width, int height);  // ObjektePositionieren: also clears Info

  // ---- state the window shows
  GridSheet& sheet() { return sheet_; }
  const GridSheet& sheet() const { return sheet_; }
  const QString& statusText() const { return statusText_; }
  StatusColour statusColour() const { return statusColour_; }
  void setStatus(const QString& text, StatusColour colour);
  const QString& infoText() const { return infoText_; }
  const QString& toolTip() const { return toolTip_; }
  bool buttonEnabled(int button) const { return buttons_[std::size_t(button)]; }
  void setButtonEnabled(int button, bool on) { buttons_[std::size_t(button)] = on; }

  int lastParamRow() const { return lastParamRow_; }
  int shownRowCount() const { return shownRowCount_; }
  int gridRowHeight() const { return gridRowHeight_; }
  int gridHeight() const { return gridHeight_; }
  const QString& savedCellText() const { return savedCellText_; }
  // The module block the editor shows (module editors): checksum position n.
  int byteCount() const { return byteCount_; }

  // Window state of the sequences (read and write, later) and the life cycle.
  bool Closing = false;
  bool UserAbort = false;
  bool Busy = false;
  bool WaitingForMode = false;

  // The value text of parameter `index` of the shown block.
  QString& valueTextOf(int index);
  // The table row of parameter `index`.
  ParameterRow& rowOf(int index);

 private:
  bool editable(int row);
  int enterBound() const;
  int resetBound() const;
  void setCurrent(int row);
  void fillModuleRows(const EditorContext& ctx);
  void takeOverModuleEntry(const EditorContext& ctx);
  void fillControllerRows(const EditorContext& ctx);
  void takeOverControllerEntry(const EditorContext& ctx);
  void writeRawCell(int row, const QString& text);
  void refuseEntry();
  bool isVuzAraz(const EditorContext& ctx) const;
  bool moduleValid() const;

  const EditorTraits& traits_;
  ParameterData& data_;
  TextSource texts_;
  ContextSource context_;
  GridHost* host_ = nullptr;
  GridSheet sheet_;
  int module_ = 0;  // SelectedModule of the last build
  int lastParamRow_ = 32;
  int shownRowCount_ = 0;
  int gridRowHeight_ = 0;
  int gridHeight_ = 0;
  int byteCount_ = 32;
  QString savedCellText_;
  QString spareText_;     // stands in for the texts of a module number without tables
  ParameterRow spareRow_;
  QString statusText_;
  StatusColour statusColour_ = StatusColour::Grey;
  QString infoText_;
  QString toolTip_;
  double lastMouseX_ = 0;
  double lastMouseY_ = 0;
  std::array<bool, kButtonCount> buttons_{true, true, true, true, true, true};
};

}  // namespace parameters
