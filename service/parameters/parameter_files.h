#pragma once
// Parameter files of the seven editor windows: where the standard file of a
// module or model lies, its layout, the built-in defaults that rebuild a
// missing or short one, the load of the standard file (StandardLoad), the load
// of a user file (ReadDatei after the file dialog) and the bytes a save writes.
//
// Plain code on bytes: the editor passes its image in and takes an outcome
// back (the new image, the positions whose machine copy it must clear, the
// status line, whether the grid is refreshed and the module marked valid).
// Messages go through a small host the window fills with the message window
// and its Closing/UserAbort flags. Paths are in the program's Windows form and
// mapped with svc::localPath() only where a file is touched.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace params {

// Bound on a parameter file read: the largest image is a few kilobytes.
inline constexpr qint64 kMaxParameterFileBytes = 4 * 1024 * 1024;

// The seven editors; the value of each is its controller family, except the
// STM32 head editor, which also serves the charger module of the Mervo type 35.
enum class FileEditor : uint8_t {
  Classic = 0,       // frmparameter_modul
  Hybrid = 1,        // hybridParameter (78 words)
  Kompakt = 2,       // kompaktParameter
  Mervo = 3,         // MervoParameter
  HybridModule = 4,  // M_Hybridmodul_Parameter_Modul
  Stm32Head = 5,     // M_KopfSTM32_Parameter_Modul
  Stm32Kompakt = 6,  // STM32_Kompakt_Parameter
};

inline constexpr int kHybridWordCount = 78;
inline constexpr int kSlots = 21;

// What the editor knows when it loads or saves (a copy of the program-wide
// state it reads, so the tests need no globals).
struct FileContext {
  FileEditor editor = FileEditor::Classic;
  int selectedModule = 0;
  int selectedMachineType = 0;
  int machineType = 0;  // MachineType (the Mervo charger row and the STM32 head)
  std::array<uint8_t, kSlots> typeVariant{};
  std::array<uint8_t, kSlots> typeVersion{};
  uint8_t subFamily = 0;
  bool groupTX = false, groupQ355T = false, groupQ336T = false, groupQ31TU = false;
  int parameterCount = 32;  // ParameterCount of the compact editors
  int imageSize = 128;      // Mervo image in memory: 128, or 238 in supervisor/CAN mode
  // Modultyp and n as they stand: modules without an entry keep them.
  QString modultyp;
  int n = 32;
  // MachineDataPath, Windows form, ending with "\".
  QString machineDataPath = QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten\\");
};

// Where the files of the current module or model lie and what they are called.
struct FileSpec {
  QString machineFolder;  // e.g. "qv305_355", "TX_Mediumrange", "q12s"
  QString folder;         // below MachineDataPath, ending with "modulparameter\" (+ model "\")
  QString dialogRoot;     // "maschinendaten\" + folder
  QString modultyp;       // extension of the editor's files and the dialog's filter
  QString standardSuffix; // extension of the standard file (differs for the second drive)
  int n = 0;              // image size of the module editors (0 for the controllers)
  QString standardPath;   // Windows form: MachineDataPath + folder + "standard." + suffix
};

// Chooses folder, names and n from the tables (StandardLoad's step 2).
FileSpec standardFileSpec(const FileContext& ctx);

// Bytes an editor keeps per image (the span whose machine copy a load clears).
int imageBytes(const FileContext& ctx, const FileSpec& spec);

// Colour of the status line.
enum class StatusColour : uint8_t { Grey, Green, Salmon };

struct FileOutcome {
  FileSpec spec;
  std::vector<uint8_t> image;  // the editor's image afterwards
  int loadedFrom = 0;          // machine copy of [loadedFrom, loadedFrom + loadedCount) -> 0
  int loadedCount = 0;
  bool statusSet = false;      // the status line was set (false: left as it was)
  QString statusText;          // empty text on grey: cleared
  StatusColour statusColour = StatusColour::Grey;
  bool refreshGrid = false;    // FillGrid
  bool markValid = false;      // ParameterImageValid(SelectedModule)
  bool busyCleared = false;    // the handler reached its regular end
  bool stopped = false;        // Closing or UserAbort ended it after a message
  bool standardTaken = false;  // the image now holds the standard values (from the file, or the defaults)
  std::vector<QString> messages;  // texts shown in the message window, in order
};

