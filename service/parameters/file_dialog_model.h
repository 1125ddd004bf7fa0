#pragma once
// The program's own open and save dialog for parameter files, without its
// window: a folder tree below a root folder the caller names (the technician
// cannot leave it), the files of the current folder with the caller's
// extension, the name rule for new files and folders, creating and removing
// folders, deleting files and, in save mode, writing the parameter file.
//
// Paths are in the program's Windows form: the start path is absolute
// ("C:\Tarvix\QV_TX_Service\"), the root and every folder are relative to it
// and end with "\". They are mapped with svc::localPath() where the disk is
// touched. The window File_SaveOpen shows this model and forwards the user's
// actions; the tests drive it directly.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace params {

enum class DialogMode : uint8_t { ArchiveOpen, ArchiveWrite, Open, Save };

// Mode by the caller's text: "A"+"O" archive open, "A"+other archive write,
// "O" open, anything else save (any letter case).
DialogMode dialogModeOf(const QString& mode);

// The name rule of new files and folders: a letter A to Z in either case, then
// letters, digits and "_" only.
bool validDialogName(const QString& name);

struct DialogNode {
  int number = 0;
  QString name;
  int parent = -1;
  std::vector<int> children;  // kept sorted by name
  QString folder;             // relative to the start path, ending with "\" (folder nodes and the root)
  bool removed = false;
};

struct DialogEntry {
  QString base;       // up to the last "."
  QString extension;  // from the last "." on, dot included
  QString stamp;      // date and time of the file
  bool selectable = false;
};

class FileDialogModel {
 public:
  struct Hooks {
    std::function<QString(int, int)> text;
    // A notice without buttons; the dialog is hidden meanwhile.
    std::function<void(int colour, const QString&)> notice;
    // The question with "ja" and "no"; true only on "ja" (closing is "no").
    std::function<bool(const QString&)> ask;
  };

  // `saveContents`: what the save mode writes (nullopt: this family writes
  // nothing for the current module).
  FileDialogModel(const QString& mode, const QString& modultyp, int parameteranzahl, QString stammpfad,
                  QString rootpfad, bool supervisorMode, std::optional<QByteArray> saveContents, Hooks hooks);

  // ---- the caller's view ----
  DialogMode mode() const { return mode_; }
  bool archive() const { return mode_ == DialogMode::ArchiveOpen || mode_ == DialogMode::ArchiveWrite; }
  bool opens() const { return mode_ == DialogMode::ArchiveOpen || mode_ == DialogMode::Open; }
  const QString& modultyp() const { return modultyp_; }
  int parameteranzahl() const { return parameteranzahl_; }
  const QString& startPath() const { return start_; }
  const QString& rootPath() const { return root_; }
  // FileSaveOpen's return value once the dialog has closed.
  QString result() const;
  bool closed() const { return closed_; }

  // ---- tree ----
  // Activation: the chain of the root path and the root folder's sub-folders
  // and files.
  void build();
  const std::vector<DialogNode>& nodes() const { return nodes_; }
  int rootNumber() const { return rootNumber_; }
  int selectedNode() const { return selected_; }
  int highlightedNode() const { return highlighted_; }  // -1: none
  const QString& currentFolder() const { return current_; }
  // "C\...\" + current folder, the text of the folder label.
  QString folderLabel() const;
  // A click on a node: it becomes current (a node at or above the root
  // chooses the root), its folder is read, then the tree click's button states.
  void clickNode(int number);
  // Expanding a node reads it (and the level below) like a click.
  void expandNode(int number);

  // ---- list ----
  const std::vector<DialogEntry>& entries() const { return entries_; }
  bool listEnabled() const { return listEnabled_; }
  int highlightedRow() const { return highlightedRow_; }
  void clickRow(int row);

  // ---- name boxes and buttons ----
  const QString& fileName() const { return dateiNeu_; }
  const QString& folderName() const { return verzeichnisNeu_; }
  void setFileName(const QString& text);    // DateiNeu changed
  void setFolderName(const QString& text);  // VerzeichnisNeu changed
  bool confirmEnabled() const { return cmdSaveOpen_; }
  bool createEnabled() const { return verzeichnisCreate_; }
  bool removeFolderEnabled() const { return verzeichnisDelete_; }
  bool deleteFileEnabled() const { return fileDelete_; }
  bool fileNameEnabled() const { return mode_ != DialogMode::ArchiveWrite; }
  bool folderNameEnabled() const { return mode_ != DialogMode::Open; }

  // CmdSaveOpen; returns true when the dialog closes.
  bool confirm();
  // Abbruch or the frame's close box.
  void cancel();
  void createFolder();   // VerzeichnisCreate
  void removeFolder();   // VerzeichnisDelete
  void deleteFile();     // FileDelete

  // True after the first file written in this call.
  bool saved() const { return saved_; }

 private:
  int addNode(const QString& name, int parent, const QString& folder);
  void sortChildren(int parent);
  void chooseNode(int number);
  void treeClick();
  void readFolder(int node, bool addEntries);
  // The list is enabled exactly when one of its rows can be chosen.
  void enableListBySelectableRows();
  bool isStandard(const QString& base) const;
  QString local(const QString& relative) const;

  DialogMode mode_;
  QString modultyp_;
  int parameteranzahl_;
  QString start_;
  QString root_;
  bool supervisor_;
  std::optional<QByteArray> saveContents_;
  Hooks hooks_;

  std::vector<DialogNode> nodes_;
  int rootNumber_ = 0;
  int selected_ = 0;
  int highlighted_ = -1;
  QString current_;
  std::vector<DialogEntry> entries_;
  bool listEnabled_ = false;
  int highlightedRow_ = -1;

  QString dateiNeu_;
  QString verzeichnisNeu_;
  bool guard_ = false;
  bool cmdSaveOpen_ = false;
  bool verzeichnisCreate_ = false;
  bool verzeichnisDelete_ = false;
  bool fileDelete_ = false;

  QString resultPath_;
  bool saved_ = false;
  bool closed_ = false;
};

}  // namespace params
