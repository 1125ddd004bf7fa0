/*
 * Edits text files made of equal records, each 16 or 20 characters and a terminator, where the
 * list of texts stops at an empty record. load() derives the record size from the model, finds the
 * end of the list with mervoTextCount() and keeps the file's length and record count for writing.
 * Two counts matter: textCount_ limits what is shown and typed, recordCount_ what is written.
 * Saving needs a load in which both the edited and the reference file were read.
 */
#include "texts/mervo_text_file.h"

#include "base/local_file.h"
#include "base/program_state.h"
#include "parameters/parameter_files.h"

namespace texts {

namespace {

// A language's position is also the number in its file name, and load() relies on English at 0 and
// German at 1 in both groups. The groups differ at positions 10, 12, 13 and 14 only.
const MervoLanguage kGroups[2][kGroupLanguages] = {
    {{"eng", 21, "GB", "grossbritannien"}, {"dsch", 20, "D", "deutschland"}, {"franz", 22, "F", "frankreich"},
     {"span", 23, "E", "spanien"}, {"ita", 24, "I", "italien"}, {"rus", 37, "RU", "russland"},
     {"nied", 26, "NL", "niederlande"}, {"port", 25, "P", "portugal"}, {"schw", 28, "S", "schweden"},
     {"tuerk", 35, "TR", "tuerkei"}, {"norw", 27, "N", "norwegen"}, {"poln", 31, "PL", "polen"},
     {"ung", 32, "H", "ungarn"}, {"rum", 33, "RO", "rumaenien"}, {"tsch", 34, "CZ", "tschechien"}},
    {{"eng", 21, "GB", "grossbritannien"}, {"dsch", 20, "D", "deutschland"}, {"franz", 22, "F", "frankreich"},
     {"span", 23, "E", "spanien"}, {"ita", 24, "I", "italien"}, {"rus", 37, "RU", "russland"},
     {"nied", 26, "NL", "niederlande"}, {"port", 25, "P", "portugal"}, {"schw", 28, "S", "schweden"},
     {"tuerk", 35, "TR", "tuerkei"}, {"greek", 36, "GR", "griechenland"}, {"poln", 31, "PL", "polen"},
     {"dan", 29, "DK", "daenemark"}, {"slo", 38, "SLO", "slowenien"}, {"fin", 30, "FIN", "finnland"}},
};
// The order carries meaning: mervoCharacters() gives 20 characters from index 4 on and 16 below
// it.
const char* const kModels[kMervoModels] = {"q12s", "q12n", "q17n", "q21t", "q26n", "q318n"};
const TextLine kNoMervoLine{};

QByteArray readWhole(const QString& localFile) { return svc::readLocalFile(localFile, kMaxTextFileBytes).bytes; }

// Zeros and 0xFF bytes both count as empty, also mixed within a record. The terminator is not
// looked at, and the caller must make sure that at + chars lies within the file.
bool emptyRecord(const QByteArray& file, int at, int chars) {
  for (int k = 0; k < chars; ++k) {
    const uint8_t b = uint8_t(file[at + k]);
    if (b != 0x00 && b != 0xFF) return false;
  }
  return true;
}

}  // namespace

const MervoLanguage& mervoLanguage(int group, int index) {
  return kGroups[group == 1 ? 1 : 0][index < 0 || index >= kGroupLanguages ? 0 : index];
}

const char* mervoModelFolder(int model) { return kModels[model < 0 || model >= kMervoModels ? 0 : model]; }

QString mervoFolder(int model, int group) {
  return QStringLiteral("mervo\\%1\\sprachgruppe_%2\\").arg(QString::fromLatin1(mervoModelFolder(model)),
                                                             group == 1 ? QStringLiteral("B") : QStringLiteral("A"));
}

// The number is padded to two digits: model 0, group 0, language 3 gives "03_A_E.hex". The
// extension follows the record width.
QString mervoFileName(int model, int group, int language) {
  return QStringLiteral("%1_%2_%3.%4")
      .arg(language, 2, 10, QChar(u'0'))
      .arg(group == 1 ? QStringLiteral("B") : QStringLiteral("A"), QString::fromLatin1(mervoLanguage(group, language).stem),
           mervoCharacters(model) == 20 ? QStringLiteral("t_hex") : QStringLiteral("hex"));
}

// With 20 characters the first empty record ends the list; with 16 it takes two in a row. The
// records text, empty, text, empty, empty thus give 1 or 3. Bytes after the last whole record are
// ignored, and a file with no end record counts all its records.
int mervoTextCount(const QByteArray& file, int recordSize, bool twentyCharacters) {
  const int chars = recordSize - 1;
  const int records = int(file.size()) / recordSize;
  for (int i = 0; i < records; ++i) {
    if (!emptyRecord(file, i * recordSize, chars)) continue;
    if (twentyCharacters) return i;
    // A single empty record between texts is a text; the record after the
    // last whole one counts as empty.
    if (i + 1 >= records || emptyRecord(file, (i + 1) * recordSize, chars)) return i;
  }
  return records;
}

QByteArray writeMervoFile(const TextRows& rows, int textCount, int recordSize, int length) {
  // Starting from zeros supplies the terminators and the tail, since the loop writes characters
  // only. With 21-byte records, record 2 fills bytes 42 to 61 and byte 62 stays 0.
  QByteArray out(length, '\0');
  const int chars = recordSize - 1;
  for (int i = 0; i < textCount && (i + 1) * recordSize <= length && size_t(i) < rows.size(); ++i)
    for (int k = 0; k < chars; ++k) out[i * recordSize + k] = char(rows[size_t(i)][size_t(k)]);
  return out;
}

LoadFailure MervoTextEditor::load(const Setup& s) {
  loaded_ = false;
  chars_ = mervoCharacters(s.model);
  recordSize_ = chars_ + 1;
  const QString folder = s.machineDataPath + mervoFolder(s.model, s.group);
  edited_ = folder + mervoFileName(s.model, s.group, s.language);
  reference_ = folder + mervoFileName(s.model, s.group, s.userLanguage == 0 ? 1 : 0);
  editedLocal_ = svc::localPath(edited_);
  text_.clear();
  ref_.clear();
  // These hold until both files are read, so a failed load shows a grid of one text row under the
  // heading. The real count is set at the very end.
  textCount_ = 1;
  recordCount_ = fileLength_ = 0;
  const QByteArray edited = readWhole(editedLocal_);
  if (edited.isEmpty()) return failure_ = LoadFailure::Edited;
  fileLength_ = int(edited.size());
  recordCount_ = fileLength_ / recordSize_;
  const int count = mervoTextCount(edited, recordSize_, chars_ == 20);
  // The records up to the end record are kept as read; the rest become zeros.
  const int kept = std::min(count + 1, recordCount_);
  // Of 100 records with 40 texts, the first 41 are copied, end record included, and the other 59
  // stay zero, which is also what a save writes for them. The minimum covers a list that fills the
  // file without an end record.
  text_.assign(size_t(recordCount_), TextLine{});
  for (int i = 0; i < kept; ++i)
    for (int k = 0; k < chars_; ++k) text_[size_t(i)][size_t(k)] = uint8_t(edited[i * recordSize_ + k]);
  const QByteArray reference = readWhole(svc::localPath(reference_));
  if (reference.isEmpty()) return failure_ = LoadFailure::Reference;
  const int refRecords = int(reference.size()) / recordSize_;
  // Sized by the edited file, so rows match by record number: a longer reference is cut and a
  // shorter one ends in blank rows.
  ref_.assign(size_t(recordCount_), TextLine{});
  for (int i = 0; i < recordCount_ && i < refRecords; ++i)
    for (int k = 0; k < chars_; ++k) ref_[size_t(i)][size_t(k)] = uint8_t(reference[i * recordSize_ + k]);
  textCount_ = count;
  loaded_ = true;
  return failure_ = LoadFailure::None;
}

const TextLine& MervoTextEditor::text(int row) const {
  // Limited by textCount_ as well as by the stored rows, so the end record and what follows are
  // held but never shown.
  return row >= 1 && row <= textCount_ && size_t(row) <= text_.size() ? text_[size_t(row - 1)] : kNoMervoLine;
}

const TextLine& MervoTextEditor::reference(int row) const {
  return row >= 1 && row <= textCount_ && size_t(row) <= ref_.size() ? ref_[size_t(row - 1)] : kNoMervoLine;
}

KeyResult MervoTextEditor::type(const KeyAction& action, GridPos cursor) {
  // A file that begins with an empty record loads successfully with a count of 0 and has no cell
  // to type into.
  if (!canSave() || textCount_ < 1) return {};
  KeyResult r = editKey(action, cursor, lastCol(), textCount_);
  if (r.handled) text_[size_t(r.cell.row - 1)][size_t(r.cell.col - 2)] = r.byte;
  return r;
}

QString MervoTextEditor::save() {
  if (!canSave()) return QStringLiteral("not loaded");
  // Passes recordCount_, not textCount_, so the end record is written as read. The bytes come from
  // text_ alone and fileLength_ keeps the size, without reading the file again.
  return params::writeFileWhole(editedLocal_, writeMervoFile(text_, recordCount_, recordSize_, fileLength_));
}

QString MervoTextEditor::saveAs(const QString& localFile) {
  if (!canSave()) return QStringLiteral("not loaded");
  const QString error = params::writeFileWhole(localFile, writeMervoFile(text_, recordCount_, recordSize_, fileLength_));
  if (error.isEmpty()) edited_ = editedLocal_ = localFile;
  return error;
}

}  // namespace texts
