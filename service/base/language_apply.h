#pragma once
// The program's language table and its application (uniSub.ApplyLanguage):
// loads the language state().languageIndex, saves the index in
// "Landes-Sprache" and reports a missing or bad file in the message window.
// A missing file when no language was ever loaded ends the program
// (state().programEnding).
#include <QString>

#include <functional>

#include "lists/language_table.h"

namespace svc {

lists::LanguageTable& languageTable();
// Replaces the program's table by a fresh one (tests).
void resetLanguageTable();

// Also puts the toolkit's own dialogs (file dialogs, message boxes, the
// context menus of its controls) into the language, where the toolkit ships
// its translation for it (applyToolkitLanguage).
void applyLanguage();

// The toolkit's translation of language `languageIndex` from the
// translations folder of the toolkit, "qtbase_de.qm" for German; another
// language, or a translation that is missing, leaves the toolkit's own
// texts. Returns whether a translation is installed.
bool applyToolkitLanguage(int languageIndex);

// The windows' side of the language: the caption setters every new table
// gets, and the message window that reports a failed load. The window
// library installs them; without windows a table has no setters and a
// failed load is only recorded in the program state.
struct LanguageWindowHooks {
  std::function<void(lists::LanguageTable&)> registerSetters;
  std::function<void(int buttons, int colour, const QString& text)> showNotice;
};
void setLanguageWindowHooks(LanguageWindowHooks hooks);

}  // namespace svc
