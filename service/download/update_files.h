#pragma once
// The file list of the download windows (UpdateFile): the regular files of a
// folder whose names match one of the ";"-separated patterns, without regard
// to case, sorted without regard to case as the Windows listing was.
#include <QString>
#include <QStringList>

namespace download {

// `folder` is a local path; a missing or unreadable folder lists nothing.
QStringList listUpdateFiles(const QString& folder, const QString& patterns);

}  // namespace download
