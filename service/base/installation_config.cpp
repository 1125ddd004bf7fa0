#include "base/installation_config.h"

#include <QFile>
#include <QSettings>

#include "base/local_file.h"
#include "base/password_digest.h"
#include "base/program_state.h"

namespace svc {

QString installationConfigPath() {
  return localPath(QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") + QLatin1String(kInstallationConfigFile));
}

InstallationConfig readInstallationConfig() {
  InstallationConfig cfg;
  const QString path = installationConfigPath();
  if (!QFile::exists(path)) return cfg;
  // QSettings would read whatever stands there, a huge file whole; the file
  // is first checked to be a regular one within the bound of the
  // installation's text files.
  QFile probe(path);
  cfg.error = openLocalFile(probe, platform::kMaxListFileBytes);
  if (!cfg.error.isEmpty()) return cfg;
  probe.close();
  QSettings ini(path, QSettings::IniFormat);
  const QString initial = ini.value(QStringLiteral("Supervisor/Initialpasswort")).toString();
  const QString reserved = ini.value(QStringLiteral("Supervisor/Reserviert")).toString();
  // Only digests are taken; a plain value here would be a secret in the clear
  // and is ignored rather than trusted.
  if (isProtectedForm(initial)) cfg.initialPasswordDigest = initial;
  if (isProtectedForm(reserved)) cfg.reservedEntryDigest = reserved;
  cfg.stm32SwitchFreeChecksum = parseChecksumWord(ini.value(QLatin1String(kStm32SwitchFreeChecksumKey)).toString());
  return cfg;
}

std::optional<uint16_t> parseChecksumWord(const QString& value) {
  const QString v = value.trimmed();
  if (v.isEmpty()) return std::nullopt;
  bool ok = false;
  const uint value16 = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? v.mid(2).toUInt(&ok, 16) : v.toUInt(&ok, 10);
  if (!ok || value16 > 0xFFFF) return std::nullopt;
  return uint16_t(value16);
}

}  // namespace svc
