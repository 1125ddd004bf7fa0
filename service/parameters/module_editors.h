#pragma once
// The button procedures of the two module editors (classic and hybrid-module):
// the standard block, the user files and, with the machine sequences, the
// reads and writes. Installed into the editor window's procedure table.
#include "parameters/file_save_open.h"
#include "parameters/parameter_editor_window.h"

#include <QString>

namespace parameters {

// What a module editor keeps between two calls of its file procedures: the
// extension and image size of the last standard load (modules without an
// entry of their own keep them).
struct ModuleEditorFiles {
  QString modultyp;
  int n = 32;
};
ModuleEditorFiles& moduleEditorFiles(EditorKind kind);
// The parameter-file layer's name of a module editor.
params::FileEditor moduleFileEditor(EditorKind kind);

// The three file buttons of one module editor. The selection window loads the
// standard block before the module's list is read: it leaves the grid to the
// editor's set-up and shows no notice (StandardLoadBy::Opening).
void readStandard(ParameterEditorWindow& w, svc::StandardLoadBy by = svc::StandardLoadBy::Button);
void readDatei(ParameterEditorWindow& w);
void writeDatei(ParameterEditorWindow& w);

// The file dialogs of every editor end their waits when the editor breaks off
// or closes.
svc::MessageWindowFileHost editorFileHost(ParameterEditorWindow& w);

// Puts the file procedures of the classic, hybrid-module and STM32-head editors into the table.
void installModuleEditorProcedures();

}  // namespace parameters
