/*
 * Places the texts of a language file on window titles, controls and shared name tables,
 * addressing each by a group and a number. One sorted entry list, built at first use, ties a
 * number to window and control names. Texts arrive two ways: applyCaptions pulls them from the
 * language table for one window, and the registered setters push a single record to the windows
 * that already exist. Group 11 also feeds the name tables of the test windows, through a number
 * map chosen by a branch letter worked out from the connected machine. Error texts of group 12 go
 * to tables of their own. A window's caption step runs after its texts are set, so it sees the new
 * ones.
 */
#include "core/caption_tables.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <set>

#include "base/language_apply.h"
#include "lists/name_tables.h"
#include "base/program_state.h"
#include "core/frm_meldung.h"
#include "machines/machine_types.h"

using engine::Family;

namespace svc {

namespace {

using Names = std::initializer_list<const char*>;

// ---- the window tables ----------------------------------------------------------

// The hybrid-module and STM32-compact views take the same texts as the others.
const Names kBusConfig = {"frmModulKonfig",       "M_KopfSTM32_Modulkonfig", "hybridKonfiguration",
                          "kompaktKonfiguration", "mervoKonfiguration",      "M_Hybridmodul_Modulkonfig",
                          "STM32_Kompakt_Modulkonfig"};
const Names kSelections = {"frmparameter_auswahl", "M_KopfSTM32_Parameter_Auswahl"};
const Names kEditors = {"frmparameter_modul", "M_KopfSTM32_Parameter_Modul", "hybridParameter",
                        "kompaktParameter",   "MervoParameter",              "STM32_Kompakt_Parameter"};
const Names kFactory = {"frmWerkparameter",           "hybridWerkparameter",        "kompaktWerkparameter",
                        "mervoWerkparameter",         "M_Hybridmodul_Werkparameter", "M_KopfSTM32_Werkparameter",
                        "STM32_Kompakt_Werkparameter"};
// The factory windows whose cancel button the text editor's record labels too.
const Names kFactoryWithoutClassic = {"hybridWerkparameter", "kompaktWerkparameter", "mervoWerkparameter",
                                      "M_Hybridmodul_Werkparameter", "M_KopfSTM32_Werkparameter",
                                      "STM32_Kompakt_Werkparameter"};
const Names kDownloads = {"frmLoadTexte",          "frmSoftwareUpdate",        "M_KopfSTM32_SoftwareUpdate",
                          "frmServicemodulUpdate", "hybridsoftwaredownload",   "hybridtextdownload",
                          "kompaktSoftwareDownload", "kompaktTextDownload",    "mervoSoftwaredownload",
                          "mervoTextDownload",     "M_Hybridmodul_LoadDisplay", "M_KopfSTM32_LoadDisplay"};
// The Mervo text window takes the caption of the others: a window titled by
// its own name would tell the technician nothing.
const Names kTextDownloads = {"frmLoadTexte", "M_Hybridmodul_LoadDisplay", "M_KopfSTM32_LoadDisplay",
                              "hybridtextdownload", "kompaktTextDownload", "mervoTextDownload"};
const Names kFirmwareDownloads = {"frmSoftwareUpdate",      "M_KopfSTM32_SoftwareUpdate", "frmServicemodulUpdate",
                                  "hybridsoftwaredownload", "M_Hybridmodul_SoftwareUpdate", "kompaktSoftwareDownload",
                                  "mervoSoftwaredownload"};
// Subset of the text downloads: these windows take the language label and the language restore
// button of group 7.
const Names kLanguageDownloads = {"frmLoadTexte", "M_Hybridmodul_LoadDisplay", "M_KopfSTM32_LoadDisplay"};
const Names kTesters = {"HybridTestermode",         "MervoTestermode",           "STM32_KompaktTestermode",
                        "M_KopfSTM32_Tester",       "M_KopfSTM32_Tester_Q31TU",  "M_KopfSTM32_Tester_Q336T",
                        "M_KopfSTM32_Tester_Q355T", "frmtesting"};
const Names kErrorArchives = {"frmErrorArchiv",         "hybridErrorArchiv",      "mervoErrorArchiv",
                              "M_Hybridmodul_ErrorArchiv", "M_KopfSTM32_ErrorArchiv", "STM32_KompaktErrorArchiv"};
const Names kCounters = {"frmBsZaehler", "MervoBsZaehler", "M_KopfSTM32_BsZaehler"};
// The Mervo window is left out because its labels have numbers of their own, 10 to 15 in group 13.
const Names kCountersNotMervo = {"frmBsZaehler", "M_KopfSTM32_BsZaehler"};
const Names kAddons = {"frmAddons",           "M_KopfSTM32_Addons",  "M_KopfSTM32_Addons_Q336T",
                       "M_KopfSTM32_Addons_Q31TU", "M_KopfSTM32_Addons_Q355T", "STM32_Kompakt_Addons",
                       "kompaktAddons",       "hybridAddons",        "mervoAddons"};

// Each window of a list gives one entry of its own, so number 1 of group 13 with three counter
// windows becomes three entries. A null control stands for the title of the window.
std::vector<CaptionEntry> buildEntries() {
  std::vector<CaptionEntry> e;
  auto add = [&e](int group, int number, Names windows, const char* control, CaptionKind kind = CaptionKind::Text,
                  CaptionWhen when = CaptionWhen::Always) {
    for (const char* w : windows) e.push_back({group, number, w, control, kind, when});
  };
  auto one = [&add](int group, int number, const char* window, const char* control) {
    add(group, number, {window}, control);
  };

  // Group 1: the password window (the main window's own numbers are set by
  // the main window). Numbers 203..205 follow the shipped language files.
  one(1, 200, "frmPassworteingabe", "ok");
  one(1, 201, "frmPassworteingabe", "Abbruch");
  one(1, 202, "frmPassworteingabe", nullptr);
  one(1, 203, "frmPassworteingabe", "Label2");
  one(1, 204, "frmPassworteingabe", "Label1");
  one(1, 205, "frmPassworteingabe", "Label11");

  // Group 3: settings window.
  one(3, 1, "frmEinstellung", nullptr);
  one(3, 2, "frmEinstellung", "LabelComPort");
  one(3, 100, "frmEinstellung", "ok");
  one(3, 101, "frmEinstellung", "Abbruch");
  one(3, 102, "frmEinstellung", "autosearch");

  // Group 4: bus-configuration windows.
  add(4, 1, kBusConfig, nullptr);
  add(4, 100, kBusConfig, "Abbruch");

  // Group 5: selection windows; the controller editors take only their caption.
  add(5, 1, kSelections, nullptr);
  // Here the editors take their window title from group 5, while number 1 of group 6 goes to the
  // headline control inside them.
  add(5, 1, {"hybridParameter", "kompaktParameter", "MervoParameter", "MervoParameter_Auswahl"}, nullptr);
  add(5, 2, kSelections, "LabelMaschinentyp");
  add(5, 3, kSelections, "LabelModultyp");
  add(5, 100, kSelections, "ok");
  add(5, 101, kSelections, "Abbruch");

  // Group 6: parameter editors; the cancel record labels the factory windows too.
  add(6, 1, kEditors, "headline");
  add(6, 100, kEditors, "ReadMaschine");
  add(6, 101, kEditors, "ReadDatei");
  add(6, 102, kEditors, "ReadStandard");
  add(6, 103, kEditors, "WriteMaschine");
  add(6, 104, kEditors, "WriteDatei");
  add(6, 105, kEditors, "Abbruch");
  // The same number is entered for two window lists. relabel walks all entries of a number, so one
  // record reaches the editors and the factory windows alike.
  add(6, 105, kFactory, "Abbruch");

  // Group 7: download windows.
  add(7, 1, kTextDownloads, nullptr);
  add(7, 2, kDownloads, "LabelMaschinentyp");
  add(7, 3, kLanguageDownloads, "LabelSprache1");
  one(7, 4, "frmLoadTexte", "LabelSprache2");
  add(7, 5, kLanguageDownloads, "RestoreSprache");
  one(7, 6, "frmLoadTexte", "FastSpeed");
  add(7, 10, kFirmwareDownloads, nullptr);
  add(7, 11, kDownloads, "MeldungOkButton");
  one(7, 20, "mervoSoftwaredownload", "Leistungsmodul");
  one(7, 21, "mervoSoftwaredownload", "Bedienteil");
  one(7, 22, "mervoTextDownload", "Text");
  one(7, 23, "mervoTextDownload", "Grafik");
  one(7, 24, "M_KopfSTM32_LoadDisplay", "SelectUniText");
  one(7, 25, "M_KopfSTM32_LoadDisplay", "SelectLanguageText");
  one(7, 26, "M_KopfSTM32_LoadDisplay", "SelectVollbild");
  one(7, 27, "mervoTextDownload", "Sprachgruppe_A");
  one(7, 28, "mervoTextDownload", "Sprachgruppe_B");
  one(7, 29, "mervoTextDownload", "AlleSprachen");
  add(7, 100, kDownloads, "start");
  add(7, 101, kDownloads, "Fertig");
  add(7, 102, kDownloads, "Abbruch");

  // Group 8: display-text editor; its cancel record labels five factory windows.
  one(8, 1, "frmEditTexte", nullptr);
  one(8, 2, "frmEditTexte", "LabelMaschinentyp");
  one(8, 3, "frmEditTexte", "LabelSprache");
  one(8, 100, "frmEditTexte", "ok");
  one(8, 101, "frmEditTexte", "Abbruch");
  // These windows now have two entries for one button. When applyCaptions runs, group 8 comes
  // after group 6 in the sorted list, so a text at 8/101 replaces the one from 6/105; if 8/101 is
  // empty, the text of 6/105 stays.
  add(8, 101, kFactoryWithoutClassic, "Abbruch");

  // Group 9: text-file editor.
  one(9, 1, "frmEdit1Texte", nullptr);
  one(9, 2, "frmEdit1Texte", "LabelDatei1");
  one(9, 3, "frmEdit1Texte", "LabelDatei2");
  one(9, 100, "frmEdit1Texte", "speichern");
  one(9, 101, "frmEdit1Texte", "speichern_unter");
  one(9, 102, "frmEdit1Texte", "Abbruch");

  // Group 10: file dialog (no record names its caption).
  one(10, 1, "File_SaveOpen", "LabelVerzeichnisNeu");
  one(10, 2, "File_SaveOpen", "LabelDateiNeu");
  one(10, 3, "File_SaveOpen", "LabelDateiTyp");
  one(10, 101, "File_SaveOpen", "Abbruch");
  one(10, 102, "File_SaveOpen", "VerzeichnisCreate");
  one(10, 103, "File_SaveOpen", "VerzeichnisDelete");
  one(10, 104, "File_SaveOpen", "FileDelete");

  // Group 11: the controls of the test windows (their name tables: below).
  add(11, 1, kTesters, nullptr);
  add(11, 10, kTesters, "LabelAggregateheading");
  add(11, 20, kTesters, "LabelMesswerteheading");
  add(11, 21, kTesters, "LabelMesswerte_0");
  add(11, 22, kTesters, "LabelMesswerte_1");
  add(11, 102, kTesters, "Abbruch");

  // Group 12: error-archive windows (the error texts: errorTextSlot).
  add(12, 1, kErrorArchives, nullptr);
  add(12, 2, kErrorArchives, "RefreshButton");
  add(12, 3, kErrorArchives, "ErrorPuffDelButton");

  // Group 13: operating-hours counters; the Mervo window labels by family.
  add(13, 1, kCounters, nullptr);
  add(13, 2, kCountersNotMervo, "LabelHeadline");
  add(13, 3, kCountersNotMervo, "LabelBS_0");
  add(13, 4, kCountersNotMervo, "LabelBS_1");
  one(13, 5, "frmBsZaehler", "LabelBS_2");
  one(13, 10, "MervoBsZaehler", "LabelHeadline");
  // Numbers 11 and 15 both label LabelBS_0. Their conditions exclude each other, so just one of
  // them takes effect for the connected family, and the order of the two does not matter.
  add(13, 11, {"MervoBsZaehler"}, "LabelBS_0", CaptionKind::Text, CaptionWhen::NotFamily6);
  one(13, 12, "MervoBsZaehler", "LabelBS_1");
  one(13, 13, "MervoBsZaehler", "LabelBS_2");
  add(13, 14, {"MervoBsZaehler"}, "LabelBS_3", CaptionKind::Text, CaptionWhen::Family6);
  add(13, 15, {"MervoBsZaehler"}, "LabelBS_0", CaptionKind::Text, CaptionWhen::Family6);
  add(13, 100, kCounters, "Restaurieren");
  add(13, 101, kCounters, "Abbruch");

  // Group 14: message window.
  one(14, 1, "frmMeldung", "Button_0");
  one(14, 2, "frmMeldung", "Button_1");
  one(14, 3, "frmMeldung", "Button_2");

  // Group 15: add-on kit windows; 3 completes the headline that 2 begins.
  add(15, 1, kAddons, nullptr);
  add(15, 2, kAddons, "LabelHeadline");
  // The append entry looks up its head at the number directly before its own, so these two numbers
  // have to stay neighbours.
  add(15, 3, kAddons, "LabelHeadline", CaptionKind::Append);
  add(15, 10, kAddons, "LabelKopfAddon");
  add(15, 11, kAddons, "LabelKopfCombo");
  add(15, 100, kAddons, "CommandAbbruch");
  add(15, 101, kAddons, "CommandAktivieren");

  // Group 16: factory-parameter windows.
  add(16, 1, kFactory, nullptr);
  add(16, 10, kFactory, "Command_0");
  add(16, 11, kFactory, "Command_1");
  add(16, 12, kFactory, "Command_2");

  // Group 17: serial-number entry.
  one(17, 1, "Palvo_SerienNrEingabe", nullptr);
  one(17, 10, "Palvo_SerienNrEingabe", "LabelHeadline");
  one(17, 11, "Palvo_SerienNrEingabe", "LabelMaterialnummer");
  one(17, 12, "Palvo_SerienNrEingabe", "LabelSeriennummer");
  one(17, 100, "Palvo_SerienNrEingabe", "Uebernehmen");
  one(17, 101, "Palvo_SerienNrEingabe", "Abbruch");

  // The order is part of the behaviour: applyCaptions walks it, so 15/2 sets the headline before
  // 15/3 extends it, and of two entries for one control the later one wins. The stable sort keeps
  // entries of equal number in the order they were added above.
  std::stable_sort(e.begin(), e.end(), [](const CaptionEntry& a, const CaptionEntry& b) {
    return a.group != b.group ? a.group < b.group : a.number < b.number;
  });
  return e;
}

// Taken from the entry list once, so that setCaptionRecord can tell a number that labels a control
// from one it has to treat otherwise, without searching the list for each record.
const std::set<std::pair<int, int>>& knownNumbers() {
  static const std::set<std::pair<int, int>> known = [] {
    std::set<std::pair<int, int>> s;
    for (const CaptionEntry& c : captionEntries()) s.insert({c.group, c.number});
    return s;
  }();
  return known;
}

// ---- finding and labelling controls ------------------------------------------------

// "Name(3)" and "name_3" are the same control.
QString normalName(QString name) {
  // For "Command(2)" the bracket is at 7 and the size is 10, so mid(8, 1) gives "2" and the result
  // is "command_2". A name that begins with its bracket is only put in lower case.
  if (name.endsWith(u')')) {
    const auto open = name.lastIndexOf(u'(');
    if (open > 0) name = name.left(open) + u'_' + name.mid(open + 1, name.size() - open - 2);
  }
  return name.toLower();
}

// Controls of `window` by their normalised names; controls inside another
// window (a dialog made as a child) belong to that one.
std::multimap<QString, QObject*> controlsOf(QWidget* window) {
  // A multimap, because several objects may share one normalised name; applyEntry then labels all
  // of them.
  std::multimap<QString, QObject*> m;
  for (QObject* o : window->findChildren<QObject*>()) {
    if (o->objectName().isEmpty()) continue;
    // The test concerns widgets only. Actions have no window of their own to compare and are kept.
    if (auto* w = qobject_cast<QWidget*>(o); w && w->window() != window) continue;
    m.emplace(normalName(o->objectName()), o);
  }
  return m;
}

// The family is read at the moment of labelling and not when the list is built, so the same entry
// can apply for one connected machine and be passed over for the next.
bool applies(const CaptionEntry& c) {
  switch (c.when) {
    case CaptionWhen::Always: return true;
    case CaptionWhen::Family6: return engine::familyOf(machineState()) == Family::Stm32Compact;
    case CaptionWhen::NotFamily6: return engine::familyOf(machineState()) != Family::Stm32Compact;
  }
  return true;
}

// Covers the same control types as setControlText. Any other object gives an empty text, which
// then serves as an empty design text for an appended caption.
QString controlText(QObject* o) {
  if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
  if (auto* a = qobject_cast<QAction*>(o)) return a->text();
  if (auto* g = qobject_cast<QGroupBox*>(o)) return g->title();
  if (auto* m = qobject_cast<QMenu*>(o)) return m->title();
  return {};
}

// An object of another type is left as it is, without any report.
void setControlText(QObject* o, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(o)) l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(text);
  else if (auto* a = qobject_cast<QAction*>(o)) a->setText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(o)) g->setTitle(text);
  else if (auto* m = qobject_cast<QMenu*>(o)) m->setTitle(text);
}

