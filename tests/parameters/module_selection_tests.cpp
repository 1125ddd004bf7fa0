// The selection windows' lists and pictures as plain tables.
#include "parameters/module_selection.h"

#include "engine/machine_state.h"
#include "parameters/parameter_list_files.h"

#include <gtest/gtest.h>

#include <memory>

using namespace parameters;

namespace {

// Checks the selection logic without any window: which entries, pictures, captions, lists and byte
// counts follow from the machine state, and which steps ok takes in which order. The table
// functions are compared with literal values. The model is driven as a window would do it,
// activate first, then a click on a machine or module, then ok, and its host records the calls as
// strings so that a whole sequence can be compared at once. Texts are returned as "group/number",
// for instance "2/5", so the expectations name the language table entry and need no language file.
QString text(int g, int n) { return QStringLiteral("%1/%2").arg(g).arg(n); }

// Starts from a fresh machine state, so only the listed types are present. They are set as flags,
// which is why the order in the argument has no effect on the order of the entries. The line
// matters to the STM32 expectations only.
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
  // The classic list closes with the operating data, which need no type flag. The suffix tells
  // modules of one kind apart: type 1 is plain "2/2", type 9 is "2/2-2".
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
  // The third argument is the module's variant: drive module 1 shows the vuzaraz picture for
  // variant 2, and module 9 the ordinary drive picture for variant 0.
  EXPECT_EQ(modulePicture(SelectionKind::Classic, 1, 2).picture, "vuzarazmodul_150.jpg");
  EXPECT_EQ(modulePicture(SelectionKind::Classic, 9, 0).picture, "fahrmodul_150.jpg");
  EXPECT_EQ(modulePicture(SelectionKind::Classic, 20, 0).picture, "kopf_cpu_top_150.jpg");
  EXPECT_EQ(modulePicture(SelectionKind::HybridModule, 12, 0).mask, "lademodul_150Mask.jpg");
  // Module 12 has a picture in the hybrid window but none in the classic one; an unknown
  // combination gives empty names, not a substitute.
  EXPECT_TRUE(modulePicture(SelectionKind::Classic, 12, 0).picture.isEmpty());
  EXPECT_EQ(editorCaptionNumber(SelectionKind::Classic, 20), 10);
  EXPECT_EQ(editorCaptionNumber(SelectionKind::HybridModule, 4), 2);
  EXPECT_EQ(editorCaptionNumber(SelectionKind::HybridModule, 7), 0);
}

namespace {

// The editor's side of ok, recorded.
struct RecordingSelectionHost : SelectionHost {
  // The defaults let ok run through to the editor. A test switches one of them off to reach a
  // refusal.
  bool open = true;
  bool listGood = true;
  QString missingPath;  // what a failed list read names
  // One string per call in the order made, so comparing the vector checks the order and also that
  // nothing else was called.
  std::vector<std::string> calls;
  QString text(int g, int n) override { return QStringLiteral("%1/%2").arg(g).arg(n); }
  bool portOpen() override { return open; }
  // The first argument is not recorded; expectations see only the message text.
  void notice(int, const QString& m) override { calls.push_back("notice " + m.toStdString()); }
  void endServiceFunction() override { calls.push_back("end"); }
  void clearEditorStatus() override { calls.push_back("clear"); }
  void standardLoad() override { calls.push_back("standard"); }
  void modultypDefine() override { calls.push_back("define"); }
  bool readList(int m) override {
    // Recorded before the result is returned, so a failed read still appears in the sequence.
    calls.push_back("list " + std::to_string(m));
    return listGood;
  }
  QString missingListPath() const override { return listGood ? QString() : missingPath; }
  void openEditor(const QString& c) override { calls.push_back("open " + c.toStdString()); }
  void registerZelkLists() override { calls.push_back("zelk"); }
  void openControllerEditor() override { calls.push_back("controller"); }
};

// Owns everything the model refers to. Members are initialised in the order declared, so the
// state, the data block and the host must stay above the model, and the block above the reference
// to it.
struct Stm32Selection {
  engine::MachineState s;
  std::unique_ptr<ParameterData> block = std::make_unique<ParameterData>();  // too large for the stack
  ParameterData& data = *block;
  RecordingSelectionHost host;
  ModuleSelection model{SelectionKind::Stm32Head, data, s, host};

