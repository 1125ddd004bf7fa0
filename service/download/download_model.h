#pragma once
// The base of every download window's model: what each of them does alike is
// written here once. A model is the window's sequence without its window: the
// frame it reports into, the machine's picture, and the handlers the window
// hands its clicks to. Activate runs the same steps in every model (the
// frame's activation, what a fresh showing resets, then PrepareWindow); Fertig,
// Abbruch, the acknowledgement and QueryUnload are the frame's own unless a
// model overrides them. What a model does differently is an override named for
// what differs, or data (the frame's FrameConfig).
//
// FileDownload adds the machine list and the file list UpdateFile of the
// firmware and Mervo-text windows; SteppedDownload (stepped_download.h) the
// controllers stepped pass by pass; DisplayLoad (texts/display_load.h) the
// display-text windows.
#include <QString>
#include <QStringList>

#include "download/download_frame.h"

namespace download {

class DownloadModel {
 public:
  virtual ~DownloadModel();
  DownloadModel(const DownloadModel&) = delete;
  DownloadModel& operator=(const DownloadModel&) = delete;

  DownloadFrame frame;
  QString picturePath;  // Windows-form paths of the machine's picture and its mask
  QString maskPath;

  // ---- handlers --------------------------------------------------------------
  // Activate: nothing when the window only came back from the message window;
  // else the frame is activated, the model resets what a fresh showing resets
  // and the window is prepared.
  void activate();
  // PrepareWindow.
  virtual void prepare() = 0;
  // Start_Click.
  virtual void start() = 0;
  // Fertig, Abbruch, MeldungOkButton and QueryUnload.
  virtual void fertigClick() { frame.fertigClick(); }
  virtual void abbruchClick() { frame.abbruchClick(); }
  virtual void acknowledge() { frame.acknowledge(); }
  virtual void queryUnload() { frame.queryUnload(); }

 protected:
  DownloadModel(DownloadContext& context, FrameConfig config);

  // The frame's part of Activate; false when the window only came back from
  // the message window. By default the log starts empty, as the layout
  // leaves it.
  virtual bool activateFrame();
  // What a fresh showing resets beyond the frame, before PrepareWindow.
  virtual void resetForShowing() {}

  void notify();
  // Whether the connected machine's type preselects the list: in the offline
  // test mode or with the port open.
  bool preselects() const;
  // Start's first steps: the module editors take their lists afresh after a
  // download, and the run holds the window (Start, Fertig and the lists
  // locked, Abbruch free).
  void lockForRun();
  // "Grafik\" + `sub` below the install root (Windows form).
  QString graphicsFolder(const QString& sub) const;

  DownloadContext& ctx_;
};

// The models whose window offers the machine list Maschinentyp and the files
// of the chosen machine in UpdateFile; Start waits for a file.
class FileDownload : public DownloadModel {
 public:
  QStringList entryTexts;  // Maschinentyp
  int listIndex = -1;      // the shown entry's row, -1 none
  QStringList files;       // UpdateFile
  int fileIndex = -1;
  QString fileFolder;      // Windows-form folder UpdateFile shows

  // Click of UpdateFile (-1: no selection): Start follows the choice.
  void clickFile(int index);

 protected:
  using DownloadModel::DownloadModel;

  // Whether the chosen target takes a file at all: unset, a chosen file
  // leaves Start locked.
  virtual bool targetTakesFile() const { return true; }
  // PrepareWindow's first steps: the frame's common steps, no picture,
  // `entries` in the list, none of them chosen.
  void prepareList(QStringList entries);
  // The name of the chosen file; empty without a choice.
  QString chosenFile() const;
  // The chosen machine's firmware folder below MachineDataPath (Windows form).
  QString machineFirmwareFolder() const;
  // Lists the files of `folder` that match `patterns`; none chosen.
  void listFiles(const QString& folder, const QString& patterns);
  // The last steps of a choice in the list: the files of `folder` that match
  // `patterns`, the file list and the log shown, Start waiting for a file.
  void showFiles(const QString& folder, const QString& patterns);
  // WorkPath at the machine's firmware folder and FilePath at the chosen file
  // in it (empty without a choice); returns FilePath.
  QString pointAtChosenFirmware();
};

}  // namespace download
