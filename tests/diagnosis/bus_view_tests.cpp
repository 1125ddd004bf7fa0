// The box contents of the bus views as tables over the machine state: module
// captions, version and variant texts, state lines and colours, the STM32
// status-table bits, the node views' error lines, and the bad inputs.
#include "bus_view_rig.h"

#include <gtest/gtest.h>

using namespace diagnosis;
using busviewtest::M;
using busviewtest::TableRig;

namespace {

constexpr uint32_t G = kBusLightGreen, R = kBusLightRed, W = kBusWhite;

// Pairs text with colour so that one comparison checks both; a right text in the wrong colour
// still fails.
BusCell cell(const QString& t, uint32_t c) { return {t, c}; }

}  // namespace

TEST(BusViewTexts, VersionVariantAndHeightFactors) {
  // The high nibble stands before the dot and the low nibble after it, each as a hex digit: 0x1A
  // gives "1.A", and 0x05 keeps its leading zero as "0.5".
  EXPECT_EQ(hexVersionText(0x1A), "1.A");
  EXPECT_EQ(hexVersionText(0x05), "0.5");
  EXPECT_EQ(hexVersionText(0x18), "1.8");
  EXPECT_EQ(hexVersionText(0x2A), "2.A");
  // Each number gets a blank in front and a dot between neighbours. Numbers are decimal here, so
  // 12 stays "12" and a zero is still printed.
  EXPECT_EQ(blankNumbers({4, 4, 0}), " 4. 4. 0");
  EXPECT_EQ(blankNumbers({5, 12}), " 5. 12");
  // The pairs sit on both sides of each step: 4 and 5 boxes part 0.6 from 0.8, 7 and 8 part 0.8
  // from 1.0.
  const std::pair<int, double> heights[] = {{0, 0.6}, {4, 0.6}, {5, 0.8}, {7, 0.8}, {8, 1.0}, {10, 1.0}};
  for (auto [n, f] : heights) EXPECT_EQ(moduleHeightFactor(n), f) << n;
  // The hybrid steps come earlier: two boxes already give 0.8, where the module scale still gives
  // 0.6 for four.
  const std::pair<int, double> nodes[] = {{1, 0.6}, {2, 0.8}, {4, 0.8}, {5, 1.0}};
  for (auto [n, f] : nodes) EXPECT_EQ(hybridHeightFactor(n), f) << n;

  TableRig rig;
  // Each triple is type, version, variant. setSlots clears the types first, so the zero after the
  // third entry ends the list and the view counts three boxes.
  rig.setSlots({{15, 0x1A, 0}, {1, 0x05, 12}, {2, 0x18, 0}});
  auto v = rig.view(BusViewKind::Classic);
  v->firstPass();
  v->refreshPass();
  EXPECT_EQ(v->box(0).values[0].text, "1.A");
  EXPECT_EQ(v->box(1).values[0].text, "0.5");
  // A variant is one hex digit without a dot, so 12 reads "C".
  EXPECT_EQ(v->box(1).values[1].text, "C");
  EXPECT_EQ(v->box(2).values[0].text, "1.8");
  EXPECT_EQ(v->box(0).caption, M(2, 1));
  EXPECT_EQ(v->box(1).caption, M(2, 2));
  EXPECT_EQ(v->box(2).caption, M(2, 3) + "-1");
  EXPECT_EQ(v->box(0).names, (std::array<QString, 5>{M(4, 3), M(4, 4), M(4, 5), M(4, 6), M(4, 7)}));
  EXPECT_EQ(v->boxCount(), 3);
  // An arrow links a box to the next one, so the last box of the three has none.
  EXPECT_TRUE(v->arrowVisible(0) && v->arrowVisible(1) && !v->arrowVisible(2));
  EXPECT_EQ(v->heightFactor(), 0.6);
}

