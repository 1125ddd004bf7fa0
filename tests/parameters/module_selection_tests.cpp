// The selection windows' lists and pictures as plain tables.
#include "parameters/module_selection.h"

#include "engine/machine_state.h"

#include <gtest/gtest.h>

using namespace parameters;

namespace {

QString text(int g, int n) { return QStringLiteral("%1/%2").arg(g).arg(n); }

std::vector<std::pair<QString, int>> entries(SelectionKind kind, std::initializer_list<int> present, int line = 1) {
  engine::MachineState s;
  for (int t : present) s.TypePresent[std::size_t(t)] = true;
  s.SubFamily = std::uint8_t(line);
  std::vector<std::pair<QString, int>> out;
  for (const ModuleEntry& e : moduleEntries(kind, s, text)) out.emplace_back(e.text, e.number);
  return out;
}

}  // namespace

TEST(ModuleSelectionLists, EntriesByWindowAndBusConfiguration) {
  using E = std::vector<std::pair<QString, int>>;
  EXPECT_EQ(entries(SelectionKind::Classic, {0, 2, 6}),
            (E{{"5/1", 0}, {"2/3-1", 2}, {"2/5", 6}, {"5/2", kOperatingDataEntry}}));
  EXPECT_EQ(entries(SelectionKind::Classic, {9, 1}), (E{{"2/2", 1}, {"2/2-2", 9}, {"5/2", kOperatingDataEntry}}));
  EXPECT_EQ(entries(SelectionKind::HybridModule, {1, 2, 13}), (E{{"2/10", 1}, {"2/10-2", 2}, {"2/7", 13}}));
  // STM32 line 1 with module types 1, 9 and 10: type 9 has no entry.
  EXPECT_EQ(entries(SelectionKind::Stm32Head, {1, 9, 10}), (E{{"5/1", 1}, {"2/5", 10}}));
  EXPECT_EQ(entries(SelectionKind::Stm32Head, {3, 6}, 2), (E{{"2/42", 3}, {"2/4-1", 6}}));
  EXPECT_EQ(entries(SelectionKind::Stm32Head, {3, 6}, 3), (E{{"2/16", 3}}));
}

TEST(ModuleSelectionLists, PicturesAndCaptions) {
  EXPECT_EQ(machinePicture(SelectionKind::Classic, 2), (PicturePair{"tx318_336_40.jpg", "tx318_336_40Mask.jpg"}));
  EXPECT_EQ(machinePicture(SelectionKind::HybridModule, 50).picture, "hybridmodulmaschine_1_40.jpg");
  EXPECT_TRUE(machinePicture(SelectionKind::Classic, 7).picture.isEmpty());
  EXPECT_EQ(modulePicture(SelectionKind::Classic, 1, 2).picture, "vuzarazmodul_150.jpg");
  EXPECT_EQ(modulePicture(SelectionKind::Classic, 9, 0).picture, "fahrmodul_150.jpg");
  EXPECT_EQ(modulePicture(SelectionKind::Classic, 20, 0).picture, "kopf_cpu_top_150.jpg");
  EXPECT_EQ(modulePicture(SelectionKind::HybridModule, 12, 0).mask, "lademodul_150Mask.jpg");
  EXPECT_TRUE(modulePicture(SelectionKind::Classic, 12, 0).picture.isEmpty());
  EXPECT_EQ(editorCaptionNumber(SelectionKind::Classic, 20), 10);
  EXPECT_EQ(editorCaptionNumber(SelectionKind::HybridModule, 4), 2);
  EXPECT_EQ(editorCaptionNumber(SelectionKind::HybridModule, 7), 0);
}
