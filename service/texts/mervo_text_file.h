#pragma once
// The language-group text files of the Mervo compact controllers: records of
// 16 or 20 characters and a terminator, a list that ends at an empty record,
// and the editor that changes one file beside the German or English file of
// its group.
#include <QString>

#include <cstdint>

#include "texts/display_text_file.h"
#include "machines/machine_types.h"

namespace texts {

inline constexpr int kMervoModels = 6;       // machine types 30..35
inline constexpr int kGroupLanguages = 15;

struct MervoLanguage {
  const char* code;      // shown in the list
  int listText;          // its name: this text of group 2
  const char* stem;      // file stem without the number and group: "GB"
  const char* flag;      // "flagge_" + flag + ".jpg"
};
// The 15 languages of group 0 (A) or 1 (B), in list order.
const MervoLanguage& mervoLanguage(int group, int index);
const char* mervoModelFolder(int model);      // "q26n"
inline int mervoCharacters(int model) { return model >= 4 ? 20 : 16; }
inline int mervoRecordSize(int model) { return mervoCharacters(model) + 1; }
// "mervo\q26n\sprachgruppe_B\"
QString mervoFolder(int model, int group);
// "12_B_DK.t_hex"
QString mervoFileName(int model, int group, int language);
// The preselected model for a machine type; -1 none.
inline int preselectedMervoModel(int machineType) {
  return machineType >= machines::kQ12S && machineType <= machines::kQ318N ? machineType - machines::kQ12S : -1;
}

// The number of texts before the end of the list of a file of whole records.
int mervoTextCount(const QByteArray& file, int recordSize, bool twentyCharacters);
// The file with the first `records` records written from `rows` (rows past
// the texts written as zeros), terminators 0 and the tail zero; `length` bytes.
QByteArray writeMervoFile(const TextRows& rows, int textCount, int recordSize, int length);

class MervoTextEditor {
 public:
  struct Setup {
    int model = 4;             // 0..5
    int group = 0;             // 0 A, 1 B
    int language = 0;          // 0..14
    int userLanguage = 0;      // 0 German: German reference, else English
    QString machineDataPath;   // Windows form, ending with a backslash
  };

  LoadFailure load(const Setup& setup);
  LoadFailure failure() const { return failure_; }
  bool canSave() const { return failure_ == LoadFailure::None && loaded_; }

  int characters() const { return chars_; }
  int lastCol() const { return chars_ + 1; }
  int textCount() const { return textCount_; }
  int recordCount() const { return recordCount_; }
  int fileLength() const { return fileLength_; }
  int gridRows() const { return textCount_ + 1; }
  QString editedPath() const { return edited_; }
  QString referencePath() const { return reference_; }

  const TextLine& text(int row) const;
  const TextLine& reference(int row) const;

  KeyResult key(int keyCode, int mods, GridPos cursor) { return type(mapKey(keyCode, mods), cursor); }
  KeyResult type(const KeyAction& action, GridPos cursor);
  QString save();
  QString saveAs(const QString& localFile);

 private:
  LoadFailure failure_ = LoadFailure::None;
  bool loaded_ = false;
  int chars_ = 20;
  int recordSize_ = 21;
  int textCount_ = 1;
  int recordCount_ = 0;
  int fileLength_ = 0;
  QString edited_;
  QString editedLocal_;
  QString reference_;
  TextRows text_;
  TextRows ref_;
};

}  // namespace texts
