#pragma once
// Program-wide name tables filled from the window texts of the language file
// (groups 11 and 12) and read by the machine-test and error-archive windows.
// They live apart from the windows because a table is filled while its window
// may not exist yet; a window reads the entry when it shows it. Every entry
// starts empty; loading another language overwrites only what its file defines.
#include <QString>

#include <array>

namespace lists {

inline constexpr int kErrorTextTables = 61;     // tables 0..60
inline constexpr int kErrorTextIndexes = 151;   // index 0..150

// Fixed texts of the error-archive windows, 0..10.
std::array<QString, 11>& ErrorArchiveTexts();
// Error texts by table 0..60 and index 0..150.
std::array<std::array<QString, kErrorTextIndexes>, kErrorTextTables>& ErrorTexts();
// Bounds-checked reading of ErrorTexts(): empty outside the table.
QString errorText(int table, int index);

// Texts of the machine-test windows.
std::array<QString, 21>& OneOptionTexts();      // labels LabelOneOption
std::array<QString, 31>& DriveTexts();          // switchable machine functions
std::array<QString, 11>& LiftMotorTexts();      // labels LabelHubmotor
std::array<QString, 11>& ModeESTexts();         // labels LabelModeES
std::array<QString, 11>& ModeBlockTexts();      // labels LabelModeBlock
std::array<QString, 41>& OptionTexts();         // option buttons
std::array<QString, 21>& ValueTableHeadings();  // measurement-table column headings
std::array<QString, 51>& ValueNames();          // name of measured value i
std::array<QString, 51>& ValueUnits();          // unit of measured value i
std::array<QString, 26>& StatusTexts();         // status rows of the second table

// Empties every table (tests, and a clean start).
void clearNameTables();

}  // namespace lists
