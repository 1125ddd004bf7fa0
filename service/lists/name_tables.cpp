/*
 * Holds the shared text tables as function-local statics, each created on the first call of its
 * accessor, so their use does not depend on the start-up order of other files. The accessors
 * return references to the one stored array, and whoever writes through them changes what all
 * later readers see. Only errorText() checks its indexes and returns a copy.
 */
#include "lists/name_tables.h"

namespace lists {

std::array<QString, 11>& ErrorArchiveTexts() { static std::array<QString, 11> t{}; return t; }

std::array<std::array<QString, kErrorTextIndexes>, kErrorTextTables>& ErrorTexts() {
  static std::array<std::array<QString, kErrorTextIndexes>, kErrorTextTables> texts{};
  return texts;
}

QString errorText(int tableIndex, int index) {
  if (tableIndex < 0 || tableIndex >= kErrorTextTables || index < 0 || index >= kErrorTextIndexes)
    return {};
  return ErrorTexts()[tableIndex][index];
}

// Each accessor owns its own static: two tables of equal size must not share one.
std::array<QString, 21>& OneOptionTexts() { static std::array<QString, 21> t{}; return t; }
std::array<QString, 31>& DriveTexts() { static std::array<QString, 31> t{}; return t; }
std::array<QString, 11>& LiftMotorTexts() { static std::array<QString, 11> t{}; return t; }
std::array<QString, 11>& ModeESTexts() { static std::array<QString, 11> t{}; return t; }
std::array<QString, 11>& ModeBlockTexts() { static std::array<QString, 11> t{}; return t; }
std::array<QString, 41>& OptionTexts() { static std::array<QString, 41> t{}; return t; }
std::array<QString, 21>& ValueTableHeadings() { static std::array<QString, 21> t{}; return t; }
std::array<QString, 51>& ValueNames() { static std::array<QString, 51> t{}; return t; }
std::array<QString, 51>& ValueUnits() { static std::array<QString, 51> t{}; return t; }
std::array<QString, 26>& StatusTexts() { static std::array<QString, 26> t{}; return t; }

// Replaces the strings but keeps the arrays, so references obtained earlier stay valid.
// ErrorTexts() is nested and has to be cleared row by row. A new table must be added here too, or
// its old texts survive.
void clearNameTables() {
  auto clear = [](auto& t) { t.fill(QString()); };
  clear(ErrorArchiveTexts());
  for (auto& row : ErrorTexts()) clear(row);
  clear(OneOptionTexts());
  clear(DriveTexts());
  clear(LiftMotorTexts());
  clear(ModeESTexts());
  clear(ModeBlockTexts());
  clear(OptionTexts());
  clear(ValueTableHeadings());
  clear(ValueNames());
  clear(ValueUnits());
  clear(StatusTexts());
}

}  // namespace lists