void setToolTip(QObject* o, const QString& text) {
  if (auto* w = qobject_cast<QWidget*>(o)) w->setToolTip(text);
  else if (auto* a = qobject_cast<QAction*>(o)) a->setToolTip(text);
}

// Sets `text` as entry `c` of `window`. An appended text follows the record
// before it, or the design text when the file has none, so that applying the
// language again never doubles it.
void applyEntry(QWidget* window, const std::multimap<QString, QObject*>& controls, const CaptionEntry& c,
                const QString& text) {
  // Checked before the title branch, so a condition on an entry would hold for a window title too.
  if (!applies(c)) return;
  if (!c.control) {
    window->setWindowTitle(text);
    return;
  }
  // An entry whose control does not exist in this window gives an empty range and changes nothing.
  // That lets one window list serve windows that do not all have the same controls.
  const auto [from, to] = controls.equal_range(normalName(QString::fromLatin1(c.control)));
  for (auto it = from; it != to; ++it) {
    QObject* o = it->second;
    switch (c.kind) {
      case CaptionKind::Text: setControlText(o, text); break;
      case CaptionKind::ToolTip: setToolTip(o, text); break;
      case CaptionKind::Append: {
        static const char* const kDesign = "captionDesignText";
        // The text is saved on the object the first time only. Later calls find the property and
        // leave it, since by then the control may already show the joined text.
        if (!o->property(kDesign).isValid()) o->setProperty(kDesign, controlText(o));
        // For 15/3 this reads 15/2. The whole label is written anew as head and tail, never added
        // to what it shows now. Record 2 by itself is a plain text entry that overwrites the whole
        // label, so record 3 has to be applied after it to bring the tail back.
        QString head = languageTable().caption(c.group, c.number - 1);
        if (head.isEmpty()) head = o->property(kDesign).toString();
        setControlText(o, head + text);
        break;
      }
    }
  }
}

