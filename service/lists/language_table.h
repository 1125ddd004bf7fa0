#pragma once
// Language table: every text the program shows, addressed by group and number,
// loaded from the language file "formular.<suffix>" in the folder of the chosen
// language below "<install root>/language/".
//
// Record kinds of a language file (four fields: group; "kind"; number; "text"):
//   M  message text          -> text(group, number), group 1..20, number 0..150
//   B  battery-kind name     -> batteryKind(number), number 0..5
//   F  window text (caption) -> caption(group, number); groups 1 and 3..17 only
//
// Loading never clears anything: entries a file does not define keep the text
// of the previous language, and a bad record keeps every record applied before
// it. The table does not show messages itself; the caller acts on LoadResult:
//   MissingFile and no text (1, 29) yet -> kNoLanguageFileText, program ends
//   MissingFile otherwise               -> show text(1, 29), old texts stay
//   BadFile                             -> show text(1, 28) (salmon), go on
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <utility>

namespace lists {

inline constexpr int kLanguageCount = 18;
inline constexpr int kNoLanguageLoaded = 255;
inline constexpr int kMessageGroups = 20;     // groups 1..20
inline constexpr int kMessageNumbers = 151;   // numbers 0..150
inline constexpr int kBatteryKinds = 6;       // numbers 0..5
inline constexpr int kMinLanguageRecords = 8;

// Shown when no language file could be loaded at all (two blanks after "!").
inline const char* const kNoLanguageFileText = "keine Sprachdatei vorhanden!  Programm wird beendet!";

struct LanguageInfo {
  const char* folder;       // folder below "language/", without separator ("deutsch")
  const char* suffix;       // file suffix of "formular.<suffix>" ("dsch")
  const char* flagPicture;  // flag picture in "Grafik/language/"
};

// Language `index` 0..17; an index outside that range is taken as 0 (German).
const LanguageInfo& languageInfo(int index);
int normalizedLanguageIndex(int index);

enum class LoadStatus {
  Ok,
  MissingFile,  // no file, or an empty one (the file is left as it is)
  BadFile,      // bad record, over-long field, or fewer than 8 records; records before it kept
};

struct LoadResult {
  LoadStatus status = LoadStatus::Ok;
  int recordsCounted = 0;   // records counted up to the stop
  int appliedRecords = 0;   // records whose text was stored
  int badLine = 0;          // 1-based line of the bad record, 0 when none
  QString reason;           // short description for the log, empty when Ok
  bool languageChanged = false;  // the index differed from the one loaded before
  bool ok() const { return status == LoadStatus::Ok; }
};

class LanguageTable {
 public:
  // Called for every F record of `group` with its text already in the caption
  // table; returning false rejects the record, which takes the text back out
  // and makes the file bad.
  using CaptionSetter = std::function<bool(int number, const QString& text)>;

  // `languageRoot` is the folder holding the language folders ("<root>/language").
  // Without an argument it is taken from the platform install root.
  LanguageTable();
  explicit LanguageTable(QString languageRoot);

  // Applies language `index` (taken as 0 outside 0..17): sets the current
  // language folder and file name (also when the file is missing), reads the
  // file and applies its records. Sets languageError() on a missing or bad file.
  LoadResult load(int index);

  // Reads one language file decoded with the code page of language `index`.
  // Used by load(); tests and tools call it on any file.
  LoadResult loadFile(const QString& path, int index);

  // Message text (group 1..20, number 0..150); empty when never defined.
  QString text(int group, int number) const;
  // Window text of an F record; empty when never defined.
  QString caption(int group, int number) const;
  // Battery-kind name 0..5; empty when never defined.
  QString batteryKind(int number) const;

  // Caption setter of group 1 or 3..17 (see CaptionSetter).
  void setCaptionSetter(int group, CaptionSetter setter);

  int loadedLanguageIndex() const { return loadedIndex_; }   // 255 before the first load
  QString languageFolder() const;          // "deutsch/" of the loaded (or tried) language
  QString textFileName() const;            // "formular.dsch"
  QString languageFilePath() const { return filePath_; }
  QString languageRoot() const { return root_; }
  bool languageError() const { return languageError_; }      // stays set for the run

  // True when the missing-file message (1, 29) is known, that is, some language
  // was loaded before; at start-up a missing file then ends the program.
  bool hasMissingFileText() const { return !text(1, 29).isEmpty(); }

 private:
  QString root_;
  QString filePath_;
  int loadedIndex_ = kNoLanguageLoaded;
  bool languageError_ = false;
  std::array<std::array<QString, kMessageNumbers>, kMessageGroups + 1> messages_{};
  std::array<QString, kBatteryKinds> batteryKinds_{};
  std::map<std::pair<int, int>, QString> captions_;
  std::map<int, CaptionSetter> setters_;
};

}  // namespace lists
