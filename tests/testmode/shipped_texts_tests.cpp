// The shipped German language file against the test windows: every row,
// frame and lift motor a layout can show gets its name from the file, and the
// records that the caption loading reads but the file lacks are listed.
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/caption_tables.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "lists/name_tables.h"
#include "testmode/classic_tables.h"
#include "testmode/hybrid_tester.h"
#include "testmode/mode_word_tables.h"
#include "testmode/stm32_head_tables.h"
#include "testmode/tester_tables.h"

namespace {

const QString kShippedGerman = QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch");

// A machine of one test-window branch.
struct Machine {
  const char* what;
  int family, type, subFamily;
  bool tx, q31tu, q336t, q355t, secondCleanModule;
};

void connect(const Machine& m) {
  engine::MachineState& s = svc::machineState();
  s = engine::MachineState{};
  s.ControllerFamily = int16_t(m.family);
  s.MachineType = int16_t(m.type);
  s.SubFamily = uint8_t(m.subFamily);
  s.Stm32GroupTX = m.tx;
  s.Stm32GroupQ31TU = m.q31tu;
  s.Stm32GroupQ336T = m.q336t;
  s.Stm32GroupQ355T = m.q355t;
  s.TypePresent[3] = m.secondCleanModule;
}

// Applies the shipped file with `m` connected; `afterStartUp`: as the program
// does, after it was applied at start-up under the classic family, whose
// tables the families that do not load them show.
void applyShippedFileFor(const Machine& m, bool afterStartUp) {
  lists::clearNameTables();
  svc::resetLanguageTable();
  if (afterStartUp) {
    connect({"start-up", 0, 0, 0, false, false, false, false, false});
    ASSERT_TRUE(svc::languageTable().loadFile(kShippedGerman, 0).ok());
  }
  connect(m);
  ASSERT_TRUE(svc::languageTable().loadFile(kShippedGerman, 0).ok());
}

void expectNamed(const QString& text, const char* table, int index) {
  EXPECT_FALSE(text.trimmed().isEmpty()) << table << "(" << index << ")";
}

void expectLayoutNamed(const testmode::TesterLayout& layout) {
  for (const testmode::ValueRowDef& v : layout.values) {
    if (v.shown == testmode::Cond::Never) continue;
    const int text = v.name >= 0 ? v.name : v.value;
    expectNamed(lists::ValueNames()[std::size_t(text)], "ValueNames", text);
  }
  for (const testmode::StatusRowDef& s : layout.status)
    if (s.shown != testmode::Cond::Never) expectNamed(lists::StatusTexts()[std::size_t(s.k)], "StatusTexts", s.k);
  // Every frame a technician can switch is named, and no two by the same words.
  std::map<QString, int> captions;
  for (const testmode::SwitchFrameDef& f : layout.frames) {
    if (f.shown == testmode::Cond::Never) continue;
    const QString caption = lists::DriveTexts()[std::size_t(f.index)];
    expectNamed(caption, "DriveTexts", f.index);
    const auto [at, fresh] = captions.emplace(caption, f.index);
    EXPECT_TRUE(fresh) << "frames " << at->second << " and " << int(f.index) << ": " << caption.toStdString();
  }
  for (const testmode::LiftMotorDef& l : layout.lifts)
    if (l.frameShown != testmode::Cond::Never)
      expectNamed(lists::LiftMotorTexts()[std::size_t(l.index)], "LiftMotorTexts", l.index);
  for (const testmode::OneOptionDef& o : layout.oneOptions)
    expectNamed(lists::OneOptionTexts()[std::size_t(o.index)], "OneOptionTexts", o.index);
}

// The group-11 numbers of every word a status cell can show: each state of
// each state set of the test windows (the hybrid window's status bits
// included) as its OptionTexts index, and that index as the number it is
// loaded from (50 + i for 0..7, 60 + i - 10 from 10 on).
std::set<int> stateWordNumbers() {
  std::set<int> indices;
  // Every set the tables know; a value past the last names none.
  for (int set = 0; set <= 255; ++set)
    for (int state = 0; state <= 255; ++state) {
      const int index = testmode::stateText(testmode::StateSet(set), state);
      if (index >= 0 && index != testmode::kConfigState) indices.insert(index);
    }
  for (int bits : {0, 8, 16, 24}) indices.insert(testmode::hybridModeWord(bits));
  for (bool upDown : {false, true})
    for (int bit : {0, 1}) indices.insert(testmode::hybridBitWord(upDown, bit));
  std::set<int> numbers;
  for (int i : indices) numbers.insert(i < 8 ? 50 + i : 60 + i - 10);
  return numbers;
}

std::vector<std::string> valueUnitsOf(const std::vector<int>& values) {
  std::vector<std::string> out;
  for (int v : values) out.push_back(lists::ValueUnits()[std::size_t(v)].toStdString());
  return out;
}

void expectHeadingsNamed() {
  for (int h : {0, 1, 2, 3, 4, 5, 6, 10, 11, 12})
    expectNamed(lists::ValueTableHeadings()[std::size_t(h)], "ValueTableHeadings", h);
}

}  // namespace

