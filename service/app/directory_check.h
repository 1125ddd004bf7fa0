#pragma once
// Start-up check that the installation's folder tree exists: the help
// language folder "<root>/Hilfe/language" is the deepest folder every
// installation has. The check tries to create it: when it already exists the
// tree is there; when it had to be created (and is removed again at once) or
// cannot be created because a folder above it is missing, the tree is not.
// The check never leaves anything behind in the install tree.
#include <QString>

namespace svc {

// True when the folder `localDir` already existed.
bool checkDirectoryTree(const QString& localDir);

// The text shown when the tree is missing (no language is loaded yet).
inline constexpr const char* kDirectoryTreeMissingText =
    "Verzeichnisstruktur nicht korrekt erzeugt, Programm wird beendet!";

}  // namespace svc