  Stm32Selection(int line, int machineType, std::initializer_list<int> present) {
    s.Online = 1;
    s.SubFamily = std::uint8_t(line);
    s.MachineType = std::int16_t(machineType);
    // The group flags follow from the type number, as a connect would leave them; the model gets a
    // consistent state only if they fit the type and line passed in.
    s.Stm32GroupQ336T = machineType >= 150 && machineType <= 153;
    s.Stm32GroupQ355T = machineType == 170 || machineType == 171;
    s.Stm32GroupTX = machineType >= 100 && machineType <= 115;
    s.Stm32GroupQ31TU = machineType == 160;
    for (int t : present) s.TypePresent[std::size_t(t)] = true;
  }
  // The names themselves carry no meaning, only their number does: 4 cover types 150 to 153, 2
  // cover 170 and 171, and 16 cover 100 to 115.
  bool activate(int names) {
    QStringList list;
    for (int i = 0; i < names; ++i) list << QStringLiteral("M%1").arg(i);
    return model.activate(list);
  }
  // Chooses the module of list entry with module number `module`.
  void choose(int module) {
    for (std::size_t i = 0; i < model.modules().size(); ++i)
      if (model.modules()[i].number == module) model.clickModule(int(i));
  }
};

}  // namespace

TEST(Stm32HeadSelection, MachineListFollowsTheConnectedTypeAndPictures) {
  Stm32Selection sel(1, 152, {1, 3, 5});
  ASSERT_TRUE(sel.activate(4));
  // The index counts from the first type of the group: 152 - 150 = 2.
  EXPECT_EQ(sel.model.machineIndex(), 2);
  EXPECT_EQ(sel.model.machinePictureShown().picture, "Q336T_RMQ_40.jpg");
  EXPECT_TRUE(sel.data.MachineTypeMatches);
  // Index 0 is type 150 while 152 is connected, so the match flag must fall. The later ok restores
  // both the index and the flag.
  sel.model.clickMachine(0);
  EXPECT_EQ(sel.model.machinePictureShown(), (PicturePair{"Q336T_Vudoro_40.jpg", "Q336T_Vudoro_40Mask.jpg"}));
  EXPECT_FALSE(sel.data.MachineTypeMatches);
  // Variant 3 changes the picture of module 3 from the plain drive module to the vuzaraz one.
  sel.s.TypeVariant[3] = 3;
  sel.choose(3);
  EXPECT_EQ(sel.model.modulePictureShown().picture, "vuzarazmodul_150.jpg");
  EXPECT_TRUE(sel.model.ok());
  EXPECT_EQ(sel.model.machineIndex(), 2) << "ok goes back to the connected type";
  EXPECT_EQ(sel.data.SelectedMachineType, 152);
  EXPECT_TRUE(sel.data.MachineTypeMatches);

  // Types 170 and 171 have no machine picture: the box keeps what it held.
  Stm32Selection q355(1, 171, {1});
  ASSERT_TRUE(q355.activate(2));
  EXPECT_TRUE(q355.model.machinePictureShown().picture.isEmpty());
  // Module pictures by line.
  EXPECT_EQ(stm32HeadModulePicture(2, 3, 0).picture, "dxr_fahrmodul_150.jpg");
  EXPECT_EQ(stm32HeadModulePicture(3, 3, 0).picture, "dxr_powermodul_150.jpg");
  EXPECT_EQ(stm32HeadModulePicture(1, 4, 2).mask, "vuzarazmodul_150Mask.jpg");
  EXPECT_EQ(stm32HeadModulePicture(1, 4, 0).picture, "fahrmodul_150.jpg");
  EXPECT_TRUE(stm32HeadModulePicture(1, 11, 0).picture.isEmpty());
  EXPECT_EQ(machinePicture(SelectionKind::Stm32Head, 115).picture, "TX321_327TTouch_40.jpg");
}

