/*
 * Holds the table of flash modes and the steps that turn picked paths into converted files.
 * selectFlashSources reduces the paths to one folder with names and bases, and convertWithTool or
 * convertCompactTexts then starts the mode's program there and looks for its output. Success needs
 * both exit code 0 and a result file that is found. Output names are dated and pass through
 * freeName, either before the run, when the tool is told its output name, or afterwards, when the
 * output is renamed.
 */
#include "tools/flash_tool_convert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/program_state.h"

namespace svc::tools {

namespace {

const QString kFlashRoot = QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten");

// flashModeInfo indexes this table with the enum value, so the entries must keep the order of
// FlashMode: CompactFirmware is 2 and gets the third entry, with "fwrecode" and 24 rows.
const FlashModeInfo kModes[] = {
    {"Konvertierung Firmware/Texte Hybridsteuerung", "Konverter:   *.OUT  -->  *.HEX", "\\hybrid", "*.out", 5,
     "secthex"},
    {"Konvertierung Firmware/Texte Hybridsteuerung", "Konverter:   *.BIN  -->  *.HEX", "\\hybrid", "*.bin", 5,
     "langbundle"},
    {"Konvertierung Firmware/Texte Kompaktsteuerung", "Konverter:   *a43  -->  *.hex", "\\kompakt", "*.a43", 24,
     "fwrecode"},
    {"Konvertierung Firmware/Texte Kompaktsteuerung", "Konverter:   menues.mem; *.lang  -->  *.hex", "\\kompakt",
     "menues.men *.lang", 24, "flashpack"},
    {"Konvertierung Firmware DXR-Modul", "Konverter:   *.OUT  -->  *.HEX", "\\Module\\DXR", "*.out", 5, "secthex"},
};

// The entry of `folder` named `name` without regard to case (empty: none).
QString findIgnoringCase(const QString& folder, const QString& name) {
  // An exact match wins before the scan, which matters where names differing only in case can
  // exist side by side. The scan returns the spelling on disk, which the later rename needs.
  // Hidden and system files are included because they occupy a name too.
  const QDir dir(folder);
  if (dir.exists(name)) return name;
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
  return {};
}

// The program of a mode in the tool folder: only a regular executable file.
QString toolProgram(const QString& toolFolder, const char* program) {
  // An empty result tells the caller to stop before anything is started. The path is absolute
  // because the program runs with the source folder, not the tool folder, as its working folder.
  const QFileInfo info(QDir(toolFolder).filePath(QString::fromLatin1(program)));
  return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

// Gives the tool's output `written` the dated name base + tag (+ "_n") + ".HEX".
bool renameDated(const QString& folder, const QString& written, const QString& base, const QDate& date) {
  const QString target = freeName(folder, base + dateTag(date), QStringLiteral(".HEX"));
  return QDir(folder).rename(written, target);
}

}  // namespace

const FlashModeInfo& flashModeInfo(FlashMode mode) { return kModes[int(mode)]; }

QString status::flashpackMissing(const QString& toolFolder) {
  // Both values are put in by one arg call, so a percent sign followed by a digit in the folder
  // name is not taken for a placeholder.
  return QStringLiteral("Datei <%1> nicht im Verzeichnis <%2> gefunden! ")
      .arg(QString::fromLatin1(flashModeInfo(FlashMode::CompactTexts).program), QDir::cleanPath(toolFolder));
}

QString flashToolFolder(FlashMode mode) {
  return svc::localPath(kFlashRoot + QString::fromLatin1(flashModeInfo(mode).toolFolder));
}

// Keeps the order of the paths. The folder is that of the first name kept; later names are taken
// to lie in it as well, since only their file names are stored. names and bases grow together, so
// one index serves both.
HexSelection selectFlashSources(FlashMode mode, const QStringList& paths) {
  const int limit = flashModeInfo(mode).rows;
  HexSelection s;
  for (const QString& path : paths) {
    if (path.isEmpty()) continue;
    const QFileInfo info(path);
    if (s.names.isEmpty()) s.folder = info.absolutePath();
    QString name = info.fileName();
    // The base ends at the first dot: "main.v2.out" gives the base "main" while the name stays
    // whole, except for the compact firmware, where the name becomes "main" too.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    if (mode == FlashMode::CompactFirmware) name = base;
    if (name.isEmpty() || s.names.contains(name)) continue;
    // Tested after the duplicate check, so a repeated name does not use up a row; with a limit of
    // 5 the sixth different name ends the loop.
    if (s.count() == limit) break;
    s.names << name;
    s.bases << base;
  }
  return s;
}

bool compactTextsComplete(const QStringList& names) {
  bool menu = false, language = false;
  for (const QString& n : names) {
    if (n == QLatin1String("menues.men")) menu = true;
    // The extension counts from the first dot: "de.lang2" qualifies, but "de.v1.lang" does not,
    // because its extension reads ".v1.lang".
    const qsizetype dot = n.indexOf(QLatin1Char('.'));
    if (dot >= 0 && n.mid(dot).startsWith(QLatin1String(".lang"))) language = true;
  }
  return menu && language;
}

// If "X.HEX" and "x_1.hex" exist, the stem "x" with ".hex" gives "x_2.hex". The name is only found
// free, not reserved, so it should be used at once.
QString freeName(const QString& folder, const QString& stem, const QString& ext) {
  QString name = stem + ext;
  for (int n = 1; !findIgnoringCase(folder, name).isEmpty(); ++n) name = stem + QLatin1Char('_') + QString::number(n) + ext;
  return name;
}

// Each way out gives a status text for the row; a bad index or a program that is not there ends
// before any run.
QString convertWithTool(FlashMode mode, const HexSelection& selection, int index, const QString& toolFolder,
                        const QDate& date, const ProgramRunner& run) {
  if (index < 0 || index >= selection.count()) return status::kToolFailed;
  const QString program = toolProgram(toolFolder, flashModeInfo(mode).program);
  if (program.isEmpty()) return status::kToolFailed;
  const QString& folder = selection.folder;
  const QString& name = selection.names[index];
  const QString& base = selection.bases[index];
  const QString source = QDir(folder).filePath(name);

  if (mode == FlashMode::CompactFirmware) {
    // The tool adds ".a43" to its input and ".hex" to the output it is given.
    const QString output = freeName(folder, base + dateTag(date), QStringLiteral(".hex"));
    // Cuts the four characters of ".hex" again, after freeName has chosen, so that a "_1" stays
    // part of the name the tool receives.
    const QString outputBase = output.left(output.size() - 4);
    if (run(program, {source, outputBase}, folder) != 0) return status::kToolFailed;
    return QFileInfo::exists(QDir(folder).filePath(output)) ? status::kToolConverted : status::kToolFailed;
  }

  if (run(program, {source}, folder) != 0) return status::kToolFailed;
  // The tool writes its output beside the input: the name up to its last "."
  // with ".HEX" (the text tool in lower case), looked for without regard to case.
  const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
  // Here the last dot counts, unlike for the base: "main.v2.out" is expected to give
  // "main.v2.HEX".
  const QString written = (lastDot < 0 ? name : name.left(lastDot)) + QStringLiteral(".HEX");
  QString found = findIgnoringCase(folder, written);
  // The second attempt covers an output named after the base, "main.HEX" in that example; the
  // hybrid texts accept only the first form.
  if (found.isEmpty() && mode != FlashMode::HybridTexts) found = findIgnoringCase(folder, base + QStringLiteral(".HEX"));
  if (found.isEmpty()) return status::kToolFailed;
  return renameDated(folder, found, base, date) ? status::kToolConverted : status::kToolFailed;
}

// The packer gets just the output name as its argument; the source names are not passed on, only
// their folder as the working folder. That is why the result holds for the selection as a whole.
QString convertCompactTexts(const HexSelection& selection, const QString& toolFolder, const QDate& date,
                            const ProgramRunner& run) {
  const QString program = toolProgram(toolFolder, flashModeInfo(FlashMode::CompactTexts).program);
  if (program.isEmpty()) return status::flashpackMissing(toolFolder);
  const QString& folder = selection.folder;
  const QString output = freeName(folder, QStringLiteral("TextDatei") + dateTag(date), QStringLiteral(".hex"));
  const QString outputBase = output.left(output.size() - 4);
  if (run(program, {outputBase}, folder) != 0) return status::kToolFailed;
  return QFileInfo::exists(QDir(folder).filePath(output)) ? status::kToolConverted : status::kToolFailed;
}

}  // namespace svc::tools
