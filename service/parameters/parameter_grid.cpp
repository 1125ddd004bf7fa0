/*
 * Shows parameter records and their byte or word images as grid text, and turns what the user
 * types back into raw values. setupGrid sizes the sheet for the editor kind and calls fillGrid,
 * which refreshes the block checksum, writes the rows and puts the cursor on the first editable
 * one. keyDown collects text in the value string of the record at EditIndex; leaving the row runs
 * rowColChange, which takes the entry over or holds the cursor there. The steps are tied together
 * by flags in data_.grid: GridUpdating mutes rowColChange, GridEditPending marks text not yet
 * taken over, and InvalidEntry marks a refused one. Sheet row 0 is the heading, so record r stands
 * in row r + 1.
 */
#include "parameters/parameter_grid.h"

#include "parameters/number_texts.h"
#include "parameters/value_conversion.h"
#include "machines/machine_types.h"

#include <algorithm>
#include <cmath>

namespace parameters {

namespace {

// editorTraits() uses the enum value as index into this table without a check, so the entries must
// stand in the order of EditorKind.
constexpr std::array<EditorTraits, 7> kTraits{{
    {EditorKind::Classic, svc::WindowId::frmparameter_modul, true, false, true, 60},
    {EditorKind::HybridModule, svc::WindowId::M_Hybridmodul_Parameter_Modul, true, false, false, 60},
    {EditorKind::Stm32Head, svc::WindowId::M_KopfSTM32_Parameter_Modul, true, false, true, 60},
    {EditorKind::HybridController, svc::WindowId::hybridParameter, false, true, true, 360},
    {EditorKind::Compact, svc::WindowId::kompaktParameter, false, true, true, 460},
    {EditorKind::Mervo, svc::WindowId::MervoParameter, false, true, true, 560},
    {EditorKind::Stm32Compact, svc::WindowId::STM32_Kompakt_Parameter, false, true, true, 460},
}};

// Both checksum texts replace the record's own description in the checksum row, even when that
// record has no parameter type.
const QString kChecksumDescription = QStringLiteral("Checksumme über Parameter 0-31");
const QString kControllerChecksumDescription = QStringLiteral("Checksumme über CRC Parameter");

// Rows of the hybrid-module words scaled by word 30.
bool isWordRatioRecord(int r) { return r == 74 || r == 75 || r == 76 || r == 77 || r == 95 || r == 96; }

int roundedTwips(double v) { return int(std::lround(v)); }

}  // namespace

const EditorTraits& editorTraits(EditorKind kind) { return kTraits[std::size_t(kind)]; }

// Returns null when the name belongs to none of the editor windows in the table.
const EditorTraits* editorTraitsByName(const QString& windowName) {
  for (const auto& t : kTraits)
    if (windowName == svc::windowName(t.window)) return &t;
  return nullptr;
}

// Gives the last record shown, the number of cells covered by the read and the checksum cell. A
// block may show more than was read: with 66 and 66, record 66 has a row, but its value would end
// at 67, so fillControllerRows leaves it blank.
ControllerBlock controllerBlock(EditorKind kind, const EditorContext& ctx, const ParameterData& data) {
  ControllerBlock b;
  // setupGrid lets lastParamRow_ go one past the last record. The ceiling of kControllerRows - 2
  // keeps that index inside the controller table.
  const int records = std::clamp(data.ListRecordsRead, 0, kControllerRows - 2);
  switch (kind) {
    case EditorKind::Compact:
      if (ctx.selectedMachineType == machines::kQv14_12) b = {85, 85, 42};
      else b = {66, 66, 32};
      break;
    case EditorKind::Mervo: {
      // In supervisor or CAN mode the block has 238 bytes and ends with record 237, otherwise 128
      // bytes ending with record 127.
      const int byteCount = (ctx.supervisorMode || ctx.canMode) ? 238 : 128;
      b = {byteCount - 1, byteCount, 32};
      break;
    }
    case EditorKind::Stm32Compact: b = {records, 128, 128}; break;
    case EditorKind::HybridController:
      // Counts words here, not bytes. The -1 means there is no checksum cell: the code that writes
      // one tests for a value of at least 0, and no row index can equal it.
      b = {78, std::clamp(data.HybridWordCount, 0, kControllerRows - 1), -1};
      break;
    default: break;
  }
  return b;
}

// Type, factor, access and raw value: these columns have text and width only in the full view that
// F12 toggles.
bool isDetailColumn(int column) { return column == 2 || column == 4 || column == 7 || column == 8; }

// A row outside the sheet is ignored; the column is not checked. Equal text is not noted as a
// change, and while rebuilt is set no single cells are listed, because the whole sheet counts as
// new.
void GridSheet::setCell(int row, int column, const QString& text) {
  if (row < 0 || row >= rowCount()) return;
  QString& c = cells[std::size_t(row)][std::size_t(column)];
  if (c == text) return;
  c = text;
  if (!rebuilt) changed.emplace_back(row, column);
}

// Rows that already exist keep their text and flags until the next fill; only added rows start
// visible and not green.
void GridSheet::resize(int rows) {
  cells.resize(std::size_t(rows));
  hidden.resize(std::size_t(rows), false);
  valueGreen.resize(std::size_t(rows), false);
  rebuilt = true;
  changed.clear();
}

// For a window of 10000 by 8000 the status line is 7000 wide at top 7680, and the info box takes
// the remaining 3000 beside it. The buttons stand at (8000 - 750 - 300) * 0.98 = 6811.
EditorLayout objektePositionieren(int width, int height) {
  EditorLayout l;
  l.statusLine.height = 300;
  l.statusLine.width = roundedTwips(width * 70.0 / 100.0);
  l.statusLine.left = 0;
  l.statusLine.top = height - 300 - 20;
  l.info = {l.statusLine.width, l.statusLine.top, width - l.statusLine.width, l.statusLine.height};
  // Percentages of the free width, meaning the window width less one button, not of the whole
  // width. At width 10000 the last button starts at 8200 * 0.99 = 8118 and ends at 9918, still
  // inside the window.
  constexpr std::array<int, kButtonCount> percent{1, 16, 31, 46, 61, 99};
  for (int b = 0; b < kButtonCount; ++b) {
    Box& box = l.buttons[std::size_t(b)];
    box.height = 750;
    box.width = 1800;
    box.top = roundedTwips((height - box.height - l.statusLine.height) * 98.0 / 100.0);
    box.left = roundedTwips((width - box.width) * percent[std::size_t(b)] / 100.0);
  }
  return l;
}

ParameterGrid::ParameterGrid(EditorKind kind, ParameterData& data, TextSource texts, ContextSource context)
    : traits_(editorTraits(kind)), data_(data), texts_(std::move(texts)), context_(std::move(context)) {
  // The heading row plus records 0 to 32; setupGrid picks the final size.
  sheet_.resize(34);
}

bool ParameterGrid::moduleValid() const { return module_ >= 0 && module_ < kModuleCount; }

// With a module number outside the table a module editor gets a spare string, so callers can read
// and write without touching another module's text. The index must lie inside the table; rowOf
// works the same way.
QString& ParameterGrid::valueTextOf(int index) {
  if (traits_.moduleEditor) {
    if (!moduleValid()) return spareText_;
    return data_.ModuleParamValueText.at(module_, index);
  }
  return data_.ControllerParamValueText[std::size_t(index)];
}

ParameterRow& ParameterGrid::rowOf(int index) {
  if (traits_.moduleEditor) {
    if (!moduleValid()) return spareRow_;
    return data_.moduleTable.module(module_)[std::size_t(index)];
  }
  return data_.controllerTable.rows()[std::size_t(index)];
}

void ParameterGrid::setStatus(const QString& text, StatusColour colour) {
  statusText_ = text;
  statusColour_ = colour;
}

// The test of the classic editor. The STM32 head has its own, with modules 3 and 4 and
// moduleTypeVariant.
bool ParameterGrid::isVuzAraz(const EditorContext& ctx) const { return module_ == 1 && ctx.driveTypeVariant == 2; }

// Last row for the Enter key, for the search for the first editable row and for skipping locked
// rows downwards. In the classic editor it stays 32 even when the sheet shows records up to 199.
int ParameterGrid::enterBound() const { return traits_.kind == EditorKind::Classic ? 32 : lastParamRow_; }

// A module editor's cursor that lands beyond this row is sent back to row 1 by rowColChange. It is
// separate from enterBound(), so the mouse and arrow keys can reach classic rows up to this bound
// and the hybrid module keeps 264 even with a short sheet.
int ParameterGrid::resetBound() const {
  switch (traits_.kind) {
    case EditorKind::Classic: return 32;
    case EditorKind::HybridModule: return 264;
    default: return lastParamRow_;
  }
}

// A record without a type stays locked even for the supervisor; one with a type but flags of 0 is
// open to the supervisor alone. The range tests come first because rowOf does not check the index.
bool ParameterGrid::editable(int row) {
  const int r = row - 1;
  const int limit = traits_.moduleEditor ? kModuleRows : kControllerRows;
  if (r < 0 || r > lastParamRow_ || r >= limit) return false;
  const ParameterRow& p = rowOf(r);
  return p.type != kNoParameter && (p.flags != 0 || context_().supervisorMode);
}

// Moves the cursor without calling rowColChange, so no pending entry is taken over and no locked
// row is skipped.
void ParameterGrid::setCurrent(int row) {
  sheet_.currentRow = row;
  sheet_.currentColumn = kValueColumn;
}

// ---- building ------------------------------------------------------------------

void ParameterGrid::setUpWindow(bool portOpen) {
  // Start state of the window, set before the first fill. Only the first and fourth buttons depend
  // on the open port.
  data_.grid.GridRowSet = false;
  data_.grid.GridEditPending = false;
  buttons_ = {portOpen, true, true, portOpen, true, true};
  for (int c = 0; c < kGridColumns; ++c)
    if (isDetailColumn(c)) sheet_.widths[std::size_t(c)] = 0;
  setupGrid();
}

// Sizes the sheet for the current module and mode, sets headings and widths, then fills. An entry
// still being typed is dropped, because its pending flags are cleared here without a take-over.
// GridUpdating stays set so that cursor moves during the rebuild do nothing.
void ParameterGrid::setupGrid() {
  GridEditState& g = data_.grid;
  const EditorContext ctx = context_();
  g.GridUpdating = true;
  g.GridKeyPressed = false;
  g.GridEditPending = false;
  module_ = ctx.selectedModule;

  // For the module editors rows equals lastParamRow_ + 2: the heading and records 0 to
  // lastParamRow_. So 32 goes with 34, 199 with 201, 264 with 266 and 265 with 267; change them
  // together.
  int rows = 34;
  switch (traits_.kind) {
    case EditorKind::Classic:
      rows = ctx.readDriveCells ? 201 : 34;
      lastParamRow_ = ctx.readDriveCells ? 199 : 32;
      break;
    case EditorKind::HybridModule:
      if (!ctx.supervisorMode && module_ != 0) {
        rows = 34;
        lastParamRow_ = 32;
      } else {
        rows = 266;
        lastParamRow_ = 264;
      }
      // byteCount_ serves twice, as the count handed to crcParameter and as the index of the cell
      // that receives the result. For module 0 both are 263, whatever number of rows the mode
      // shows.
      byteCount_ = module_ == 0 ? 263 : 32;
      break;
    case EditorKind::Stm32Head: {
      const bool all = ctx.supervisorMode || module_ == 1;
      rows = all ? 267 : 34;
      lastParamRow_ = all ? 265 : 32;
      byteCount_ = module_ == 1 ? 263 : 32;
      break;
    }
    default: {
      // The controller editors show their block's records; the cursor goes
      // as far as the list was read.
      const ControllerBlock b = controllerBlock(traits_.kind, ctx, data_);
      rows = b.lastRecord + 2;
      lastParamRow_ = std::clamp(data_.ListRecordsRead, 0, b.lastRecord + 1);
      break;
    }
  }
  // Taken before the resize, while the flag still tells what the last fill did with row 1.
  const bool row1Shown = sheet_.rowCount() > 1 && !sheet_.hidden[1];
  sheet_.resize(rows);
  setCurrent(0);

  // The height of a shown row; a row the last fill hid keeps the height
  // taken before.
  const int row1Height = row1Shown ? kDefaultRowHeight : 0;
  // The 240 is used only when row 1 is hidden and no height of at least 100 has been kept from
  // before.
  if (row1Height > 100) gridRowHeight_ = row1Height;
  else if (gridRowHeight_ < 100) gridRowHeight_ = 240;

  // At a row height of 240 the Mervo grid is 33 * 240 + 330 = 8250 high, the same as the fixed
  // classic height; the other editors get 8020.
  gridHeight_ = traits_.kind == EditorKind::Classic ? 8250
                : traits_.kind == EditorKind::Mervo  ? 33 * gridRowHeight_ + 330
                                                     : 33 * gridRowHeight_ + 100;
  if (host_) host_->setGridHeight(gridHeight_);

  for (int c = 0; c < kGridColumns; ++c) {
    if (isDetailColumn(c) && !g.GridFullView) {
      sheet_.headings[std::size_t(c)].clear();
    } else {
      // Heading texts are numbered from 30 in group 6, so column 3 takes text 33. In the short
      // view the description column gets its own width.
      sheet_.widths[std::size_t(c)] =
          (c == 3 && !g.GridFullView) ? kShortViewDescriptionWidth : kFullViewWidths[std::size_t(c)];
      sheet_.headings[std::size_t(c)] = texts_(6, 30 + c);
    }
  }
  fillGrid();
  g.GridUpdating = false;
}

// Rewrites the rows from the images and resets the cursor, dropping a pending entry. When Closing
// or UserAbort is set it leaves the rows as they are and keeps shownRowCount_ at 0, which also
// makes keyDown ignore F12.
void ParameterGrid::fillGrid() {
  GridEditState& g = data_.grid;
  const EditorContext ctx = context_();
  g.GridUpdating = true;
  g.GridKeyPressed = false;
  g.GridEditPending = false;
  shownRowCount_ = 0;
  g.EditIndex = 0;
  if (Closing || UserAbort) {
    setStatus(QString(), StatusColour::Grey);
    g.GridUpdating = false;
    return;
  }
  module_ = ctx.selectedModule;
  // Must be set before the rows are written, otherwise setCell would list the cells one by one as
  // changes.
  sheet_.rebuilt = true;
  sheet_.changed.clear();

  if (traits_.moduleEditor) fillModuleRows(ctx);
  else fillControllerRows(ctx);

  if (!g.GridFullView)
    for (int c = 0; c < kGridColumns; ++c)
      if (isDetailColumn(c)) sheet_.widths[std::size_t(c)] = 0;

  // If no row up to enterBound() is editable, the cursor rests on row 1 although that row is
  // locked.
  int first = 1;
  for (int row = 1; row <= enterBound(); ++row) {
    if (editable(row)) {
      first = row;
      break;
    }
  }
  g.GridRow = first;
  g.EditIndex = first - 1;
  setCurrent(first);

  if (host_ && host_->visibleNormal()) host_->focusGrid();
  // The STM32 head editor leaves status line and buttons as they are.
  if (shownRowCount_ == 0 && traits_.kind != EditorKind::Stm32Head) {
    // With nothing to show, the buttons from kReadMaschine to kWriteDatei are switched off. A
    // later fill does not switch them on again; setUpWindow does.
    setStatus(texts_(6, 45), StatusColour::Yellow);
    for (int b = kReadMaschine; b <= kWriteDatei; ++b) buttons_[std::size_t(b)] = false;
  }
  // Fits the window to the visible rows. With 10 rows of height 240 the shrink is (33 - 10) * 240
  // = 5520 and the grid becomes 8250 - 5520 = 2730 high. Above 32 rows nothing shrinks and the
  // grid keeps room for 33 rows. The supervisor, who sees the untyped rows too, keeps the height
  // as it is.
  if (host_ && !host_->minimised() && !ctx.supervisorMode) {
    int shrink = 0;
    if (shownRowCount_ > 32) {
      gridHeight_ = 33 * gridRowHeight_ + (traits_.kind == EditorKind::Mervo ? 330 : 100);
    } else {
      shrink = (33 - shownRowCount_) * gridRowHeight_;
      gridHeight_ = 8250 - shrink;
    }
    host_->fitToRows(gridHeight_, shrink);
  }
  infoText_ = texts_(6, g.GridFullView ? 28 : 27);
  // Lets the next rowColChange accept a new row.
  g.GridRowSet = true;
  g.GridUpdating = false;
}

// Writes the rows of one module. This is more than display: it stores the checksum in the image,
// may narrow limits in the table, and renews the value texts that later entries and record 28
// depend on.
void ParameterGrid::fillModuleRows(const EditorContext& ctx) {
  const bool classic = traits_.kind == EditorKind::Classic;
  const bool hybrid = traits_.kind == EditorKind::HybridModule;
  const bool stm32 = traits_.kind == EditorKind::Stm32Head;
  const int line = ctx.line;
  const bool supervisor = ctx.supervisorMode;
  const bool full = data_.grid.GridFullView;
  const int m = module_;
  if (!moduleValid()) return;
  auto rows = data_.moduleTable.module(m);
  auto image = data_.ParameterImage.module(m);

  int checksumRecord = -1;  // the row whose raw cell is the block checksum
  int descriptionRecord = -1;
  int checksumCount = 32;
  // Modules 0, 20 and 100 have no checksum cell in the classic editor. takeOverModuleEntry repeats
  // this condition, and the two must agree.
  if (classic && m != 0 && m != 20 && m != 100) checksumRecord = descriptionRecord = 32;
  if (hybrid) {
    checksumRecord = checksumCount = byteCount_;
    if (m != 0) descriptionRecord = 32;
  }
  if (stm32) {
    // fillGrid reads the selected module anew, so the count is derived again here. It is also
    // published in data_.ParameterCount for code outside the grid.
    checksumRecord = checksumCount = byteCount_ = m == 1 ? 263 : 32;
    data_.ParameterCount = byteCount_;
    if (m != 1) descriptionRecord = 32;
  }
  // The checksum cell first, so that every row of one fill sees the same bytes.
  if (checksumRecord >= 0) image[std::size_t(checksumRecord)] = crcParameter(image, checksumCount);
  // The VuzAraz drive's special records: on the classic editor module 1; on
  // the STM32 head modules 3 and 4, where each column takes the special rule
  // only on some lines.
  const bool stm32Vuz = stm32 && (m == 3 || m == 4) && ctx.moduleTypeVariant == 2;
  const bool vuz = (classic && isVuzAraz(ctx)) || stm32Vuz;
  const bool vuzMin = vuz && (!stm32 || line == 1 || line == 2);
  const bool vuzMax = vuz && (!stm32 || line == 1);
  const bool vuzValue = vuz && (!stm32 || line == 1);
  const bool words = hybrid && (m == 1 || m == 2);
  const double p25 = image[25];
  // Ten times the reference for record 27, chosen by byte 15. A byte 27 of 80 with reference 360
  // gives 288, shown as 28.8; takeOverModuleEntry goes back with 28.8 * 100 / 36 = 80.
  const double v27 = image[15] != 0 ? 360.0 : 240.0;

  for (int r = 0; r <= lastParamRow_ && r < kModuleRows; ++r) {
    const int row = r + 1;
    if (row >= sheet_.rowCount()) break;
    ParameterRow& p = rows[std::size_t(r)];
    const int t = p.type;
    const bool typed = t != kNoParameter;
    // Writes an empty text in the short view instead of skipping the cell, so nothing from an
    // earlier full view remains.
    auto detail = [&](int column, const QString& text) { sheet_.setCell(row, column, full ? text : QString()); };

    // The supervisor sees the record index; others see a running number without gaps, since hidden
    // rows do not raise shownRowCount_.
    sheet_.setCell(row, 0, QString::number(supervisor ? r : shownRowCount_ + 1));
    sheet_.setCell(row, 1, typed ? p.name : QString());
    detail(2, typed ? typeColumnText(t) : QString());
    sheet_.setCell(row, 3, r == descriptionRecord ? kChecksumDescription : typed ? p.description : QString());
    normaliseFactor(p);
    detail(4, typed ? p.factor : QString());

    QString minText, maxText;
    if (typed) {
      const double f = factorOf(p);
      if (vuz && r <= 2 && f != 0.0) {
        // The drive's limits follow its byte 25; the list's limits are
        // narrowed to them and kept so the entry is checked against them.
        const double lowBound = p25 * (r == 2 ? 6 : 5) / 1000.0;
        // With byte 25 at 100 the bounds for records 0 and 1 are 100 * 5 / 1000 = 0.5 and 100 *
        // 200 / 1000 = 20. At a factor of 0.1 they become raw limits 5 and 200. Record 2 uses 6
        // and 40 instead, giving 0.6 and 4.
        const double highBound = p25 * (r == 2 ? 40 : 200) / 1000.0;
        if (vuzMin && p.min * f <= lowBound) {
          p.min = std::int32_t(roundHalfEven(lowBound / f));
          if (f > p.min) p.min = std::int32_t(roundHalfEven(f));
        }
        if (vuzMax && p.max * f >= highBound) p.max = std::int32_t(roundHalfEven(highBound / f));
      }
      auto limitText = [&](std::int32_t limit) {
        return stm32 ? stm32HeadLimitText(p, limit, line) : moduleLimitText(p, limit);
      };
      // Read again for each row on purpose: row 27 renews this text during the same loop, so the
      // limits of record 28 follow the fresh value.
      const double e27 = readNumber(data_.ModuleParamValueText.at(m, 27));
      // A limit is a percentage of the reference. For record 27 a limit of 80 with reference 360
      // shows 28.8; for record 28 a limit of 50 with record 27 at 28.8 shows 14.4.
      auto specialLimit = [&](std::int32_t limit) {
        return r == 27 ? valueText(roundHalfEven(limit * v27 / 100.0) / 10.0)
                       : valueText(roundHalfEven(limit * e27 / 100.0, 1));
      };
      const bool speciallyShown = vuz && (r == 27 || r == 28);
      minText = speciallyShown && vuzMin ? specialLimit(p.min) : limitText(p.min);
      maxText = speciallyShown && vuzMax ? specialLimit(p.max) : limitText(p.max);
    }
    sheet_.setCell(row, 5, minText);
    sheet_.setCell(row, 6, maxText);
    if (typed) {
      // An access code without a text leaves the cell as it was; only a row without a type clears
      // it.
      if (const auto a = accessText(p.access)) detail(7, *a);
    } else {
      detail(7, QString());
    }

    QString raw;
    if (r == checksumRecord) {
      raw = checksumRowText(image[std::size_t(r)]);
    } else if (words && r >= 64) {
      // In hybrid modules 1 and 2 record 64 stands for word 0, so record 74 shows word 10 and
      // record 94 is word 30, the scale of the ratio rows.
      raw = rawWordText(data_.ParameterWords[std::size_t(r - 64)]);
    } else {
      raw = rawByteText(image[std::size_t(r)]);
    }
    detail(8, raw);
    sheet_.setCell(row, 9, typed ? p.unit : QString());

    // For the supervisor the row after a record with a type code above kChar is green as well,
    // because a two-byte value keeps its high byte there.
    sheet_.valueGreen[std::size_t(row)] = (typed && supervisor) || p.flags == 1 ||
                                          (r > 0 && supervisor && rows[std::size_t(r - 1)].type > kChar);
    const bool hide = !typed && !supervisor;
    sheet_.hidden[std::size_t(row)] = hide;
    if (!hide) ++shownRowCount_;

    QString& text = data_.ModuleParamValueText.at(m, r);
    if (typed) {
      std::optional<QString> value;
      const double f = factorOf(p);
      if (vuzValue && t == kUChar && r <= 2) {
        // Rounds down to one decimal: byte 33 with byte 25 at 75 gives 24.75, cut to 24 and shown
        // as 2.4.
        value = valueText(std::floor(image[std::size_t(r)] * p25 / 100.0) / 10.0);
      } else if (vuzValue && t == kUChar && r == 27) {
        value = valueText(roundHalfEven(image[27] * v27 / 100.0) / 10.0);
      } else if (vuzValue && t == kUChar && r == 28) {
        const double e27 = readNumber(data_.ModuleParamValueText.at(m, 27));
        value = valueText(std::floor(image[28] * e27 / 10.0) / 10.0);
      } else if (words && r >= 64) {
        const std::uint16_t w = data_.ParameterWords[std::size_t(r - 64)];
        if (t == kUInt && isWordRatioRecord(r)) {
          // Ratio rows divide by the factor where the other words multiply by it. A word of 50
          // with word 30 at 400 and factor 100 shows 200. A factor of 0 yields no value.
          if (f != 0.0) value = valueText(roundHalfEven(w * double(data_.ParameterWords[30]) / f, 1));
        } else if (t == kUInt) {
          value = valueText(w * f);
        } else if (t == kInt) {
          value = valueText(double(signedRaw(kInt, w)) * f);
        }
      } else if (stm32) {
        value = stm32HeadValueText(p, image, r, line);
      } else {
        value = moduleValueText(p, image, r);
      }
      // Without a new value the earlier text stays and is shown again.
      if (value) text = *value;
      sheet_.setCell(row, kValueColumn, text);
    } else {
      sheet_.setCell(row, kValueColumn, hybrid ? text : QString());
    }
  }
}

// Writes the rows of a controller block, as fillModuleRows does for a module. The hybrid
// controller has one word per record, the others a byte image in which a value may span several
// records.
void ParameterGrid::fillControllerRows(const EditorContext& ctx) {
  const bool hybrid = traits_.kind == EditorKind::HybridController;
  const bool mervo = traits_.kind == EditorKind::Mervo;
  const bool supervisor = ctx.supervisorMode;
  const bool full = data_.grid.GridFullView;
  const ControllerBlock b = controllerBlock(traits_.kind, ctx, data_);
  auto rows = data_.controllerTable.rows();
  auto& bytes = data_.ParameterBytes;
  auto& words = data_.ParameterWords;
  // Stored before the loop so that the raw column shows the new checksum and not the one that was
  // read.
  if (b.checksumAt >= 0) bytes[std::size_t(b.checksumAt)] = crcParameter(bytes, b.checksumAt);

  for (int r = 0; r <= b.lastRecord; ++r) {
    const int row = r + 1;
    if (row >= sheet_.rowCount()) break;
    ParameterRow& p = rows[std::size_t(r)];
    const int t = p.type;
    const bool typed = t != kNoParameter;
    auto detail = [&](int column, const QString& text) { sheet_.setCell(row, column, full ? text : QString()); };

    sheet_.setCell(row, 0, QString::number(supervisor ? r : shownRowCount_ + 1));
    sheet_.setCell(row, 1, typed ? p.name : QString());
    detail(2, typed ? typeColumnText(t) : QString());
    sheet_.setCell(row, 3, r == b.checksumAt ? kControllerChecksumDescription : typed ? p.description : QString());
    normaliseFactor(p);
    detail(4, typed ? p.factor : QString());
    QString minText, maxText;
    if (typed) {
      // Ratio rows show their limits as they stand in the table, without the factor.
      if (hybrid && isHybridRatioRow(r)) {
        minText = valueText(p.min);
        maxText = valueText(p.max);
      } else {
        minText = controllerMinimumText(p);
        maxText = controllerMaximumText(p);
      }
    }
    sheet_.setCell(row, 5, minText);
    sheet_.setCell(row, 6, maxText);
    if (typed) {
      if (const auto a = accessText(p.access)) detail(7, *a);
    } else {
      detail(7, QString());
    }
    detail(8, hybrid ? rawWordText(words[std::size_t(r)]) : rawByteText(bytes[std::size_t(r)]));
    QString unit = typed ? p.unit : QString();
    // Bytes 176 to 191 appear as single characters in the unit column, for the supervisor only.
    if (mervo && supervisor && r >= 176 && r <= 191) unit = QString(QChar(char16_t(bytes[std::size_t(r)])));
    sheet_.setCell(row, 9, unit);

    // The hybrid controller leaves out the rule for the following row, since none of its values
    // continues in the next record.
    sheet_.valueGreen[std::size_t(row)] = (typed && supervisor) || p.flags == 1 ||
                                          (!hybrid && r > 0 && supervisor && rows[std::size_t(r - 1)].type > kChar);
    const bool hide = !typed && !supervisor;
    sheet_.hidden[std::size_t(row)] = hide;
    if (!hide) ++shownRowCount_;

    QString& text = data_.ControllerParamValueText[std::size_t(r)];
    if (!typed) {
      sheet_.setCell(row, kValueColumn, QString());
      continue;
    }
    // A value whose bytes the read does not cover has nothing to show.
    const int end = hybrid ? r + 1 : r + typeWidth(t);
    // In a block of 66 bytes a one-byte record 65 ends at 66 and is shown, while a two-byte one
    // would end at 67 and is blanked.
    if (end > b.bytesRead) {
      text.clear();
    } else if (hybrid) {
      std::optional<QString> value;
      const std::uint16_t w = words[std::size_t(r)];
      if (t == kUInt && isHybridRatioRow(r)) {
        const double f = factorOf(p);
        // A factor of 0 shows "0" here, whereas the ratio rows of the module editor keep their
        // earlier text.
        value = f != 0.0 ? valueText(roundHalfEven(w * double(words[30]) / f, 1)) : QStringLiteral("0");
      } else {
        value = controllerWordValueText(p, w);
      }
      if (value) text = *value;
    } else if (const auto value = controllerValueText(p, bytes, r)) {
      text = *value;
    }
    sheet_.setCell(row, kValueColumn, text);
  }
}

// Takes the typed text of record EditIndex into the byte or word image. GridRow must already hold
// the row the user is moving to, because the cursor is set there whether the entry is accepted or
// refused.
void ParameterGrid::takeOverControllerEntry(const EditorContext& ctx) {
  GridEditState& g = data_.grid;
  const int i = g.EditIndex;
  const ControllerBlock b = controllerBlock(traits_.kind, ctx, data_);
  if (i < 0 || i > b.lastRecord) return refuseEntry();
  g.GridUpdating = true;
  const ParameterRow& p = rowOf(i);
  const bool hybrid = traits_.kind == EditorKind::HybridController;
  const int end = hybrid ? i + 1 : i + typeWidth(p.type);
  // Past the end of the read: a value there would overwrite a machine byte
  // never read.
  if (p.type == kNoParameter || end > b.bytesRead) return refuseEntry();
  QString& text = valueTextOf(i);
  EntryResult res;
  if (hybrid) {
    res = takeOverHybridControllerEntry(p, text, std::span<std::uint16_t>(data_.ParameterWords).first(std::size_t(b.bytesRead)), i);
  } else {
    res = parameters::takeOverControllerEntry(p, text, std::span<std::uint8_t>(data_.ParameterBytes), i, b.checksumAt);
  }
  if (!res.accepted) return refuseEntry();
  g.InvalidEntry = false;
  text = res.valueText;
  sheet_.setCell(i + 1, kValueColumn, text);
  // A value may cover several cells, so the raw column is renewed for each cell the entry wrote,
  // then for the checksum.
  for (int k = 0; k < res.byteCount; ++k) {
    const int at = res.firstByte + k;
    writeRawCell(at + 1, hybrid ? rawWordText(data_.ParameterWords[std::size_t(at)])
                                : rawByteText(data_.ParameterBytes[std::size_t(at)]));
  }
  if (!hybrid && b.checksumAt >= 0) writeRawCell(b.checksumAt + 1, rawByteText(data_.ParameterBytes[std::size_t(b.checksumAt)]));
  setCurrent(g.GridRow);
  g.GridUpdating = false;
}

// ---- keys and rows ------------------------------------------------------------------

void ParameterGrid::keyDown(int key, bool modifierHeld) {
  // Handles F12 and Enter first and treats other keys as input for the record at EditIndex. The
  // text changes with every key, but the image stays untouched until rowColChange takes the entry
  // over.
  GridEditState& g = data_.grid;
  toolTip_.clear();
  if (key == kKeyF12 && shownRowCount_ != 0) {
    // Bars row changes during the rebuild; fillGrid sets the flag again at its end.
    g.GridRowSet = false;
    g.GridFullView = !g.GridFullView;
    setupGrid();
    infoText_ = texts_(6, g.GridFullView ? 28 : 27);
    return;
  }
  if (key == kKeyEnter) {
    const int row = sheet_.currentRow;
    // On the last row Enter does nothing, and a pending entry waits for another move or for
    // finishPendingEntry.
    if (row >= 1 && row < enterBound()) {
      setCurrent(row + 1);
      rowColChange(row + 1);
    }
    return;
  }
  const int row = g.EditIndex + 1;
  QString& text = valueTextOf(g.EditIndex);
  QString c;
  // The first key of an entry replaces the old text. After a refusal the text holds the rejected
  // input, so savedCellText_ is not overwritten and still has the last accepted value. A minus is
  // taken only as this first key, in editors that allow it, and not right after a refusal.
  if (!g.GridKeyPressed) {
    g.GridRowSet = true;
    g.GridKeyPressed = true;
    g.GridEditPending = true;
    const bool wasInvalid = g.InvalidEntry;
    if (g.InvalidEntry) g.InvalidEntry = false;
    else savedCellText_ = text;
    text.clear();
    if (traits_.minusKeys && !wasInvalid && (key == kKeyMinus || key == kKeyPadMinus)) c = QStringLiteral("-");
    setStatus(QString(), StatusColour::Grey);
  }
  if (!modifierHeld) {
    if (key >= kKey0 && key <= kKey9) {
      c = QChar(char16_t(u'0' + (key - kKey0)));
    } else if (key == kKeyComma || key == kKeyPeriod) {
      // Comma and period both enter a decimal point.
      c = QStringLiteral(".");
    } else if (key == kKeyBackspace || key == kKeyDelete) {
      if (!text.isEmpty()) {
        text.chop(1);
        sheet_.setCell(row, kValueColumn, text);
      }
    } else if (key == kKeyEscape) {
      text.clear();
    }
  }
  if (!c.isEmpty()) {
    text += c;
    sheet_.setCell(row, kValueColumn, text);
  } else if (text.isEmpty()) {
    // Nothing is left of the entry, so the saved text returns and the entry ends. This happens
    // after Escape, after deleting the last character ("1" to nothing), and when the first key was
    // no input key at all.
    g.GridKeyPressed = false;
    g.GridEditPending = false;
    text = savedCellText_;
    sheet_.setCell(row, kValueColumn, text);
  }
}

void ParameterGrid::arrowMove(int delta) {
  toolTip_.clear();
  // The inner max keeps the range valid for std::clamp when the sheet has only its heading. At
  // either end the target equals the current row, so no row change runs.
  const int target = std::clamp(sheet_.currentRow + delta, 1, std::max(1, sheet_.rowCount() - 1));
  if (target != sheet_.currentRow) {
    setCurrent(target);
    rowColChange(target);
  }
}

void ParameterGrid::mouseDown(int row) {
  if (row >= 1 && row < sheet_.rowCount() && row != sheet_.currentRow) {
    setCurrent(row);
    rowColChange(row);
  }
  // Read again because rowColChange may have skipped a locked row or returned to a refused entry;
  // the tooltip belongs to the row where the cursor ended.
  const int current = sheet_.currentRow;
  if (current >= 1 && current <= lastParamRow_) {
    setCurrent(current);
    toolTip_ = rowOf(current - 1).description;
  } else {
    toolTip_.clear();
  }
  // The message about a refused entry has to stay until it is corrected.
  if (!data_.grid.InvalidEntry) setStatus(QString(), StatusColour::Grey);
}

void ParameterGrid::mouseMove(double x, double y) {
  // The position is remembered only when the tip is cleared, so small vertical moves add up until
  // they exceed 80. Sideways movement alone does not clear it.
  if (std::fabs(y - lastMouseY_) > 80) {
    lastMouseX_ = x;
    lastMouseY_ = y;
    toolTip_.clear();
  }
}

// Completes a move to another row: takes over a pending entry, holds the cursor if that was
// refused, brings the target into range, skips locked rows and only then moves EditIndex. Until
// that last step EditIndex still names the record being left.
void ParameterGrid::rowColChange(int row) {
  GridEditState& g = data_.grid;
  sheet_.currentRow = row;
  if (g.GridUpdating) return;
  if (g.GridRowSet) {
    g.GridRowSet = false;
    // Set before the take-over, which puts the cursor on this row.
    g.GridRow = sheet_.currentRow;
    g.GridKeyPressed = false;
    if (g.GridEditPending) {
      g.GridEditPending = false;
      takeOverEntry();
    }
  } else if (g.InvalidEntry) {
    setCurrent(g.EditIndex + 1);
  }
  // A refused entry binds the cursor to its row. Moving again without typing ends here too,
  // because only a new key press in keyDown or an accepted entry clears InvalidEntry.
  if (g.InvalidEntry) {
    setCurrent(g.EditIndex + 1);
    g.GridRowSet = true;
    if (!traits_.moduleEditor) g.PreviousGridRow = g.GridRow;
    return;
  }
  if (traits_.moduleEditor) {
    if (g.GridRow == 0 || g.GridRow > resetBound()) {
      g.GridRow = 1;
      setCurrent(1);
    }
  } else if (g.GridRow == 0 || g.GridRow > lastParamRow_) {
    // Beyond the last row a controller editor returns to the row visited before, if that is valid,
    // and otherwise to row 1.
    const bool back = g.GridRow > 0 && g.PreviousGridRow >= 1 && g.PreviousGridRow <= lastParamRow_;
    g.GridRow = back ? g.PreviousGridRow : 1;
    setCurrent(g.GridRow);
  }
  const int from = g.EditIndex + 1;
  const int skipBound = enterBound();
  // Goes on in the direction of the move until a row is editable: from row 5 to a locked row 6 the
  // cursor lands on 7 if that is open. At row 1 or the skip bound it gives up and returns to the
  // starting row, so the loop always ends.
  for (;;) {
    if (g.GridRow == from || editable(g.GridRow)) break;
    if (g.GridRow > from) {
      if (g.GridRow >= skipBound) g.GridRow = from;
      else ++g.GridRow;
    } else {
      if (g.GridRow > 1) --g.GridRow;
      else g.GridRow = from;
    }
  }
  g.EditIndex = g.GridRow - 1;
  setCurrent(g.GridRow);
  g.GridRowSet = true;
  if (!traits_.moduleEditor) g.PreviousGridRow = g.GridRow;
}

// Takes over an entry without the user leaving the row, by reporting a change to the current row.
// False means an entry stands refused and the caller should not go on with the old image.
bool ParameterGrid::finishPendingEntry() {
  if (data_.grid.GridKeyPressed) rowColChange(sheet_.currentRow);
  return !data_.grid.InvalidEntry;
}

EditorLayout ParameterGrid::layout(int width, int height) {
  infoText_.clear();
  return objektePositionieren(width, height);
}

// ---- take-over ---------------------------------------------------------------------

void ParameterGrid::takeOverEntry() {
  if (traits_.moduleEditor) takeOverModuleEntry(context_());
  else if (!traits_.moduleEditor) takeOverControllerEntry(context_());
}

// The short view keeps this column blank; the next fill in full view rebuilds it from the image.
void ParameterGrid::writeRawCell(int row, const QString& text) {
  if (data_.grid.GridFullView) sheet_.setCell(row, kRawColumn, text);
}

// Leaves the typed text in place so it can be corrected. GridUpdating must be released here
// because callers return at once, and rowColChange would otherwise ignore further moves. It then
// sends the cursor back to the refused row.
void ParameterGrid::refuseEntry() {
  GridEditState& g = data_.grid;
  g.InvalidEntry = true;
  setStatus(texts_(6, 19), StatusColour::Salmon);
  setCurrent(g.GridRow);
  g.GridUpdating = false;
}

// Converts the typed number to a raw value, checks it against the limits and the type, stores it,
// and renews the checksum. The refusals come before the first write to the image, so a rejected
// entry leaves the bytes as they were.
void ParameterGrid::takeOverModuleEntry(const EditorContext& ctx) {
  GridEditState& g = data_.grid;
  const bool classic = traits_.kind == EditorKind::Classic;
  const bool stm32 = traits_.kind == EditorKind::Stm32Head;
  const bool hybrid = traits_.kind == EditorKind::HybridModule;
  const int line = ctx.line;
  const int i = g.EditIndex;
  const int m = module_;
  // The last table row is excluded because a two-byte value also writes record i + 1.
  if (!moduleValid() || i < 0 || i >= kModuleRows - 1) return refuseEntry();
  g.GridUpdating = true;
  ParameterRow& p = rowOf(i);
  auto image = data_.ParameterImage.module(m);
  const double v = readNumber(valueTextOf(i));

  // The words above record 63 of hybrid modules 1 and 2 are only shown;
  // an entry there would never reach them.
  if (hybrid && (m == 1 || m == 2) && i >= 64) return refuseEntry();

  const bool specialRecord = i <= 2 || i == 27 || i == 28;
  // The STM32 head takes the drive's special rule on line 1 only; elsewhere
  // its records are checked by the line's rule against the clamped limits.
  const bool vuz = specialRecord && (stm32 ? line == 1 && (m == 3 || m == 4) && ctx.moduleTypeVariant == 2
                                           : isVuzAraz(ctx));
  double f = factorOf(p);
  // A factor of 0 becomes 1 in the record itself, and the grid cell is corrected to match. The
  // special and STM32 rules do without this repair.
  if (!vuz && !stm32) {
    bool repaired = false;
    if (f == 0.0) {
      p.factor = QStringLiteral("1");
      f = 1.0;
      repaired = true;
    }
    if (hybrid && p.step == 0) p.step = 1;
    if (repaired && g.GridFullView) sheet_.setCell(i + 1, 4, p.factor);
  }

  std::int64_t raw = 0;
  if (vuz) {
    double x = 0;
    if (i <= 2) {
      // Raw bounds, the same numbers from which fillModuleRows derives the displayed limits by way
      // of byte 25.
      const int low = i == 2 ? 6 : 5;
      const int high = i == 2 ? 40 : 200;
      const double p25 = image[25];
      // Both are divisors below, so an entry cannot be converted while either is 0.
      if (p25 == 0.0 || f == 0.0) return refuseEntry();
      x = v * 1000.0 / p25;
      const double quotient = std::trunc(roundHalfEven(v * 1000.0) / p25);
      if (x < high && quotient != 0.0) x += 1.0;
      if (v / f < p.min || x < low || v / f > p.max || x > high) return refuseEntry();
    } else if (i == 27) {
      x = v * 100.0 / (image[15] != 0 ? 36.0 : 24.0);
      if (x < p.min || x > p.max) return refuseEntry();
    } else {
      const double e27 = readNumber(data_.ModuleParamValueText.at(m, 27));
      // Record 28 is a percentage of record 27, so it cannot be set while that shows 0. Otherwise
      // 14.4 with record 27 at 28.8 gives 50.
      if (e27 == 0.0) return refuseEntry();
      x = v * 100.0 / e27;
      if (x > p.max || x < p.min) return refuseEntry();
    }
    // Converting a double outside the integer's range is undefined, and beyond about 9.0e15 a
    // double no longer holds every whole number.
    if (!std::isfinite(x) || std::fabs(x) > 9.0e15) return refuseEntry();
    raw = std::int64_t(roundHalfEven(x));
  } else {
    const auto whole = stm32 ? stm32HeadEntryRaw(p, v, line) : entryRawWhole(v, f, p.step, p.offset);
    if (!whole || *whole < p.min || *whole > p.max) return refuseEntry();
    raw = *whole;
  }
  const bool twoBytes = p.type == kUInt || p.type == kInt;
  // A value the record's type cannot hold is refused rather than cut.
  std::int64_t lowest = 0, highest = twoBytes ? 0xFFFF : 0xFF;
  if (stm32 && p.type == kChar) lowest = -128, highest = 127;
  if (stm32 && p.type == kInt) lowest = -32768, highest = 32767;
  if (raw < lowest || raw > highest) return refuseEntry();
  // Negative values are stored in two's complement: -5 becomes 0xFFFB as two bytes or 0xFB as one.
  // Only the signed STM32 types get here with one, since the range test refuses the rest.
  if (raw < 0) raw += twoBytes ? 0x10000 : 0x100;

  g.InvalidEntry = false;
  if (twoBytes) {
    // The low byte lies at the record's own index and the high byte after it.
    image[std::size_t(i + 1)] = std::uint8_t(raw >> 8);
    image[std::size_t(i)] = std::uint8_t(raw & 0xFF);
  } else {
    image[std::size_t(i)] = std::uint8_t(raw);
    if (classic && m == 0) updateHeadOptionBits(image, i, ctx.selectedMachineType);
  }

  QString& text = valueTextOf(i);
  // The special records show the typed number to one decimal until the refill below; the others
  // are read back from the stored bytes, so rounding becomes visible.
  if (vuz) text = valueText(roundHalfEven(v * 10.0) / 10.0);
  else if (const auto shown = stm32 ? stm32HeadValueText(p, image, i, line) : moduleValueText(p, image, i))
    text = *shown;
  sheet_.setCell(i + 1, kValueColumn, text);
  writeRawCell(i + 1, rawByteText(image[std::size_t(i)]));
  if (twoBytes) writeRawCell(i + 2, rawByteText(image[std::size_t(i + 1)]));

  // Comes after the value is stored, since the checksum is computed from the image; -1 means the
  // module has none.
  int checksumAt = -1;
  if (classic && m != 0 && m != 20 && m != 100) checksumAt = 32;
  if (!classic) checksumAt = byteCount_;
  if (checksumAt >= 0) {
    image[std::size_t(checksumAt)] = crcParameter(image, checksumAt);
    writeRawCell(checksumAt + 1, checksumRowText(image[std::size_t(checksumAt)]));
  }
  setCurrent(g.GridRow);

  if (vuz) {
    // Other rows show values and limits that follow this one: refill and
    // come back to the row the user moved to.
    const int back = g.GridRow;
    // The refill puts GridRow and EditIndex on the first editable row and clears GridUpdating,
    // which is why the target row was saved beforehand and rowColChange can run straight after.
    fillGrid();
    setCurrent(back);
    rowColChange(back);
  }
  g.GridUpdating = false;
}

}  // namespace parameters
