// Every parameter list of the shipped install tree is read by the reader of
// the editor that opens it, in the supervisor and in the normal view, and
// agrees with that editor's block and built-in defaults.
#include "parameters/parameter_blocks.h"
#include "parameters/parameter_files.h"
#include "parameters/parameter_grid.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_reader.h"
#include "parameters/value_conversion.h"

#include "lists/language_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

using namespace parameters;

namespace {

const QString kListRoot = parameterListRoot(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language"), 0);

void expectReads(const std::optional<ListLocation>& list, const ListRules& rules, bool module, qint64 minimum) {
  ASSERT_TRUE(list.has_value());
  const QString path = parameterListPath(kListRoot, *list);
  SCOPED_TRACE(path.toStdString());
  ASSERT_TRUE(QFile::exists(path));
  auto modules = std::make_unique<ModuleParameterTable>();
  auto controller = std::make_unique<ControllerParameterTable>();
  const ListReadResult r = readParameterListFile(path, lists::codePageForLanguage(0), rules,
                                                 module ? modules->module(3) : controller->rows(), minimum);
  EXPECT_TRUE(r.ok) << r.reason.toStdString() << " line " << r.line << " field " << r.field;
  EXPECT_GE(r.recordsTaken, rules.recordsRequired);
}

TEST(ShippedLists, ClassicEditor) {
  for (int module : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20})
    for (int machineType : {0, 1, 2, 3})
      for (int variant : {0, 2})
        expectReads(classicModuleList(module, machineType, variant),
                    classicModuleRules(classicListRecordCount(module), module, variant, 0x30), true,
                    kModuleListMinimumBytes);
}

TEST(ShippedLists, HybridModuleEditor) {
  for (int module : {0, 1, 3, 4, 5, 6, 13})
    for (bool supervisor : {false, true})
      expectReads(hybridModuleList(module, 50), hybridModuleRules(hybridModuleListRecordCount(module, supervisor)),
                  true, kModuleListMinimumBytes);
  EXPECT_FALSE(hybridModuleList(2, 50).has_value());
  EXPECT_FALSE(hybridModuleList(0, 51).has_value());
}

TEST(ShippedLists, Stm32HeadEditorAndMervoCharger) {
  struct Line { int subFamily; int machineType; bool q31tu; std::vector<int> modules; };
  const Line lines[] = {
      {1, 170, false, {1, 3, 4, 5, 6, 7, 8, 9, 10, 12}}, {1, 150, false, {1, 3, 5, 7, 12}},
      {3, 101, false, {1, 3, 4, 5}}, {3, 112, false, {3}}, {3, 100, false, {3}},
      {2, 160, true, {1, 3, 4, 5, 6, 7}}, {2, 100, false, {1}},
  };
  for (const Line& line : lines)
    for (int module : line.modules)
      for (int variant : {0, 2, 3})
        for (bool supervisor : {false, true}) {
          Stm32HeadContext ctx{line.subFamily, line.machineType, line.q31tu, variant, 48};
          expectReads(stm32HeadModuleList(module, ctx),
                      stm32HeadModuleRules(stm32HeadListRecordCount(module, ctx, supervisor)), true,
                      kModuleListMinimumBytes);
        }
  for (bool supervisor : {false, true})
    expectReads(mervoChargerList(), stm32HeadModuleRules(mervoChargerListRecordCount(supervisor)), true,
                kModuleListMinimumBytes);
}

TEST(ShippedLists, ControllerEditors) {
  for (int type : {10, 11, 12}) expectReads(controllerList(type, false), hybridControllerRules(), false, 1);
  expectReads(controllerList(20, false), compactControllerRules(66, 32), false, 1);
  expectReads(controllerList(21, false), compactControllerRules(85, 42), false, 1);
  for (int type = 30; type <= 35; ++type)
    for (bool can : {false, true}) expectReads(controllerList(type, can), mervoControllerRules(can), false, 1);
  for (bool can : {false, true}) expectReads(controllerList(40, can), stm32CompactControllerRules(can), false, 1);
}

TEST(ShippedLists, CanFormsCarryObjectIndexes) {
  auto table = std::make_unique<ControllerParameterTable>();
  const QString path = parameterListPath(kListRoot, *mervoCanList(33));
  EXPECT_TRUE(path.endsWith(QStringLiteral("Mervo/Parameter_Q21T_CAN.txt")));
  ASSERT_TRUE(readParameterListFile(path, lists::CodePage::Windows1252, mervoControllerRules(true), table->rows(), 1).ok);
  // Parameters on the object of their width, each with a sub-index of its
  // own; the rows at 110 to 125 are the bytes of the four counters on 0x4002.
  EXPECT_EQ(table->at(0).column13, 0x3000);
  EXPECT_EQ(table->at(0).column14, 1);
  EXPECT_EQ(table->at(1).column14, 2);
  EXPECT_EQ(table->at(94).column13, 0x4002);
  EXPECT_EQ(table->at(94).column14, 1);
  EXPECT_EQ(table->at(109).column13, 0x4002);
  EXPECT_EQ(table->at(109).column14, 4);
  std::set<std::pair<int, int>> seen;
  for (int row = 0; row < 239; ++row) {
    if (row >= 94 && row <= 109) continue;
    const int object = table->at(row).column13;
    EXPECT_TRUE(object == 0x3000 || object == 0x3001 || object == 0x3002) << row;
    EXPECT_TRUE(seen.insert({object, table->at(row).column14}).second) << "sub-index twice, row " << row;
  }
  EXPECT_EQ(table->at(0).name, QString::fromUtf8("Geschw. vorwärts 1"));  // decoded from Windows-1252
}

TEST(ListPlaces, NamesByMachineAndModule) {
  EXPECT_EQ(classicModuleList(1, 0, 2)->name, QStringLiteral("VuzarazFahrmodulParameter"));
  EXPECT_EQ(classicModuleList(9, 0, 0)->name, QStringLiteral("fahrmodulparameter"));
  EXPECT_EQ(classicModuleList(20, 0, 0)->folder, QStringLiteral("Modul_PIC18"));
  EXPECT_FALSE(classicModuleList(10, 0, 0).has_value());
  EXPECT_EQ(controllerList(35, true)->name, QStringLiteral("Parameter_Q318N_CAN"));
  EXPECT_EQ(controllerList(35, false)->name, QStringLiteral("Parameter_Q318N"));
  EXPECT_FALSE(controllerList(36, false).has_value());
  EXPECT_EQ(stm32HeadModuleList(1, {1, 171})->name, QStringLiteral("Systemparameter_KopfCpuSTM32_Q355T"));
  EXPECT_EQ(stm32HeadModuleList(1, {1, 150})->name, QStringLiteral("Systemparameter_KopfCpuSTM32_Q336T"));
  EXPECT_EQ(stm32HeadModuleList(5, {1, 150, false, 0, 47})->name, QStringLiteral("CleanmodulKonventionellParameter"));
  EXPECT_EQ(stm32HeadModuleList(3, {3, 113})->name, QStringLiteral("DXR_Parameter_Power_LPG"));
  EXPECT_FALSE(stm32HeadModuleList(2, {1, 150}).has_value());
  EXPECT_EQ(stm32HeadListRecordCount(4, {3, 100}, true), 140);
  EXPECT_EQ(stm32HeadListRecordCount(6, {2, 100}, true), 264);
}

// ---- consistency ------------------------------------------------------------------

// One way an editor reads a shipped list and lays its rows on the block.
struct ListView {
  QString what;  // the editor and its context, for the report
  ListLocation list;
  ListRules rules;
  bool module = true;          // module table or controller table
  bool signedValues = false;   // controller and STM32-head editors read char, int, int32 signed
  bool words = false;          // hybrid controller: row r is word r of the block
  int ownWordsFrom = -1;       // hybrid module 1: rows from here show a word of their own
  int blockEnd = 0;            // bytes (words) of the block the rows lie in
  int checksumAt = -1;         // the block's checksum byte, which no parameter may take
  std::vector<int> defaults;   // the built-in default of each block byte, -1 none
  bool canObjects = false;     // the CANopen columns name each row's object
};

// The built-in defaults of the standard file as the editor writes them; a
// byte the editor leaves as the image holds it has none.
std::vector<int> builtInDefaults(const params::FileContext& ctx) {
  const params::FileSpec spec = params::standardFileSpec(ctx);
  const auto a = params::defaultImage(ctx, spec, std::vector<uint8_t>(300, 0x00));
  const auto b = params::defaultImage(ctx, spec, std::vector<uint8_t>(300, 0xA5));
  std::vector<int> out;
  if (!a || !b) return out;
  for (size_t i = 0; i < a->size() && i < b->size(); ++i) out.push_back((*a)[i] == (*b)[i] ? (*a)[i] : -1);
  return out;
}

std::vector<ListView> everyEditorsView() {
  std::vector<ListView> views;
  const auto add = [&views](ListView v) { views.push_back(std::move(v)); };
  // Classic editor: 32 cells, the checksum behind them; every head-CPU type,
  // both drive variants, head software before and from 0x30 (the clamp).
  for (int module : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20})
    for (int machineType : {0, 1, 2, 3})
      for (int variant : {0, 2})
        for (int version : {0x20, 0x30}) {
          if (module != 0 && (machineType != 0 || version != 0x30)) continue;
          if (module != 1 && module != 9 && variant != 0) continue;
          params::FileContext ctx;
          ctx.editor = params::FileEditor::Classic;
          ctx.selectedModule = module;
          ctx.selectedMachineType = machineType;
          ctx.typeVariant[1] = uint8_t(variant);
          add({QStringLiteral("classic module %1, type %2, variant %3, head %4").arg(module).arg(machineType).arg(variant).arg(version, 0, 16),
               *classicModuleList(module, machineType, variant),
               classicModuleRules(classicListRecordCount(module), module, variant, version), true, false, false, -1, 32,
               module == 0 || module == 20 ? -1 : 32, builtInDefaults(ctx)});
        }
  // Hybrid-module editor: n cells and their checksum; the supervisor view
  // shows more rows behind it (module 1 from row 64 as words).
  for (int module : {0, 1, 3, 4, 5, 6, 13})
    for (bool supervisor : {false, true}) {
      params::FileContext ctx;
      ctx.editor = params::FileEditor::HybridModule;
      ctx.selectedModule = module;
      ctx.selectedMachineType = 50;
      const int n = params::standardFileSpec(ctx).n;
      const int count = hybridModuleListRecordCount(module, supervisor);
      add({QStringLiteral("hybrid module %1%2").arg(module).arg(supervisor ? ", supervisor" : ""), *hybridModuleList(module, 50),
           hybridModuleRules(count), true, false, false, module == 1 ? 64 : -1, std::max(n, count), n, builtInDefaults(ctx)});
    }
  // STM32 head editor: no built-in defaults; rows up to the list's count, the
  // checksum behind the module's n bytes.
  struct Line { int subFamily; int machineType; bool q31tu; std::vector<int> modules; };
  const Line lines[] = {
      {1, 170, false, {1, 3, 4, 5, 6, 7, 8, 9, 10, 12}}, {1, 150, false, {1}},
      {3, 101, false, {1, 3, 4, 5}}, {3, 112, false, {3}}, {3, 100, false, {3}},
      {2, 160, true, {1, 3, 4, 5, 6, 7}}, {2, 100, false, {1}},
  };
  for (const Line& line : lines)
    for (int module : line.modules)
      for (int variant : {0, 2, 3})
        for (int clean : {47, 48})
          for (bool supervisor : {false, true}) {
            const Stm32HeadContext ctx{line.subFamily, line.machineType, line.q31tu, variant, clean};
            const int count = stm32HeadListRecordCount(module, ctx, supervisor);
            const int n = module == 1 ? 263 : 32;
            add({QStringLiteral("STM32 head line %1, type %2, module %3%4").arg(line.subFamily).arg(line.machineType).arg(module)
                     .arg(supervisor ? ", supervisor" : ""),
                 *stm32HeadModuleList(module, ctx), stm32HeadModuleRules(count), true, true, false, -1,
                 std::min(count + 1, kSpareRow - 1), n, {}});
          }
  for (bool supervisor : {false, true}) {
    const int count = mervoChargerListRecordCount(supervisor);
    add({QStringLiteral("Mervo charger%1").arg(supervisor ? ", supervisor" : ""), mervoChargerList(),
         stm32HeadModuleRules(count), true, true, false, -1, count + 1, 32, {}});
  }
  // Controller editors: the block the grid shows, its checksum, the defaults
  // the hybrid and compact editors write into an empty standard file.
  auto data = std::make_unique<ParameterData>();
  const auto controller = [&](EditorKind kind, params::FileEditor editor, int type, bool can, ListRules rules) {
    EditorContext ectx;
    ectx.selectedMachineType = type;
    ectx.supervisorMode = true;
    ectx.canMode = can;
    data->ListRecordsRead = rules.recordsTaken;
    data->HybridWordCount = params::kHybridWordCount;
    const ControllerBlock block = controllerBlock(kind, ectx, *data);
    params::FileContext ctx;
    ctx.editor = editor;
    ctx.selectedMachineType = type;
    ctx.parameterCount = block.checksumAt;
    ListView v{QStringLiteral("controller type %1%2").arg(type).arg(can ? ", CAN" : ""), *controllerList(type, can), rules,
               false, true, kind == EditorKind::HybridController, -1, block.bytesRead, block.checksumAt,
               builtInDefaults(ctx), can};
    add(std::move(v));
  };
  for (int type : {10, 11, 12})
    controller(EditorKind::HybridController, params::FileEditor::Hybrid, type, false, hybridControllerRules());
  controller(EditorKind::Compact, params::FileEditor::Kompakt, 20, false, compactControllerRules(66, 32));
  controller(EditorKind::Compact, params::FileEditor::Kompakt, 21, false, compactControllerRules(85, 42));
  for (int type = 30; type <= 35; ++type)
    for (bool can : {false, true})
      controller(EditorKind::Mervo, params::FileEditor::Mervo, type, can, mervoControllerRules(can));
  for (bool can : {false, true})
    controller(EditorKind::Stm32Compact, params::FileEditor::Stm32Kompakt, 40, can, stm32CompactControllerRules(can));
  return views;
}