TEST(Stm32HeadSelection, OkLoadsOncePerRunRegistersReadsTheListAndOpensTheEditor) {
  struct Case {
    const char* what;
    int line, machineType, module;
    bool supervisor, offline, zelk, listGood;
    std::vector<std::string> calls;
    // A value of -1 also marks the cases in which ok must return false, since a refused ok leaves
    // the count untouched.
    int byteCount;  // ModuleByteCount handed to the editor; -1 unchanged
  };
  const Case cases[] = {
      {"head CPU", 1, 150, 1, false, false, false, true, {"clear", "standard", "list 1", "open 6/1"}, 264},
      {"head CPU, supervisor", 1, 150, 1, true, false, true, true, {"clear", "standard", "zelk", "list 1", "open 6/1"}, 264},
      {"line-1 module", 1, 150, 7, false, false, false, true, {"clear", "standard", "list 7", "open 6/5"}, 32},
      {"line-1 module, supervisor", 1, 150, 7, true, false, false, true, {"clear", "standard", "list 7", "open 6/5"}, 240},
      {"DXR module", 3, 113, 3, false, false, true, true, {"clear", "standard", "zelk", "list 3", "open 6/12"}, 32},
      {"DXR module, supervisor", 2, 102, 3, true, false, false, true, {"clear", "standard", "list 3", "open 2/42"}, 140},
      {"service module", 1, 150, 2, false, false, true, true, {"clear", "notice 6/45"}, -1},
      {"bad list", 3, 113, 4, false, false, false, false, {"clear", "standard", "list 4", "notice 6/15"}, -1},
      {"module without a list", 1, 150, 11, false, false, false, true, {"clear", "standard", "notice 6/15"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stm32Selection sel(c.line, c.machineType, {1, 2, 3, 4, 7, 11});
    sel.s.SupervisorMode = c.supervisor;
    sel.s.ZelkActive = c.zelk;
    sel.host.listGood = c.listGood;
    sel.data.ModuleByteCount = -1;
    // Sixteen names are enough for the longest group, types 100 to 115, so one call serves all
    // cases.
    ASSERT_TRUE(sel.activate(16));
    sel.choose(c.module);
    ASSERT_EQ(sel.s.SelectedModule, c.module);
    EXPECT_EQ(sel.model.ok(), c.byteCount >= 0);
    EXPECT_EQ(sel.host.calls, c.calls);
    EXPECT_EQ(sel.data.ModuleByteCount, c.byteCount);
    // The head CPU has 264 bytes but 263 parameters; the other modules keep 32 parameters even
    // when supervisor mode reads more bytes.
    if (c.byteCount >= 0) { EXPECT_EQ(sel.data.ParameterCount, c.module == 1 ? 263 : 32); }
  }
  // The standard values once per run; the offline test mode loads them at every ok.
  for (const bool offline : {false, true}) {
    Stm32Selection sel(1, 150, {1, 5});
    sel.s.OfflineTestMode = offline;
    sel.host.open = !offline;
    ASSERT_TRUE(sel.activate(4));
    sel.choose(5);
    EXPECT_TRUE(sel.model.ok());
    // Drops the calls of the first ok. In the second run entry 0 is "clear", and entry 1 shows
    // whether the values were loaded again or only "define" was called.
    sel.host.calls.clear();
    EXPECT_TRUE(sel.model.ok());
    ASSERT_GE(sel.host.calls.size(), 2u);
    EXPECT_EQ(sel.host.calls[1], offline ? "standard" : "define") << offline;
  }
  // Port closed and no offline test mode: no machine type.
  Stm32Selection closed(1, 150, {1});
  ASSERT_TRUE(closed.activate(4));
  closed.choose(1);
  // The port closes after the module was chosen, so it is ok that finds it closed and sets the
  // machine type to -1.
  closed.host.open = false;
  closed.model.ok();
  EXPECT_EQ(closed.data.SelectedMachineType, -1);
}

TEST(Stm32HeadSelection, ListsAndCountsOfTheEditorTable) {
  engine::MachineState s;
  s.SubFamily = 1;
  s.MachineType = 150;
  s.TypeVariant[3] = 3;
  // The version stored at index 5 decides the list of module 6 here: 40 gives the conventional
  // clean module list, 48 the newer one.
  s.TypeVersion[5] = 40;
  EXPECT_EQ(stm32HeadModuleList(3, stm32HeadContext(s, 3))->name, "RivoDIFahrmodulParameter");
  EXPECT_EQ(stm32HeadModuleList(6, stm32HeadContext(s, 6))->name, "CleanmodulKonventionellParameter");
  s.TypeVersion[5] = 48;
  EXPECT_EQ(stm32HeadModuleList(6, stm32HeadContext(s, 6))->name, "cleanmodulparameter");
  s.SubFamily = 3;
  s.MachineType = 113;
  EXPECT_EQ(stm32HeadModuleList(3, stm32HeadContext(s, 3))->name, "DXR_Parameter_Power_LPG");
  struct Count {
    int line, module;
    bool supervisor;
    int records, bytes;
  };
  for (const Count& c : {Count{1, 1, false, 264, 264}, Count{1, 1, true, 264, 264}, Count{1, 5, false, 32, 32},
                         Count{1, 5, true, 264, 240}, Count{2, 4, false, 32, 32}, Count{2, 4, true, 140, 140},
                         Count{2, 6, true, 264, 240}, Count{3, 5, true, 140, 140}}) {
    Stm32HeadContext ctx;
    ctx.subFamily = c.line;
    EXPECT_EQ(stm32HeadListRecordCount(c.module, ctx, c.supervisor), c.records) << c.line << "/" << c.module;
    EXPECT_EQ(stm32HeadReadCount(c.module, ctx, c.supervisor), c.bytes) << c.line << "/" << c.module;
  }
}

TEST(MervoSelection, ControllerFirstThenTheChargerWithItsCounts) {
  // Supervisor mode may change only the charger's byte count, 239 instead of 33; the sequence of
  // calls stays the same.
  for (const bool supervisor : {false, true}) {
    SCOPED_TRACE(supervisor);
    engine::MachineState s;
    s.Online = 1;
    s.ControllerFamily = 3;
    s.MachineType = 35;
    s.SupervisorMode = supervisor;
    s.TypePresent[2] = s.TypePresent[1] = true;
    auto data = std::make_unique<ParameterData>();
    // Starts as false so that the test can tell an activation that leaves the flag alone from the
    // charger's ok, which sets it.
    data->MachineTypeMatches = false;
    RecordingSelectionHost host;
    ModuleSelection model(SelectionKind::Mervo, *data, s, host);
    ASSERT_TRUE(model.activate({QStringLiteral("Q318N")}));
    EXPECT_TRUE(host.calls.empty()) << "no machine test";
    EXPECT_EQ(data->SelectedMachineType, 0) << "the list index";
    EXPECT_FALSE(data->MachineTypeMatches) << "left as it was";
    EXPECT_EQ(model.machinePictureShown(), (PicturePair{"q318n.jpg", "q318nMask.jpg"}));
    ASSERT_EQ(model.modules().size(), 2u);
    EXPECT_EQ(model.modules()[0].text, "2/12");
    EXPECT_EQ(model.modules()[0].number, 1);
    EXPECT_EQ(model.modules()[1].number, 2);
    EXPECT_FALSE(model.okEnabled());

    // The controller: its own editor; the window stays and ok waits for a new choice.
    model.clickModule(0);
    EXPECT_EQ(model.modulePictureShown().picture, "steuerung_q318n_150.jpg");
    EXPECT_TRUE(model.ok());
    // Neither standard values nor a list are asked for, as the controller's editor is a different
    // one.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "controller"}));
    EXPECT_FALSE(model.okEnabled());
    EXPECT_FALSE(model.activated());

    // The charger: standard values, its list, the STM32 head editor with caption (6, 8).
    host.calls.clear();
    model.clickModule(1);
    EXPECT_EQ(model.modulePictureShown(), (PicturePair{"lademodul_Q318N.jpg", "lademodul_Q318NMask.JPG"}));
    EXPECT_EQ(s.SelectedModule, 2);
    EXPECT_TRUE(model.ok());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "standard", "list 2", "open 6/8"}));
    EXPECT_TRUE(data->MachineTypeMatches);
    EXPECT_EQ(data->ParameterCount, 32);
    EXPECT_EQ(data->ModuleByteCount, supervisor ? 239 : 33);

    // A list that fails: (6, 15), no editor; the standard values are not loaded again.
    host.calls.clear();
    host.listGood = false;
    // The failed read comes after an ok that already loaded the values, so "define" takes the
    // place of "standard".
    model.clickModule(1);
    EXPECT_FALSE(model.ok());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "define", "list 2", "notice 6/15"}));
    // Where the window knows the list it looked for, the notice names it.
    host.calls.clear();
    // A known path is added to the notice after a line break; with an empty path, as in the step
    // before, the message stands alone.
    host.missingPath = QStringLiteral("/inst/language/deutsch/Parameterlisten/lader.txt");
    model.clickModule(1);
    EXPECT_FALSE(model.ok());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "define", "list 2",
                                                    "notice 6/15\n/inst/language/deutsch/Parameterlisten/lader.txt"}));
    host.missingPath.clear();
  }
}