// Keyed by window address. setCaptionStep removes the key when the window is destroyed, so a later
// window at the same address does not inherit a foreign step.
std::map<QWidget*, std::function<void()>>& captionSteps() {
  static std::map<QWidget*, std::function<void()>> steps;
  return steps;
}

// Looks at all widgets of the application, so hidden windows are found too and several open
// windows of one name are all labelled.
QList<QWidget*> openWindowsNamed(const QString& name) {
  QList<QWidget*> found;
  for (QWidget* w : QApplication::allWidgets())
    if (w->isWindow() && w->objectName() == name) found.append(w);
  return found;
}

// Puts one text on the windows that exist now; it does not store the text. With `onlyWindow` set,
// entries of other windows are passed over, while a null pointer admits all of them.
void relabel(int group, int number, const QString& text, const char* onlyWindow) {
  // Without an application object there are no widgets to ask for.
  if (!qApp) return;
  std::map<QString, QList<QWidget*>> windows;
  for (const CaptionEntry& c : captionEntries()) {
    if (c.group != group || c.number != number) continue;
    if (onlyWindow && qstrcmp(onlyWindow, c.window) != 0) continue;
    const QString name = QString::fromLatin1(c.window);
    // Windows are looked up once per name and kept, even when the list is empty, since the search
    // goes through every widget of the program.
    auto it = windows.find(name);
    if (it == windows.end()) it = windows.emplace(name, openWindowsNamed(name)).first;
    for (QWidget* w : it->second) applyEntry(w, controlsOf(w), c, text);
  }
  // A second pass, so that each window's step runs once and only after all entries of this number
  // have been applied to it.
  for (const auto& [name, list] : windows)
    for (QWidget* w : list) {
      const auto step = captionSteps().find(w);
      if (step != captionSteps().end() && step->second) step->second();
    }
}

