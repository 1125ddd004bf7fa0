/*
 * Builds the names and lines of the measurement logs and keeps the open files in one registry
 * keyed by owner. A caller forms a name with bareLogName() or datedLogName(), passes it to open(),
 * then hands lines from measuredValueLogLine() to write(). The map owns the QFile objects, so
 * erasing an entry closes its file, and a failed write ends a log the same way. open() joins the
 * name to the folder without cleaning it, so it has to arrive cleaned.
 */
#include "testmode/measured_value_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/program_state.h"
#include "platform/input_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace svc {

namespace {

const QString kDefaultName = QStringLiteral("MwDatei");

// Characters a file name of the log folder may not hold, and control characters.
QString cleaned(QString name) {
  for (QChar& c : name) {
    const ushort u = c.unicode();
    if (u < 0x20 || u == 0x7F || QStringLiteral("\\/:*?\"<>|").contains(c)) c = QLatin1Char('_');
  }
  return name;
}

// Without a separator both searches give -1 and the whole text is returned. A path that ends in a
// separator gives an empty string, which bareLogName() replaces.
QString lastElement(const QString& path) {
  const int cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
  return path.mid(cut + 1);
}

}  // namespace

QByteArray measuredValueLogLine(uint16_t address, int kind, uint16_t raw, const QString& timeText) {
  // The last comma has no space behind it, unlike the first two: address 256, kind 3, raw 215 and
  // time 10:15 give " 256, 3, 215,10:15".
  QByteArray line = " " + QByteArray::number(address) + ", " + QByteArray::number(kind) + ", " +
                    QByteArray::number(raw) + "," + timeText.toLatin1() + "\r\n";
  return line;
}

QString bareLogName(const QString& measurementFileName) {
  const QString name = cleaned(lastElement(measurementFileName));
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return kDefaultName;
  return name;
}

QString datedLogName(const QString& measurementFileName, const QString& machineName, const QDate& date) {
  const QString stem = measurementFileName.isEmpty() ? kDefaultName : measurementFileName;
  // Day and month are not padded, the year is to four digits: day 5, month 3, year 987 gives
  // "530987".
  const QString name = stem + QLatin1Char('_') + cleaned(machineName) + QLatin1Char('_') +
                       QString::number(date.day()) + QString::number(date.month()) +
                       QString::number(date.year()).rightJustified(4, QLatin1Char('0')) + QStringLiteral(".txt");
  return bareLogName(name);
}

MeasuredValueLogs& MeasuredValueLogs::instance() {
  static MeasuredValueLogs logs;
  return logs;
}

QString MeasuredValueLogs::open(const QString& owner, const QString& fileName, Existing existing) {
  // Closing comes first, so an owner whose new log cannot be opened is left with none.
  close(owner);
  const QString folder = localPath(measuredValueLogFolder());
  QString name = fileName;
  if (existing == Existing::NextFree) {
    const bool txt = name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
    const QString stem = txt ? name.left(name.size() - 4) : name;
    const QString ext = txt ? name.right(4) : QString();
    // The suffix goes up to _9999; if that name is taken too, the check below gives up and the
    // existing files stay untouched.
    for (int n = 1; QFileInfo::exists(QDir(folder).filePath(name)) && n < 10000; ++n)
      name = stem + QLatin1Char('_') + QString::number(n) + ext;
    if (QFileInfo::exists(QDir(folder).filePath(name))) return {};
  }
  auto file = std::make_unique<QFile>(QDir(folder).filePath(name));
  // A bare name that exists is emptied and written afresh: one file holds one
  // recording. Whatever else than a regular file stands under the name (a
  // named pipe would hold the window in the open) is left as it is: no log.
  const int fd = platform::openOutputFile(QFile::encodeName(file->fileName()).toStdString(), O_TRUNC);
  if (fd < 0) return {};
  // QFile closes the descriptor itself only once this open succeeds, so the failure branch has to
  // close it.
  if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  open_[owner] = std::move(file);
  return measuredValueLogFolder() + name;
}

bool MeasuredValueLogs::isOpen(const QString& owner) const { return open_.count(owner) != 0; }

bool MeasuredValueLogs::write(const QString& owner, const QByteArray& line) {
  const auto it = open_.find(owner);
  if (it == open_.end()) return false;
  // A partly written line counts as a failure as well; the owner's later writes then find no
  // entry.
  if (it->second->write(line) != line.size()) {
    open_.erase(it);
    return false;
  }
  return true;
}

void MeasuredValueLogs::close(const QString& owner) { open_.erase(owner); }

void MeasuredValueLogs::closeAll() { open_.clear(); }

QString MeasuredValueLogs::localFile(const QString& owner) const {
  const auto it = open_.find(owner);
  return it == open_.end() ? QString() : it->second->fileName();
}

}  // namespace svc
