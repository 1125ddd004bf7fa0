/*
 * Fills the program's text tables from one language file and answers lookups by group and number.
 * load() settles which language is current, works out the path and passes it to loadFile(), which
 * pulls fields one at a time from a ListFieldReader and keeps its place within the record. Each
 * text is stored as soon as its fourth field has been read, so the tables change while the file is
 * still being checked. Window texts also go to the setter registered for their group, which
 * therefore has to be in place before the load.
 */
#include "lists/language_table.h"

#include <optional>

#include "lists/code_pages.h"
#include "lists/list_field_reader.h"
#include "platform/install_paths.h"

#include <QDir>
#include <QFileInfo>

namespace lists {
namespace {

// The position in this array is the language index. codePageForLanguage() is called with the same
// index, so reordering or inserting a row here would decode files with another language's code
// page. Row 0 also serves every index out of range.
constexpr LanguageInfo kLanguages[kLanguageCount] = {
    {"deutsch", "dsch", "flagge_deutschland.jpg"},
    {"englisch", "eng", "flagge_grossbritannien.jpg"},
    {"franzoesisch", "franz", "flagge_frankreich.jpg"},
    {"spanisch", "span", "flagge_spanien.jpg"},
    {"italienisch", "ita", "flagge_italien.jpg"},
    {"portugiesisch", "port", "flagge_portugal.jpg"},
    {"niederlaendisch", "nied", "flagge_niederlande.jpg"},
    {"norwegisch", "norw", "flagge_norwegen.jpg"},
    {"schwedisch", "schw", "flagge_schweden.jpg"},
    {"daenisch", "dan", "flagge_daenemark.jpg"},
    {"finnisch", "fin", "flagge_finnland.jpg"},
    {"polnisch", "poln", "flagge_polen.jpg"},
    {"ungarisch", "ung", "flagge_ungarn.jpg"},
    {"rumaenisch", "rum", "flagge_rumaenien.jpg"},
    {"tschechisch", "tsch", "flagge_tschechien.jpg"},
    {"tuerkisch", "tuerk", "flagge_tuerkei.jpg"},
    {"griechisch", "greek", "flagge_griechenland.jpg"},
    {"russisch", "rus", "flagge_russland.jpg"},
};

// Counted in decoded characters and tighter than the reader's own limit: a text of 101 to 255
// characters is refused as bad text, a longer one already as an overflowing field.
constexpr int kMaxTextLength = 100;
constexpr int kMaxGroup = 20;
constexpr int kMaxNumber = 9999;

// Groups 2, 18, 19 and 20 can hold messages but no window texts, so an F record for them makes the
// file bad.
bool groupHasCaptionSetter(int group) { return group == 1 || (group >= 3 && group <= 17); }

// The language folders ship in lower case, but a user may have copied a tree
// with other spelling; match each component without regard to case.
QString resolvePath(const QString& root, const QString& folder, const QString& file) {
  std::filesystem::path dir = platform::resolveCaseInsensitive(root.toStdString(), folder.toStdString());
  return QString::fromStdString(platform::resolveCaseInsensitive(dir, file.toStdString()).string());
}

}  // namespace

// -1 and 18 both become 0, while 17 stays 17. kNoLanguageLoaded (255) would become 0 as well, so
// code that must tell "nothing loaded" from German has to test for it before calling this.
int normalizedLanguageIndex(int index) { return index >= 0 && index < kLanguageCount ? index : 0; }

const LanguageInfo& languageInfo(int index) { return kLanguages[normalizedLanguageIndex(index)]; }

LanguageTable::LanguageTable()
    : LanguageTable(QString::fromStdString(platform::resolveCaseInsensitive(platform::installRoot(), "language").string())) {}

LanguageTable::LanguageTable(QString languageRoot) : root_(std::move(languageRoot)) {}

QString LanguageTable::languageFolder() const {
  return loadedIndex_ == kNoLanguageLoaded ? QString() : QString::fromLatin1(languageInfo(loadedIndex_).folder) + u'/';
}

QString LanguageTable::textFileName() const {
  return loadedIndex_ == kNoLanguageLoaded ? QString()
                                           : QStringLiteral("formular.") + QString::fromLatin1(languageInfo(loadedIndex_).suffix);
}

// The order matters: the comparison needs the old index, and textFileName() reads loadedIndex_, so
// the new index must be stored before the path is built. The index stays changed even if the file
// turns out to be missing, so a second try with the same language reports no language change.
LoadResult LanguageTable::load(int index) {
  index = normalizedLanguageIndex(index);
  const bool changed = index != loadedIndex_;
  loadedIndex_ = index;
  filePath_ = resolvePath(root_, QString::fromLatin1(languageInfo(index).folder), textFileName());
  LoadResult result = loadFile(filePath_, index);
  result.languageChanged = changed;
  return result;
}

// The index only selects the code page here; loadedIndex_ and filePath_ stay as they are, while
// the texts go into the same tables that load() fills.
LoadResult LanguageTable::loadFile(const QString& path, int index) {
  LoadResult result;
  const ListFileData file = readListFile(path);
  if (file.status != ListFileData::Ok) {
    languageError_ = true;
    result.status = LoadStatus::MissingFile;
    result.reason = file.status == ListFileData::Unreadable ? QStringLiteral("language file unreadable: %1").arg(file.error)
                                                            : QStringLiteral("language file missing or empty");
    return result;
  }

  ListFieldReader reader(file.bytes, codePageForLanguage(index));
  // Number of the field expected next, 1 to 4, with 5 for everything after the text. Field 4 is
  // reached only through fields 1 to 3 of the same record, so group, kind and number are never
  // left over from an earlier one.
  int position = 1;
  int group = 0;
  QChar kind;
  int number = 0;
  auto bad = [&](int line, const QString& why) {
    languageError_ = true;
    result.status = LoadStatus::BadFile;
    result.badLine = line;
    result.reason = why;
    return result;
  };

  for (;;) {
    // Taken before the read, because reading the last field of a record consumes its LF and moves
    // the reader on to the next line.
    const int line = reader.line();
    const ListField field = reader.read();
    // A field longer than 255 characters cannot be stored; the file is bad
    // rather than silently cut short.
    if (field.overflow) return bad(line, QStringLiteral("field longer than 255 characters"));
    // A field cut off by the end of the file is not used.
    if (reader.atEnd()) break;

    switch (position) {
      case 1: {
        // An empty field reads as 0, so a blank line between records stops the load here as a bad
        // group.
        const auto v = listInteger(field.text);
        if (field.quoted || v <= 0 || v > kMaxGroup) return bad(line, QStringLiteral("bad group"));
        group = int(v);
        break;
      }
      case 2:
        // An empty pair of quotes passes here and is refused only when field 4 finds no matching
        // kind. Lower-case letters count like capitals.
        if (!field.quoted || field.length > 1) return bad(line, QStringLiteral("bad kind"));
        kind = field.length == 1 ? field.text[0].toUpper() : QChar();
        break;
      case 3: {
        const auto v = listInteger(field.text);
        if (field.quoted || v < 0 || v > kMaxNumber) return bad(line, QStringLiteral("bad number"));
        number = int(v);
        break;
      }
      case 4:
        if (!field.quoted || field.length > kMaxTextLength) return bad(line, QStringLiteral("bad text"));
        if (kind == u'M') {
          if (number >= kMessageNumbers) return bad(line, QStringLiteral("message number above 150"));
          messages_[group][number] = field.text;
        } else if (kind == u'B') {
          if (number >= kBatteryKinds) return bad(line, QStringLiteral("battery kind above 5"));
          batteryKinds_[number] = field.text;
        } else if (kind == u'F') {
          if (!groupHasCaptionSetter(group)) return bad(line, QStringLiteral("window text in a group without captions"));
          // Stored before the setter runs: a window it relabels may read the
          // whole table again. A refused record takes its text back out.
          const auto key = std::make_pair(group, number);
          // The old text is copied because the assignment below overwrites it. The optional keeps
          // "no entry" apart from "empty text", so a refusal either restores the text or erases
          // the key.
          const auto before = captions_.find(key);
          const std::optional<QString> previous =
              before == captions_.end() ? std::nullopt : std::optional<QString>(before->second);
          captions_[key] = field.text;
          const auto setter = setters_.find(group);
          if (setter != setters_.end() && setter->second && !setter->second(number, field.text)) {
            if (previous) captions_[key] = *previous;
            else captions_.erase(key);
            return bad(line, QStringLiteral("unknown window text number"));
          }
        } else {
          return bad(line, QStringLiteral("bad kind"));
        }
        ++result.appliedRecords;
        break;
      default:
        break;  // fields after the fourth are ignored
    }

    // A record may end early: a line with just a group and a kind is counted in recordsCounted but
    // not in appliedRecords, and the next line starts at field 1 again.
    if (field.endOfRecord) {
      ++result.recordsCounted;
      position = 1;
    } else if (position < 5) {
      ++position;
    }
  }

  // With seven complete lines the status is BadFile, yet their texts stay in the tables and
  // badLine stays 0.
  if (result.recordsCounted < kMinLanguageRecords) {
    languageError_ = true;
    result.status = LoadStatus::BadFile;
    result.reason = QStringLiteral("fewer than %1 records").arg(kMinLanguageRecords);
  }
  return result;
}

QString LanguageTable::text(int group, int number) const {
  if (group < 1 || group > kMessageGroups || number < 0 || number >= kMessageNumbers) return {};
  return messages_[group][number];
}

QString LanguageTable::caption(int group, int number) const {
  const auto it = captions_.find({group, number});
  return it == captions_.end() ? QString() : it->second;
}

QString LanguageTable::batteryKind(int number) const {
  return number >= 0 && number < kBatteryKinds ? batteryKinds_[number] : QString();
}

// Replaces an earlier setter of the group. Captions already loaded are not replayed; the setter
// sees only records read from now on.
void LanguageTable::setCaptionSetter(int group, CaptionSetter setter) { setters_[group] = std::move(setter); }

}  // namespace lists
