/*
 * Fills the boxes of the bus configuration windows and keeps their state lines current. activate()
 * draws what stays fixed through firstPass(); after that service(), called by run() or by another
 * loop, repeats a pass whenever the timer has run out. Module views repaint from the status bytes
 * and tables in MachineState, while node views send a read request through the engine and show the
 * answered error code. A pass ends by restarting the timer, so the interval counts from the end of
 * the work. Closing raises generation_ and sets closed_, which ends a poll that is still waiting.
 */
#include "diagnosis/bus_view.h"

#include "base/program_state.h"
#include "base/wait.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "engine/machine_state.h"

#include <optional>

namespace diagnosis {

namespace {

// Masks of a module type in the status bytes B2, B3 and B4; 0 = none.
struct ModuleRow {
  int type;
  int captionNumber;  // text (2, n); 0: the box keeps its caption
  const char* suffix;
  // A set B2 bit is the good state (line A green), whereas a set B3 or B4 bit is the bad one. With
  // all three masks 0 a pass changes colours only.
  uint8_t b2, b3, b4;
  int cleanModule;  // B2 bit counts only when that clean module's version is not 0
};

// Classic head CPU.
constexpr ModuleRow kClassicRows[] = {
    {15, 1, "", 0, 0, 0x01, 0},    {1, 2, "", 0x02, 0x02, 0x02, 0},      {2, 3, "-1", 0x04, 0x04, 0x04, 1},
    {3, 3, "-2", 0x08, 0x08, 0x08, 2}, {4, 4, "-1", 0x10, 0x10, 0x10, 0}, {5, 4, "-2", 0x20, 0x20, 0x20, 0},
    {6, 5, "", 0x40, 0x40, 0x40, 0},   {7, 6, "", 0x80, 0x80, 0x80, 0},   {8, 7, "", 0, 0, 0, 0},
    {9, 2, "-2", 0x80, 0x80, 0x80, 0},
};
// Hybrid module.
constexpr ModuleRow kHybridModuleRows[] = {
    {15, 1, "", 0, 0, 0x01, 0},       {1, 13, "-1", 0x01, 0x01, 0x02, 0}, {2, 13, "-2", 0x02, 0x02, 0x04, 0},
    {3, 14, "-1", 0x04, 0x04, 0x08, 0}, {4, 2, "-2", 0x08, 0x08, 0x10, 0},  {5, 15, "-1", 0x10, 0x10, 0x20, 1},
    {6, 15, "-2", 0x20, 0x20, 0x40, 2}, {7, 4, "-1", 0x40, 0x40, 0x80, 0},  {8, 4, "-2", 0x80, 0x80, 0x80, 0},
    {11, 16, "-1", 0, 0, 0, 0},         {13, 7, "", 0, 0, 0, 0},
};

// STM32 head CPU: bit n of the A and B tables, error index k of the C table.
struct Stm32Row {
  int type;
  int captionNumber;
  const char* suffix;
  // n reaches 16, so the A and B tables are read as three bytes; k reaches 12 and needs two. k
  // also indexes StatusNibbleTable.
  int n, k;
  int versionGuard;  // A-bit counts only when TypeVersion(guard) is not 0
};
// Types 1 and 2 have no row in the three line tables because both are handled before the lookup.
// Caption number 0 (type 9) leaves the box's caption as it is.
constexpr Stm32Row kLine1[] = {
    {3, 2, "", 1, 3, 0},    {4, 2, "-2", 2, 4, 0}, {5, 3, "-1", 3, 5, 5}, {6, 3, "-2", 4, 6, 6}, {7, 4, "-1", 5, 7, 0},
    {8, 4, "-2", 6, 8, 0},  {9, 0, "", 7, 9, 0},   {10, 5, "", 10, 10, 0}, {12, 6, "", 16, 12, 0},
};
constexpr Stm32Row kLine2[] = {
    {3, 42, "", 8, 3, 0}, {4, 17, "", 14, 4, 0}, {5, 18, "", 15, 5, 0}, {6, 4, "-1", 5, 7, 0}, {7, 6, "", 16, 12, 0},
};
constexpr Stm32Row kLine3[] = {
    {3, 16, "", 13, 3, 0},
    {4, 17, "", 14, 4, 0},
    {5, 18, "", 15, 5, 0},
};

// Gives nullptr for a type without a row; the first pass then leaves the caption alone and
// moduleStateLines() reports false.
template <typename Row, size_t N>
const Row* findRow(const Row (&rows)[N], int type) {
  for (const Row& r : rows)
    if (r.type == type) return &r;
  return nullptr;
}

// A line outside 1..3 gives a count of 0, so the search loop in findStm32Row() does not run and
// the null pointer is not read.
std::pair<const Stm32Row*, size_t> stm32Rows(int subFamily) {
  switch (subFamily) {
    case 1: return {kLine1, std::size(kLine1)};
    case 2: return {kLine2, std::size(kLine2)};
    case 3: return {kLine3, std::size(kLine3)};
    default: return {nullptr, 0};
  }
}

const Stm32Row* findStm32Row(int subFamily, int type) {
  const auto [rows, n] = stm32Rows(subFamily);
  for (size_t i = 0; i < n; ++i)
    if (rows[i].type == type) return &rows[i];
  return nullptr;
}

// Joins the bytes lowest first and tests one bit: bytes 0x00, 0x20 give 0x2000, so bit 13 is set.
// The range test stands before the shift because a negative or too large shift count is undefined.
// `bytes` may be at most 4.
bool bitOf(const std::array<uint8_t, 4>& table, int bit, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(table[size_t(i)]) << (8 * i);
  return bit >= 0 && bit < 8 * bytes && (v >> bit) & 1;
}

}  // namespace

svc::WindowId busViewWindow(BusViewKind kind) {
  switch (kind) {
    case BusViewKind::Classic: return svc::WindowId::frmModulKonfig;
    case BusViewKind::HybridModule: return svc::WindowId::M_Hybridmodul_Modulkonfig;
    case BusViewKind::Stm32Head: return svc::WindowId::M_KopfSTM32_Modulkonfig;
    case BusViewKind::Hybrid: return svc::WindowId::hybridKonfiguration;
    case BusViewKind::Kompakt: return svc::WindowId::kompaktKonfiguration;
    case BusViewKind::Mervo: return svc::WindowId::mervoKonfiguration;
    case BusViewKind::Stm32Kompakt: return svc::WindowId::STM32_Kompakt_Modulkonfig;
  }
  return svc::WindowId::frmModulKonfig;
}

bool isNodeView(BusViewKind kind) {
  return kind == BusViewKind::Hybrid || kind == BusViewKind::Kompakt || kind == BusViewKind::Mervo ||
         kind == BusViewKind::Stm32Kompakt;
}

// One hex digit on each side of the point: 0x1A gives "1.A".
QString hexVersionText(uint8_t version) {
  return QString::number(version / 16, 16).toUpper() + QLatin1Char('.') + QString::number(version % 16, 16).toUpper();
}

// Every number gets a leading blank, also after the point: {3, 12} gives " 3. 12".
QString blankNumbers(std::initializer_list<int> numbers) {
  QString s;
  for (int n : numbers) {
    if (!s.isEmpty()) s += QLatin1Char('.');
    s += QLatin1Char(' ') + QString::number(n);
  }
  return s;
}

// Up to 4 boxes give 0.6, 5 to 7 give 0.8, and 8 or more the full height.
double moduleHeightFactor(int boxes) { return boxes < 5 ? 0.6 : boxes < 8 ? 0.8 : 1.0; }
double hybridHeightFactor(int nodes) { return nodes < 2 ? 0.6 : nodes < 5 ? 0.8 : 1.0; }

BusView::BusView(BusViewKind kind, engine::CommEngine& engine, BusViewHost& host,
                 engine::ConverterLibraries* libraries)
    : kind_(kind), engine_(engine), host_(host), libs_(libraries ? *libraries : engine::converterLibraries()) {}

engine::MachineState& BusView::st() { return engine_.state(); }

int BusView::boxCount() const {
  int n = 0;
  for (const BusBox& b : boxes_) n += b.visible ? 1 : 0;
  return n;
}

// False means the view was already open and nothing was touched. AbortBusConfig must be cleared
// before firstPass(), since a 1 left by the back button would end the head CPU read at once and
// make ended() true.
bool BusView::activate(bool messageHidden) {
  if (FormActivated && messageHidden) return false;
  FormActivated = true;
  closed_ = false;
  passes = 0;
  secondNodeNext_ = false;
  ++generation_;
  st().AbortBusConfig = 0;
  if (kind_ == BusViewKind::Stm32Head) {
    // Ten times the status polls while the view is open: the status tables
    // fill in seconds, counted from this opening.
    engine_.setPacingInterval(50);
    // Until the tables are valid again, line C shows the plain text (4, 1) instead of a nibble
    // value.
    st().StatusTablesValid = false;
    st().StatusAnswerCount = 0;
  }
  firstPass();
  host_.changed(true);
  return true;
}

// Without the back button AbortBusConfig keeps its value and closed_ alone ends the view. Raising
// generation_ lets a waiting poll notice the closing even if the view is opened again before it
// returns.
void BusView::close(bool backButton) {
  if (backButton) st().AbortBusConfig = 1;
  closed_ = true;
  ++generation_;
  FormActivated = false;
  timerOn_ = false;
  if (kind_ == BusViewKind::Stm32Head) engine_.setPacingInterval(500);
}

// Only marks the pass as due; the next service() call runs it.
void BusView::tick() {
  RefreshDue = true;
  timerOn_ = false;
}

void BusView::restartTimer() {
  RefreshDue = false;
  timerOn_ = true;
  timerStart_ = engine_.now();
}

bool BusView::ended() const {
  return closed_ || engine_.state().AbortBusConfig == 1;
}

// Returns the milliseconds until the next call is useful, or -1 when the view has ended or has
// nothing to show or poll.
int BusView::service() {
  if (!FormActivated || ended() || (isNodeView(kind_) ? !pollsRun_ : listEmpty_)) return -1;
  if (timerOn_ && engine_.now() - timerStart_ >= uint32_t(kRefreshIntervalMs)) tick();
  // The views that only repaint, and the hybrid view, run no pass while
  // minimised; the single-node views go on.
  const bool pauseMinimised = !isNodeView(kind_) || kind_ == BusViewKind::Hybrid;
  // A pass skipped here leaves RefreshDue set, so it runs on the first call after the window is
  // restored.
  if (RefreshDue && !(pauseMinimised && host_.minimised())) {
    if (isNodeView(kind_))
      nodeStep();
    else
      moduleRefresh();
    // A node pass waits for answers, and the window may have been closed meanwhile.
    if (ended()) return -1;
  }
  if (timerOn_) {
    const uint32_t gone = engine_.now() - timerStart_;
    return gone >= uint32_t(kRefreshIntervalMs) ? 0 : int(uint32_t(kRefreshIntervalMs) - gone);
  }
  // Minimised: a single-node view polls on at once, the others look again
  // for the window's restoring.
  return RefreshDue && !pauseMinimised ? 0 : 50;
}

// Blocks until service() gives -1. The wait also watches ended(), so closing does not have to sit
// out the rest of the interval.
void BusView::run() {
  for (int ms = service(); ms >= 0; ms = service()) {
    const uint32_t start = engine_.now();
    svc::WaitOptions o;
    o.slice = std::chrono::milliseconds(std::min(ms, 20));
    svc::waitUntil([&] { return ended() || engine_.now() - start >= uint32_t(ms); }, o);
  }
}

// The boxes outlive a closing, so those of the last opening are hidden first. Their captions are
// not reset. RefreshDue makes the first service() call run a pass without waiting for the timer.
void BusView::firstPass() {
  RefreshDue = true;
  timerOn_ = false;
  for (BusBox& b : boxes_) b.visible = false;
  arrows_.fill(false);
  if (isNodeView(kind_))
    nodeFirstPass();
  else
    moduleFirstPass();
}

void BusView::refreshPass() {
  if (isNodeView(kind_)) {
    nodeStep();
    // Set by the step just run when the second node is to follow, so a call that starts at box 0
    // covers both nodes.
    if (secondNodeNext_) nodeStep();
  } else {
    moduleRefresh();
  }
}

// ---- module bus views ------------------------------------------------------------------------

void BusView::moduleFirstPass() {
  engine::MachineState& s = st();
  const bool stm32 = kind_ == BusViewKind::Stm32Head;
  // An empty first slot, like an unknown machine line below, makes service() end with -1.
  listEmpty_ = s.SlotModuleType[0] == 0;
  if (stm32) {
    if (s.SubFamily < 1 || s.SubFamily > 3) {
      listEmpty_ = true;
      return;
    }
    // Has to run before the loop: it may replace version and variant of slot 0 as well as
    // HeadCpuInfo and revision, which the type 1 box shows.
    stm32Head();
  }
  // The list has no gaps; the first slot with type 0 ends it.
  for (int b = 0; b < kBusBoxes && s.SlotModuleType[size_t(b)] != 0; ++b) {
    BusBox& box = boxes_[size_t(b)];
    const int type = s.SlotModuleType[size_t(b)];
    box.visible = true;
    if (b > 0) arrows_[size_t(b - 1)] = true;
    box.names = {t(4, 3), t(4, 4), t(4, 5), t(4, 6), t(4, 7)};
    // Takes back the red of a variant mismatch from an earlier opening, as the state passes set
    // red but not white.
    box.values[1].colour = kBusWhite;
    const uint8_t version = s.SlotVersion[size_t(b)], variant = s.SlotVariant[size_t(b)];
    if (!stm32) {
      box.values[0].text = hexVersionText(version);
      box.values[1].text = QString::number(variant, 16).toUpper();
    } else if (type == 1) {
      // The head CPU's numbers are decimal: three from the converter in ZELK mode, otherwise
      // version and variant together, with the variant line reused for HeadCpuInfo.
      box.values[0].text = s.ZelkMode ? blankNumbers({revision[0], revision[1], revision[2]})
                                      : blankNumbers({version, variant});
      if (!s.ZelkMode) {
        box.names[1] = t(4, 10);
        box.values[1].text = blankNumbers({HeadCpuInfo[0], HeadCpuInfo[1]});
      } else {
        box.values[1].text = QString::number(variant);
      }
    } else {
      box.values[0].text = hexVersionText(version);
      box.values[1].text = QString::number(variant);
    }
    // Caption and the state texts that no pass changes.
    const QString one = t(4, 1), two = t(4, 2);
    auto fixed = [&](const QString& a, const QString& b2, const QString& c) {
      box.values[2] = {a, kBusLightGreen};
      box.values[3] = {b2, kBusLightGreen};
      box.values[4] = {c, kBusLightGreen};
    };
    if (stm32) {
      if (type == 1) {
        box.caption = t(2, 1);
        box.values[2] = {one, kBusLightGreen};
        box.values[3] = {one, kBusLightGreen};
      } else if (type == 2) {
        box.caption = t(2, 7);
        fixed(one, one, two);
      } else if (const Stm32Row* r = findStm32Row(s.SubFamily, type); r && r->captionNumber) {
        box.caption = t(2, r->captionNumber) + QLatin1String(r->suffix);
      }
      continue;
    }
    const ModuleRow* r = kind_ == BusViewKind::Classic ? findRow(kClassicRows, type) : findRow(kHybridModuleRows, type);
    // An unknown type still shows its names and versions, but without a caption of its own.
    if (!r) continue;
    box.caption = t(2, r->captionNumber) + QLatin1String(r->suffix);
    if (type == 15) {
      box.values[2] = {one, kBusLightGreen};
      box.values[3] = {one, kBusLightGreen};
    }
    if ((kind_ == BusViewKind::Classic && (type == 8 || type == 9)) || (kind_ == BusViewKind::HybridModule && type == 13))
      fixed(one, one, two);
  }
}

// Sends no requests. A full pass also sets the height from the number of used slots; one stopped
// by an unknown type keeps the former height.
void BusView::moduleRefresh() {
  engine::MachineState& s = st();
  ++passes;
  int b = 0;
  for (; b < kBusBoxes && s.SlotModuleType[size_t(b)] != 0; ++b)
    if (!moduleStateLines(b)) {
      // The slot and the ones after it keep what the first pass drew; the
      // pass still ends on the tick, never in a busy loop.
      host_.changed(false);
      // While minimised the timer stays off and RefreshDue stays set, so service() can repaint
      // once the window is back.
      if (!host_.minimised()) restartTimer();
      return;
    }
  heightFactor_ = moduleHeightFactor(b);
  host_.changed(true);
  if (!host_.minimised()) restartTimer();
}

// Sets lines A, B and C (values 2 to 4) of one slot; false when its type has no row. For classic
// type 4, B2 = 0x10, B3 = 0 and B4 = 0x10 give A green, B green and C red.
bool BusView::moduleStateLines(int slot) {
  engine::MachineState& s = st();
  BusBox& box = boxes_[size_t(slot)];
  const int type = s.SlotModuleType[size_t(slot)];
  const QString one = t(4, 1), two = t(4, 2);
  auto lineA = [&](bool set) { box.values[2] = set ? BusCell{one, kBusLightGreen} : BusCell{two, kBusLightRed}; };
  // The sense is opposite to line A: a set bit is the fault.
  auto lineB = [&](bool set) { box.values[3] = set ? BusCell{two, kBusLightRed} : BusCell{one, kBusLightGreen}; };
  if (kind_ == BusViewKind::Stm32Head) {
    auto lineC = [&](int k) {
      if (!bitOf(s.StatusNibblesC, k, 2))
        box.values[4] = {two, kBusLightGreen};
      else
        box.values[4] = {s.StatusTablesValid ? QString::number(s.StatusNibbleTable[size_t(k)]) : one, kBusLightRed};
    };
    if (type == 1) {
      box.values[4] = bitOf(s.StatusNibblesC, 0, 2) ? BusCell{one, kBusLightRed} : BusCell{two, kBusLightGreen};
      return true;
    }
    if (type == 2) {
      // The texts come from the first pass; only the colour is renewed.
      for (int r = 2; r < 5; ++r) box.values[size_t(r)].colour = kBusLightGreen;
      return true;
    }
    const Stm32Row* r = findStm32Row(s.SubFamily, type);
    if (!r) return false;
    const bool guard = r->versionGuard == 0 || s.TypeVersion[size_t(r->versionGuard)] != 0;
    lineA(guard && bitOf(s.StatusNibblesA, r->n, 3));
    lineB(bitOf(s.StatusNibblesB, r->n, 3));
    lineC(r->k);
    return true;
  }
  const ModuleRow* r = kind_ == BusViewKind::Classic ? findRow(kClassicRows, type) : findRow(kHybridModuleRows, type);
  if (!r) return false;
  const uint8_t B2 = s.StatusByte[2], B3 = s.StatusByte[3], B4 = s.StatusByte[4];
  auto lineC = [&](bool set) { box.values[4] = set ? BusCell{one, kBusLightRed} : BusCell{two, kBusLightGreen}; };
  // Must come before the test for empty masks, which this row would also meet and which sets no
  // texts.
  if (kind_ == BusViewKind::HybridModule && type == 11) {
    box.values[2] = {two, kBusLightRed};
    box.values[3] = {one, kBusLightGreen};
    box.values[4] = {two, kBusLightGreen};
    return true;
  }
  if (r->b2 == 0 && r->b3 == 0 && r->b4 == 0) {  // no state bits: always good
    for (int i = 2; i < 5; ++i) box.values[size_t(i)].colour = kBusLightGreen;
    return true;
  }
  // The B2 mask of type 15 is 0, so lineA() would show red here; A and B are therefore fixed and
  // only C follows its bit.
  if (type == 15) {
    box.values[2] = {one, kBusLightGreen};
    box.values[3] = {one, kBusLightGreen};
    lineC(B4 & r->b4);
    // Head CPU and drive module (hybrid module: clean module 1) of
    // different variants: exactly one of them is variant 2.
    const int other = kind_ == BusViewKind::Classic ? 1 : 3;
    // The two comparisons differ when just one side is variant 2: variants 2 and 1 mark the cell
    // red, 2 and 2 or 1 and 3 do not.
    if ((s.TypeVariant[0] == 2) != (s.TypeVariant[size_t(other)] == 2)) box.values[1].colour = kBusLightRed;
    return true;
  }
  bool a = B2 & r->b2;
  // For hybrid type 5 a set B2 bit 0x10 still gives a red line A while CleanModule1Version is 0.
  if (r->cleanModule == 1) a = a && s.CleanModule1Version != 0;
  if (r->cleanModule == 2) a = a && s.CleanModule2Version != 0;
  lineA(a);
  lineB(B3 & r->b3);
  lineC(B4 & r->b4);
  // The same mismatch is marked on the drive module's box too, so both partners show it.
  if (kind_ == BusViewKind::Classic && type == 1 && (s.TypeVariant[0] == 2) != (s.TypeVariant[1] == 2))
    box.values[1].colour = kBusLightRed;
  return true;
}

// The head CPU's revision: from the ZELK converter, or on lines 2 and 3 from
// the block at 630 of the head CPU.
void BusView::stm32Head() {
  engine::MachineState& s = st();
  if (s.ZelkMode && !s.OfflineTestMode) {
    std::array<uint8_t, 4> buffer{};
    libs_.zelkConvGetSWRevision(buffer.data(), 3);
    revision = buffer;
  }
  if ((s.SubFamily == 2 || s.SubFamily == 3) && !s.ZelkMode) {
    engine::RequestInterface& r = engine_.req();
    // The request fields belong to the engine and have to be complete before runChain() starts the
    // read.
    r.ReadModule = 1;
    r.ReadAddress = 630;
    r.ReadLength = 12;
    engine::JobWaitOptions o;
    o.endWhen = [&s] { return s.AbortBusConfig == 1; };
    const engine::JobWaitResult res =
        engine::runChain(engine_, r.ReadDone, {engine::Job::Read16, engine::Job::Read16Fetch}, o).wait;
    r.ReadDone = false;
    // Only a finished read is the head CPU's block; after a failure ReadData
    // holds another job's bytes.
    if (res == engine::JobWaitResult::Done || res == engine::JobWaitResult::Offline) {
      // Byte 0 is the version, byte 1 the variant and bytes 2 to 11 go to HeadCpuInfo. The slot
      // values are written to the shared machine state, not just to the box.
      s.SlotVersion[0] = r.ReadData[0];
      s.SlotVariant[0] = r.ReadData[1];
      std::copy(r.ReadData.begin() + 2, r.ReadData.begin() + 12, HeadCpuInfo.begin());
    }
  }
}

// ---- node views ------------------------------------------------------------------------------

void BusView::nodeFirstPass() {
  engine::MachineState& s = st();
  // On CAN the version line shows the converter's revision for every box instead of the node's own
  // version.
  const bool can = (kind_ == BusViewKind::Mervo || kind_ == BusViewKind::Stm32Kompakt) && s.CanActive;
  if (can && !s.OfflineTestMode) {
    std::array<uint8_t, 4> buffer{};
    libs_.quendaConvGetSWRevision(buffer.data(), 3);
    revision = buffer;
  }
  auto fill = [&](int i, int entry) {
    BusBox& box = boxes_[size_t(i)];
    box.visible = true;
    if (i > 0) arrows_[size_t(i - 1)] = true;
    box.names = {t(4, 3), t(4, 8), t(4, 4), t(4, 9), t(4, 7)};
    const size_t e = size_t(entry);
    box.values[0].text = can ? blankNumbers({revision[0], revision[1], revision[2]}) : hexVersionText(s.NodeVersion[e]);
    box.values[1].text = QString::number(s.NodeAddress[e]);
    box.values[2].text = QString::number(s.NodeModuleType[e]);
    box.values[3].text = QString::number(s.NodeVariant[e]);
  };
  switch (kind_) {
    case BusViewKind::Hybrid: {
      int i = 0;
      for (; i < 6 && s.HybridNodeMarks[size_t(i)] != 0; ++i) {
        // There can be more marks than node entries; boxes beyond the last entry repeat that entry
        // instead of reading past the arrays.
        fill(i, i < engine::kNodeEntries ? i : engine::kNodeEntries - 1);
        if (s.HybridNodeMarks[size_t(i)] == 128) boxes_[size_t(i)].caption = t(2, 10);
      }
      pollsRun_ = s.HybridNodeMarks[0] != 0;
      break;
    }
    case BusViewKind::Kompakt:
      // The single box is shown even when the address is 0, but then no polls run.
      fill(0, 0);
      if (s.NodeAddress[0] == 1) boxes_[0].caption = t(2, 11);
      pollsRun_ = s.NodeAddress[0] != 0;
      break;
    default: {
      const int n = kind_ == BusViewKind::Mervo ? 3 : 2;
      for (int i = 0; i < n; ++i) {
        const int type = s.NodeModuleType[size_t(i)];
        // An empty entry leaves its box hidden and the later ones do not move up, so box 1 stays
        // tied to entry 1, as nodeStep() expects.
        if (type == 0) continue;
        fill(i, i);
        if (type == 7) boxes_[size_t(i)].caption = t(2, 6);
        if (kind_ == BusViewKind::Mervo && type == 10) boxes_[size_t(i)].caption = t(2, 12);
        if (kind_ == BusViewKind::Stm32Kompakt && type == 13) boxes_[size_t(i)].caption = t(2, 43);
      }
      pollsRun_ = s.NodeAddress[0] != 0;
      break;
    }
  }
}

// One poll; true when the answer (or, offline, ReadData as it stands) is to
// be shown. Ends on the answer, one failed exchange, a lost connection and
// the window's closing.
bool BusView::poll(uint8_t node, int address, int length) {
  engine::RequestInterface& r = engine_.req();
  engine::MachineState& s = st();
  r.ReadAddress = address;
  r.ReadLength = int16_t(length);
  r.ReadModule = node;
  // closed_ alone is not enough: closing and reopening during the wait makes it false again, while
  // generation_ has moved on.
  const int gen = generation_;
  engine::JobWaitOptions o;
  // One failed exchange of this poll ends the wait (a count left over from
  // an earlier job does not).
  const uint8_t failures = r.FailureCount;
  o.endWhen = [&] { return r.FailureCount > failures || s.AbortBusConfig == 1 || gen != generation_ || closed_; };
  const engine::JobWaitResult res =
      engine::runChain(engine_, r.ReadDone, {engine::Job::Read8, engine::Job::Read8Fetch}, o).wait;
  // The answer belongs to an opening that is gone, so the caller must not write it into the new
  // boxes.
  if (gen != generation_ || closed_) return false;
  return res == engine::JobWaitResult::Done || res == engine::JobWaitResult::Offline;
}

// Takes the code from ReadData, so it must follow a successful poll() directly, before another
// read replaces the bytes. Code 7 gives the text (4, 1) followed by "  ( 7)" in red; code 0 is the
// good state.
void BusView::writeErrorLine(int box) {
  const uint8_t code = engine_.req().ReadData[0];
  boxes_[size_t(box)].values[4] =
      code == 0 ? BusCell{t(4, 2), kBusLightGreen}
                : BusCell{t(4, 1) + QStringLiteral("  (") + blankNumbers({code}) + QLatin1Char(')'), kBusLightRed};
}

// One step of the polling: every hybrid node in one pass; box 0's node, and
// on the Mervo bus the second node on the next tick, alternately.
void BusView::nodeStep() {
  engine::MachineState& s = st();
  ++passes;
  if (kind_ == BusViewKind::Hybrid) {
    for (int i = 0; i < 6 && s.HybridNodeMarks[size_t(i)] == 128; ++i) {
      if (ended()) return;
      if (poll(128, 2, 2)) writeErrorLine(i);
    }
    // After a closing neither the host is told nor the timer started again.
    if (ended()) return;
    // Counts every marked node, not just those with mark 128 that were polled, so the height fits
    // all visible boxes.
    int nodes = 0;
    while (nodes < 6 && s.HybridNodeMarks[size_t(nodes)] != 0) ++nodes;
    heightFactor_ = hybridHeightFactor(nodes);
    host_.changed(true);
    if (!host_.minimised()) restartTimer();
    return;
  }
  // Kept in a local because secondNodeNext_ is set anew below, after the poll that depends on it.
  const bool second = secondNodeNext_;
  if (second ? poll(2, 4, 1) : poll(s.ControllerNode, 4, 1)) writeErrorLine(second ? 1 : 0);
  if (ended()) return;
  // `!second` makes the steps alternate: with an address and type 7 in entry 1 the boxes are
  // polled 0, 1, 0, 1. Otherwise each step stays with box 0.
  secondNodeNext_ = !second && kind_ != BusViewKind::Kompakt && s.NodeAddress[1] != 0 && s.NodeModuleType[1] == 7;
  host_.changed(false);
  if (!host_.minimised()) restartTimer();
}

}  // namespace diagnosis