// Rows 2..4 of one module box after a refresh pass.
TEST(BusViewTexts, ClassicAndHybridModuleStateLines) {
  struct Case {
    BusViewKind kind;
    uint8_t type;
    std::array<uint8_t, 3> b234;
    uint8_t clean1;
    std::array<BusCell, 3> rows;
  };
  // Row 4 turns the colours round: M4.1 is green in rows 2 and 3 but red in row 4, and M4.2 the
  // other way. The bits depend on the type: type 1 answers to 0x02, type 7 to 0x80. For type 2 the
  // bit 0x04 in B2 is not enough; with clean1 0 row 2 stays red, with clean1 3 it turns green.
  // Rows with 0xFF throughout show which lines ignore the status bytes, such as all three of
  // classic type 8.
  const Case cases[] = {
      {BusViewKind::Classic, 2, {0x04, 0, 0}, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::Classic, 2, {0x04, 0, 0}, 3, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::Classic, 1, {0x02, 0x02, 0}, 0, {cell(M(4, 1), G), cell(M(4, 2), R), cell(M(4, 2), G)}},
      {BusViewKind::Classic, 1, {0, 0, 0x02}, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 1), R)}},
      {BusViewKind::Classic, 7, {0x80, 0x80, 0x80}, 0, {cell(M(4, 1), G), cell(M(4, 2), R), cell(M(4, 1), R)}},
      {BusViewKind::Classic, 9, {0x80, 0, 0}, 0, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::Classic, 9, {0x40, 0x7F, 0x7F}, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::Classic, 8, {0xFF, 0xFF, 0xFF}, 0, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::Classic, 15, {0, 0xFF, 0x01}, 0, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 1), R)}},
      {BusViewKind::HybridModule, 11, {0xFF, 0xFF, 0xFF}, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::HybridModule, 13, {0xFF, 0xFF, 0xFF}, 0, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {BusViewKind::HybridModule, 5, {0x10, 0, 0x20}, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 1), R)}},
      {BusViewKind::HybridModule, 8, {0x80, 0x80, 0x80}, 0, {cell(M(4, 1), G), cell(M(4, 2), R), cell(M(4, 1), R)}},
  };
  for (const Case& c : cases) {
    TableRig rig;
    // The module under test sits in slot 1 behind a head of type 15, as on a real list. The types
    // have to be in place before firstPass, which draws the boxes from them.
    rig.setSlots({{15, 0x10, 0}, {c.type, 0x11, 0}});
    // b234 lands in StatusByte[2] to [4], the bytes the rows are worked out from; the first two
    // bytes are the same in each case.
    rig.st.StatusByte = {0, 1, c.b234[0], c.b234[1], c.b234[2]};
    rig.st.CleanModule1Version = c.clean1;
    auto v = rig.view(c.kind);
    v->firstPass();
    v->refreshPass();
    // For type 15 both slots hold the same type, and the rows are read from the head's own box 0.
    const int slot = c.type == 15 ? 0 : 1;
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(v->box(slot).values[size_t(r + 2)], c.rows[size_t(r)])
          << int(c.kind) << " type " << int(c.type) << " row " << r + 2;
  }
}

TEST(BusViewTexts, VariantCheckColoursTheVariantCells) {
  struct Case {
    BusViewKind kind;
    uint8_t headVariant, otherVariant;
    uint32_t head, other;
  };
  // In the classic view a mismatch, 2 against 0, turns both cells red; in the hybrid module view
  // only the head's cell turns red. Equal variants leave both white, whatever their value.
  const Case cases[] = {
      {BusViewKind::Classic, 2, 0, R, R},
      {BusViewKind::Classic, 2, 2, W, W},
      {BusViewKind::Classic, 0, 0, W, W},
      {BusViewKind::HybridModule, 2, 0, R, W},
  };
  for (const Case& c : cases) {
    TableRig rig;
    const uint8_t otherType = c.kind == BusViewKind::Classic ? 1 : 3;
    rig.setSlots({{15, 0x10, 0}, {otherType, 0x10, c.otherVariant}});
    // The check goes by TypeVariant, not by the slots: in the 2/2 case the head's slot variant is
    // still 0, and its cell stays white. The head's entry is at index 0, not at its type number
    // 15; the other module's is at its own type.
    rig.st.TypeVariant[0] = c.headVariant;
    rig.st.TypeVariant[otherType] = c.otherVariant;
    auto v = rig.view(c.kind);
    v->firstPass();
    v->refreshPass();
    EXPECT_EQ(v->box(0).values[1].colour, c.head) << int(c.kind) << int(c.otherVariant);
    EXPECT_EQ(v->box(1).values[1].colour, c.other) << int(c.kind) << int(c.otherVariant);
  }
}

