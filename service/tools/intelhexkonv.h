#pragma once
// Intel-HEX firmware files into the fixed-size flash images (".PIC") that the
// firmware download sends into the controllers. Plain code: source bytes,
// target and conversion type in; image, checksum and status text out. The
// batch (reading the chosen files, naming and writing the images) sits on top
// of it and takes its calendar date from a source tests can set.
#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace svc::tools {

enum class HexTarget {
  HeadCpuPic,         // head CPU on a PIC18
  ServiceModule,      // service module, conventional image
  ServiceModuleCan,   // service module, CAN variant
  CleanModule,
  DriveModule,        // ZAPI drive module (*.h86)
  HeadCpuStm32,       // head CPU on an STM32 (hybrid head module)
};

// Conversion type of the STM32 head CPU (option buttons KonvTyp(0..2)).
enum class Stm32Type { Konventionell = 0, KonvZelk = 1, Zelk = 2 };

// Expected boot-block bytes per target, in the order of the compared
// positions. A target without a usable entry (unset, missing, wrong length)
// converts nothing: its values must come from the boot blocks in the field.
struct BootBlocks {
  std::optional<QByteArray> headCpuPic, serviceModule, cleanModule, headCpuStm32, serviceModuleCan;
  const std::optional<QByteArray>* of(HexTarget target) const;
  // Reads "bootblock.ini": lines "Key=hex bytes" (blanks between the pairs
  // optional), "unset" or anything not exactly the target's byte count leaves
  // the entry empty. A missing file gives all entries empty.
  static BootBlocks fromIni(const QByteArray& text);
  static BootBlocks load(const QString& localFile);
};

namespace status {
inline const QString kOpened = QStringLiteral("Quelldatei geöffnet");
inline const QString kBadChecksum = QStringLiteral("falsche Blockprüfsumme");
inline const QString kUnknownType = QStringLiteral("unbekannter Blocktyp");
inline const QString kBadSegmentLength = QStringLiteral("falsche Segmentadresslänge");
inline const QString kBadSegment = QStringLiteral("falsche Segmentadresse");
inline const QString kBootBlock = QStringLiteral("Bootblock inkompatibel");
inline const QString kBootBlockMissing = QStringLiteral("Bootblock-Sollwerte fehlen (bootblock.ini)");
// The same, naming the file the values were looked for in.
inline QString bootBlockMissingText(const QString& file) {
  return QStringLiteral("Bootblock-Sollwerte fehlen (%1)").arg(file);
}
inline const QString kCrc = QStringLiteral("Datei fehlerhaft (CRC-Fehler)");
inline const QString kConverted = QStringLiteral("INTEL-Hexfile erfolgreich konvertiert als:  ");
inline const QString kWriteFailed = QStringLiteral("Fehler beim Schreiben: ");
inline const QString kUnreadable = QStringLiteral("Quelldatei nicht lesbar");
}  // namespace status

// Value of one hexadecimal digit; any other character counts 0.
int hexDigitValue(char c);

struct ConversionResult {
  bool ok = false;       // image complete and checked: to be written
  QByteArray image;      // the PicImage (only when ok)
  uint16_t sum = 0;      // the stored (ZAPI: the checked) 16-bit checksum
  QString status;        // failure text; empty when ok or when no end record came
};

// Converts one source held in memory.
ConversionResult convertHex(QByteArrayView source, HexTarget target, Stm32Type type, const BootBlocks& boot);

// "(YYYYMMDD)": the date tag every converter puts into its output names.
QString dateTag(const QDate& date);
// The calendar date of the output names; tests set a fixed one.
QDate today();
void setTodayForTests(std::optional<QDate> date);

// base + DateTag + "CS" + low byte + high byte (two upper-case digits each) + ".PIC".
QString outputName(const QString& base, const QDate& date, uint16_t sum);

// Writes `bytes` to `folder`/`name` whole: under a temporary name, then
// renamed. An existing file is never replaced: "_1", "_2", ... go before the
// extension. Returns the name written, or nothing when no file was left.
std::optional<QString> writeNewFile(const QString& folder, const QString& name, const QByteArray& bytes);

// The chosen files of one selection (at most five).
struct HexSelection {
  static constexpr int kMaxSources = 5;
  QString folder;        // local folder of the chosen files
  QStringList names;     // file names without folder, as shown in the grid
  QStringList bases;     // names up to their first "."
  int count() const { return int(names.size()); }
};

// Selection rule of the converters: names taken from full paths (all in one
// folder, as the open dialog returns them), a repeated name dropped, the first
// five kept; each base name is the name up to its first ".".
HexSelection selectSources(const QStringList& paths);

// The open dialog per target (the window's targets: the service module stands
// for both of its images). Folders are Windows-form paths below the machine
// data root; map them with svc::localPath().
QString defaultFolder(HexTarget target);
QString fileFilter(HexTarget target);
// The message shown when the files of `localFolder` may not be converted for
// the target (folders compared ignoring case); nothing when they may.
std::optional<QString> folderRefusal(HexTarget target, const QString& localFolder);
// "bootblock.ini" in the install root, mapped onto the local file system.
QString bootBlockFile();

// Converts every source of `selection` in order; one status text per source
// (status::kOpened where a source ended without an end record).
QStringList convertBatch(const HexSelection& selection, HexTarget target, Stm32Type type, const BootBlocks& boot,
                         const QDate& date);

}  // namespace svc::tools
