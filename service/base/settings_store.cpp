/*
 * Reads and writes the user's settings as text within one INI section. Each call opens its own
 * QSettings on the same store, so no settings object is shared between calls.
 */
#include "base/settings_store.h"

#include <QSettings>

namespace svc {

namespace {

QSettings openStore() { return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kStoreName)); }

QString fullKey(const QString& key) { return QString::fromLatin1(kSettingsSection) + QLatin1Char('/') + key; }

}  // namespace

QString keySoftwareVersion() { return QStringLiteral("Software-Version"); }
QString keyComPort() { return QString::fromUtf8("COM-Anschluß"); }
QString keyLanguage() { return QStringLiteral("Landes-Sprache"); }
QString keySupervisorPassword() { return QStringLiteral("SV-PW"); }

QString readSetting(const QString& key, const QString& fallback) {
  QSettings s = openStore();
  const QVariant v = s.value(fullKey(key));
  if (!v.isValid()) return fallback;
  // QSettings reads an unquoted INI value containing commas as a list. Such a key exists, so the
  // result is an empty string and not the fallback.
  if (v.typeId() == QMetaType::QStringList) return QString();
  return v.toString();
}

void writeSetting(const QString& key, const QString& value) {
  QSettings s = openStore();
  s.setValue(fullKey(key), value);
  s.sync();
}

QString settingsFilePath() { return openStore().fileName(); }

}  // namespace svc