// Bad input: an unlisted type keeps its slot and the later ones as the first
// pass drew them and ends the pass on the tick; ten slots without an end mark
// draw ten boxes.
TEST(BusViewTexts, UnlistedTypesAndListsWithoutEndMark) {
  TableRig rig;
  rig.setSlots({{15, 0x10, 0}, {1, 0x10, 0}, {14, 0x10, 0}, {2, 0x10, 0}});
  rig.st.StatusByte = {0, 1, 0, 0, 0};
  auto v = rig.view(BusViewKind::Classic);
  v->firstPass();
  EXPECT_EQ(v->box(2).caption, "");
  v->refreshPass();
  // Slot 1 lies before the unlisted type 14 in slot 2, so the pass reaches it. Slot 3 lies behind
  // it and keeps its empty cell, although its type 2 is a listed one.
  EXPECT_EQ(v->box(1).values[2], cell(M(4, 2), R));
  EXPECT_EQ(v->box(3).values[2], BusCell{});
  // The broken-off pass still uses up its request, and the timer keeps running, so the next try
  // waits for a tick instead of looping at once.
  EXPECT_FALSE(v->RefreshDue);
  EXPECT_TRUE(v->timerRunning());

  for (BusViewKind k : {BusViewKind::Classic, BusViewKind::HybridModule, BusViewKind::Stm32Head}) {
    TableRig full;
    full.st.SubFamily = 1;
    // The remainder plus one is never 0, so no slot can be taken for the end mark.
    for (size_t i = 0; i < engine::kSlotCount; ++i) full.st.SlotModuleType[i] = uint8_t(i % 20 + 1);
    auto fv = full.view(k);
    fv->firstPass();
    fv->refreshPass();
    EXPECT_EQ(fv->boxCount(), 10) << int(k);
  }
  // Nothing is compared here; the loop only has to get through both passes in all three views.
  // Type 0 is covered too and cuts the list down to the first slot.
  for (uint8_t type = 0; type < 32; ++type) {  // any type, any status bytes
    TableRig any;
    any.st.SubFamily = 1;
    any.setSlots({{1, 0, 0}, {type, 0xFF, 0xFF}});
    any.st.StatusNibblesC.fill(0xFF);
    any.st.StatusByte.fill(0xFF);
    for (BusViewKind k : {BusViewKind::Classic, BusViewKind::HybridModule, BusViewKind::Stm32Head}) {
      auto av = any.view(k);
      av->firstPass();
      av->refreshPass();
    }
  }
}

TEST(BusViewTexts, EmptyBusShowsNoBox) {
  TableRig rig;
  auto v = rig.view(BusViewKind::Classic);
  v->activate();
  EXPECT_EQ(v->boxCount(), 0);
  v->run();  // returns at once: no refresh
  EXPECT_EQ(v->passes, 0u);
}

