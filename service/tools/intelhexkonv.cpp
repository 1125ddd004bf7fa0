/*
 * Turns Intel-HEX sources into checksummed flash images and writes them beside their sources.
 * convertBatch reads each selected file and passes it to convertHex, which places the records in a
 * pre-filled work area and hands that to finish at the end record. There the target decides which
 * blocks are copied, how the sum is formed and which boot bytes must match, before the area is cut
 * to image size. Only a result marked ok gets a name from its date and checksum and reaches
 * writeNewFile; other results just yield a status text. The one program-wide state is the fixed
 * date for tests.
 */
#include "intelhexkonv.h"

#include "base/local_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cctype>
#include <unistd.h>

namespace svc::tools {

namespace {

// What the reader does with the records of one target.
struct TargetData {
  int workSize;      // work area (bytes)
  char fill;         // unprogrammed flash
  int imageSize;     // bytes of the written image: the start of the work area
  int placedBanks;   // data of banks below this are placed, the rest only read
  bool dropPastEnd;  // bytes beyond the work area are dropped, not refused
  bool acceptsStartAddress;  // type 05 with four data bytes
};

// The placedBanks value 256 lets every bank through that bankOf can return, leaving the size check
// to decide. The CAN variant works on twice its image size because finish copies a block down from
// the upper half.
TargetData targetData(HexTarget target) {
  switch (target) {
    case HexTarget::HeadCpuPic: return {0x20000, char(0xFF), 0x20000, 2, false, false};
    case HexTarget::ServiceModule: return {0x10000, char(0xFF), 0x10000, 1, true, false};
    case HexTarget::ServiceModuleCan: return {0x40000, char(0xFF), 0x20000, 256, false, true};
    case HexTarget::CleanModule: return {0x10000, char(0xFF), 0x10000, 1, true, false};
    case HexTarget::DriveModule: return {0x20000, char(0x00), 0x20000, 256, false, false};
    case HexTarget::HeadCpuStm32: return {0x80000, char(0xFF), 0x80000, 256, false, true};
  }
  return {0, 0, 0, 0, false, false};
}

// The bank of an upper address U, or -1 when the target does not take U.
int bankOf(HexTarget target, int upper) {
  switch (target) {
    case HexTarget::HeadCpuPic:
    case HexTarget::ServiceModule:
    case HexTarget::CleanModule:
      // Code banks 0 and 1, ID locations, configuration bits, data EEPROM.
      return (upper == 0x0000 || upper == 0x0001 || upper == 0x0020 || upper == 0x0030 || upper == 0x00F0) ? upper
                                                                                                          : -1;
    case HexTarget::ServiceModuleCan:
    case HexTarget::HeadCpuStm32:
      // The low byte of the upper address is the bank: 0x0801 gives bank 1, so its data start at
      // work offset 0x10000. The size check in convertHex catches banks beyond the work area.
      return (upper >> 8) == 0x08 ? (upper & 0xFF) : -1;
    case HexTarget::DriveModule:
      return (upper == 0x00C0 || upper == 0x00C1) ? upper - 0x00C0 : -1;
  }
  return -1;
}

// Offsets into the work area, in the order of the bytes in the ini entry. Their number must equal
// the size given for that key in BootBlocks::fromIni. The drive module has none because finish
// tests its type letters instead.
std::vector<int> bootPositions(HexTarget target) {
  switch (target) {
    case HexTarget::HeadCpuPic: return {0x0008, 0x0009, 0x001C, 0x001D, 0x167E, 0x167F};
    case HexTarget::ServiceModule: return {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005};
    case HexTarget::CleanModule: return {0x000C, 0x000D, 0x001C, 0x001D, 0x185C, 0x185D};
    case HexTarget::HeadCpuStm32: return {0x7FFFA, 0x7FFFB};
    case HexTarget::ServiceModuleCan: return {0x1FFFA, 0x1FFFB};
    case HexTarget::DriveModule: return {};
  }
  return {};
}

uint8_t at(const QByteArray& image, int offset) { return uint8_t(image[offset]); }

// Both ends are included, and the sum is kept modulo 65536.
uint16_t byteSum(const QByteArray& image, int from, int to) {
  uint32_t sum = 0;
  for (int i = from; i <= to; ++i) sum += at(image, i);
  return uint16_t(sum);
}

// Little-endian words from `from` (even) up to the byte `to` (odd).
uint16_t wordSum(const QByteArray& image, int from, int to) {
  // The 32-bit total may wrap on a large image, which does no harm: wrapping modulo 2^32 leaves
  // the low 16 bits correct.
  uint32_t sum = 0;
  for (int i = from; i + 1 <= to; i += 2) sum += uint32_t(at(image, i)) | uint32_t(at(image, i + 1)) << 8;
  return uint16_t(sum);
}

// The target must not start inside the source range, as std::copy_n copies forwards. The blocks
// used in finish lie apart.
void copyWithin(QByteArray& image, int from, int count, int to) {
  std::copy_n(image.constData() + from, count, image.data() + to);
}

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void store(QByteArray& image, int offset, uint16_t sum) {
  image[offset] = char(sum & 0xFF);
  image[offset + 1] = char(sum >> 8);
}

// Needs one expected byte for each position and does not test the length itself; fromIni stores
// only entries of the exact size.
bool bootBlockMatches(const QByteArray& image, HexTarget target, const QByteArray& expected) {
  const auto positions = bootPositions(target);
  for (size_t i = 0; i < positions.size(); ++i)
    if (image[positions[i]] != expected[qsizetype(i)]) return false;
  return true;
}

// Word sum of the STM32-type images: marker 0xAA 0x55 in the two bytes
// before the sum while summing, 0xFF there afterwards.
void markedWordSum(QByteArray& image, int end, const std::vector<std::pair<int, int>>& ranges, uint16_t& sum) {
  // Here `end` is the last byte of the image. With 0x7FFFF the marker is at 0x7FFFC and 0x7FFFD
  // and the sum at 0x7FFFE and 0x7FFFF. The ranges passed in reach to the marker, so it adds the
  // word 0x55AA; summing the finished image again without putting the marker back gives a
  // different value.
  image[end - 3] = char(0xAA);
  image[end - 2] = char(0x55);
  uint32_t total = 0;
  for (auto [from, to] : ranges) total += wordSum(image, from, to);
  sum = uint16_t(total);
  store(image, end - 1, sum);
  image[end - 3] = char(0xFF);
  image[end - 2] = char(0xFF);
}

// End processing of a source whose end record came: copies, checksum and
// boot-block check per target.
ConversionResult finish(QByteArray work, HexTarget target, Stm32Type type, const BootBlocks& boot) {
  ConversionResult r;
  const std::optional<QByteArray>* expected = boot.of(target);
  // Two levels of absence: a null pointer means the target needs no ini entry, an empty optional
  // means it needs one and has none. The second stops the conversion before anything is computed.
  if (expected && !*expected) {
    r.status = status::kBootBlockMissing;
    return r;
  }
  // Dereferences `expected` without a test, so it must not be called for the drive module, where
  // the pointer is null.
  auto bootOk = [&](const QByteArray& image) { return bootBlockMatches(image, target, **expected); };
  switch (target) {
    case HexTarget::HeadCpuPic: {
      // The byte at 0x161F sets how far the sum reaches. A value of 0x80 gives 0x180FD with the
      // sum at 0x180FE; the largest, 0xFF, gives 0x1FFFD, so the sum still fits in the last two
      // bytes of the work area.
      const int end = 0x100FD + 256 * at(work, 0x161F);
      r.sum = byteSum(work, 0x1600, end);
      store(work, end + 1, r.sum);
      break;
    }
    case HexTarget::ServiceModule:
      r.sum = byteSum(work, 0x1200, 0xFCFD);
      store(work, 0xFCFE, r.sum);
      break;
    case HexTarget::CleanModule:
      // Must come before the sum: the copy fills 0xD800 to 0xEDFF, which lies inside the summed
      // range.
      copyWithin(work, 0x0000, 0x1600, 0xD800);
      r.sum = byteSum(work, 0x1600, 0xF8FD);
      store(work, 0xF8FE, r.sum);
      break;
    case HexTarget::ServiceModuleCan:
      // The source block lies above the 0x20000 bytes that are written, so it has to be copied
      // before the area is truncated, and before the sum that covers its new place.
      copyWithin(work, 0x3F000, 2047, 0x1F000);
      if (!bootOk(work)) {
        r.status = status::kBootBlock;
        return r;
      }
      markedWordSum(work, 0x1FFFF, {{0x00000, 0x1FFFD}}, r.sum);
      break;
    case HexTarget::HeadCpuStm32: {
      if (type == Stm32Type::Konventionell) {
        copyWithin(work, 0x00000, 0x5000, 0x78000);
      } else {
        // Both other types take two blocks, which join without a gap: the first ends at 0x7AFFF,
        // the second starts at 0x7B000.
        copyWithin(work, 0x00000, 0x5000, 0x76000);
        copyWithin(work, 0x05800, 0x4800, 0x7B000);
      }
      if (!bootOk(work)) {
        r.status = status::kBootBlock;
        return r;
      }
      // Zelk leaves 0x05800 to 0x09FFF out of the sum, the very block copied to 0x7B000; the copy
      // itself is still summed. KonvZelk has the copies of Zelk but the sum range of
      // Konventionell.
      if (type == Stm32Type::Zelk)
        markedWordSum(work, 0x7FFFF, {{0x05000, 0x057FF}, {0x0A000, 0x7FFFD}}, r.sum);
      else
        markedWordSum(work, 0x7FFFF, {{0x05000, 0x7FFFD}}, r.sum);
      break;
    }
    case HexTarget::DriveModule: {
      const uint16_t stored = uint16_t(at(work, 0x2040) | at(work, 0x2041) << 8);
      // The summed range contains the stored checksum, so it is subtracted again. If the other
      // words add up to 0x1234 and 0x1234 is stored, the total is 0x2468 and the result 0x1234, a
      // match. The zero fill of this target adds nothing for gaps.
      const uint16_t computed = uint16_t(wordSum(work, 0x2000, 0x1FFFF) - stored);
      if (computed != stored) {
        r.status = status::kCrc;
        return r;
      }
      const char c0 = work[0x2000], c1 = work[0x2001];
      if (!((c0 == 'A' || c0 == 'P') && (c1 == 'C' || c1 == 'D') && work[0x2002] == '0' && work[0x2003] == 'T')) {
        r.status = status::kBootBlock;
        return r;
      }
      r.sum = stored;
      break;
    }
  }
  // The PIC-type targets are checked here, after their sums. The STM32-type ones were checked
  // above, and the drive module must stay excluded because bootOk would dereference null.
  if (target != HexTarget::DriveModule && target != HexTarget::ServiceModuleCan &&
      target != HexTarget::HeadCpuStm32 && !bootOk(work)) {
    r.status = status::kBootBlock;
    return r;
  }
  // Shortens only the CAN variant; for the others the image is as large as the work area.
  work.truncate(targetData(target).imageSize);
  r.image = std::move(work);
  r.ok = true;
  return r;
}

// Builds "name_N.ext" (the counter before the last ".").
QString numbered(const QString& name, int n) {
  // The last dot counts, so "a.b.PIC" with 1 becomes "a.b_1.PIC".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return name + QStringLiteral("_%1").arg(n);
  return name.left(dot) + QStringLiteral("_%1").arg(n) + name.mid(dot);
}

std::optional<QDate>& fixedToday() {
  static std::optional<QDate> date;
  return date;
}

// A source file is read whole; firmware files are a few megabytes at most.
constexpr qint64 kMaxSourceSize = 64 * 1024 * 1024;

}  // namespace

// The null pointer and the empty optional mean different things to finish, so a new target must
// return the address of its entry if it is to be checked.
const std::optional<QByteArray>* BootBlocks::of(HexTarget target) const {
  switch (target) {
    case HexTarget::HeadCpuPic: return &headCpuPic;
    case HexTarget::ServiceModule: return &serviceModule;
    case HexTarget::CleanModule: return &cleanModule;
    case HexTarget::HeadCpuStm32: return &headCpuStm32;
    case HexTarget::ServiceModuleCan: return &serviceModuleCan;
    case HexTarget::DriveModule: return nullptr;  // its type letters are fixed
  }
  return nullptr;
}

BootBlocks BootBlocks::fromIni(const QByteArray& text) {
  BootBlocks b;
  struct Key {
    const char* name;
    std::optional<QByteArray> BootBlocks::*entry;
    int size;
  };
  const Key keys[] = {{"KopfCpuPic", &BootBlocks::headCpuPic, 6},
                      {"Servicemodul", &BootBlocks::serviceModule, 6},
                      {"Cleanmodul", &BootBlocks::cleanModule, 6},
                      {"KopfCpuStm32", &BootBlocks::headCpuStm32, 2},
                      {"ServicemodulCan", &BootBlocks::serviceModuleCan, 2}};
  for (const QByteArray& raw : text.split('\n')) {
    // Trimming also removes the carriage return of Windows line ends.
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.startsWith('[')) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    QByteArray value = line.mid(eq + 1);
    value.replace(' ', "").replace('\t', "");
    for (const Key& k : keys) {
      if (key.compare(k.name, Qt::CaseInsensitive) != 0) continue;
      // Cleared before the value is checked, so the last line for a key decides: an unusable
      // repeat removes an earlier good value.
      b.*k.entry = std::nullopt;
      if (value.size() != 2 * k.size) break;
      // Needed because QByteArray::fromHex skips invalid characters instead of reporting them,
      // which would yield too few bytes.
      const bool hex = std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(uchar(c)); });
      if (hex) b.*k.entry = QByteArray::fromHex(value);
      break;
    }
  }
  return b;
}