// ---- group 11: name tables of the test windows -----------------------------------------

enum class Table { ValueName, ValueUnit, Status, Drive, LiftMotor, ModeES, ModeBlock, Option, Heading, OneOption };

// Destination of one group 11 number: which name table, and the position in it.
struct Slot {
  Table table;
  int index;
};
using SlotMap = std::map<int, Slot>;

// A null result stands for an index outside the array, negative ones included. The callers test
// for it and skip the text.
template <std::size_t N>
QString* at(std::array<QString, N>& a, int i) {
  return i >= 0 && std::size_t(i) < N ? &a[std::size_t(i)] : nullptr;
}

// Gives a pointer into the shared tables themselves, so writing through it changes the name for
// every reader of that table.
QString* slotText(const Slot& s) {
  switch (s.table) {
    case Table::ValueName: return at(lists::ValueNames(), s.index);
    case Table::ValueUnit: return at(lists::ValueUnits(), s.index);
    case Table::Status: return at(lists::StatusTexts(), s.index);
    case Table::Drive: return at(lists::DriveTexts(), s.index);
    case Table::LiftMotor: return at(lists::LiftMotorTexts(), s.index);
    case Table::ModeES: return at(lists::ModeESTexts(), s.index);
    case Table::ModeBlock: return at(lists::ModeBlockTexts(), s.index);
    case Table::Option: return at(lists::OptionTexts(), s.index);
    case Table::Heading: return at(lists::ValueTableHeadings(), s.index);
    case Table::OneOption: return at(lists::OneOptionTexts(), s.index);
  }
  return nullptr;
}