// STM32 head CPU: state lines from the status tables.
TEST(BusViewTexts, Stm32StatusTables) {
  struct Case {
    uint8_t subFamily, type;
    std::array<uint8_t, 4> a, b, c;
    bool valid;
    uint8_t typeVersion5;
    std::array<BusCell, 3> rows;
  };
  const Case cases[] = {
      // type 10 of line 1: bit 10, error index 10 (bit 2 of C(1))
      {1, 10, {}, {}, {0, 0x04}, false, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 1), R)}},
      {1, 10, {0, 0x04}, {0, 0x04}, {0, 0x04}, true, 0, {cell(M(4, 1), G), cell(M(4, 2), R), cell("37", R)}},
      {1, 5, {0x08}, {}, {}, false, 0, {cell(M(4, 2), R), cell(M(4, 1), G), cell(M(4, 2), G)}},
      {1, 5, {0x08}, {}, {}, false, 7, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 2), G)}},
      // line 2, type 7: bit 16 (A(2) bit 0), error index 12 (bit 4 of C(1))
      {2, 7, {0, 0, 0x01}, {}, {0, 0x10}, true, 0, {cell(M(4, 1), G), cell(M(4, 1), G), cell("37", R)}},
      {3, 3, {0, 0x20}, {0, 0x20}, {0x08}, true, 0, {cell(M(4, 1), G), cell(M(4, 2), R), cell("37", R)}},
      {1, 2, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, true, 0, {cell(M(4, 1), G), cell(M(4, 1), G), cell(M(4, 2), G)}},
  };
  for (const Case& c : cases) {
    TableRig rig;
    rig.st.SubFamily = c.subFamily;
    rig.st.ZelkMode = true;  // no read at 630
    rig.st.OfflineTestMode = true;
    rig.setSlots({{1, 5, 2}, {c.type, 0x21, 3}});
    rig.st.StatusNibblesA = c.a;
    rig.st.StatusNibblesB = c.b;
    rig.st.StatusNibblesC = c.c;
    // All entries hold 37, so a case proves that the number is shown, but not which entry it was
    // taken from.
    rig.st.StatusNibbleTable.fill(37);
    rig.st.TypeVersion[5] = c.typeVersion5;
    auto v = rig.view(BusViewKind::Stm32Head);
    v->firstPass();
    // Set between the two passes so that the refresh pass sees the value of the case, whatever the
    // first pass left in the flag.
    rig.st.StatusTablesValid = c.valid;
    v->refreshPass();
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(v->box(1).values[size_t(r + 2)], c.rows[size_t(r)])
          << int(c.subFamily) << " type " << int(c.type) << " row " << r + 2;
  }
}

TEST(BusViewTexts, Stm32CaptionsAndHeadCpuRows) {
  TableRig rig;
  rig.st.SubFamily = 2;
  rig.st.OfflineTestMode = true;
  rig.setSlots({{1, 9, 9}, {2, 0x10, 1}, {6, 0x2A, 4}});
  rig.eng.req().ReadData = {};
  // The iterator points into a temporary array that lives until the end of this statement, so the
  // copy must stay in the same expression. The bytes have to be there before activate, which takes
  // the head CPU's rows from them.
  std::copy_n(std::array<uint8_t, 4>{5, 12, 1, 3}.begin(), 4, rig.eng.req().ReadData.begin());
  auto v = rig.view(BusViewKind::Stm32Head);
  v->activate();
  // The version 9 given to setSlots is overwritten by the first byte read, 5. Bytes 5 and 12 make
  // the first row, 1 and 3 the second.
  EXPECT_EQ(rig.st.SlotVersion[0], 5);
  EXPECT_EQ(v->box(0).values[0].text, " 5. 12");
  EXPECT_EQ(v->box(0).names[1], M(4, 10));
  EXPECT_EQ(v->box(0).values[1].text, " 1. 3");
  EXPECT_EQ(v->box(0).caption, M(2, 1));
  EXPECT_EQ(v->box(1).caption, M(2, 7));
  EXPECT_EQ(v->box(2).caption, M(2, 4) + "-1");
  EXPECT_EQ(v->box(2).values[0].text, "2.A");
  EXPECT_EQ(v->box(2).values[1].text, "4");
  EXPECT_EQ(v->box(2).names[1], M(4, 4));
  // An open STM32 view shortens the engine's polling interval to 50, and close puts it back to
  // 500.
  EXPECT_EQ(rig.eng.pacing().interval(), 50u);
  v->close(true);
  EXPECT_EQ(rig.eng.pacing().interval(), 500u);

  for (uint8_t sub : {0, 4}) {
    TableRig none;
    none.st.SubFamily = sub;
    none.setSlots({{1, 1, 1}});
    auto nv = none.view(BusViewKind::Stm32Head);
    nv->activate();
    EXPECT_EQ(nv->boxCount(), 0);
    EXPECT_EQ(none.eng.pacing().interval(), 50u);
    nv->run();
    EXPECT_EQ(nv->passes, 0u);
  }
}

