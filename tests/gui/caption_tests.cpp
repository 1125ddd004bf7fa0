// The window texts of the language file: which records a group's setter
// takes or refuses, which controls of which windows they label (open windows
// at once, later windows when they are made), and the name tables of the
// test and error-archive windows.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <vector>

#include "core/caption_tables.h"
#include "app/layout_by_family.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "gui_fixture.h"
#include "lists/name_tables.h"
#include "parameters/parameter_editor_window.h"

using guitest::CoreFixture;

namespace {

// One "F" record of the language file. apply() puts the text between quotes without escaping it,
// so the text itself must hold no quote and no line break.
struct Rec {
  int group;
  int number;
  QByteArray text;
};

// Name tables and language table are program-wide state that the tests reach through free
// functions. The name tables are therefore emptied both before and after every test, and apply()
// is the way records get in.
class Captions : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    makeTree(false);
    lists::clearNameTables();
  }
  void TearDown() override {
    // The windows are destroyed before the base class tears down, while everything it set up for
    // them still exists.
    windows.clear();
    lists::clearNameTables();
    CoreFixture::TearDown();
  }
  // Applies a file of the fixture's records followed by `records` (F records).
  lists::LoadResult apply(const std::vector<Rec>& records) {
    QByteArray content = guitest::fixtureLanguageFile();
    for (const Rec& r : records)
      content += QByteArray::number(r.group) + ";\"F\";" + QByteArray::number(r.number) + ";\"" + r.text + "\"\r\n";
    const QString path = root() + QStringLiteral("/language/deutsch/formular.dsch");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    return svc::languageTable().loadFile(path, 0);
  }
  // A window as a later subsystem makes it: named, with named controls.
  QWidget* window(const char* name, std::initializer_list<const char*> buttons,
                  std::initializer_list<const char*> labels = {}) {
    // The window owns its buttons and labels, and the fixture owns the window, so the returned
    // pointer is borrowed and valid until TearDown. Every text starts as "design", which lets a
    // test tell an untouched control from a labelled one. Nothing here applies captions: a window
    // made after a file was applied keeps "design" until applyCaptions() is called on it.
    auto w = std::make_unique<QWidget>();
    w->setObjectName(QString::fromLatin1(name));
    w->setWindowTitle(QStringLiteral("design"));
    for (const char* b : buttons) (new QPushButton(QStringLiteral("design"), w.get()))->setObjectName(QString::fromLatin1(b));
    for (const char* l : labels) (new QLabel(QStringLiteral("design"), w.get()))->setObjectName(QString::fromLatin1(l));
    windows.push_back(std::move(w));
    return windows.back().get();
  }
  static QString buttonText(QWidget* w, const char* name) {
    auto* b = w->findChild<QPushButton*>(QString::fromLatin1(name));
    return b ? b->text() : QStringLiteral("<none>");
  }
  static QString labelText(QWidget* w, const char* name) {
    auto* l = w->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  // Holding pointers keeps the widgets where they are when the vector grows, so addresses handed
  // out by window() stay good.
  std::vector<std::unique_ptr<QWidget>> windows;
};

}  // namespace