// What is wrong with a list as `v` reads it, one line a fault.
QStringList faultsOf(const ListView& v) {
  QStringList faults;
  auto modules = std::make_unique<ModuleParameterTable>();
  auto controller = std::make_unique<ControllerParameterTable>();
  const std::span<ParameterRow> rows = v.module ? modules->module(3) : controller->rows();
  const ListReadResult read = readParameterListFile(parameterListPath(kListRoot, v.list), lists::codePageForLanguage(0),
                                                    v.rules, rows, v.module ? kModuleListMinimumBytes : 1);
  if (!read.ok) return {QStringLiteral("not read: %1, line %2").arg(read.reason).arg(read.line)};

  // The default value of a row after conversion, when its bytes have defaults.
  const auto defaultOf = [&v](int r, const ParameterRow& p) -> std::optional<int64_t> {
    const int first = v.words ? 2 * r : r, width = v.words ? 2 : typeWidth(p.type);
    std::vector<uint8_t> bytes;
    for (int k = 0; k < width; ++k) {
      const size_t at = size_t(first + k);
      if (at >= v.defaults.size() || v.defaults[at] < 0) return std::nullopt;
      bytes.push_back(uint8_t(v.defaults[at]));
    }
    const uint32_t raw = rawValue(bytes, 0, width);
    return v.signedValues ? signedRaw(p.type, raw) : int64_t(raw);
  };
  std::map<int, int> slotOwner;  // byte or word -> row
  std::map<QString, int> names;
  std::map<std::pair<int, int>, std::vector<int>> objects;
  for (int r = 0; r < kSpareRow; ++r) {
    const ParameterRow& p = rows[size_t(r)];
    if (p.type == kNoParameter) continue;
    const QString row = QStringLiteral("row %1 \"%2\"").arg(r).arg(p.name);
    const bool ownWord = v.ownWordsFrom >= 0 && r >= v.ownWordsFrom;
    if ((v.words || ownWord) && p.type != kUInt && p.type != kInt)
      faults << row + QStringLiteral(": not a word type, shows no value");
    const int64_t min = v.signedValues ? signedMinimum(p) : p.min;
    if (min > p.max) faults << row + QStringLiteral(": minimum %1 above maximum %2").arg(min).arg(p.max);
    // The bytes (or words) the row takes.
    std::vector<int> cells;
    if (ownWord) cells = {100000 + r};
    else if (v.words) cells = {r};
    else
      for (int k = 0; k < typeWidth(p.type); ++k) cells.push_back(r + k);
    for (int slot : cells) {
      if (slot < 100000 && slot >= v.blockEnd) faults << row + QStringLiteral(": byte %1 beyond the block of %2").arg(slot).arg(v.blockEnd);
      if (slot == v.checksumAt) faults << row + QStringLiteral(": on the checksum byte %1").arg(slot);
      const auto [it, fresh] = slotOwner.emplace(slot, r);
      if (!fresh) faults << row + QStringLiteral(": byte %1 is row %2's too").arg(slot % 100000).arg(it->second);
    }
    if (const auto d = defaultOf(r, p); d && (*d < min || *d > p.max))
      faults << row + QStringLiteral(": default %1 outside %2..%3").arg(*d).arg(min).arg(p.max);
    if (p.name.isEmpty()) faults << row + QStringLiteral(": no name");
    else if (const auto [it, fresh] = names.emplace(p.name, r); !fresh)
      faults << row + QStringLiteral(": same name as row %1").arg(it->second);
    if (v.canObjects) objects[{p.column13, p.column14}].push_back(r);
  }
  // One object a row; the converter assembles an operating-hours counter
  // (0x4002) from four one-byte rows in a row.
  for (const auto& [object, owners] : objects) {
    if (owners.size() < 2) continue;
    const bool counter = object.first == 0x4002 && owners.size() == 4 && owners.back() - owners.front() == 3 &&
                         std::all_of(owners.begin(), owners.end(), [&](int r) { return rows[size_t(r)].type == kUChar; });
    if (!counter)
      faults << QStringLiteral("CANopen object 0x%1:%2 given to rows %3")
                    .arg(object.first, 4, 16, QLatin1Char('0'))
                    .arg(object.second)
                    .arg([&] {
                      QStringList l;
                      for (int r : owners) l << QString::number(r);
                      return l.join(QLatin1Char(','));
                    }());
  }
  return faults;
}

