#pragma once
// The program's language table and its application (uniSub.ApplyLanguage):
// loads the language state().languageIndex, saves the index in
// "Landes-Sprache" and reports a missing or bad file in the message window.
// A missing file when no language was ever loaded ends the program
// (state().programEnding).
#include "lists/language_table.h"

namespace svc {

lists::LanguageTable& languageTable();
// Replaces the program's table by a fresh one (tests).
void resetLanguageTable();

void applyLanguage();

}  // namespace svc