// A measured value takes two numbers in a row: its name at `number` and its unit at the next one.
void pair(SlotMap& m, int number, int value) {
  m[number] = {Table::ValueName, value};
  m[number + 1] = {Table::ValueUnit, value};
}
// The position in the list gives the number and the listed value gives the table index. With first
// 700 and the list 0, 1, 2, 3, 6, the fifth element is stored at 708 for the name and 709 for the
// unit of value 6.
void pairs(SlotMap& m, int first, std::initializer_list<int> values) {
  int n = first;
  for (int v : values) {
    pair(m, n, v);
    n += 2;
  }
}
void pairsInOrder(SlotMap& m, int first, int count) {
  for (int i = 0; i < count; ++i) pair(m, first + 2 * i, i);
}
// Consecutive numbers to consecutive indices: run(m, Status, 758, 4, 3) maps 758, 759 and 760 to
// 4, 5 and 6. A number already in the map is overwritten.
void run(SlotMap& m, Table t, int first, int fromIndex, int count) {
  for (int i = 0; i < count; ++i) m[first + i] = {t, fromIndex + i};
}
// Numbers 50 to 57 fill options 0 to 7, and from 60 on the index is the number less 50. With last
// 76 that is 17 texts, options 10 to 26; indices 8 and 9 get no number here.
void options(SlotMap& m, int last) {
  run(m, Table::Option, 50, 0, 8);
  run(m, Table::Option, 60, 10, last - 60 + 1);
}
void headings(SlotMap& m) { run(m, Table::Heading, 200, 0, 20); }
void sharedTesterTexts(SlotMap& m) {
  options(m, 76);
  headings(m);
}

// The STM32 head TX machines; the second TX table is this one raised by `shift`.
SlotMap branchE(int shift) {
  // Only the numbers from 1000 on are shifted; options, headings and number 500 are common to both
  // tables. Value 0 is fifth in the list, so its name is 1008 without shift and 1408 with a shift
  // of 400.
  SlotMap m;
  sharedTesterTexts(m);
  m[500] = {Table::OneOption, 0};
  pairs(m, 1000 + shift, {3,  4,  1,  2,  0,  5,  27, 28, 25, 26, 29, 30, 31, 32, 33, 34, 13, 16,
                          10, 19, 22, 14, 17, 11, 20, 23, 15, 18, 12, 21, 35, 7,  9,  8,  6,  24});
  run(m, Table::Status, 1100 + shift, 0, 13);
  m[1160 + shift] = {Table::Drive, 0};
  // Drive 13 sits between drive 0 and drive 1 in the numbering, so the run of drives 1 to 10
  // starts at 1162 and not at 1161.
  m[1161 + shift] = {Table::Drive, 13};
  run(m, Table::Drive, 1162 + shift, 1, 10);
  m[1179 + shift] = {Table::Drive, 11};
  m[1180 + shift] = {Table::Drive, 12};
  run(m, Table::LiftMotor, 1172 + shift, 0, 4);
  // The lift motor numbers leave index order after the run: 1176 is index 6, then 1177 and 1178
  // are indices 4 and 5.
  m[1176 + shift] = {Table::LiftMotor, 6};
  m[1177 + shift] = {Table::LiftMotor, 4};
  m[1178 + shift] = {Table::LiftMotor, 5};
  return m;
}

// Lift motor, emergency-stop mode and block mode of one row at numbers n, n+1, n+2.
void modeRow(SlotMap& m, int number, int index) {
  m[number] = {Table::LiftMotor, index};
  m[number + 1] = {Table::ModeES, index};
  m[number + 2] = {Table::ModeBlock, index};
}

