#pragma once
// The installation's own configuration, "installation.ini" in the install
// root, written by whoever installs the program, never by the program:
//
//   [Supervisor]
//   Initialpasswort=<protected form of the initial supervisor password>
//   Reserviert=<protected form of the reserved entry, always refused>
//
// Both values are held only in the protected form of password_digest.h. A
// missing file or key means "not configured": no initial password is written
// at start-up and no entry is reserved.
#include <QString>

namespace svc {

inline constexpr const char* kInstallationConfigFile = "installation.ini";

struct InstallationConfig {
  QString initialPasswordDigest;
  QString reservedEntryDigest;
};

// Reads the file below the current install root; never creates it.
InstallationConfig readInstallationConfig();

}  // namespace svc