// Node views offline: no poll is sent, the error line shows ReadData(0).
TEST(BusViewTexts, NodeViewsBoxesAndErrorLines) {
  TableRig rig;
  rig.st.OfflineTestMode = true;
  rig.st.NodeAddress = {1, 2, 3, 0, 0};
  rig.st.NodeModuleType = {10, 7, 9, 0, 0};
  rig.st.NodeVersion = {0x18, 0x2A, 0x05, 0, 0};
  rig.st.NodeVariant = {4, 5, 6, 0, 0};
  rig.st.ControllerNode = 1;
  // Code 0 is the green "no error" line; any other tested code is appended to M4.1 in brackets,
  // with the blank in front of the number, and turns red.
  const std::pair<uint8_t, BusCell> lines[] = {{0, cell(M(4, 2), G)}, {12, cell(M(4, 1) + "  ( 12)", R)},
                                               {5, cell(M(4, 1) + "  ( 5)", R)}};
  for (const auto& [code, expected] : lines) {
    auto v = rig.view(BusViewKind::Mervo);
    v->firstPass();
    // Written after firstPass, so the refresh pass is the one that finds this code.
    rig.eng.req().ReadData[0] = code;
    v->refreshPass();
    EXPECT_EQ(v->box(0).values[4], expected) << int(code);
  }
  auto m = rig.view(BusViewKind::Mervo);
  m->firstPass();
  EXPECT_EQ(m->boxCount(), 3);
  EXPECT_TRUE(m->arrowVisible(0) && m->arrowVisible(1));
  EXPECT_EQ(m->box(0).caption, M(2, 12));
  EXPECT_EQ(m->box(1).caption, M(2, 6));
  EXPECT_EQ(m->box(0).values[0].text, "1.8");
  EXPECT_EQ(m->box(1).values[0].text, "2.A");
  EXPECT_EQ(m->box(2).names, (std::array<QString, 5>{M(4, 3), M(4, 8), M(4, 4), M(4, 9), M(4, 7)}));
  // Rows 1 to 3 are the node's address, type and variant, here 3, 9 and 6 from index 2 of the node
  // arrays.
  EXPECT_EQ(m->box(2).values[1].text, "3");
  EXPECT_EQ(m->box(2).values[2].text, "9");
  EXPECT_EQ(m->box(2).values[3].text, "6");

  // The rig is used on from here, so later views also see what earlier steps set. NodeAddress
  // still names three nodes, but the third type is now 0 and this view draws two boxes.
  rig.st.NodeModuleType = {13, 7, 0, 0, 0};
  auto s = rig.view(BusViewKind::Stm32Kompakt);
  s->firstPass();
  EXPECT_EQ(s->boxCount(), 2);
  EXPECT_EQ(s->box(0).caption, M(2, 43));
  EXPECT_EQ(s->box(1).caption, M(2, 6));

  auto k = rig.view(BusViewKind::Kompakt);
  k->firstPass();
  EXPECT_EQ(k->boxCount(), 1);
  EXPECT_EQ(k->box(0).caption, M(2, 11));
  // Without an address the single box stays, but with an empty caption, and run returns without a
  // pass.
  rig.st.NodeAddress[0] = 0;
  auto k0 = rig.view(BusViewKind::Kompakt);
  k0->activate();
  EXPECT_EQ(k0->boxCount(), 1);
  EXPECT_EQ(k0->box(0).caption, "");
  k0->run();
  EXPECT_EQ(k0->passes, 0u);

  // Two marks of 128 give two boxes, even though the first node address was just set to 0. The
  // height 0.8 follows the hybrid scale; the module scale would give 0.6 for two.
  rig.st.HybridNodeMarks = {128, 128, 0, 0, 0, 0};
  auto h = rig.view(BusViewKind::Hybrid);
  h->firstPass();
  h->refreshPass();
  EXPECT_EQ(h->boxCount(), 2);
  EXPECT_EQ(h->box(1).caption, M(2, 10));
  EXPECT_EQ(h->heightFactor(), 0.8);
}
