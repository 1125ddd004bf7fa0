#pragma once
// The display-text tables of the head CPUs (the files the display-text
// downloads send) and the editor that changes one of them beside a German or
// English reference. Plain code: the windows show what the editor holds.
#include <QString>

#include <cstdint>

#include "texts/text_grid.h"

namespace texts {

// How the tables of one machine-type entry are laid out.
// Bound on a text file read by the editors: the largest real one is some ten
// kilobytes, so anything far above is not a text file of theirs.
inline constexpr qint64 kMaxTextFileBytes = 1024 * 1024;

struct DisplayLayout {
  int entries;        // 240, 256 or 128
  int linesPerEntry;  // 2 or 1
  int bytesPerLine;   // 17 (16 characters and a 0) or 16
  const char* baseName;
  int lineCount() const { return entries * linesPerEntry; }
  // Bytes the layout covers; the classic table ends in 32 zero bytes.
  int fileSize() const { return bytesPerLine == 17 ? 8192 : lineCount() * bytesPerLine; }
};

inline constexpr int kMachineEntries = 9;   // entry 8 hands over to the Mervo editor
inline constexpr int kMervoEntry = 8;

struct MachineEntry {
  const char* listText;     // nullptr: the program's classic machine name
  const char* folder;       // below the machine-data folder; "%1" the drive-module folder
  const char* machineFolder;
  const char* pictureStem;
};
const MachineEntry& machineEntry(int entry);     // 0..8
const DisplayLayout& displayLayout(int entry);   // 0..7
// The table folder of `entry` below the machine-data folder (Windows form).
QString displayFolder(int entry, uint8_t driveVariant);
// The preselected machine-type entry for a machine type; -1 none.
int preselectedEntry(int machineType);

// The lines of a table file (bytes past the end of a short file read as 0).
TextRows readDisplayTable(const QByteArray& file, const DisplayLayout& layout);
// The file with `lines` written over `base`: every line's 16 characters, the
// classic terminators and the 32 zero bytes at the end; bytes of `base`
// beyond the layout stay.
QByteArray writeDisplayTable(const TextRows& lines, const DisplayLayout& layout, QByteArray base);

// The label of entry or record `number` (1-based): "M00 7", "M0 42", "M 120".
QString recordLabel(int number);

// What a grid editor shows and which side failed to load.
enum class LoadFailure { None, Edited, Reference };

// The editor of one head-CPU table (what frmEdit1Texte shows).
class DisplayTextEditor {
 public:
  struct Setup {
    int entry = 0;               // machine-type entry 0..7
    int language = 0;            // list index 0..17 of the edited table
    uint8_t driveVariant = 0;    // TypeVariant of module type 1
    int userLanguage = 0;        // 0 German: the reference is German, else English
    QString machineDataPath;     // Windows form, ending with a backslash
  };

  // Reads both files; never creates or deletes one.
  LoadFailure load(const Setup& setup);
  LoadFailure failure() const { return failure_; }
  bool canSave() const { return failure_ == LoadFailure::None && loaded_; }

  const DisplayLayout& layout() const { return *layout_; }
  int gridRows() const { return layout_->lineCount() + 1; }
  int lastRow() const { return layout_->lineCount(); }
  static constexpr int kLastCol = 17;
  QString editedPath() const { return edited_; }      // Windows form, local after saveAs
  QString referencePath() const { return reference_; }
  QString fileName() const;                           // "display.dsch"

  // Grid row r (1-based) of each table; empty rows past the end.
  const TextLine& text(int row) const;
  const TextLine& reference(int row) const;
  std::array<CellColour, 16> textColours(int row) const { return fieldCodeColours(text(row).data()); }
  std::array<CellColour, 16> referenceColours(int row) const { return fieldCodeColours(reference(row).data()); }
  // Entry label of a row ("M001"), empty on a second line; and "1"/"2".
  QString rowLabel(int row) const;
  QString lineLabel(int row) const;

  // A key at the cursor: stores the byte in the table.
  KeyResult key(int keyCode, int mods, GridPos cursor) { return type(mapKey(keyCode, mods), cursor); }
  KeyResult type(const KeyAction& action, GridPos cursor);

  // Writes the table over the file it came from (bytes beyond the layout
  // kept). Empty on success, else the system's error.
  QString save();
  // Writes the table to another file, exactly the layout's size, which then
  // is the edited file.
  QString saveAs(const QString& localFile);

 private:
  const DisplayLayout* layout_ = &displayLayout(0);
  LoadFailure failure_ = LoadFailure::None;
  bool loaded_ = false;
  QString edited_;
  QString editedLocal_;
  QString reference_;
  TextRows text_;
  TextRows ref_;
};

}  // namespace texts
