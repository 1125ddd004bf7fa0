#pragma once
// The installation's own configuration, "installation.ini" in the install
// root, written by whoever installs the program, never by the program:
//
//   [Supervisor]
//   Initialpasswort=<protected form of the initial supervisor password>
//   Reserviert=<protected form of the reserved entry, always refused>
//
//   [Download]
//   Stm32SwitchFreeChecksum=<checksum word of the head-CPU release 19 that
//                            needs no switch image, e.g. 0x1A2B>
//
// Both values are held only in the protected form of password_digest.h. A
// missing file or key means "not configured": no initial password is written
// at start-up and no entry is reserved.
#include <QString>

#include <cstdint>
#include <optional>

namespace svc {

inline constexpr const char* kInstallationConfigFile = "installation.ini";

struct InstallationConfig {
  QString initialPasswordDigest;
  QString reservedEntryDigest;
  // Unset (missing, empty or not a 16-bit number): the release cannot be told
  // apart, and such an image is not sent.
  std::optional<uint16_t> stm32SwitchFreeChecksum;
  // Why the file was refused unread (not a regular file, too large); empty
  // when it was read or is missing. A refused file configures nothing.
  QString error;
};

inline constexpr const char* kStm32SwitchFreeChecksumKey = "Download/Stm32SwitchFreeChecksum";

// A 16-bit number as the file holds it: decimal, or hexadecimal after "0x".
std::optional<uint16_t> parseChecksumWord(const QString& value);

// The file below the current install root, as a path on this computer.
QString installationConfigPath();

// Reads the file below the current install root; never creates it.
InstallationConfig readInstallationConfig();

}  // namespace svc