// Builds the number map of one branch letter as testerBranch gives it; a letter without a case
// gives an empty map. The numbers belong to the language files and the indices to the name tables,
// so a change on one side needs the matching change on the other.
SlotMap buildBranch(char branch) {
  SlotMap m;
  switch (branch) {
    case 'A':
      m[500] = {Table::OneOption, 0};
      pairsInOrder(m, 800, 9);
      run(m, Table::Status, 840, 0, 8);
      run(m, Table::Drive, 870, 0, 5);
      break;
    case 'B':
      m[500] = {Table::OneOption, 0};
      pairsInOrder(m, 900, 9);
      run(m, Table::Status, 940, 0, 5);
      run(m, Table::Drive, 970, 0, 6);
      break;
    case 'C':
      options(m, 76);
      m[500] = {Table::OneOption, 0};
      run(m, Table::Drive, 770, 0, 10);
      m[780] = {Table::LiftMotor, 0};
      m[781] = {Table::LiftMotor, 1};
      pairs(m, 700, {0, 1, 2, 3, 6, 7, 4, 5, 15, 8, 9, 10, 11, 12, 13, 16, 17, 18});
      m[750] = {Table::Status, 3};
      m[751] = {Table::Status, 1};
      m[752] = {Table::Status, 2};
      m[757] = {Table::Status, 0};
      run(m, Table::Status, 758, 4, 3);
      break;
    case 'D':
      options(m, 76);
      m[500] = {Table::OneOption, 0};
      pairsInOrder(m, 2000, 17);
      run(m, Table::Status, 2050, 0, 4);
      run(m, Table::Drive, 2070, 0, 4);
      break;
    case 'E': return branchE(0);
    case 'F': return branchE(400);
    case 'G':
      sharedTesterTexts(m);
      m[500] = {Table::OneOption, 0};
      pairsInOrder(m, 1250, 12);
      run(m, Table::Status, 1320, 0, 7);
      run(m, Table::Drive, 1380, 0, 8);
      m[1388] = {Table::LiftMotor, 0};
      m[1389] = {Table::LiftMotor, 1};
      break;
    case 'H':
      sharedTesterTexts(m);
      m[500] = {Table::OneOption, 0};
      pairs(m, 1200, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14, 16, 17, 18, 19, 20});
      run(m, Table::Status, 1300, 0, 8);
      run(m, Table::Drive, 1360, 0, 11);
      run(m, Table::LiftMotor, 1371, 0, 3);
      break;
    case 'I': {
      options(m, 77);
      headings(m);
      m[500] = {Table::OneOption, 0};
      for (int k = 0; k <= 46; ++k) {
        // Value 33 comes late in the numbering. Steps 0 to 32 map to themselves, 33 to 42 move up
        // by one, 43 takes value 33, and 44 to 46 map to themselves again. So 1666 names value 34
        // and 1686 names value 33, and each value from 0 to 46 occurs once.
        const int v = k <= 32 ? k : k <= 42 ? k + 1 : k == 43 ? 33 : k;
        pair(m, 1600 + 2 * k, v);
      }
      run(m, Table::Status, 1800, 0, 11);
      run(m, Table::Drive, 550, 0, 5);
      m[556] = {Table::Drive, 5};
      m[557] = {Table::Drive, 6};
      m[559] = {Table::Drive, 7};
      m[560] = {Table::Drive, 8};
      run(m, Table::Drive, 561, 10, 4);
      m[585] = {Table::Drive, 15};
      modeRow(m, 600, 0);
      modeRow(m, 603, 1);
      modeRow(m, 609, 2);
      break;
    }
    case 'J': {
      options(m, 77);
      headings(m);
      m[500] = {Table::OneOption, 0};
      m[501] = {Table::OneOption, 1};
      // Values 19 and 21 are missing on purpose of the map, as are status 13, drive 7 and mode row
      // 2: their numbers depend on the bus and come from classicAlternatives.
      const std::pair<int, int> values[] = {
          {300, 0},  {302, 10}, {304, 13}, {306, 16}, {308, 17}, {310, 18}, {316, 20}, {322, 22}, {324, 23},
          {326, 25}, {328, 26}, {330, 27}, {332, 28}, {334, 29}, {336, 3},  {338, 30}, {340, 14}, {342, 15},
          {368, 33}, {370, 31}, {372, 32}, {374, 1},  {376, 2},  {378, 4},  {380, 5},  {382, 6},  {384, 7},
          {386, 8},  {388, 12}, {390, 24}, {392, 9},  {394, 11}, {396, 34}, {398, 35}};
      for (const auto& [n, v] : values) pair(m, n, v);
      m[400] = {Table::Status, 0};
      m[401] = {Table::Status, 1};
      m[415] = {Table::Status, 2};
      run(m, Table::Status, 402, 3, 7);
      run(m, Table::Status, 410, 10, 3);
      run(m, Table::Drive, 550, 0, 5);
      m[556] = {Table::Drive, 6};
      run(m, Table::Drive, 559, 8, 6);
      modeRow(m, 600, 0);
      modeRow(m, 603, 1);
      break;
    }
    case 'K': {
      options(m, 66);
      headings(m);
      // This branch has its first single option at 510, where the other branches use 500.
      m[510] = {Table::OneOption, 0};
      m[501] = {Table::OneOption, 1};
      const std::pair<int, int> values[] = {{300, 0}, {302, 1}, {360, 2}, {362, 3}, {364, 4}, {366, 5},
                                            {324, 6}, {326, 7}, {330, 8}, {336, 9}, {338, 10}};
      for (const auto& [n, v] : values) pair(m, n, v);
      m[442] = {Table::Status, 0};
      m[441] = {Table::Status, 1};
      m[443] = {Table::Status, 2};
      run(m, Table::Status, 430, 3, 5);
      // Status 8 stands apart at 440, while 435 to 439 carry on with 9 to 13 right after 430 to
      // 434, which hold 3 to 7.
      m[440] = {Table::Status, 8};
      run(m, Table::Status, 435, 9, 5);
      run(m, Table::Drive, 570, 0, 5);
      m[562] = {Table::Drive, 6};
      m[584] = {Table::Drive, 7};
      m[564] = {Table::Drive, 8};
      run(m, Table::Drive, 575, 9, 9);
      break;
    }
    default: break;
  }
  return m;
}

// The classic machines' rows that depend on a second clean module on the bus.
SlotMap classicAlternatives(bool secondCleanModule) {
  // Both variants fill the same table slots from different numbers: the name of value 19 is read
  // from 312 without the second module and from 314 with it. Only one variant may be used at a
  // time, or the two texts would overwrite each other.
  SlotMap m;
  if (!secondCleanModule) {
    pair(m, 312, 19);
    pair(m, 318, 21);
    m[413] = {Table::Status, 13};
    m[557] = {Table::Drive, 7};
    modeRow(m, 606, 2);
  } else {
    pair(m, 314, 19);
    pair(m, 320, 21);
    m[414] = {Table::Status, 13};
    m[558] = {Table::Drive, 7};
    modeRow(m, 609, 2);
  }
  return m;
}

// All maps are built together at the first call and stay unchanged, so the returned reference
// remains valid. An unknown letter, 0 included, gets the empty map.
const SlotMap& branchMap(char branch) {
  static const std::map<char, SlotMap> maps = [] {
    std::map<char, SlotMap> all;
    for (char b = 'A'; b <= 'K'; ++b) all[b] = buildBranch(b);
    return all;
  }();
  static const SlotMap none;
  const auto it = maps.find(branch);
  return it == maps.end() ? none : it->second;
}

// Both variants are kept ready, as the answer can change when another machine is connected.
const SlotMap& alternatives(bool secondCleanModule) {
  static const SlotMap without = classicAlternatives(false);
  static const SlotMap with = classicAlternatives(true);
  return secondCleanModule ? with : without;
}

