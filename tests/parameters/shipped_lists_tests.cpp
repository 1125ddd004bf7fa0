// Every parameter list of the shipped install tree is read by the reader of
// the editor that opens it, in the supervisor and in the normal view.
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_reader.h"

#include "lists/language_table.h"

#include <gtest/gtest.h>

#include <QFile>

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
  EXPECT_EQ(table->at(0).name, QString::fromUtf8("Fahrgeschw. vorwärts"));  // decoded from Windows-1252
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

}  // namespace
