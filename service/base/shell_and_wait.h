#pragma once
// Starting outside programs (the flash image tools, the firmware converter)
// and waiting for their end while the windows live on.
//
// The program is started directly with an argument vector, never through a
// shell, so blanks, quotes, ";" or "&" in a file name stay part of one
// argument. The wait ends on the process's real end (its finished signal), not
// on a polled status value, and sleeps in the event loop between events.
// The started program inherits the program's current folder unless a working
// folder is given; the program's own current folder never changes.
#include <QString>
#include <QStringList>

namespace svc {

// Results that are not an exit code of the program.
inline constexpr int kShellStartFailed = -1;  // missing or not executable
inline constexpr int kShellCrashed = -2;      // ended by a signal

// Window styles the callers pass; console tools have no window here, so the
// style is accepted and not used.
inline constexpr int kShowMinimized = 2;
inline constexpr int kShowNoActivate = 4;

// Starts `program` with `arguments` and waits for its end. With the low 16 bits
// of `eventFlag` set, window events are processed while waiting. Returns the
// exit code (0 = success), or kShellStartFailed / kShellCrashed. A non-empty
// `workingFolder` is the started program's current folder.
int shellAndWait(const QString& program, const QStringList& arguments, int windowStyle, int eventFlag,
                 const QString& workingFolder = QString());

// The copy the firmware converters asked the system's copy command for, done
// in the program: copies `from` to `to`, replacing `to`, through a temporary
// file so that a half-written target never remains. Returns 0 or
// kShellStartFailed when the source cannot be read or the target not written.
int copyFileInProcess(const QString& from, const QString& to);

}  // namespace svc