bool secondCleanModulePresent() { return machineState().TypePresent[3]; }

// Fills the test window's name tables again from the texts the table holds,
// for the machine connected now.
void refillTesterTables(char branch) {
  // Needed because records that arrived earlier were stored for the branch of that moment. The
  // table still holds their texts, so they can be sorted anew into the slots of the present
  // machine.
  const lists::LanguageTable& table = languageTable();
  auto refill = [&table](const SlotMap& m) {
    for (const auto& [number, slot] : m) {
      const QString t = table.caption(11, number);
      // A number without a text leaves the name that is already in the slot.
      if (t.isEmpty()) continue;
      if (QString* target = slotText(slot)) *target = t;
    }
  };
  refill(branchMap(branch));
  if (branch == 'J') refill(alternatives(secondCleanModulePresent()));
}

// ---- the setters ------------------------------------------------------------------

bool setCaptionRecord(int group, int number, const QString& text) {
  // The result is false only for an unknown number in a group up to 9. For group 11 the record is
  // accepted in every case, and dropped when the connected machine has no test window.
  if (group == 11) {
    const char branch = testerBranch();
    if (branch == 0) return true;
    // Name table numbers are stored; the rest, such as 102 for the cancel button, are tried as
    // control captions, and only in the test window of this branch.
    if (!storeTesterText(branch, number, text, secondCleanModulePresent()))
      relabel(11, number, text, testerWindow(branch));
    return true;
  }
  const bool known = knownNumbers().count({group, number}) > 0;
  if (known) {
    relabel(group, number, text, nullptr);
    return true;
  }
  if (group == 12) {
    // Reached only by numbers that label no control, as 1 to 3 of this group were handled above.
    // Numbers 10 to 16 go to archive texts 0 to 6, the others to the error tables, and a number in
    // no range is dropped.
    if (number >= 10 && number <= 16) {
      lists::ErrorArchiveTexts()[std::size_t(number - 10)] = text;
    } else if (const auto slot = errorTextSlot(number)) {
      lists::ErrorTexts()[std::size_t(slot->table)][std::size_t(slot->index)] = text;
    }
    return true;
  }
  // Unknown numbers make the file bad up to group 9 and are ignored above.
  return group > 9;
}

}  // namespace

const std::vector<CaptionEntry>& captionEntries() {
  static const std::vector<CaptionEntry> entries = buildEntries();
  return entries;
}

// The window name has to match exactly, upper and lower case included, unlike control names. The
// result keeps the sorted order that applyCaptions relies on.
std::vector<CaptionEntry> captionEntriesOf(const QString& window) {
  std::vector<CaptionEntry> out;
  for (const CaptionEntry& c : captionEntries())
    if (window == QLatin1String(c.window)) out.push_back(c);
  return out;
}

// To be called once the object name is set and the controls exist, since both are looked up by
// name at this moment.
void applyCaptions(QWidget* window) {
  if (!window) return;
  const QString name = window->objectName();
  const std::vector<CaptionEntry> entries = captionEntriesOf(name);
  if (!entries.empty()) {
    const auto controls = controlsOf(window);
    const lists::LanguageTable& table = languageTable();
    for (const CaptionEntry& c : entries) {
      const QString text = table.caption(c.group, c.number);
      // An empty text means the language has no such record; the control then keeps what it shows.
      if (!text.isEmpty()) applyEntry(window, controls, c, text);
    }
  }
  // The name tables are refilled only for the test window that belongs to the connected machine,
  // and before the step below, which may read them.
  if (const char branch = testerBranch(); branch != 0 && name == QLatin1String(testerWindow(branch)))
    refillTesterTables(branch);
  const auto step = captionSteps().find(window);
  if (step != captionSteps().end() && step->second) step->second();
}

void setCaptionStep(QWidget* window, std::function<void()> step) {
  if (!window) return;
  auto& steps = captionSteps();
  // The connection is made only with the first step of a window. A later call just replaces the
  // step, and an empty function switches it off, because callers test it before running.
  if (steps.find(window) == steps.end())
    QObject::connect(window, &QObject::destroyed, [window] { captionSteps().erase(window); });
  steps[window] = std::move(step);
}

void relabelOpenWindows(int group, int number, const QString& text) { relabel(group, number, text, nullptr); }

// Groups 1 and 2 get no setter here. The password window's entries in group 1 therefore take
// effect through applyCaptions or relabelOpenWindows.
void registerCaptionSetters(lists::LanguageTable& table) {
  for (int group = 3; group <= 17; ++group) {
    if (group == 14) continue;  // the message window sets its own buttons
    // The group is captured by value because the setter outlives the loop.
    table.setCaptionSetter(group, [group](int number, const QString& text) {
      return setCaptionRecord(group, number, text);
    });
  }
}

