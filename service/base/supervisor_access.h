#pragma once
// The password check behind the supervisor entry (the ok of the password
// window in entry mode): whether an entry unlocks supervisor mode, judged
// against the stored password ("SV-PW") and the installation's configuration
// (installation.ini). The window shows the answer's message and, on
// acceptance, sets SupervisorMode and the menus.
//
// No password is built into the program or shipped with it. An installation
// that has set none (no configured initial password and nothing stored) has
// no way in; every entry is then answered with a message that says how to set
// one, instead of the plain "wrong password".
#include <QString>

namespace svc {

enum class SupervisorEntry {
  Accepted,
  Refused,        // a wrong entry, an empty one or the reserved entry
  NoPasswordSet,  // nothing could be accepted: no password is set up at all
};

// Message texts (group 9) that answer an entry.
inline constexpr int kWrongPasswordText = 13;
inline constexpr int kNoSupervisorPasswordText = 15;

// Shown when the language file lacks text (9, 15).
inline constexpr const char* kNoSupervisorPasswordFallback =
    "Kein Supervisor-Passwort eingerichtet.\nInitialpasswort in installation.ini eintragen (siehe README).";

SupervisorEntry checkSupervisorEntry(const QString& entry);

// The message for a refused entry: text (9, 13) for Refused, text (9, 15)
// (or its fallback) for NoPasswordSet; empty for Accepted.
QString supervisorRefusalText(SupervisorEntry result);

// The main window's icon file in supervisor mode (Windows form).
QString supervisorIconPath();

}  // namespace svc
