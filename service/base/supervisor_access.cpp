#include "base/supervisor_access.h"

#include "base/installation_config.h"
#include "base/language_apply.h"
#include "lists/language_table.h"
#include "base/password_digest.h"
#include "base/program_state.h"
#include "base/settings_store.h"

namespace svc {

SupervisorEntry checkSupervisorEntry(const QString& entry) {
  const InstallationConfig cfg = readInstallationConfig();
  const QString stored = readSetting(keySupervisorPassword());
  if (stored.isEmpty() && cfg.initialPasswordDigest.isEmpty()) return SupervisorEntry::NoPasswordSet;
  if (entry.isEmpty()) return SupervisorEntry::Refused;
  // The reserved entry is refused even when it is the stored password.
  if (passwordMatches(cfg.reservedEntryDigest, entry)) return SupervisorEntry::Refused;
  // The configured initial password keeps working after a change.
  if (passwordMatches(stored, entry) || passwordMatches(cfg.initialPasswordDigest, entry))
    return SupervisorEntry::Accepted;
  return SupervisorEntry::Refused;
}

QString supervisorRefusalText(SupervisorEntry result) {
  switch (result) {
    case SupervisorEntry::Accepted:
      return {};
    case SupervisorEntry::Refused:
      return languageTable().text(9, kWrongPasswordText);
    case SupervisorEntry::NoPasswordSet: {
      // The text names installation.ini; the line after it says where that
      // file lies on this computer.
      const QString text = languageTable().text(9, kNoSupervisorPasswordText);
      return (text.isEmpty() ? QString::fromUtf8(kNoSupervisorPasswordFallback) : text) + QLatin1Char('\n') +
             installationConfigPath();
    }
  }
  return {};
}

QString supervisorIconPath() { return state().paths.installRoot + QStringLiteral("Grafik\\supervisor.ico"); }

}  // namespace svc
