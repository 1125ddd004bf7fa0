/*
 * Turns each pattern into a whole-name regular expression, filters the folder's readable files
 * through them and sorts the names that remain.
 */
#include "download/update_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace download {

QStringList listUpdateFiles(const QString& folder, const QString& patterns) {
  std::vector<QRegularExpression> rx;
  for (const QString& p : patterns.split(u';', Qt::SkipEmptyParts)) {
    rx.emplace_back(QRegularExpression::wildcardToRegularExpression(p.trimmed(), QRegularExpression::UnanchoredWildcardConversion),
                    QRegularExpression::CaseInsensitiveOption);
    // The group keeps the anchors around the whole pattern, so "*.bin" takes "a.bin" but not
    // "a.bin.bak".
    rx.back().setPattern(QStringLiteral("\\A(?:") + rx.back().pattern() + QStringLiteral(")\\z"));
  }
  QStringList out;
  const QDir dir(folder);
  // An empty path would make QDir list the working directory.
  if (folder.isEmpty() || !dir.exists()) return out;
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& fi : entries) {
    if (!fi.isFile() || !fi.isReadable()) continue;
    const QString name = fi.fileName();
    // A name matching several patterns is listed once; without patterns nothing matches.
    if (std::any_of(rx.begin(), rx.end(), [&](const QRegularExpression& r) { return r.match(name).hasMatch(); }))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    // Names differing only in case, "A.bin" and "a.bin", still get a fixed order, capitals first.
    return c != 0 ? c < 0 : a < b;
  });
  return out;
}

}  // namespace download