// Every shipped list, as every editor that opens it reads it: no two rows
// share a byte (a two-byte row takes two), none lies on the checksum or
// beyond the block, minimum <= maximum, every built-in default lies within
// its row's limits as the editor converts it, names tell repeated rows apart,
// and each CANopen object belongs to one row.
TEST(ShippedLists, EveryListAgreesWithItsEditorsBlockAndDefaults) {
  std::set<QString> covered;
  std::map<QString, QStringList> faults;            // list -> its faults, each once, with the first view showing it
  std::map<QString, std::set<QString>> seen;
  for (const ListView& v : everyEditorsView()) {
    const QString path = parameterListPath(kListRoot, v.list);
    covered.insert(QDir::cleanPath(path));
    for (const QString& f : faultsOf(v))
      if (seen[path].insert(f).second) faults[path] << f + QStringLiteral(" (") + v.what + QLatin1Char(')');
  }
  // Every shipped list is one that some editor reads.
  for (QDirIterator it(kListRoot, {QStringLiteral("*.txt")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString file = QDir::cleanPath(it.next());
    EXPECT_TRUE(covered.count(file)) << file.toStdString() << ": no editor reads it";
  }
  int total = 0;
  for (const auto& [path, list] : faults) {
    if (list.isEmpty()) continue;
    total += int(list.size());
    ADD_FAILURE() << QDir(kListRoot).relativeFilePath(path).toStdString() << ": " << list.size() << " faults\n  "
                  << list.mid(0, 12).join(QStringLiteral("\n  ")).toStdString();
  }
  EXPECT_EQ(total, 0);
}

}  // namespace
