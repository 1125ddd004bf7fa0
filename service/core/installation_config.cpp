#include "installation_config.h"

#include <QFileInfo>
#include <QSettings>

#include "password_digest.h"
#include "program_state.h"

namespace svc {

InstallationConfig readInstallationConfig() {
  InstallationConfig cfg;
  const QString path = localPath(QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") + QLatin1String(kInstallationConfigFile));
  if (!QFileInfo(path).isFile()) return cfg;
  QSettings ini(path, QSettings::IniFormat);
  const QString initial = ini.value(QStringLiteral("Supervisor/Initialpasswort")).toString();
  const QString reserved = ini.value(QStringLiteral("Supervisor/Reserviert")).toString();
  // Only digests are taken; a plain value here would be a secret in the clear
  // and is ignored rather than trusted.
  if (isProtectedForm(initial)) cfg.initialPasswordDigest = initial;
  if (isProtectedForm(reserved)) cfg.reservedEntryDigest = reserved;
  return cfg;
}

}  // namespace svc