TEST_F(Captions, UnknownNumbersMakeTheFileBadUpToGroupNineAndAreIgnoredAbove) {
  struct Case {
    Rec record;
    bool ok;
  };
  // Within groups up to nine the number decides: 7/29 is taken and 7/12 refused. From group ten
  // on, even 10/999 is accepted.
  const Case cases[] = {
      {{1, 33, "x"}, true},   {{1, 86, "x"}, true},  {{1, 38, "x"}, false}, {{3, 3, "x"}, false},
      {{4, 2, "x"}, false},   {{5, 4, "x"}, false},  {{6, 106, "x"}, false}, {{7, 12, "x"}, false},
      {{8, 4, "x"}, false},   {{9, 103, "x"}, false}, {{7, 29, "x"}, true},  {{10, 999, "x"}, true},
      {{11, 7777, "x"}, true}, {{12, 5, "x"}, true},  {{13, 99, "x"}, true}, {{15, 4, "x"}, true},
      {{16, 13, "x"}, true},  {{17, 50, "x"}, true},
  };
  auto main = makeWindow();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.record.group << "/" << c.record.number);
    // The counter rises in the first initialiser and is reused in the second, so round 1 has
    // "vorher 1" and "nachher 1". Fresh texts each round keep a caption left by an earlier round
    // from passing for the current one.
    const QByteArray before = "vorher " + QByteArray::number(++i), after = "nachher " + QByteArray::number(i);
    // The record under test sits between two known good ones, which shows where the reading
    // stopped.
    const lists::LoadResult r = apply({{3, 1, before}, c.record, {3, 2, after}});
    EXPECT_EQ(r.ok(), c.ok);
    // A bad record ends the reading: the records before it stay, none after.
    EXPECT_EQ(svc::languageTable().caption(3, 1), QString::fromLatin1(before));
    // The comparison is itself a bool matched with c.ok. After a refused record caption 3/2 may
    // still hold an older text, as "nachher 2" in round 3, so the check is that it is not this
    // round's text, not that it is empty.
    EXPECT_EQ(svc::languageTable().caption(3, 2) == QString::fromLatin1(after), c.ok);
    // A refused record leaves nothing in the table for a later window.
    EXPECT_EQ(svc::languageTable().caption(c.record.group, c.record.number).isEmpty(), !c.ok);
  }
}

TEST_F(Captions, MainWindowCaptionAndTheLinkLabelUnderTheSimulation) {
  auto main = makeWindow();
  // The suffix has to be set before the file is applied, because the title is put together then:
  // record 1/0, the version text, then this suffix.
  svc::machineState().CaptionSuffix = QStringLiteral(" - Kopf-CPU");
  ASSERT_TRUE(apply({{1, 0, "T"}, {1, 1, "Steuerung A"}}).ok());
  EXPECT_EQ(main->windowTitle(), QStringLiteral("T    Version: V8.31 - Kopf-CPU"));
  EXPECT_EQ(main->LabelSteuerung()->text(), QStringLiteral("Steuerung A"));

  main->LabelSteuerung_Click();  // simulation on
  ASSERT_TRUE(svc::machineState().SimulationMode);
  // The simulation text is read from the label, so the next check is independent of its wording.
  const QString simulated = main->LabelSteuerung()->text();
  // A new 1/1 arrives while the simulation occupies the label. Neither the label nor the link text
  // set aside may take "Steuerung B", and switching the simulation off brings back "Steuerung A".
  ASSERT_TRUE(apply({{1, 1, "Steuerung B"}, {1, 33, "nichts"}, {1, 86, "nichts"}}).ok());
  EXPECT_EQ(main->LabelSteuerung()->text(), simulated);
  EXPECT_EQ(svc::LinkStateText(), QStringLiteral("Steuerung A"));
  main->LabelSteuerung_Click();  // simulation off
  EXPECT_EQ(main->LabelSteuerung()->text(), QStringLiteral("Steuerung A"));
}

TEST_F(Captions, OneCancelRecordLabelsTheSixEditorsAndTheSixFactoryWindows) {
  // Six editors and five factory windows; the twelfth window, kompaktWerkparameter, is made
  // further down, after the file has been applied.
  const char* const labelled[] = {"frmparameter_modul", "M_KopfSTM32_Parameter_Modul", "hybridParameter",
                                  "kompaktParameter",   "MervoParameter",              "STM32_Kompakt_Parameter",
                                  "frmWerkparameter",   "hybridWerkparameter",         "mervoWerkparameter",
                                  "M_Hybridmodul_Werkparameter", "M_KopfSTM32_Werkparameter"};
  std::vector<QWidget*> open;
  for (const char* name : labelled) open.push_back(window(name, {"Abbruch"}));
  // Both of these have a button with the same name, "Abbruch", but must not be labelled: the
  // record is tied to particular windows, not to the button name alone.
  QWidget* keepsDesign = window("M_Hybridmodul_Parameter_Modul", {"Abbruch"});
  QWidget* otherGroup = window("frmLoadTexte", {"Abbruch"});

  ASSERT_TRUE(apply({{6, 105, "Abbrechen!"}}).ok());
  for (QWidget* w : open) EXPECT_EQ(buttonText(w, "Abbruch"), QStringLiteral("Abbrechen!")) << w->objectName().toStdString();
  EXPECT_EQ(buttonText(keepsDesign, "Abbruch"), QStringLiteral("design"));
  EXPECT_EQ(buttonText(otherGroup, "Abbruch"), QStringLiteral("design"));

  // The sixth factory window is made later and takes the text from the table.
  QWidget* later = window("kompaktWerkparameter", {"Abbruch"});
  EXPECT_EQ(buttonText(later, "Abbruch"), QStringLiteral("design"));
  // The file is not read again here; the text comes from the record the language table kept.
  svc::applyCaptions(later);
  EXPECT_EQ(buttonText(later, "Abbruch"), QStringLiteral("Abbrechen!"));
}

