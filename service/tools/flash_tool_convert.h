#pragma once
// The converters that start the flash image tools: firmware and texts of the
// hybrid and compact controllers and the DXR module's firmware. Each mode has
// its tool folder in the machine data, its file filter, its row count and its
// program; the tool run and the naming of the results are plain code over a
// runner, so that tests start stand-in programs.
//
// Programs are started by their path in the tool folder with an argument
// vector (never through a shell), the source folder as their working folder.
// Nothing is copied into the source folder and nothing is deleted. A dated
// output name that exists already is never replaced: "_1", "_2", ... go
// before the extension.
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

#include "tools/intelhexkonv.h"

namespace svc::tools {

enum class FlashMode { HybridFirmware, HybridTexts, CompactFirmware, CompactTexts, DxrFirmware };

struct FlashModeInfo {
  const char* title;
  const char* label1;
  const char* toolFolder;  // below the machine-data root, Windows form
  const char* filter;      // name patterns of the open dialog
  int rows;                // grid data rows: names kept
  const char* program;     // in the tool folder
};
const FlashModeInfo& flashModeInfo(FlashMode mode);
// The tool folder of a mode, local form.
QString flashToolFolder(FlashMode mode);

namespace status {
inline const QString kToolConverted = QStringLiteral("Hexfile erfolgreich konvertiert ");
inline const QString kToolFailed = QStringLiteral("Fehler bei Konvertierung! ");
inline const QString kCompactTextsIncomplete =
    QStringLiteral("Achtung: Datei menues.men und mindestens eine Sprachdatei *.lang sind erforderlich!!!");
// The packer is not in the tool folder (local form): the text names both as
// they are on this computer.
QString flashpackMissing(const QString& toolFolder);
}  // namespace status

// The selection rule with the mode's row count; the compact firmware keeps
// the names up to their first "." (the tool adds ".a43").
HexSelection selectFlashSources(FlashMode mode, const QStringList& paths);
// The compact texts need "menues.men" and a ".lang" file among the names
// (both exact in case; an extension that begins with ".lang" counts).
bool compactTextsComplete(const QStringList& names);

// Starts `program` with `arguments` in `workingFolder` and waits for its end:
// the exit code, or a non-zero value when it cannot be started.
using ProgramRunner =
    std::function<int(const QString& program, const QStringList& arguments, const QString& workingFolder)>;

// `stem` + `ext` in `folder`, or the first of stem_1, stem_2, ... + `ext`
// that no file of the folder has (names compared without regard to case).
QString freeName(const QString& folder, const QString& stem, const QString& ext);

// Converts source `index` of the selection by the mode's program (not the
// compact texts); the row's status text.
QString convertWithTool(FlashMode mode, const HexSelection& selection, int index, const QString& toolFolder,
                        const QDate& date, const ProgramRunner& run);
// Packs the menu and language files of the selection's folder with flashpack;
// the status text of every listed row.
QString convertCompactTexts(const HexSelection& selection, const QString& toolFolder, const QDate& date,
                            const ProgramRunner& run);

}  // namespace svc::tools
