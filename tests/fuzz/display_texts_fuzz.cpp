// libFuzzer entry: the display-text tables of the head CPUs and the Mervo
// language-group text files as the two editors load them (the edited file and
// its German or English reference), a few keys typed into the grid, and the
// save over the edited file. What the editor shows must be what the file
// holds, and what it saves must read back as what it shows.
//
// Input: [which][language][user, variant, group][key count]
//        per key [code][modifiers][row (2, low first)][column]
//        [edited length (2, low first)][edited file][reference file]
#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/program_state.h"
#include "fuzz_file.h"
#include "platform/install_paths.h"
#include "texts/display_text_file.h"
#include "texts/mervo_text_file.h"

namespace {

struct Key {
  int code, mods;
  texts::GridPos at;
};

struct Input {
  const uint8_t* p;
  size_t n;
  size_t take(size_t want) {
    const size_t k = want < n ? want : n;
    p += k, n -= k;
    return k;
  }
  int byte() {
    if (n == 0) return 0;
    const int b = *p;
    take(1);
    return b;
  }
  QByteArray bytes(size_t want) {
    const char* at = reinterpret_cast<const char*>(p);
    return QByteArray(at, qsizetype(take(want)));
  }
};

void headCpuTable(int entry, int language, int user, int variant, const std::vector<Key>& keys, const QByteArray& edited,
                  const QByteArray& reference, const QString& data) {
  using namespace texts;
  DisplayTextEditor ed;
  const DisplayTextEditor::Setup setup{entry, language, uint8_t(variant), user, data};
  // Both paths first, then the files: an editor that names them is all it takes.
  ed.load(setup);
  fuzz::writeFileAt(svc::localPath(ed.editedPath()), edited);
  if (ed.referencePath() != ed.editedPath()) fuzz::writeFileAt(svc::localPath(ed.referencePath()), reference);
  const LoadFailure f = ed.load(setup);
  if ((f == LoadFailure::Edited) != edited.isEmpty()) std::abort();
  const DisplayLayout& layout = ed.layout();
  if (ed.gridRows() != layout.lineCount() + 1) std::abort();
  // Each line shows its 16 bytes of the file, zeros past its end.
  const TextRows rows = readDisplayTable(edited, layout);
  for (int row = 1; row <= layout.lineCount(); ++row) {
    const int at = (row - 1) * layout.bytesPerLine;
    for (int k = 0; k < 16; ++k) {
      const uint8_t want = at + k < edited.size() ? uint8_t(edited[at + k]) : 0;
      if (rows[size_t(row - 1)][size_t(k)] != want) std::abort();
      if (f != LoadFailure::Edited && ed.text(row)[size_t(k)] != want) std::abort();
    }
  }
  if (!ed.canSave()) return;
  for (const Key& k : keys) {
    const KeyResult r = ed.key(k.code, k.mods, k.at);
    if (r.handled && (r.cell.row < 1 || r.cell.row > ed.lastRow() || r.cell.col < 2 || r.cell.col > DisplayTextEditor::kLastCol))
      std::abort();
  }
  if (!ed.save().isEmpty()) return;
  const QByteArray saved = fuzz::readFileAt(svc::localPath(ed.editedPath()));
  // At least the layout's size, and a longer file keeps its tail.
  if (saved.size() != std::max<qsizetype>(edited.size(), layout.fileSize())) std::abort();
  if (edited.size() > layout.fileSize() && saved.mid(layout.fileSize()) != edited.mid(layout.fileSize())) std::abort();
  const TextRows back = readDisplayTable(saved, layout);
  for (int row = 1; row <= layout.lineCount(); ++row)
    if (back[size_t(row - 1)] != ed.text(row)) std::abort();
}

void mervoFile(int model, int group, int language, int user, const std::vector<Key>& keys, const QByteArray& edited,
               const QByteArray& reference, const QString& data) {
  using namespace texts;
  MervoTextEditor ed;
  const MervoTextEditor::Setup setup{model, group, language, user, data};
  ed.load(setup);
  fuzz::writeFileAt(svc::localPath(ed.editedPath()), edited);
  if (ed.referencePath() != ed.editedPath()) fuzz::writeFileAt(svc::localPath(ed.referencePath()), reference);
  const LoadFailure f = ed.load(setup);
  if ((f == LoadFailure::Edited) != edited.isEmpty()) std::abort();
  if (!ed.canSave()) return;
  const int size = mervoRecordSize(model);
  if (ed.recordCount() != edited.size() / size || ed.fileLength() != edited.size()) std::abort();
  if (ed.textCount() < 0 || ed.textCount() > ed.recordCount()) std::abort();
  if (ed.textCount() != mervoTextCount(edited, size, ed.characters() == 20)) std::abort();
  for (int row = 1; row <= ed.textCount(); ++row)
    for (int k = 0; k < ed.characters(); ++k)
      if (ed.text(row)[size_t(k)] != uint8_t(edited[(row - 1) * size + k])) std::abort();
  for (const Key& k : keys) {
    const KeyResult r = ed.key(k.code, k.mods, k.at);
    if (r.handled && (r.cell.row < 1 || r.cell.row > ed.textCount() || r.cell.col < 2 || r.cell.col > ed.lastCol()))
      std::abort();
  }
  if (!ed.save().isEmpty()) return;
  // The saved file keeps the length; the texts read back as shown.
  const QByteArray saved = fuzz::readFileAt(svc::localPath(ed.editedPath()));
  if (saved.size() != edited.size()) std::abort();
  for (int row = 1; row <= ed.textCount(); ++row)
    for (int k = 0; k < ed.characters(); ++k)
      if (ed.text(row)[size_t(k)] != uint8_t(saved[(row - 1) * size + k])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString machineData = [] {
    platform::setInstallRoot((fuzz::scratchFolder() + QStringLiteral("/root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
    return svc::state().paths.machineDataPath;
  }();
  QDir(fuzz::scratchFolder() + QStringLiteral("/root")).removeRecursively();

  Input in{data, size};
  const int which = in.byte();
  const int language = in.byte();
  const int flags = in.byte();
  std::vector<Key> keys(size_t(in.byte() % 16));
  for (Key& k : keys) {
    k.code = in.byte();
    k.mods = in.byte() % 8;
    k.at.row = in.byte();
    k.at.row |= in.byte() << 8;
    k.at.col = in.byte();
  }
  size_t editedLength = size_t(in.byte());
  editedLength |= size_t(in.byte()) << 8;
  const QByteArray edited = in.bytes(editedLength);
  const QByteArray reference = in.bytes(in.n);
  const int user = flags & 3;
  if (which & 0x80)
    mervoFile((which & 0x7F) % texts::kMervoModels, (flags >> 2) & 1, language % texts::kGroupLanguages, user, keys,
              edited, reference, machineData);
  else
    headCpuTable(which % 8, language % 18, user, (flags >> 2) % 3, keys, edited, reference, machineData);
  return 0;
}