// Turns an error number into table and position. 860 lies in both 800 to 899 and 850 to 949; the
// first is met earlier, so it gives table 16, index 60, while 900 gives table 17, index 50.
// Likewise 4150 is index 150 of table 36, and table 37 is reached from 4151 on. A number in a gap,
// such as 700, has no slot.
std::optional<ErrorTextSlot> errorTextSlot(int number) {
  struct Range {
    int first, last, table, base;
  };
  // Tested in this order; where two ranges share numbers the earlier one wins.
  static const Range ranges[] = {
      {100, 149, 0, 100},     {150, 199, 1, 150},     {200, 249, 4, 200},     {250, 299, 5, 250},
      {600, 649, 6, 600},     {750, 799, 7, 750},     {300, 349, 10, 300},    {350, 399, 11, 350},
      {400, 449, 12, 400},    {450, 499, 13, 450},    {500, 549, 14, 500},    {550, 599, 15, 550},
      {1000, 1099, 20, 1000}, {1100, 1199, 21, 1100}, {1200, 1299, 22, 1200}, {1300, 1399, 23, 1300},
      {1400, 1499, 24, 1400}, {1500, 1599, 25, 1500}, {1600, 1699, 26, 1600}, {1700, 1799, 27, 1700},
      {1800, 1899, 28, 1800}, {1900, 1999, 29, 1900}, {800, 899, 16, 800},    {850, 949, 17, 850},
      {2000, 2099, 30, 2000}, {2100, 2199, 31, 2100}, {2200, 2299, 32, 2200}, {2300, 2399, 33, 2300},
      {2400, 2499, 34, 2400}, {2500, 2599, 35, 2500}, {4000, 4150, 36, 4000}, {4150, 4300, 37, 4150},
      {4300, 4450, 40, 4300}, {4450, 4600, 41, 4450}, {4600, 4750, 42, 4600}, {4750, 4900, 43, 4750},
      {4900, 5050, 38, 4900}, {5050, 5200, 39, 5050}, {5200, 5299, 44, 5200}, {5300, 5399, 45, 5300},
      {5400, 5499, 46, 5400}, {5500, 5599, 51, 5500}, {5600, 5649, 50, 5600}, {5650, 5699, 51, 5650},
      {3000, 3099, 2, 3000},  {3100, 3199, 3, 3100},  {3200, 3299, 48, 3200}, {3300, 3399, 49, 3300},
      {3400, 3499, 50, 3400}, {3500, 3599, 51, 3500},
  };
  for (const Range& r : ranges)
    if (number >= r.first && number <= r.last) return ErrorTextSlot{r.table, number - r.base};
  return std::nullopt;
}

// Worked out from the machine state at every call, so it follows a change of machine. The first
// condition that holds decides, and 0 means that no test window fits, for instance a hybrid
// machine of a type not listed.
char testerBranch() {
  const engine::MachineState& m = machineState();
  const Family family = engine::familyOf(m);
  const int type = m.MachineType;
  if (family == Family::Hybrid && type == machines::kQ29T) return 'A';
  if (family == Family::Hybrid && (type == machines::kTx29_17 || type == machines::kTx29_17TBpAdv)) return 'B';
  if (family == Family::Mervo) return 'C';
  if (family == Family::Stm32Compact) return 'D';
  if (family == Family::Stm32Head && m.SubFamily == 3) return 'E';
  if (family == Family::Stm32Head && m.SubFamily == 2 && m.Stm32GroupTX) return 'F';
  if (family == Family::Stm32Head && m.SubFamily == 2 && m.Stm32GroupQ31TU) return 'G';
  if (family == Family::Stm32Head && m.SubFamily == 1 && m.Stm32GroupQ336T) return 'H';
  if (family == Family::Stm32Head && m.SubFamily == 1 && m.Stm32GroupQ355T) return 'I';
  if (family == Family::Classic && (type == machines::kQvd305_355 || type == machines::kQ332T || type == machines::kQ355TClassic))
    return 'J';
  if (family == Family::Classic && type == machines::kTx318_336TBat) return 'K';
  return 0;
}

// Two branches may share a window and differ only in their number maps, as E and F do. An unknown
// branch gives an empty string and not null, because relabel takes null as no restriction.
const char* testerWindow(char branch) {
  switch (branch) {
    case 'A':
    case 'B': return "HybridTestermode";
    case 'C': return "MervoTestermode";
    case 'D': return "STM32_KompaktTestermode";
    case 'E':
    case 'F': return "M_KopfSTM32_Tester";
    case 'G': return "M_KopfSTM32_Tester_Q31TU";
    case 'H': return "M_KopfSTM32_Tester_Q336T";
    case 'I': return "M_KopfSTM32_Tester_Q355T";
    case 'J':
    case 'K': return "frmtesting";
    default: return "";
  }
}

// True means the number belongs to a name table and is dealt with; false sends the caller on to
// the control captions. For branch J the map is tried first, then the variant in force. With the
// second module present, 312 is in neither, and as no control has that number either, its text
// goes nowhere.
bool storeTesterText(char branch, int number, const QString& text, bool secondCleanModule) {
  const SlotMap& m = branchMap(branch);
  auto it = m.find(number);
  if (it == m.end() && branch == 'J') {
    const SlotMap& alt = alternatives(secondCleanModule);
    const auto a = alt.find(number);
    if (a == alt.end()) return false;
    if (QString* t = slotText(a->second)) *t = text;
    return true;
  }
  if (it == m.end()) return false;
  if (QString* t = slotText(it->second)) *t = text;
  return true;
}

namespace {

// The language table lives in the foundation; the captions and the message
// window it fills live here. Installed before main() in every program that
// links the captions.
[[maybe_unused]] const bool g_languageWindowsInstalled = [] {
  // Only hands over two functions; their bodies run later, when the language table is set up or a
  // notice is to be shown. No widget is needed at this early moment.
  setLanguageWindowHooks({[](lists::LanguageTable& table) {
                            registerCaptionSetters(table);
                            // Group 14: the buttons of the message window. Numbers it does not
                            // know are ignored, as in every group from 10 on.
                            table.setCaptionSetter(14, [](int number, const QString& text) {
                              // Without a message window the text is not applied here; the record
                              // still counts as accepted.
                              if (FrmMeldung* w = messageWindow()) w->setCaption(number, text);
                              return true;
                            });
                          },
                          [](int buttons, int colour, const QString& text) { showNotice(buttons, colour, text); }});
  // The value has no use of its own. It lets the call run as the initialiser of a constant.
  return true;
}();

}  // namespace

}  // namespace svc
