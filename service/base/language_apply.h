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

void applyLanguage();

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