TEST_F(Captions, LaterWindowsFindTheirControlsByNameAndKeepDesignTextsTheFileLacks) {
  ASSERT_TRUE(apply({{7, 10, "Firmware laden"}, {7, 100, "Start"}, {7, 20, "Leistungsteil"},
                     {13, 1, "Betriebsstunden"}, {13, 11, "Fahren"}, {13, 15, "Fahren STM32"}, {13, 14, "Laden"},
                     {13, 12, "Buerste"}, {16, 11, "Archiv laden"}, {10, 555, "unbekannt"}})
                  .ok());
  QWidget* download = window("mervoSoftwaredownload", {"start", "Fertig", "Leistungsmodul"});
  svc::applyCaptions(download);
  EXPECT_EQ(download->windowTitle(), QStringLiteral("Firmware laden"));
  EXPECT_EQ(buttonText(download, "start"), QStringLiteral("Start"));
  EXPECT_EQ(buttonText(download, "Leistungsmodul"), QStringLiteral("Leistungsteil"));
  EXPECT_EQ(buttonText(download, "Fertig"), QStringLiteral("design"));  // no record for it

  // Elements of control arrays: "Name_i", and "Name(i)" too; the Mervo
  // counter window labels by family.
  QWidget* counters = window("MervoBsZaehler", {}, {"LabelBS_0", "LabelBS(1)", "LabelBS_3"});
  // The family must be set before the captions are applied, since it selects the record for an
  // element: LabelBS_0 takes 13/11 with family 3 but 13/15 with family 6, and LabelBS_3 gets 13/14
  // with family 6 while family 3 leaves it alone.
  svc::machineState().ControllerFamily = 3;
  svc::applyCaptions(counters);
  EXPECT_EQ(counters->windowTitle(), QStringLiteral("Betriebsstunden"));
  EXPECT_EQ(labelText(counters, "LabelBS_0"), QStringLiteral("Fahren"));
  EXPECT_EQ(labelText(counters, "LabelBS(1)"), QStringLiteral("Buerste"));
  EXPECT_EQ(labelText(counters, "LabelBS_3"), QStringLiteral("design"));
  svc::machineState().ControllerFamily = 6;
  // The same window is labelled a second time, so texts from the first family have to be replaced
  // in place.
  svc::applyCaptions(counters);
  EXPECT_EQ(labelText(counters, "LabelBS_0"), QStringLiteral("Fahren STM32"));
  EXPECT_EQ(labelText(counters, "LabelBS_3"), QStringLiteral("Laden"));

  QWidget* factory = window("mervoWerkparameter", {"Command_0", "Command_1"});
  svc::applyCaptions(factory);
  EXPECT_EQ(buttonText(factory, "Command_1"), QStringLiteral("Archiv laden"));
  EXPECT_EQ(buttonText(factory, "Command_0"), QStringLiteral("design"));
}

TEST_F(Captions, TheAddonHeadlineIsBuiltAgainAtEveryApplication) {
  QWidget* open = window("hybridAddons", {"CommandAbbruch"}, {"LabelHeadline"});
  // The headline is 15/2 followed directly by 15/3. The blank between the words is the one at the
  // end of "Anbausatz ", so the reader must not trim it.
  const std::vector<Rec> file = {{15, 2, "Anbausatz "}, {15, 3, "Hybrid"}, {15, 100, "Ende"}};
  ASSERT_TRUE(apply(file).ok());
  // Applying the file twice shows that the headline is rebuilt from its parts; appending to the
  // label would repeat the words.
  ASSERT_TRUE(apply(file).ok());
  EXPECT_EQ(labelText(open, "LabelHeadline"), QStringLiteral("Anbausatz Hybrid"));
  EXPECT_EQ(buttonText(open, "CommandAbbruch"), QStringLiteral("Ende"));
  QWidget* later = window("mervoAddons", {}, {"LabelHeadline"});
  svc::applyCaptions(later);
  svc::applyCaptions(later);
  EXPECT_EQ(labelText(later, "LabelHeadline"), QStringLiteral("Anbausatz Hybrid"));
}

