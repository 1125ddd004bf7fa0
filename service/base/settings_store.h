#pragma once
// The program's per-user settings: a QSettings store named "Korvane"
// (an INI file "Korvane.ini" in the user's configuration folder,
// $XDG_CONFIG_HOME or ~/.config), every value as text in section
// "Einstellungen". Tests point the store at a temporary folder with
// QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir).
//
// Qt writes a key's characters outside ASCII as %XX escapes of their code
// point: "COM-Anschluß" stands in the file as "COM-Anschlu%DF". Reading takes
// both that form and the key as written (UTF-8) by hand; the next save writes
// the escaped form.
#include <QString>

namespace svc {

inline constexpr const char* kStoreName = "Korvane";
inline constexpr const char* kSettingsSection = "Einstellungen";

// Keys of section "Einstellungen".
QString keySoftwareVersion();   // "Software-Version"
QString keyComPort();           // "COM-Anschluß"
QString keyLanguage();          // "Landes-Sprache"
QString keySupervisorPassword();  // "SV-PW"

// Reads a value as text; `fallback` when the key is missing. A value the
// store cannot give as one text (for example a list written by hand) reads
// as empty.
QString readSetting(const QString& key, const QString& fallback = QString());
void writeSetting(const QString& key, const QString& value);

// Where the store is kept (the INI file's full path).
QString settingsFilePath();

}  // namespace svc
