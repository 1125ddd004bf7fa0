/*
 * Loads a fixed-layout text table together with a reference table, changes single bytes of it by
 * key and writes it back. load() turns the entry, drive variant and languages into two paths,
 * fills text_ and ref_ and records the outcome; canSave() then gates type(), save() and saveAs().
 * The free functions convert between file bytes and rows by the entry's DisplayLayout, which gives
 * the offset of every line. Callers count grid rows from 1 and characters from column 2, while the
 * stored rows and bytes count from 0.
 */
#include "texts/display_text_file.h"

#include "base/local_file.h"
#include "base/program_state.h"
#include "download/texts/display_texts.h"
#include "machines/machine_types.h"
#include "parameters/parameter_files.h"

namespace texts {

namespace {

// 240 * 2 lines of 17 bytes make 8160 bytes, 32 short of the 8192 that fileSize() returns for a
// 17-byte layout. The other two have no such gap: 256 * 2 * 16 = 8192 and 128 * 16 = 2048.
const DisplayLayout kClassic{240, 2, 17, "display"};
const DisplayLayout kTxLine{256, 2, 16, "texte_2_16"};
const DisplayLayout kOneLine{128, 1, 16, "texte"};

const MachineEntry kEntries[kMachineEntries] = {
    {nullptr, "Modul_PIC18\\qv305_355\\display\\%1", "Modul_PIC18\\qv305_355\\", "qv305_355_40"},
    {nullptr, "Modul_PIC18\\Q332T\\display\\", "Modul_PIC18\\Q332T\\", "vandrel_40"},
    {nullptr, "Modul_PIC18\\tx318_336\\display\\", "Modul_PIC18\\tx318_336\\", "tx318_336_40"},
    {nullptr, "Modul_PIC18\\q355t\\display\\%1", "Modul_PIC18\\q355t\\", "qv355_40"},
    {"TX Mediumrange-Basic", "Modul_STM32\\TX_Mediumrange\\display\\texte_2_16\\",
     "Modul_STM32\\TX_Mediumrange\\display\\", "TX307_305TP_40"},
    {"QV336", "Modul_STM32\\Q336T\\display\\texte\\", "Modul_STM32\\Q336T\\display\\", "Q336T_Vudoro_40"},
    {"Q31TU", "Modul_STM32\\Q31TU\\display\\texte\\", "Modul_STM32\\Q31TU\\display\\", "Q31TU_40"},
    {"QV355-Palvo", "Modul_STM32\\Q355T\\display\\texte\\", "Modul_STM32\\Q355T\\display\\", "qv355_40"},
    {"Q12S/Q12N/Q17N/Q26N/Q318N", "", "", ""},
};

const TextLine kEmptyLine{};

svc::LocalFile readTable(const QString& localFile) { return svc::readLocalFile(localFile, kMaxTextFileBytes); }

}  // namespace

QString recordLabel(int number) {
  const char* prefix = number < 10 ? "M00" : number < 100 ? "M0" : "M";
  return QString::fromLatin1(prefix) + QStringLiteral(" %1").arg(number);
}

// An entry outside 0..8 falls back to entry 0, so the reference returned is always to a row of the
// table.
const MachineEntry& machineEntry(int entry) { return kEntries[entry < 0 || entry >= kMachineEntries ? 0 : entry]; }

const DisplayLayout& displayLayout(int entry) {
  if (entry == 4) return kTxLine;
  if (entry >= 5) return kOneLine;
  return kClassic;
}

QString displayFolder(int entry, uint8_t driveVariant) {
  QString folder = QString::fromLatin1(machineEntry(entry).folder);
  // Just the folders of entries 0 and 3 carry the marker; Qt warns when arg() finds none to
  // replace. Variant 2 selects the first subfolder, any other value the second.
  if (folder.contains(QLatin1String("%1")))
    folder = folder.arg(driveVariant == 2 ? QStringLiteral("vuzaraz\\") : QStringLiteral("dedazu\\"));
  return folder;
}

int preselectedEntry(int machineType) {
  // The machine type is returned as the entry itself, so the constants of this range have to stay
  // equal to their positions in kEntries.
  if (machineType >= machines::kQvd305_355 && machineType <= machines::kQ355TClassic) return machineType;
  if (machineType >= machines::kTx307_305TG) return 4;
  return -1;
}

TextRows readDisplayTable(const QByteArray& file, const DisplayLayout& layout) {
  TextRows rows(size_t(layout.lineCount()), TextLine{});
  for (int line = 0; line < layout.lineCount(); ++line) {
    const int at = line * layout.bytesPerLine;
    for (int k = 0; k < 16 && at + k < file.size(); ++k) rows[size_t(line)][size_t(k)] = uint8_t(file[at + k]);
  }
  return rows;
}

QByteArray writeDisplayTable(const TextRows& lines, const DisplayLayout& layout, QByteArray base) {
  // Padding comes first because the loops below write by index up to fileSize(). A longer base is
  // not cut, which is how its tail survives; an empty one gives exactly the layout's size.
  if (base.size() < layout.fileSize()) base.append(QByteArray(layout.fileSize() - base.size(), '\0'));
  for (int line = 0; line < layout.lineCount(); ++line) {
    const int at = line * layout.bytesPerLine;
    // A row that `lines` does not have is written as 16 zeros, not left as it was in the base.
    const TextLine& l = size_t(line) < lines.size() ? lines[size_t(line)] : kEmptyLine;
    for (int k = 0; k < 16; ++k) base[at + k] = char(l[size_t(k)]);
    if (layout.bytesPerLine == 17) base[at + 16] = '\0';
  }
  // Runs for the classic layout alone, over bytes 8160 to 8191; in the others the lines already
  // reach fileSize().
  for (int at = layout.lineCount() * layout.bytesPerLine; at < layout.fileSize(); ++at) base[at] = '\0';
  return base;
}

LoadFailure DisplayTextEditor::load(const Setup& setup) {
  layout_ = &displayLayout(setup.entry);
  // Cleared before anything can fail, so an early return leaves the editor refusing edits and
  // saves even if an earlier load had succeeded.
  loaded_ = false;
  const QString folder = setup.machineDataPath + displayFolder(setup.entry, setup.driveVariant);
  const auto& languages = download::displayLanguages();
  const int language = setup.language >= 0 && setup.language < int(languages.size()) ? setup.language : 0;
  edited_ = folder + QString::fromLatin1(layout_->baseName) + u'.' + QString::fromLatin1(languages[size_t(language)].code);
  reference_ = folder + QString::fromLatin1(layout_->baseName) +
               (setup.userLanguage == 0 ? QStringLiteral(".dsch") : QStringLiteral(".eng"));
  // Both tables get their full number of blank rows first, so the grid can still be drawn when a
  // read fails. After LoadFailure::Reference text_ holds the edited file, but canSave() stays
  // false.
  text_.assign(size_t(layout_->lineCount()), TextLine{});
  ref_ = text_;
  editedLocal_ = svc::localPath(edited_);
  const QByteArray edited = readTable(editedLocal_).bytes;
  if (edited.isEmpty()) return failure_ = LoadFailure::Edited;
  text_ = readDisplayTable(edited, *layout_);
  const QByteArray reference = readTable(svc::localPath(reference_)).bytes;
  if (reference.isEmpty()) return failure_ = LoadFailure::Reference;
  ref_ = readDisplayTable(reference, *layout_);
  loaded_ = true;
  return failure_ = LoadFailure::None;
}

QString DisplayTextEditor::fileName() const { return edited_.section(u'\\', -1); }

const TextLine& DisplayTextEditor::text(int row) const {
  return row >= 1 && size_t(row) <= text_.size() ? text_[size_t(row - 1)] : kEmptyLine;
}

const TextLine& DisplayTextEditor::reference(int row) const {
  return row >= 1 && size_t(row) <= ref_.size() ? ref_[size_t(row - 1)] : kEmptyLine;
}

QString DisplayTextEditor::rowLabel(int row) const {
  // With two lines per entry only the odd rows are labelled: row 5 gives 4 / 2 + 1 = entry 3, row
  // 6 gives an empty label.
  if (row < 1 || (row - 1) % layout_->linesPerEntry != 0) return {};
  return recordLabel((row - 1) / layout_->linesPerEntry + 1);
}

QString DisplayTextEditor::lineLabel(int row) const {
  if (row < 1 || layout_->linesPerEntry == 1) return {};
  return QStringLiteral(" %1").arg((row - 1) % layout_->linesPerEntry + 1);
}

KeyResult DisplayTextEditor::type(const KeyAction& action, GridPos cursor) {
  if (!canSave()) return {};
  KeyResult r = editKey(action, cursor, kLastCol, lastRow());
  // The byte goes to r.cell, where the key was pressed, not to r.cursor, which has already moved
  // on. Column 2 is character 0 and column 17 character 15; editKey() has checked both limits.
  if (r.handled) text_[size_t(r.cell.row - 1)][size_t(r.cell.col - 2)] = r.byte;
  return r;
}

QString DisplayTextEditor::save() {
  if (!canSave()) return QStringLiteral("not loaded");
  // The bytes beyond the table are kept; a file that can no longer be read is
  // not replaced by one that lost them.
  const svc::LocalFile base = readTable(editedLocal_);
  // A missing file is let through: the base is then empty and the table is written anew at the
  // layout's size. Any other read error stops the save.
  if (!base.ok() && base.status != platform::InputStatus::Missing) return base.error;
  return params::writeFileWhole(editedLocal_, writeDisplayTable(text_, *layout_, base.bytes));
}

QString DisplayTextEditor::saveAs(const QString& localFile) {
  if (!canSave()) return QStringLiteral("not loaded");
  const QString error = params::writeFileWhole(localFile, writeDisplayTable(text_, *layout_, {}));
  // The paths change only after a successful write, so a failed attempt leaves save() on the
  // former file.
  if (error.isEmpty()) edited_ = editedLocal_ = localFile;
  return error;
}

}  // namespace texts