TEST(ShippedGermanFile, NamesEveryRowFrameAndLiftMotorOfEveryTestWindowLayout) {
  struct Case {
    Machine machine;
    std::function<const testmode::TesterLayout*()> layout;
  };
  const Case cases[] = {
      {{"classic scrubber-drier", 0, 0, 0, false, false, false, false, false},
       [] { return &testmode::classicScrubberDrierLayout(); }},
      {{"classic scrubber-drier, second clean module", 0, 0, 0, false, false, false, false, true},
       [] { return &testmode::classicScrubberDrierLayout(); }},
      {{"classic sweeper", 0, 2, 0, false, false, false, false, false}, [] { return &testmode::classicSweeperLayout(); }},
      {{"Mervo Q12N", 3, 31, 0, false, false, false, false, false}, [] { return testmode::mervoLayoutFor(31); }},
      {{"Mervo Q17N", 3, 32, 0, false, false, false, false, false}, [] { return testmode::mervoLayoutFor(32); }},
      {{"Mervo Q21T", 3, 33, 0, false, false, false, false, false}, [] { return testmode::mervoLayoutFor(33); }},
      {{"Mervo Q26N", 3, 34, 0, false, false, false, false, false}, [] { return testmode::mervoLayoutFor(34); }},
      {{"Mervo Q318N", 3, 35, 0, false, false, false, false, false}, [] { return testmode::mervoLayoutFor(35); }},
      {{"STM32 compact", 6, 40, 0, false, false, false, false, false}, [] { return testmode::compactLayoutFor(40); }},
      {{"STM32 head TX, SubFamily 3", 5, 100, 3, false, false, false, false, false},
       [] { return testmode::txLayoutFor(100, 3, true); }},
      {{"STM32 head TX, SubFamily 2", 5, 100, 2, true, false, false, false, false},
       [] { return testmode::txLayoutFor(100, 2, true); }},
      {{"STM32 head Q31TU", 5, 160, 2, false, true, false, false, false},
       [] { return testmode::q31tuModel().layout; }},
      {{"STM32 head Q336T", 5, 151, 1, false, false, true, false, false},
       [] { return testmode::q336tLayoutFor(151, true); }},
      {{"STM32 head Q355T", 5, 170, 1, false, false, false, true, false},
       [] { return testmode::q355tModel().layout; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine.what);
    applyShippedFileFor(c.machine, false);
    const testmode::TesterLayout* layout = c.layout();
    ASSERT_NE(layout, nullptr);
    expectLayoutNamed(*layout);
    std::vector<int> shown;
    for (const testmode::ValueRowDef& v : layout->values)
      if (v.shown != testmode::Cond::Never) shown.push_back(v.name >= 0 ? v.name : v.value);
    const auto units = valueUnitsOf(shown);
    applyShippedFileFor(c.machine, true);
    expectHeadingsNamed();
    // A unit the start-up's classic texts left in the shared table is not
    // shown under a value of this window.
    EXPECT_EQ(valueUnitsOf(shown), units);
  }

  const Machine hybrids[] = {{"hybrid Q29", 1, 10, 0, false, false, false, false, false},
                             {"hybrid TX29", 1, 11, 0, false, false, false, false, false}};
  for (const Machine& m : hybrids) {
    SCOPED_TRACE(m.what);
    applyShippedFileFor(m, false);
    const testmode::HybridLayout* layout = testmode::hybridLayoutFor(m.type);
    ASSERT_NE(layout, nullptr);
    for (int v = 0; v < int(testmode::hybridValues().size()); ++v)
      expectNamed(lists::ValueNames()[std::size_t(v)], "ValueNames", v);
    for (int k = 0; k < layout->statusRows - 2; ++k) expectNamed(lists::StatusTexts()[std::size_t(k)], "StatusTexts", k);
    for (const testmode::HybridFrame& f : layout->frames)
      expectNamed(lists::DriveTexts()[std::size_t(f.index)], "DriveTexts", f.index);
    std::vector<int> shown;
    for (int v = 0; v < int(testmode::hybridValues().size()); ++v) shown.push_back(v);
    const auto units = valueUnitsOf(shown);
    applyShippedFileFor(m, true);
    expectHeadingsNamed();
    EXPECT_EQ(valueUnitsOf(shown), units);
  }
  lists::clearNameTables();
}

// Every window-text record that some window's caption loading reads and the
// shipped German file lacks: what they label is never shown, keeps its design
// text, or is defined by the machine's firmware (the words of its modes and
// states, the units of values known only by their address). The list is kept
// here so that a record dropped from the file, or a new caption entry without
// its text, shows up as a change of it.
TEST(ShippedGermanFile, RecordsTheCaptionLoadingReadsAndTheFileLacks) {
  lists::clearNameTables();
  svc::resetLanguageTable();
  ASSERT_TRUE(svc::languageTable().loadFile(kShippedGerman, 0).ok());
  const lists::LanguageTable& table = svc::languageTable();

  std::set<std::pair<int, int>> read;
  for (const svc::CaptionEntry& c : svc::captionEntries()) read.insert({c.group, c.number});
  // Group 11: the numbers each test-window branch stores.
  for (char branch = 'A'; branch <= 'K'; ++branch)
    for (bool second : {false, true})
      for (int n = 0; n <= 9999; ++n)
        if (svc::storeTesterText(branch, n, QString(), second)) read.insert({11, n});
  lists::clearNameTables();

  std::vector<std::pair<int, int>> missing;
  for (const auto& record : read)
    if (table.caption(record.first, record.second).isEmpty()) missing.push_back(record);

  std::string list;
  for (const auto& [group, number] : missing) list += std::to_string(group) + "/" + std::to_string(number) + " ";
  std::cout << "records read and missing from the shipped German file: " << list << "\n";
  const std::set<std::pair<int, int>> expected = [] {
    std::set<std::pair<int, int>> s;
    auto add = [&s](int group, std::initializer_list<int> numbers) {
      for (int n : numbers) s.insert({group, n});
    };
    auto addRange = [&s](int first, int last, int step) {
      for (int n = first; n <= last; n += step) s.insert({11, n});
    };
    // The display-text editors keep their design captions.
    add(8, {1, 2, 3, 100, 101});
    add(9, {1, 2, 3, 100, 101, 102});
    // Spare headings.
    addRange(207, 209, 1);
    addRange(213, 219, 1);
    // Units of the measured values named by their address (hybrid, TX line,
    // Q336T, Q31TU, Q355T, STM32 compact); the lift-motor currents have theirs.
    for (const auto& [first, last] : {std::pair{801, 817}, {901, 917}, {1001, 1071}, {1401, 1471}, {1201, 1241},
                                      {1251, 1273}, {1601, 1693}, {2001, 2033}})
      addRange(first, last, 2);
    for (int n : {1221, 1223, 1225, 1681, 1683, 1689}) s.erase({11, n});
    add(11, {713, 715});
    // Rows, frames and lift motors the layouts load but never show.
    addRange(396, 399, 1);
    addRange(726, 735, 1);
    add(11, {716, 717, 750, 1030, 1060, 1430, 1460, 1161, 1176, 1561, 1576, 1230, 1256, 1268, 1270, 1272, 1326,
             1612, 1614, 1618, 1626, 1628, 1636, 1652, 1670, 1672, 1674});
    return s;
  }();
  const std::set<std::pair<int, int>> missingSet(missing.begin(), missing.end());
  EXPECT_EQ(missingSet, expected) << list;

  // No state word is among them: a status cell whose word the file lacks
  // stays empty although the machine answered.
  std::string lacking;
  for (int n : stateWordNumbers())
    if (missingSet.count({11, n}) || table.caption(11, n).trimmed().isEmpty()) lacking += std::to_string(n) + " ";
  EXPECT_TRUE(lacking.empty()) << "state words 11/n the shipped German file lacks: " << lacking;
}