TEST_F(Captions, ErrorTextsLandByNumberRanges) {
  struct Case {
    int number;
    int table;
    int index;
  };
  // The values sit on range edges, where the index can jump: 899 is table 16 index 99, but 900 is
  // table 17 index 50. 1150 fits number / 100 + 10 with the remainder as index: 11 + 10 = 21,
  // index 50. Table 36 runs from index 0 at 4000 to 150 at 4150, while 4151 starts table 37 at
  // index 1. Table 51 is fed from two places: 5650 to 5699 give 0 to 49, and 3599 gives 99.
  const Case ranges[] = {{100, 0, 0},     {149, 0, 49},   {600, 6, 0},    {649, 6, 49},   {850, 16, 50},
                         {899, 16, 99},   {900, 17, 50},  {949, 17, 99},  {1150, 21, 50}, {1999, 29, 99},
                         {2599, 35, 99},  {4000, 36, 0},  {4150, 36, 150}, {4151, 37, 1},  {4900, 43, 150},
                         {5050, 38, 150}, {5650, 51, 0},  {5699, 51, 49}, {3450, 50, 50}, {3599, 51, 99}};
  for (const Case& c : ranges) {
    const auto slot = svc::errorTextSlot(c.number);
    // This must end the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(slot.has_value()) << c.number;
    EXPECT_EQ(slot->table, c.table) << c.number;
    EXPECT_EQ(slot->index, c.index) << c.number;
  }
  // Several of these lie one step outside a range: 950 follows 949, 2600 follows 2599, 3999
  // precedes 4000 and 5700 follows 5699.
  for (int none : {0, 1, 3, 16, 99, 650, 749, 950, 2600, 3999, 5700, 9999})
    EXPECT_FALSE(svc::errorTextSlot(none).has_value()) << none;

  QWidget* archive = window("hybridErrorArchiv", {"RefreshButton", "ErrorPuffDelButton"});
  // Group 12 serves three targets: error texts by slot, archive texts at number minus 10 (10 gives
  // 0, 16 gives 6), and window controls such as 12/2. Record 650 has no slot, yet the file still
  // counts as good.
  ASSERT_TRUE(apply({{12, 850, "F850"}, {12, 899, "F899"}, {12, 900, "F900"}, {12, 4150, "F4150"},
                     {12, 1150, "F1150"}, {12, 3450, "F3450"}, {12, 10, "Archiv0"}, {12, 16, "Archiv6"},
                     {12, 2, "Neu lesen"}, {12, 650, "nirgends"}})
                  .ok());
  EXPECT_EQ(lists::errorText(16, 50), QStringLiteral("F850"));
  EXPECT_EQ(lists::errorText(16, 99), QStringLiteral("F899"));
  EXPECT_EQ(lists::errorText(17, 50), QStringLiteral("F900"));
  EXPECT_EQ(lists::errorText(36, 150), QStringLiteral("F4150"));
  EXPECT_EQ(lists::errorText(21, 50), QStringLiteral("F1150"));
  EXPECT_EQ(lists::errorText(50, 50), QStringLiteral("F3450"));
  EXPECT_EQ(lists::ErrorArchiveTexts()[0], QStringLiteral("Archiv0"));
  EXPECT_EQ(lists::ErrorArchiveTexts()[6], QStringLiteral("Archiv6"));
  EXPECT_EQ(buttonText(archive, "RefreshButton"), QStringLiteral("Neu lesen"));
  EXPECT_EQ(buttonText(archive, "ErrorPuffDelButton"), QStringLiteral("design"));
}

