/*
 * Carries out the steps the download windows' models share: showing, locking for a run and
 * tracking the file choice. Where a handler calls notify(), it does so last, after the frame's
 * flags and the model's fields are set, so the window redraws from a settled state. The pair files
 * and fileIndex decides whether Start is free, and the program state's paths follow the choice
 * when pointAtChosenFirmware() runs.
 */
#include "download/download_model.h"

#include "base/program_state.h"
#include "download/update_files.h"

namespace download {

DownloadModel::DownloadModel(DownloadContext& context, FrameConfig config)
    : frame(context, std::move(config)), ctx_(context) {}

DownloadModel::~DownloadModel() = default;

void DownloadModel::activate() {
  if (!activateFrame()) return;
  // The reset comes before prepare(), so what prepare() sets survives it.
  resetForShowing();
  prepare();
}

bool DownloadModel::activateFrame() {
  if (!frame.activate()) return false;
  frame.layoutReset();
  return true;
}

void DownloadModel::notify() {
  if (frame.changed) frame.changed();
}

bool DownloadModel::preselects() const { return ctx_.st().OfflineTestMode || (ctx_.comOpen && ctx_.comOpen()); }

void DownloadModel::lockForRun() {
  if (ctx_.clearParameterListLoaded) ctx_.clearParameterListLoaded();
  frame.startEnabled = false;
  frame.fertigEnabled = false;
  frame.fileListEnabled = false;
  frame.listEnabled = false;
  frame.abbruchEnabled = true;
  notify();
}

QString DownloadModel::graphicsFolder(const QString& sub) const {
  const svc::ProgramState& p = *ctx_.program;
  return p.paths.installDrive + p.paths.productFolder + QStringLiteral("Grafik\\") + sub;
}

void FileDownload::clickFile(int index) {
  // An index outside the list counts as no choice: with 3 files, 3 and -1 both give -1.
  fileIndex = index >= 0 && index < files.size() ? index : -1;
  frame.fileClicked(fileIndex >= 0 && targetTakesFile());
}

void FileDownload::prepareList(QStringList entries) {
  frame.prepareCommon();
  picturePath.clear();
  maskPath.clear();
  entryTexts = std::move(entries);
  listIndex = -1;
}

QString FileDownload::chosenFile() const {
  return fileIndex >= 0 && fileIndex < files.size() ? files[fileIndex] : QString();
}

QString FileDownload::machineFirmwareFolder() const {
  const svc::ProgramState& p = *ctx_.program;
  return p.paths.machineDataPath + p.MachineFolder + QStringLiteral("firmware\\");
}

void FileDownload::listFiles(const QString& folder, const QString& patterns) {
  fileFolder = folder;
  // A missing folder lists nothing.
  files = listUpdateFiles(svc::localPath(fileFolder), patterns);
  // The old index would point at an unrelated name in the new list.
  fileIndex = -1;
}

void FileDownload::showFiles(const QString& folder, const QString& patterns) {
  listFiles(folder, patterns);
  frame.fileListVisible = true;
  frame.outputVisible = true;
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  notify();
}

QString FileDownload::pointAtChosenFirmware() {
  svc::ProgramState& p = *ctx_.program;
  p.WorkPath = machineFirmwareFolder();
  const QString name = chosenFile();
  // Without a choice FilePath must be empty, since WorkPath alone would name a folder.
  p.FilePath = name.isEmpty() ? QString() : p.WorkPath + name;
  return p.FilePath;
}

}  // namespace download
