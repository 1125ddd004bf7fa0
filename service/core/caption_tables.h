#pragma once
// Where the window texts of the language file go: one caption setter per
// group (1 and 3..17) turns an F record's number into the controls it labels
// in every family's copy of a window, or into an entry of a program-wide name
// table (name_tables.h). The tables below are data; a window takes its texts
// from them by its names alone.
//
// How a window takes part:
//   - its objectName is its window name ("frmErrorArchiv", "hybridAddons", ...);
//   - each labelled control's objectName is its control name ("Abbruch",
//     "LabelHeadline"); element i of a control array is "Name_i" ("LabelBS_2",
//     "Command_0"). "Name(i)" is accepted too, and names match without regard
//     to case;
//   - it calls applyCaptions(this) when it is created and at each activation.
// The language's text replaces the control's design text where the language
// file has one; where it has none the design text stays. A record applied
// while the window is open relabels it at once (windows not yet made take the
// text from the table when they are).
//
// What is set: the text of a label, button, check box, option button, group
// box or menu entry; the window caption (no control name); a tool tip; or, for
// the add-on headline, the text of one record followed by another's.
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;
class QObject;

namespace lists {
class LanguageTable;
}

namespace svc {

enum class CaptionKind {
  Text,     // caption of the control, or of the window when no control is named
  ToolTip,  // tool tip of the control
  Append,   // the text of the record before it (number - 1), then this record's text
};

// When an entry applies (the counter windows label one control by family).
enum class CaptionWhen { Always, Family6, NotFamily6 };

struct CaptionEntry {
  int group;
  int number;
  const char* window;
  const char* control;  // nullptr: the window caption
  CaptionKind kind = CaptionKind::Text;
  CaptionWhen when = CaptionWhen::Always;
};

// Every entry of the window tables, in group and number order.
const std::vector<CaptionEntry>& captionEntries();
// The entries of one window (by window name), in group and number order.
std::vector<CaptionEntry> captionEntriesOf(const QString& window);

// Sets the texts of `window` from the language table (every group). Windows
// call it when they are created and at each activation.
void applyCaptions(QWidget* window);

// A window whose texts need more than being set (wrapped button captions,
// texts composed with run-time values) gives its own step; applyCaptions runs
// it after the controls were set. The step goes with the window.
void setCaptionStep(QWidget* window, std::function<void()> step);

// Sets `text` for every control that record (group, number) labels in the
// windows that exist now. Used by the setters; the group-1 setter of the main
// window calls it for the password window's records.
void relabelOpenWindows(int group, int number, const QString& text);

// Registers the setters of groups 3..13 and 15..17 with `table`.
void registerCaptionSetters(lists::LanguageTable& table);

// ---- name tables ------------------------------------------------------------

// Where a group-12 number lands in ErrorTexts: table and index; nullopt for a
// number that no range holds (the window texts 1..3 and 10..16 included).
struct ErrorTextSlot {
  int table;
  int index;
};
std::optional<ErrorTextSlot> errorTextSlot(int number);

// Branch of the group-11 setter: which test window's numbers apply to the
// connected machine. 'A'..'K', or 0 when no branch fits (then every group-11
// record is ignored).
char testerBranch();
// The test window of a branch ("HybridTestermode", "frmtesting", ...).
const char* testerWindow(char branch);
// Stores the group-11 record `number` of `branch` in its name table; false when
// the branch does not know the number. `secondCleanModule` chooses between the
// two alternatives of the classic machines.
bool storeTesterText(char branch, int number, const QString& text, bool secondCleanModule);

}  // namespace svc