// The window's side: texts, the message window and the two flags.
class FileMessageHost {
 public:
  virtual ~FileMessageHost() = default;
  virtual QString text(int group, int number) = 0;
  // Shows `message` without buttons in `colour` and waits until the user closes
  // it; hides it afterwards when `hide`. Returns true when the handler may go
  // on, false when Closing or UserAbort was set meanwhile.
  virtual bool noticeAndWait(int colour, const QString& message, bool hide) = 0;
};

// StandardLoad: loads the standard file into `image` (the module's row, the
// controller's bytes, or the 78 hybrid words as 156 bytes low byte first).
// Creates or replaces the standard file only where the editor rebuilds it
// from its built-in defaults.
FileOutcome standardLoad(const FileContext& ctx, std::vector<uint8_t> image, FileMessageHost& host);

// ReadDatei after the dialog: `dialogResult` is what FileSaveOpen returned in
// mode "Open" ("ABBRUCH", "" or a Windows-form path). Never changes a file.
FileOutcome readUserFile(const FileContext& ctx, std::vector<uint8_t> image, const QString& dialogResult,
                         FileMessageHost& host);

// WriteDatei after the dialog: the status line for its result ("ok" or other).
FileOutcome writeDateiResult(const QString& dialogResult, FileMessageHost& host);

// The built-in default image of the module or model, laid over `image`
// (cells without a default keep their value); nullopt where the editor has
// no defaults (it then reports a missing file instead).
std::optional<std::vector<uint8_t>> defaultImage(const FileContext& ctx, const FileSpec& spec,
                                                 std::vector<uint8_t> image);

// What a save writes, by ControllerFamily, from the editor's image.
struct SaveSource {
  int family = 0;             // ControllerFamily
  int machineType = 0;        // MachineType
  int selectedModule = 0;     // SelectedModule
  int parameterCount = 32;    // ParameterCount (family 2)
  std::vector<uint8_t> image; // module row, ParameterBytes, or hybrid words as bytes
};
// The file contents; nullopt when nothing is written (family 6, module other than 1).
std::optional<QByteArray> saveFileBytes(const SaveSource& src, int parameteranzahl);

// Hybrid words <-> file bytes (low byte first, each word its low 16 bits).
std::vector<uint8_t> hybridWordsToBytes(const std::vector<uint16_t>& words);
std::vector<uint16_t> hybridWordsFromBytes(const std::vector<uint8_t>& bytes);

// ParameterChecksum over bytes [0, n).
uint8_t parameterChecksum(const std::vector<uint8_t>& image, int n);

// The first `need` bytes of a local file of at most kMaxParameterFileBytes;
// nullopt when it is missing, not a regular file, unreadable or shorter.
std::optional<QByteArray> readFileHead(const QString& localFile, int need);

// The bytes of a local file a writer is about to replace and keeps behind its
// own: empty when there is no such file, nullopt when there is one but it
// cannot be read (a folder, a device, a pipe, a file too large), in which case
// the writer must leave it alone.
std::optional<QByteArray> readExistingFile(const QString& localFile);

// Writes `bytes` whole or not at all: a temporary file in the target folder,
// flushed to the disk, then renamed over the target. Returns the system's error text, empty on success.
QString writeFileWhole(const QString& localFile, const QByteArray& bytes);

// The message of a failed write or delete: the language text, the file as a
// path on this computer and the system's error.
QString fileFailureMessage(const QString& text, const QString& windowsPath, const QString& error);
inline constexpr int kWriteFailedText = 19;   // group 10
inline constexpr int kDeleteFailedText = 20;  // group 10

}  // namespace params