BootBlocks BootBlocks::load(const QString& localFile) {
  // A few lines; a file far larger is not the installation's.
  const svc::LocalFile ini = svc::readLocalFile(localFile, 64 * 1024);
  if (!ini.ok()) return {};
  return fromIni(ini.bytes);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Walks from colon to colon and skips whatever lies between records. Example for the STM32 head
// CPU: ":020000040801F1" has length 2, type 04 and data 08 01; the bytes add up to 15, the check
// byte is 256 - 15 = 0xF1, and bank 1 applies to the data records that follow.
ConversionResult convertHex(QByteArrayView src, HexTarget target, Stm32Type type, const BootBlocks& boot) {
  const TargetData t = targetData(target);
  QByteArray work(t.workSize, t.fill);
  int bank = 0;
  const qsizetype n = src.size();
  auto byteAt = [&](qsizetype p) { return hexDigitValue(src[p]) * 16 + hexDigitValue(src[p + 1]); };
  auto fail = [](const QString& text) {
    ConversionResult r;
    r.status = text;
    return r;
  };
  std::array<uint8_t, 255> data{};
  qsizetype pos = 0;
  for (;;) {
    while (pos < n && src[pos] != ':') ++pos;
    if (pos >= n) return {};  // no end record: nothing written, nothing said
    ++pos;
    // Fields at fixed positions after the colon; a record cut off by the end
    // of the file counts as a file without end record.
    if (n - pos < 10) return {};
    const int length = byteAt(pos);
    const int address = byteAt(pos + 2) * 256 + byteAt(pos + 4);
    const int recordType = byteAt(pos + 6);
    // Second length test, now with the data counted: 16 data bytes need 42 characters after the
    // colon. Without it the loop below would read past the source.
    if (n - pos < 10 + 2 * length) return {};
    int sum = length + (address >> 8) + (address & 0xFF) + recordType;
    for (int k = 0; k < length; ++k) {
      data[k] = uint8_t(byteAt(pos + 8 + 2 * k));
      sum += data[k];
    }
    const int check = byteAt(pos + 8 + 2 * length);
    pos += 10 + 2 * length;
    // The outer modulo covers a sum divisible by 256, where the check byte must be 0 and not 256.
    if (check != (256 - sum % 256) % 256) return fail(status::kBadChecksum);
    switch (recordType) {
      case 0x00: {
        // Tested before the size check; otherwise a configuration record of the PIC head CPU would
        // be refused as lying outside the work area.
        if (bank >= t.placedBanks) break;  // ID locations, configuration bits, EEPROM: read, not placed
        const int offset = bank * 0x10000 + address;
        int count = length;
        if (offset + count > t.workSize) {
          if (!t.dropPastEnd) return fail(status::kBadSegment);
          // Keeps the part that fits: 16 bytes at offset 0xFFF8 of a 0x10000 area leave 8.
          count = std::max(0, t.workSize - offset);
        }
        std::copy_n(data.begin(), count, work.data() + offset);
        break;
      }
      case 0x04: {
        if (length != 2) return fail(status::kBadSegmentLength);
        const int b = bankOf(target, data[0] * 256 + data[1]);
        if (b < 0) return fail(status::kBadSegment);
        // Stays in force until the next type 04 record; before the first one, data go to bank 0.
        bank = b;
        break;
      }
      case 0x05:
        if (!t.acceptsStartAddress || length != 4) return fail(status::kUnknownType);
        break;
      case 0x01:
        return finish(std::move(work), target, type, boot);  // the rest of the file is not read
      default:
        return fail(status::kUnknownType);
    }
  }
}

QString dateTag(const QDate& date) {
  return QStringLiteral("(%1%2%3)")
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QDate today() { return fixedToday() ? *fixedToday() : QDate::currentDate(); }

void setTodayForTests(std::optional<QDate> date) { fixedToday() = date; }

// For base "fw", 5 March 2024 and sum 0x12AB the name is "fw(20240305)CSAB12.PIC". The
// upper-casing covers only the checksum part, so the base keeps its case.
QString outputName(const QString& base, const QDate& date, uint16_t sum) {
  return base + dateTag(date) + QStringLiteral("CS%1%2.PIC")
                                    .arg(sum & 0xFF, 2, 16, QLatin1Char('0'))
                                    .arg(sum >> 8, 2, 16, QLatin1Char('0'))
                                    .toUpper();
}

std::optional<QString> writeNewFile(const QString& folder, const QString& name, const QByteArray& bytes) {
  const QDir dir(folder);
  // Created in the target folder so that the rename stays on one file system. On every failing
  // return the destructor removes it.
  QTemporaryFile tmp(dir.filePath(QStringLiteral(".hexkonv-XXXXXX.tmp")));
  // On the disk before it gets its name: a power cut must not leave an empty
  // or torn image under a name that looks converted.
  if (!tmp.open() || tmp.write(bytes) != bytes.size() || !tmp.flush() || ::fsync(tmp.handle()) != 0) return std::nullopt;
  tmp.close();
  for (int n = 0; n < 10000; ++n) {
    const QString candidate = n == 0 ? name : numbered(name, n);
    const QString path = dir.filePath(candidate);
    if (QFileInfo::exists(path)) continue;
    // QFile::rename never replaces an existing file, so a file that appeared
    // meanwhile only moves us on to the next number.
    if (tmp.rename(path)) {
      // Without this the destructor would delete the finished image under its new name.
      tmp.setAutoRemove(false);
      return candidate;
    }
    // The rename failed though the name is free, so the cause is not a collision and further
    // numbers would not help.
    if (!QFileInfo::exists(path)) return std::nullopt;
  }
  return std::nullopt;
}

HexSelection selectSources(const QStringList& paths) {
  HexSelection s;
  for (const QString& path : paths) {
    if (path.isEmpty()) continue;
    const QFileInfo info(path);
    // Set again until the first name is kept, so the folder belongs to the first usable path.
    if (s.names.isEmpty()) s.folder = info.absolutePath();
    const QString name = info.fileName();
    if (name.isEmpty() || s.names.contains(name)) continue;
    if (s.count() == HexSelection::kMaxSources) break;
    s.names << name;
    // The first dot counts here, so "a.b.hex" has the base "a". Different sources can thus share a
    // base; the numbering in writeNewFile keeps their images apart.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    s.bases << (dot < 0 ? name : name.left(dot));
  }
  return s;
}

// Each source adds exactly one text, also on failure, so the list index matches the index in
// selection.names.
QStringList convertBatch(const HexSelection& selection, HexTarget target, Stm32Type type, const BootBlocks& boot,
                         const QDate& date) {
  QStringList statuses;
  const QDir dir(selection.folder);
  for (int i = 0; i < selection.count(); ++i) {
    const svc::LocalFile file = svc::readLocalFile(dir.filePath(selection.names[i]), kMaxSourceSize);
    if (!file.ok()) {
      statuses << status::kUnreadable;
      continue;
    }
    const QByteArray& source = file.bytes;
    const ConversionResult r = convertHex(source, target, type, boot);
    if (!r.ok) {
      // An empty failure text means that no end record was found.
      statuses << (r.status.isEmpty() ? status::kOpened : r.status);
      continue;
    }
    const QString name = outputName(selection.bases[i], date, r.sum);
    const auto written = writeNewFile(selection.folder, name, r.image);
    statuses << (written ? status::kConverted + *written : status::kWriteFailed + name);
  }
  return statuses;
}

}  // namespace svc::tools
