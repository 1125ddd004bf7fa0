#pragma once
// The program's help: one file per language, named "SERVICEHELP.HLP" in the
// help folder of the language loaded. The help is shown from the HTML page
// beside it (same folder and base name, ".html"), one anchor per help context
// number, in the program's help window. "&Hilfe" opens it at its contents,
// the help key (F1) at the context of the active window (its property
// "HelpContextID", or that of the window it belongs to).
#include <QString>

class QTextBrowser;
class QWidget;

namespace svc {

inline constexpr int kHelpContents = -1;

// The help file as the program names it (Windows form) and the page shown.
QString helpFile();
QString helpPage();

// Opens the help at `context` (kHelpContents: its beginning). A missing page
// shows a notice naming the file.
void showHelp(int context);
// The context of `w`: its own "HelpContextID" or its window's; kHelpContents
// when neither has one.
int helpContextOf(const QWidget* w);
// Registers the menu's help procedure (ProcedureId::Help) and the help key of
// every window.
void installHelp();
// The help window once shown (tests), nullptr before.
QTextBrowser* helpWindow();

}  // namespace svc