TEST_F(Captions, TestWindowNameTablesFollowTheConnectedMachine) {
  engine::MachineState& m = svc::machineState();
  // A case is a machine plus the records offered to it. The same pair 800/801 fills entry 0 for
  // the hybrid machine and nothing for the compact one; 312 and 314 both aim at entry 19, and the
  // second clean module decides which wins.
  struct Case {
    const char* what;
    int family, type, subFamily;
    bool secondCleanModule;
    std::vector<std::pair<int, const char*>> records;  // group-11 numbers and texts
    // expected ValueNames / ValueUnits entries (index, name, unit); empty text: must stay empty
    std::vector<std::tuple<int, const char*, const char*>> values;
  };
  const Case cases[] = {
      {"hybrid 10 (A)", 1, 10, 0, false, {{800, "Batterie"}, {801, "V"}}, {{0, "Batterie", "V"}}},
      {"compact: no branch", 2, 10, 0, false, {{800, "Batterie"}, {801, "V"}}, {{0, "", ""}}},
      {"classic 0 with 2nd clean module", 0, 0, 0, true, {{312, "ohne"}, {314, "mit"}}, {{19, "mit", ""}}},
      {"classic 0 without", 0, 0, 0, false, {{312, "ohne"}, {314, "mit"}}, {{19, "ohne", ""}}},
      {"STM32 head TX (E)", 5, 99, 3, false, {{1000, "Strom"}, {1001, "A"}}, {{3, "Strom", "A"}}},
      {"STM32 head Q355T (I)", 5, 99, 1, false, {{1686, "k43"}, {1688, "k44"}}, {{33, "k43", ""}, {44, "k44", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both tables outlive a round. Without clearing them, an entry filled for the previous machine
    // could hide a missing one or break a "must stay empty" case.
    lists::clearNameTables();
    svc::resetLanguageTable();
    // m is a reference, so this resets the program's own machine state. It has to be complete
    // before apply(), which fills the name tables for the machine it finds.
    m = engine::MachineState{};
    m.ControllerFamily = int16_t(c.family);
    m.MachineType = int16_t(c.type);
    m.SubFamily = uint8_t(c.subFamily);
    // The group flag is a separate field from the sub-family, so it is set to agree with it:
    // sub-family 1 turns it on.
    m.Stm32GroupQ355T = c.subFamily == 1;
    m.TypePresent[3] = c.secondCleanModule;
    std::vector<Rec> records;
    for (const auto& [number, text] : c.records) records.push_back({11, number, text});
    ASSERT_TRUE(apply(records).ok());
    for (const auto& [index, name, unit] : c.values) {
      EXPECT_EQ(lists::ValueNames()[std::size_t(index)], QString::fromUtf8(name)) << index;
      EXPECT_EQ(lists::ValueUnits()[std::size_t(index)], QString::fromUtf8(unit)) << index;
    }
  }

  // Other tables of one branch, and the test window's activation filling them
  // again for the machine at hand.
  lists::clearNameTables();
  m = engine::MachineState{};
  m.ControllerFamily = 0;
  m.MachineType = 2;  // classic (K)
  // Each number has its own offset into its table: 584 lands at drive 7, 219 at heading 19 and 66
  // at option 16. 67 is one past the end of the option range and must not reach entry 17.
  ASSERT_TRUE(apply({{11, 510, "Option K"}, {11, 442, "Status 0"}, {11, 584, "Antrieb 7"}, {11, 66, "Opt 16"},
                     {11, 67, "zu weit"}, {11, 219, "Spalte 19"}, {11, 1, "Maschinentest"}})
                  .ok());
  EXPECT_EQ(lists::OneOptionTexts()[0], QStringLiteral("Option K"));
  EXPECT_EQ(lists::StatusTexts()[0], QStringLiteral("Status 0"));
  EXPECT_EQ(lists::DriveTexts()[7], QStringLiteral("Antrieb 7"));
  EXPECT_EQ(lists::OptionTexts()[16], QStringLiteral("Opt 16"));
  EXPECT_TRUE(lists::OptionTexts()[17].isEmpty());
  EXPECT_EQ(lists::ValueTableHeadings()[19], QStringLiteral("Spalte 19"));
  // Only the name tables are emptied; the language table keeps its records. Drive text 7 can then
  // come back only through applyCaptions() on the test window.
  lists::clearNameTables();
  QWidget* tester = window("frmtesting", {"Abbruch"});
  svc::applyCaptions(tester);
  EXPECT_EQ(tester->windowTitle(), QStringLiteral("Maschinentest"));
  EXPECT_EQ(lists::DriveTexts()[7], QStringLiteral("Antrieb 7"));
}

TEST_F(Captions, TheEditorsTakeTheirRecordsWhileOpen) {
  auto data = std::make_unique<parameters::ParameterData>();
  auto context = [] { return parameters::EditorContext{}; };
  parameters::ParameterEditorWindow compact(parameters::EditorKind::Compact, *data, {}, context);
  parameters::ParameterEditorWindow classic(parameters::EditorKind::Classic, *data, {}, context);
  parameters::ParameterEditorWindow hybridModule(parameters::EditorKind::HybridModule, *data, {}, context);
  // Taken before the file is applied, as the reference for an editor that must not change.
  const QString designCancel = hybridModule.caption(parameters::kAbbruch);
  // 5/1 titles the compact editor and 6/1 the classic one, together with its headline label,
  // whereas 6/100 and 6/105 label buttons in both.
  ASSERT_TRUE(apply({{5, 1, "Steuerungsparameter"}, {6, 1, "Parameter X"}, {6, 105, "Abbrechen!"}, {6, 100, "Lesen"}}).ok());
  EXPECT_EQ(compact.windowTitle(), QStringLiteral("Steuerungsparameter"));
  EXPECT_EQ(classic.windowTitle(), QStringLiteral("Parameter X"));
  EXPECT_EQ(classic.findChild<QLabel*>(QStringLiteral("headline"))->text(), QStringLiteral("Parameter X"));
  for (parameters::ParameterEditorWindow* w : {&compact, &classic}) {
    // The caption kept by the editor and the text of the actual button are checked separately,
    // since one could change without the other.
    EXPECT_EQ(w->caption(parameters::kAbbruch), QStringLiteral("Abbrechen!"));
    EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("Abbruch"))->text(), QStringLiteral("Abbrechen!"));
    EXPECT_EQ(w->caption(parameters::kReadMaschine), QStringLiteral("Lesen"));
  }
  // The hybrid module's editor keeps its design texts.
  EXPECT_EQ(hybridModule.caption(parameters::kAbbruch), designCancel);
  EXPECT_NE(hybridModule.windowTitle(), QStringLiteral("Parameter X"));
}

TEST_F(Captions, WindowsOpenedThroughTheRegistryTakeTheirTextsAtCreationAndShow) {
  svc::WindowRegistry& registry = svc::WindowRegistry::instance();
  registry.registerWindow(svc::WindowId::Palvo_SerienNrEingabe, [] {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("Palvo_SerienNrEingabe"));
    (new QPushButton(QStringLiteral("design"), w))->setObjectName(QStringLiteral("Uebernehmen"));
    return w;
  });
  ASSERT_TRUE(apply({{17, 1, "Seriennummer"}, {17, 100, "Annehmen"}}).ok());
  // The window is first made here, after the file was applied, and the test never calls
  // applyCaptions(): the registry has to label it.
  QWidget* w = registry.window(svc::WindowId::Palvo_SerienNrEingabe);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Seriennummer"));
  EXPECT_EQ(buttonText(w, "Uebernehmen"), QStringLiteral("Annehmen"));
  // A text that changed while the window was hidden shows at its next show.
  ASSERT_TRUE(apply({{17, 100, "Speichern"}}).ok());
  EXPECT_EQ(buttonText(w, "Uebernehmen"), QStringLiteral("Speichern"));
  // The button already shows "Speichern" from the file just applied. Spoiling the text by hand
  // makes sure that the following check passes only if show() applies the captions again.
  w->findChild<QPushButton*>(QStringLiteral("Uebernehmen"))->setText(QStringLiteral("verstellt"));
  registry.show(svc::WindowId::Palvo_SerienNrEingabe, false);
  EXPECT_EQ(buttonText(w, "Uebernehmen"), QStringLiteral("Speichern"));
  // The registry is a singleton that outlives this test, so the factory is replaced by an empty
  // one and the window made from it is dropped. w must not be used after that.
  registry.registerWindow(svc::WindowId::Palvo_SerienNrEingabe, {});
  registry.closeAndForgetWindows();
}
