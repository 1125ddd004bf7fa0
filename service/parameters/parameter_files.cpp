/*
 * Finds, reads, checks and writes parameter files, and supplies built-in defaults where a standard
 * file is missing or too short. standardFileSpec() comes first: it turns editor, module and
 * machine type into a folder, a file ending and a length n, from which the image size follows. The
 * two load functions work on their own copy of the image and hand back a FileOutcome with image,
 * status and flags, which the caller has to apply. Messages go through the host and may end a load
 * early, marked by `stopped`. The remaining functions build the bytes to save, convert between
 * words and bytes, and read or write files whole.
 */
#include "parameters/parameter_files.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "base/local_file.h"
#include "base/program_state.h"
#include "engine/telegram.h"
#include "machines/machine_types.h"

namespace params {

namespace {

// Paths are put together with backslashes here; svc::localPath() converts them just before a file
// is opened.
const QString kMod = QStringLiteral("modulparameter\\");

// ---- built-in defaults of the module editors ---------------------------------
// -1: no default; the cell keeps what the image holds.
using Column = std::array<int16_t, 32>;
// The columns hold int16_t so that -1 stays apart from the real values, which go up to 255.
constexpr int16_t X = -1;
constexpr Column kCpu03 = {0, 0, 0, 30, 180, 210, 155, 40, 1, 15, 40, 30, 50, 0, 0, 7,
                           0, 0, 0, 0, 0, 100, 18, X, X, X, X, X, X, X, 4, 4};
// The same as kCpu03 except at position 22, which is 12 instead of 18. Positions 23 to 29 have no
// default in either.
constexpr Column kCpu1 = {0, 0, 0, 30, 180, 210, 155, 40, 1, 15, 40, 30, 50, 0, 0, 7,
                          0, 0, 0, 0, 0, 100, 12, X, X, X, X, X, X, X, 4, 4};
// Here the cells without a default are positions 24 to 29.
constexpr Column kCpu2 = {0, 2, 5, 0, 30, 180, 210, 155, 0, 0, 1, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 100, 12, X, X, X, X, X, X, 28, 0};
constexpr Column kAtrac = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0};
constexpr Column kFahr = {100, 130, 168, 98, 50, 12, 125, 125, 70, 180, 0, 40, 45, 0, 0, 80,
                          94, 0, 199, 3, 94, 0, 0, 1, 1, 255, 255, 255, 255, 255, 255, 255};
constexpr Column kCl1 = {0, 0, 30, 0, 55, 1, 1, 1, 0, 0, 0, 30, 100, 100, 60, 1,
                         10, 100, 10, 40, 40, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Column kCl2 = {0, 0, 30, 0, 50, 0, 0, 0, 0, 0, 0, 30, 100, 0, 0, 0,
                         15, 0, 0, 40, 40, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Column kHub = {10, 10, 100, 20, 100, 20, 5, 100, 10, 100, 20, 100, 30, 10, 10, 10,
                         100, 10, 18, 18, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Column kZub = {0, 1, 120, 35, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Column kLad = {1, 24, 16, 15, 220, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// 32 zeros, which are real defaults and overwrite the image. A nullptr from the functions below
// instead leaves the image's content as it is.
constexpr Column kZero = {};

const Column* classicColumn(const FileContext& c) {
  // Module 0 also depends on the machine type and module 1 on the drive variant. Modules 8, 20 and
  // 100 are filled with zeros, while an unlisted module gets no column at all.
  switch (c.selectedModule) {
    case 0:
      switch (c.selectedMachineType) {
        case machines::kQvd305_355: case machines::kQ355TClassic: return &kCpu03;
        case machines::kQ332T: return &kCpu1;
        case machines::kTx318_336TBat: return &kCpu2;
        default: return nullptr;
      }
    case 1: return c.typeVariant[1] == 2 ? &kAtrac : &kFahr;
    case 2: return &kCl1;
    case 3: return &kCl2;
    case 4: case 5: return &kHub;
    case 6: return &kZub;
    case 7: return &kLad;
    case 8: case 20: case 100: return &kZero;
    default: return nullptr;
  }
}

const Column* hybridModuleColumn(int module) {
  // The module numbers differ from those of classicColumn(): module 3 is kFahr here and kCl2
  // there.
  switch (module) {
    case 1: case 13: return &kZero;
    case 3: case 4: return &kFahr;
    case 5: return &kCl1;
    case 6: return &kCl2;
    case 7: case 8: return &kHub;
    case 10: return &kZub;
    case 12: return &kLad;
    default: return nullptr;
  }
}

// These two tables are complete images without gaps, 32 and 42 bytes long. defaultImage() returns
// them whole and ignores the image it was given.
constexpr std::array<uint8_t, 32> kKompakt20 = {10, 100, 45, 30, 12, 12, 15, 10, 110, 123, 130,
                                                136, 140, 158, 7, 0, 84, 180, 185, 236, 10, 18,
                                                216, 18, 72, 12, 27, 170, 10, 9, 0, 0};
constexpr std::array<uint8_t, 42> kKompakt21 = {9, 100, 60, 9, 100, 60, 10, 84, 64, 15, 23,
                                                12, 70, 15, 15, 30, 10, 110, 125, 132, 137, 148,
                                                158, 7, 0, 128, 182, 230, 10, 216, 18, 72, 12, 90,
                                                176, 5, 9, 10, 13, 80, 60, 100};

// ---- folders and names -----------------------------------------------------------
QString stm32HeadModel(int machineType) {
  // The order must follow the machine type numbers without a gap, since the index is the type less
  // kTx307_305TG. A type added to that range needs its name at the same position.
  static const char* const tx[] = {"TX307_305TG",   "TX307_305TD",   "TX307_305TBp",   "TX307_305TBpPack",
                                   "TX307_311TG",   "TX307_311TD",   "TX307_311TBp",   "TX307_311TBpPack",
                                   "TX321_327TG",   "TX321_327TD",   "TX321_327TBp",   "TX321_327TBpPack",
                                   "TX307_305TLPG", "TX307_311TLPG", "TX321_327TLPG",  "TX321_327TTouch"};
  if (machineType >= machines::kTx307_305TG && machineType <= machines::kTx321_327TTouch) return QString::fromLatin1(tx[machineType - machines::kTx307_305TG]);
  switch (machineType) {
    case 150: return QStringLiteral("Q336T");
    case 151: return QStringLiteral("Q336T_ZEROVA");
    case 152: return QStringLiteral("Q336T_RMQ");
    case 153: return QStringLiteral("Q342T");
    case 170: return QStringLiteral("Q355T");
    case 171: return QStringLiteral("Q355T_DROVAN");
    default: return {};  // a type the model list does not name: no model folder
  }
}

QString stm32Drive(uint8_t variant) {
  switch (variant) {
    case 2: return QStringLiteral("atrac");
    case 3: return QStringLiteral("rivodi");
    case 4: return QStringLiteral("fahr1");
    case 5: return QStringLiteral("fahr2");
    // Variants without a case, 0 and 1 among them, use the plain drive name.
    default: return QStringLiteral("fahr");
  }
}

// Modultyp and n of the STM32 head editor; false where the module has no entry.
bool stm32HeadModule(const FileContext& c, QString& typ, int& n) {
  const int m = c.selectedModule;
  // Version 47 still gives the names with a leading k, 48 the new ones. Modules 5 and 6 both go by
  // entry 5.
  const bool newClean = c.typeVersion[5] > 47;
  // Set before the module is looked up, so `n` becomes 32 even when the function returns false;
  // `typ` is left alone in that case.
  n = 32;
  switch (c.subFamily) {
    case 1:
      switch (m) {
        case 1: typ = QStringLiteral("Stm32_Modul"); n = 263; return true;
        case 2: typ = QStringLiteral("serv"); return true;
        case 3: typ = stm32Drive(c.typeVariant[3]); return true;
        case 4: typ = stm32Drive(c.typeVariant[4]); return true;
        case 5: typ = newClean ? QStringLiteral("cl1") : QStringLiteral("kcl1"); return true;
        case 6: typ = newClean ? QStringLiteral("cl2") : QStringLiteral("kcl2"); return true;
        case 7: typ = QStringLiteral("hub1"); return true;
        case 8: typ = QStringLiteral("hub2"); return true;
        case 9: typ = QStringLiteral("hub3"); return true;
        case 10: typ = QStringLiteral("zub"); return true;
        case 12: typ = QStringLiteral("lad"); return true;
        default: return false;
      }
    case 2:
    case 3:
      switch (m) {
        case 1: typ = QStringLiteral("Stm32_Dxr"); n = 263; return true;
        case 2: typ = QStringLiteral("serv"); return true;
        case 3: typ = c.subFamily == 2 ? QStringLiteral("DxrFahr") : QStringLiteral("DxrPower"); return true;
        case 4: typ = QStringLiteral("DxrClean"); return true;
        case 5: typ = QStringLiteral("DxrHub"); return true;
        // Modules 6 and 7 exist for sub-family 2 and not for 3.
        case 6: if (c.subFamily == 2) { typ = QStringLiteral("hub1"); return true; } return false;
        case 7: if (c.subFamily == 2) { typ = QStringLiteral("lad"); return true; } return false;
        default: return false;
      }
    default:
      return false;
  }
}

QString classicModultyp(const FileContext& c) {
  switch (c.selectedModule) {
    case 0: return QStringLiteral("cpu");
    // Module 9 is named like module 1: variant 2 gives atrac, so the standard file is
    // standard.atrac. An unlisted module keeps the name from the context.
    case 1: case 9: return c.typeVariant[1] == 2 ? QStringLiteral("atrac") : QStringLiteral("fahr");
    case 2: return QStringLiteral("cl1");
    case 3: return QStringLiteral("cl2");
    case 4: return QStringLiteral("hub1");
    case 5: return QStringLiteral("hub2");
    case 6: return QStringLiteral("zub");
    case 7: return QStringLiteral("lad");
    case 8: return QStringLiteral("serv");
    case 20: case 100: return QStringLiteral("betr");
    default: return c.modultyp;
  }
}

QString hybridModuleModultyp(int m, const QString& previous) {
  // The index is the module number; modules 11 and 12 share one name. A number outside 0 to 13
  // keeps the previous name.
  static const char* const names[] = {"cpu",  "hmod1", "hmod2", "fahr1", "fahr2", "cl1", "cl2",
                                      "hub1", "hub2",  "zub1",  "zub2",  "lad",   "lad", "serv"};
  if (m >= 0 && m <= 13) return QString::fromLatin1(names[m]);
  return previous;
}

// ---- reading ---------------------------------------------------------------------
// The whole file, or nullopt when it does not exist or cannot be read (a
// missing file counts as length 0 for the standard file).
std::optional<QByteArray> readWhole(const QString& windowsPath) {
  svc::LocalFile file = svc::readLocalFile(svc::localPath(windowsPath), kMaxParameterFileBytes);
  // Missing and unreadable look the same to the caller; standardLoad() tells them apart with
  // QFile::exists().
  if (!file.ok()) return std::nullopt;
  return std::move(file.bytes);
}

// Copies `count` bytes of the file into the image from position 0 on;
// positions past the end of the file read as 0.
void loadInto(std::vector<uint8_t>& image, const QByteArray& file, int count) {
  // The image grows if needed but is not cut, and bytes from `count` on keep their content. With a
  // file of 20 bytes and a count of 32, positions 20 to 31 become 0.
  if (static_cast<int>(image.size()) < count) image.resize(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) image[static_cast<size_t>(i)] = i < file.size() ? static_cast<uint8_t>(file[i]) : 0;
}

void setStatus(FileOutcome& o, const QString& text, StatusColour colour) {
  o.statusSet = true;
  o.statusText = text;
  o.statusColour = colour;
}
// statusSet is still true here, so the caller shows an empty grey line instead of leaving the old
// text.
void clearStatus(FileOutcome& o) { setStatus(o, QString(), StatusColour::Grey); }

// Shows a message, records it, and ends the handler (status cleared) when
// Closing or UserAbort was set meanwhile.
bool notice(FileOutcome& o, FileMessageHost& host, int colour, const QString& text, bool hide = true) {
  // Recorded before the wait, so the text is in the outcome even when the wait is broken off. On
  // false the status is already cleared, and `stopped` tells the caller of the load.
  o.messages.push_back(text);
  if (host.noticeAndWait(colour, text, hide)) return true;
  clearStatus(o);
  o.stopped = true;
  return false;
}

// Bytes of the editor's file layout that a load reads.
int bytesRead(const FileContext& c, const FileSpec& s) {
  // A Mervo file holds 128 bytes whatever the image size of the editor.
  return c.editor == FileEditor::Mervo ? 128 : imageBytes(c, s);
}

// In these two layouts the byte at position n is the checksum of the n bytes before it.
bool testsChecksum(FileEditor e) { return e == FileEditor::HybridModule || e == FileEditor::Stm32Head; }

}  // namespace

// ---- public ----------------------------------------------------------------------

FileSpec standardFileSpec(const FileContext& c) {
  FileSpec s;
  QString base;  // folder below MachineDataPath up to the model's folder
  switch (c.editor) {
    case FileEditor::Classic: {
      static const char* const folders[] = {"qv305_355", "Q332T", "tx318_336", "q355t"};
      // A type outside the list is pulled to the nearest entry: -1 gives the first folder, 7 the
      // last.
      const int t = std::clamp(c.selectedMachineType, 0, 3);
      s.machineFolder = QString::fromLatin1(folders[t]);
      base = QStringLiteral("Modul_PIC18\\") + s.machineFolder + QStringLiteral("\\");
      s.folder = base + kMod;
      s.modultyp = classicModultyp(c);
      s.standardSuffix = s.modultyp;
      s.n = 32;
      break;
    }
    case FileEditor::HybridModule: {
      s.machineFolder = QStringLiteral("Hybridmaschine_1");
      s.folder = QStringLiteral("hybridmodul\\Hybridmaschine_1\\") + kMod;
      const int m = c.selectedModule;
      s.modultyp = hybridModuleModultyp(m, c.modultyp);
      // Module 4 keeps the name fahr2 but loads the standard file of module 3, standard.fahr1.
      s.standardSuffix = m == 4 ? QStringLiteral("fahr1") : s.modultyp;
      // Module 0 has 263 parameter bytes, modules up to 13 have 32, and a higher number takes the
      // length from the context.
      s.n = m == 0 ? 263 : (m <= 13 ? 32 : c.n);
      break;
    }
    case FileEditor::Stm32Head: {
      // Name and length from the context are the fallback. If neither a group flag nor the type
      // below applies, the folder stays empty and the path is the machine data path followed
      // directly by the file name.
      QString typ = c.modultyp;
      int n = c.n;
      if (c.groupTX || c.groupQ355T || c.groupQ336T || c.groupQ31TU) {
        const QString model = stm32HeadModel(c.machineType);
        // If several group flags are set, the first in this order decides the folder.
        if (c.groupTX) s.machineFolder = QStringLiteral("TX_Mediumrange");
        else if (c.groupQ355T) s.machineFolder = QStringLiteral("Q355T");
        else if (c.groupQ336T) s.machineFolder = QStringLiteral("Q336T");
        else s.machineFolder = QStringLiteral("Q31TU");
        s.folder = QStringLiteral("Modul_STM32\\") + s.machineFolder + QStringLiteral("\\") + kMod;
        // Q31TU keeps its files without a model folder.
        if (!c.groupQ31TU || c.groupTX || c.groupQ355T || c.groupQ336T)
          if (!model.isEmpty()) s.folder += model + QStringLiteral("\\");
        // The result is not tested: for a module without an entry, `typ` keeps the context's name
        // while `n` is 32.
        stm32HeadModule(c, typ, n);
      } else if (c.machineType == machines::kQ318N) {
        // The charger module of the Mervo type 35.
        s.machineFolder = QStringLiteral("q318n");
        s.folder = QStringLiteral("mervo\\q318n\\") + kMod;
        typ = QStringLiteral("lad");
        n = 32;
      }
      s.modultyp = typ;
      s.standardSuffix = typ;
      s.n = n;
      break;
    }
    case FileEditor::Hybrid: {
      static const char* const folders[] = {"q29t", "tx29_17", "tx29_17TBpadv"};
      // The file endings are not the folder names: folder tx29_17 goes with the ending tx2917.
      static const char* const stems[] = {"q29t", "tx2917", "tx2917TBpadv"};
      const int i = std::clamp(c.selectedMachineType - machines::kQ29T, 0, 2);
      s.machineFolder = QString::fromLatin1(folders[i]);
      s.folder = QStringLiteral("hybrid\\") + s.machineFolder + QStringLiteral("\\") + kMod;
      s.modultyp = QString::fromLatin1(stems[i]);
      break;
    }
    case FileEditor::Kompakt: {
      const bool t21 = c.selectedMachineType == machines::kQv14_12;
      s.machineFolder = t21 ? QStringLiteral("qv14_12") : QStringLiteral("qv12_09");
      s.folder = QStringLiteral("kompakt\\") + s.machineFolder + QStringLiteral("\\") + kMod;
      s.modultyp = t21 ? QStringLiteral("qv1412") : QStringLiteral("qv1209");
      break;
    }
    case FileEditor::Mervo: {
      static const char* const stems[] = {"q12s", "q12n", "q17n", "q21t", "q26n", "q318n"};
      const int i = std::clamp(c.selectedMachineType - machines::kQ12S, 0, 5);
      s.machineFolder = QString::fromLatin1(stems[i]);
      s.folder = QStringLiteral("mervo\\") + s.machineFolder + QStringLiteral("\\") + kMod;
      s.modultyp = s.machineFolder;
      break;
    }
    case FileEditor::Stm32Kompakt:
      s.machineFolder = QStringLiteral("q14_08s");
      s.folder = QStringLiteral("Kompakt_STM32\\q14_08s\\") + kMod;
      s.modultyp = QStringLiteral("q1408s");
      break;
  }
  // The editors that did not set an ending of their own use the module name for it.
  if (s.standardSuffix.isEmpty()) s.standardSuffix = s.modultyp;
  s.dialogRoot = QStringLiteral("maschinendaten\\") + s.folder;
  // For a Classic editor with machine type 1 and module 2 this is the data path plus
  // Modul_PIC18\Q332T\modulparameter\standard.cl1.
  s.standardPath = c.machineDataPath + s.folder + QStringLiteral("standard.") + s.standardSuffix;
  return s;
}

int imageBytes(const FileContext& c, const FileSpec& s) {
  // `n` counts here for the two editors with a checksum byte: with n = 32 the image has 33 bytes,
  // parameters at 0 to 31 and the checksum at 32. The others take a fixed size or one from the
  // context, as standardFileSpec() sets no `n` for most of them.
  switch (c.editor) {
    case FileEditor::Classic: return 32;
    case FileEditor::HybridModule:
    case FileEditor::Stm32Head: return s.n + 1;
    case FileEditor::Hybrid: return 2 * kHybridWordCount;
    case FileEditor::Kompakt: return c.parameterCount;
    case FileEditor::Mervo: return c.imageSize;
    case FileEditor::Stm32Kompakt: return 129;
  }
  return 0;
}

uint8_t parameterChecksum(const std::vector<uint8_t>& image, int n) {
  // Covers the first n bytes and so leaves out the checksum stored at position n. A length beyond
  // the image is cut to its size, and a negative one becomes 0.
  const int count = std::min<int>(n, static_cast<int>(image.size()));
  return engine::checksumOf(image.data(), static_cast<size_t>(std::max(count, 0)));
}

std::optional<std::vector<uint8_t>> defaultImage(const FileContext& c, const FileSpec& s, std::vector<uint8_t> image) {
  const auto lay = [&image](const Column* col) {
    // Done before the test for a column, so the image has at least 32 bytes even when there are no
    // defaults to lay over it.
    if (image.size() < 32) image.resize(32, 0);
    if (!col) return;
    for (size_t i = 0; i < 32; ++i)
      if ((*col)[i] >= 0) image[i] = static_cast<uint8_t>((*col)[i]);
  };
  switch (c.editor) {
    case FileEditor::Classic:
      lay(classicColumn(c));
      // Cuts a longer image, so the standard file written from it has exactly 32 bytes.
      image.resize(32);
      return image;
    case FileEditor::HybridModule: {
      const int n = s.n;
      if (static_cast<int>(image.size()) < n + 1) image.resize(static_cast<size_t>(n + 1), 0);
      if (c.selectedModule == 0) {
        // With another machine type, module 0 keeps the values of the image and just gets a new
        // checksum.
        if (c.selectedMachineType == machines::kHybridModuleMachine1)
          for (int i = 0; i < n; ++i) {
            // i / 2, halves to the even neighbour.
            const int half = i / 2;
            // i = 3 is 1.5 and becomes 2, i = 5 is 2.5 and also becomes 2, i = 7 is 3.5 and
            // becomes 4. The highest index, 262, gives 131 and fits a byte.
            image[static_cast<size_t>(i)] = static_cast<uint8_t>((i % 2 == 1 && half % 2 == 1) ? half + 1 : half);
          }
      } else {
        lay(hybridModuleColumn(c.selectedModule));
      }
      image.resize(static_cast<size_t>(n + 1));
      // Must come after all parameter bytes are in place, or the checksum test of the next load
      // would reject the file.
      image[static_cast<size_t>(n)] = parameterChecksum(image, n);
      return image;
    }
    case FileEditor::Hybrid:
      return std::vector<uint8_t>(2 * kHybridWordCount, 0);
    case FileEditor::Kompakt:
      if (c.selectedMachineType == machines::kQv12_09) return std::vector<uint8_t>(kKompakt20.begin(), kKompakt20.end());
      if (c.selectedMachineType == machines::kQv14_12) return std::vector<uint8_t>(kKompakt21.begin(), kKompakt21.end());
      return std::nullopt;
    default:
      // No defaults for these editors. standardLoad() does not ask for them either, but clears the
      // image when their file is too short.
      return std::nullopt;
  }
}

namespace {
// (6, 15) naming the standard file it concerns, with its folder on this
// computer: the file is installation data the user may have to put there.
QString standardFileMissing(FileMessageHost& host, const FileSpec& s) {
  return host.text(6, 15) + QStringLiteral("\n") + svc::localPath(s.standardPath);
}
}  // namespace

FileOutcome standardLoad(const FileContext& c, std::vector<uint8_t> image, FileMessageHost& host) {
  FileOutcome o;
  o.spec = standardFileSpec(c);
  const FileSpec& s = o.spec;
  const int keep = imageBytes(c, s);
  // Makes room for the whole layout, so that the checksum position can be read later on.
  if (static_cast<int>(image.size()) < keep) image.resize(static_cast<size_t>(keep), 0);

  const std::optional<QByteArray> existing = readWhole(s.standardPath);
  if (!existing && QFile::exists(svc::localPath(s.standardPath))) {
    // There but unreadable: reported, and never replaced by the defaults.
    o.image = image;
    // The answer is not needed, as the load ends with a cleared status either way; `stopped` still
    // records a break-off.
    notice(o, host, 4, standardFileMissing(host, s));
    clearStatus(o);
    return o;
  }
  // A missing file counts as empty from here on, so the length tests below handle both cases.
  QByteArray file = existing.value_or(QByteArray());
  const int L = static_cast<int>(file.size());

  // Clears the image over `count` bytes and ends without status text.
  const auto clearImage = [&](int count) {
    // Limited to the image's size, since `count` may be larger. Bytes beyond `count` keep their
    // content.
    std::fill(image.begin(), image.begin() + std::min<int>(count, static_cast<int>(image.size())), uint8_t{0});
    o.loadedFrom = 0;
    o.loadedCount = count;
    o.image = image;
  };

  switch (c.editor) {
    case FileEditor::Classic:
    case FileEditor::HybridModule:
    case FileEditor::Hybrid:
    case FileEditor::Kompakt: {
      // Classic and HybridModule need the full layout. For Hybrid and Kompakt one byte is enough:
      // a short but not empty file is loaded as it is, with zeros for the rest, and is not
      // replaced by defaults.
      const int limit = c.editor == FileEditor::Classic ? 32 : c.editor == FileEditor::HybridModule ? s.n + 1 : 1;
      if (L >= limit) break;
      // Asked before anything is written: if the user breaks off here, no standard file is created
      // and the image goes back without the defaults.
      if (!notice(o, host, 0, host.text(6, 16))) {
        o.image = image;
        return o;
      }
      std::optional<std::vector<uint8_t>> defaults = defaultImage(c, s, image);
      if (!defaults) break;  // no table: the load reads the empty file
      image = *defaults;
      const QByteArray bytes(reinterpret_cast<const char*>(defaults->data()), static_cast<qsizetype>(defaults->size()));
      const QString error = writeFileWhole(svc::localPath(s.standardPath), bytes);
      if (!error.isEmpty()) {
        // The defaults stay in memory and count as loaded; the file is as it was.
        const QString msg = fileFailureMessage(host.text(10, kWriteFailedText), s.standardPath, error);
        if (!notice(o, host, 4, msg)) {
          o.image = image;
          return o;
        }
        // The count is the one a normal load would give, so the caller treats the defaults like
        // loaded data.
        o.loadedCount = bytesRead(c, s);
        o.image = image;
        o.standardTaken = true;
        setStatus(o, host.text(6, 43), StatusColour::Salmon);  // not written to a file
        o.busyCleared = true;
        return o;
      }
      // The load goes on with the bytes just written and does not read the file again.
      file = bytes;
      break;
    }
    case FileEditor::Stm32Head:
      // The length decides between three cases. With n = 32, up to 31 bytes count as missing,
      // exactly 32 as a file without checksum, and from 33 on the checksum is tested further down.
      if (L < s.n) {
        const bool goOn = notice(o, host, 0, standardFileMissing(host, s));
        clearImage(s.n + 1);
        (void)goOn;
        return o;
      }
      if (L == s.n) {
        // A standard file without its checksum byte.
        loadInto(image, file, s.n);
        // Counts n bytes and not n + 1; the image's byte at the checksum position was not touched.
        o.loadedCount = s.n;
        o.image = image;
        o.standardTaken = true;
        const QString text = host.text(6, 20) + QStringLiteral(" / no CRC");
        setStatus(o, text, StatusColour::Grey);
        // Comes after setStatus() because notice() clears the status when the wait is broken off;
        // the other way round the text would return.
        notice(o, host, 4, text, false);
        return o;
      }
      break;
    case FileEditor::Mervo:
      if (L < 128) {
        bool goOn = true;
        // Only this machine type gets a message; for the others the image is cleared without one.
        if (c.selectedMachineType == machines::kQ318N) goOn = notice(o, host, 0, standardFileMissing(host, s));
        (void)goOn;
        clearImage(c.imageSize);
        return o;
      }
      break;
    case FileEditor::Stm32Kompakt:
      // Just an empty or missing file is reported. One of 100 bytes is loaded, and positions 100
      // to 128 become 0.
      if (L == 0) {
        const bool goOn = notice(o, host, 0, standardFileMissing(host, s));
        (void)goOn;
        clearImage(129);
        return o;
      }
      break;
  }

  const int count = bytesRead(c, s);
  loadInto(image, file, count);
  o.loadedCount = count;
  o.image = image;
  // testsChecksum() has to be asked first, as for the other editors `n` is no valid checksum
  // position. On a mismatch the loaded bytes stay in the outcome, but standardTaken is not set.
  if (testsChecksum(c.editor) && parameterChecksum(image, s.n) != image[static_cast<size_t>(s.n)]) {
    setStatus(o, host.text(6, 17), StatusColour::Salmon);
    notice(o, host, 4, host.text(6, 17));
    return o;
  }
  setStatus(o, host.text(6, 20), StatusColour::Green);
  o.standardTaken = true;
  o.busyCleared = true;
  return o;
}

FileOutcome readUserFile(const FileContext& c, std::vector<uint8_t> image, const QString& dialogResult,
                         FileMessageHost& host) {
  FileOutcome o;
  o.spec = standardFileSpec(c);
  const FileSpec& s = o.spec;
  // Set before the first test, so a cancelled or refused file hands back the image as it came in.
  o.image = image;
  clearStatus(o);
  // The dialog's answer for a cancel; any other text is taken as a path.
  if (dialogResult == QLatin1String("ABBRUCH")) {
    o.busyCleared = true;
    return o;
  }
  int minimum = 0;
  switch (c.editor) {
    case FileEditor::Classic: minimum = 32; break;
    case FileEditor::HybridModule: minimum = s.n + 1; break;
    // 32 bytes are accepted even where the layout is longer. The rest is filled with zeros, and
    // the checksum test below decides whether the block counts.
    case FileEditor::Stm32Head: minimum = 32; break;
    // A file shorter than the layout would leave most of the block not from
    // the file, yet marked as loaded: refused like a short file.
    case FileEditor::Hybrid: minimum = 2 * kHybridWordCount; break;
    case FileEditor::Kompakt: minimum = c.parameterCount; break;
    case FileEditor::Mervo: minimum = 128; break;
    case FileEditor::Stm32Kompakt: minimum = std::max(c.parameterCount, 128); break;
  }
  std::optional<QByteArray> file;
  if (!dialogResult.isEmpty()) file = readWhole(dialogResult);
  // A minimum of 0 comes from a parameter count that is not set; without this test an empty file
  // would pass as loaded.
  if (!file || file->size() < minimum || minimum <= 0) {
    // busyCleared is left unset when the wait was broken off; the same holds for the checksum
    // message below.
    if (notice(o, host, 4, host.text(6, 15))) o.busyCleared = true;
    return o;
  }
  // For Stm32Kompakt the count equals the minimum tested above, so each byte counted as loaded
  // really comes from the file. bytesRead() would give 129.
  const int count = c.editor == FileEditor::Stm32Kompakt ? std::max(c.parameterCount, 128) : bytesRead(c, s);
  // The image must hold both the editor's layout and the bytes read, whichever is larger.
  const int keep = std::max(imageBytes(c, s), count);
  if (static_cast<int>(image.size()) < keep) image.resize(static_cast<size_t>(keep), 0);
  loadInto(image, *file, count);
  o.loadedCount = count;
  o.image = image;
  // On a mismatch the new bytes are already in the outcome, but markValid and refreshGrid stay
  // unset, so the caller must look at these flags and not just at the image.
  if (testsChecksum(c.editor) && parameterChecksum(image, s.n) != image[static_cast<size_t>(s.n)]) {
    setStatus(o, host.text(6, 17), StatusColour::Salmon);
    if (notice(o, host, 4, host.text(6, 17))) o.busyCleared = true;
    return o;
  }
  setStatus(o, host.text(6, 25), StatusColour::Green);
  o.refreshGrid = true;
  o.markValid = true;
  o.busyCleared = true;
  return o;
}

FileOutcome writeDateiResult(const QString& dialogResult, FileMessageHost& host) {
  FileOutcome o;
  // The text must match exactly; an empty or any other answer is shown as not saved.
  if (dialogResult == QLatin1String("ok")) setStatus(o, host.text(6, 26), StatusColour::Green);
  else setStatus(o, host.text(6, 43), StatusColour::Salmon);
  o.busyCleared = true;
  return o;
}

std::optional<QByteArray> saveFileBytes(const SaveSource& src, int parameteranzahl) {
  const auto take = [&src](int count) {
    // The result has exactly `count` bytes: a longer image is cut, a shorter one is followed by
    // zeros.
    QByteArray out(std::max(count, 0), '\0');
    for (int i = 0; i < out.size() && i < static_cast<int>(src.image.size()); ++i)
      out[i] = static_cast<char>(src.image[static_cast<size_t>(i)]);
    return out;
  };
  switch (src.family) {
    case 0: return take(32);
    case 1: return take(2 * kHybridWordCount);
    case 2: return take(src.parameterCount);
    case 3:
      // This one module has one byte more than the rest of its family: with a parameteranzahl of
      // 32, 33 bytes are saved instead of 32.
      if (src.machineType == machines::kQ318N && src.selectedModule == 2) return take(parameteranzahl + 1);
      return take(parameteranzahl);
    case 4:
    case 5: return take(parameteranzahl + 1);
    case 6:
      // Family 6 has a file for module 1 alone; nullopt tells the caller that there is nothing to
      // write.
      if (src.selectedModule == 1) return take(parameteranzahl + 1);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::vector<uint8_t> hybridWordsToBytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> out(words.size() * 2);
  for (size_t i = 0; i < words.size(); ++i) {
    // Low byte first: 0x1234 is stored as 0x34, 0x12. hybridWordsFromBytes() relies on the same
    // order.
    out[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  return out;
}

std::vector<uint16_t> hybridWordsFromBytes(const std::vector<uint8_t>& bytes) {
  // A single byte left at the end is dropped: 5 bytes give 2 words.
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::optional<QByteArray> readFileHead(const QString& localFile, int need) {
  svc::LocalFile file = svc::readLocalFile(localFile, kMaxParameterFileBytes);
  // A file shorter than `need` gives no result, so a caller that gets bytes has exactly `need` of
  // them.
  if (!file.ok() || file.bytes.size() < need) return std::nullopt;
  file.bytes.truncate(need);
  return std::move(file.bytes);
}

std::optional<QByteArray> readExistingFile(const QString& localFile) {
  svc::LocalFile file = svc::readLocalFile(localFile, kMaxParameterFileBytes);
  // A missing file gives an empty array and an unreadable one nullopt, so the caller can tell a
  // file still to be created from one whose content it could not get.
  if (file.status == platform::InputStatus::Missing) return QByteArray();
  if (!file.ok()) return std::nullopt;
  return std::move(file.bytes);
}

// An empty result means success, otherwise it holds the error text; standardLoad() tests it with
// isEmpty().
QString writeFileWhole(const QString& localFile, const QByteArray& bytes) {
  // Written here rather than through QSaveFile: a short write (a full disk, a
  // file-size limit) must fail the save, and QSaveFile was seen to commit the
  // truncated file as a success.
  return QString::fromLocal8Bit(platform::writeFileWhole(QFile::encodeName(localFile).toStdString(),
                                                         std::string_view(bytes.constData(), size_t(bytes.size()))));
}

QString fileFailureMessage(const QString& text, const QString& windowsPath, const QString& error) {
  // Shows the path as it is on this computer, on a line of its own between the message and the
  // system's error text.
  return text + QStringLiteral("\n") + svc::localPath(windowsPath) + QStringLiteral("\n") + error;
}

}  // namespace params
