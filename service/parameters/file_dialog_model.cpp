/*
 * Holds the state behind the open and save dialog as a vector of folder nodes, the rows of the
 * current folder and a set of button flags. build() has to run first, because the constructor
 * reads no folder and leaves the node vector empty. Choosing a folder goes through chooseNode(),
 * which reads the disk again and rebuilds the rows; the click handlers and name setters work out
 * which buttons are on. confirm() ends the opening and archive modes with a path, but in save mode
 * it writes the file itself. A node's number is its index in the vector.
 */
#include "parameters/file_dialog_model.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/program_state.h"
#include "parameters/parameter_files.h"

namespace params {

namespace {

// An empty path becomes a lone "\", which build() splits into no parts, so the start path itself
// is then the root.
QString withBackslash(QString p) {
  if (!p.endsWith(QLatin1Char('\\'))) p += QLatin1Char('\\');
  return p;
}

}  // namespace

DialogMode dialogModeOf(const QString& mode) {
  const QString m = mode.toUpper();
  if (m.startsWith(QLatin1Char('A'))) return m.mid(1, 1) == QLatin1String("O") ? DialogMode::ArchiveOpen : DialogMode::ArchiveWrite;
  if (m.startsWith(QLatin1Char('O'))) return DialogMode::Open;
  return DialogMode::Save;
}

// The ranges are spelled out so that only ASCII passes, where QChar::isLetter() would also accept
// umlauts. "a_1" passes, "1a" and "_a" fail on their first character.
bool validDialogName(const QString& name) {
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t ch = name[i].unicode();
    const bool letter = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
    const bool digit = ch >= u'0' && ch <= u'9';
    if (i == 0 ? !letter : !(letter || digit || ch == u'_')) return false;
  }
  return true;
}

FileDialogModel::FileDialogModel(const QString& mode, const QString& modultyp, int parameteranzahl, QString stammpfad,
                                 QString rootpfad, bool supervisorMode, std::optional<QByteArray> saveContents,
                                 Hooks hooks)
    : mode_(dialogModeOf(mode)),
      modultyp_(modultyp),
      parameteranzahl_(parameteranzahl),
      start_(withBackslash(std::move(stammpfad))),
      root_(withBackslash(std::move(rootpfad))),
      supervisor_(supervisorMode),
      saveContents_(std::move(saveContents)),
      hooks_(std::move(hooks)) {
  if (mode_ == DialogMode::ArchiveWrite) {
    // "archiv" in a disabled box: the name rule enables the confirm button.
    setFileName(QStringLiteral("archiv"));
  }
}

// Save mode answers by saved_ alone, so cancelling after a successful write still gives "ok". The
// other modes return the path, which is empty until confirm() or cancel() has set it.
QString FileDialogModel::result() const {
  if (mode_ == DialogMode::Save) return saved_ ? QStringLiteral("ok") : QStringLiteral("no");
  return resultPath_;
}

QString FileDialogModel::local(const QString& relative) const { return svc::localPath(start_ + relative); }

QString FileDialogModel::folderLabel() const { return QStringLiteral("C\\...\\") + current_; }

bool FileDialogModel::isStandard(const QString& base) const {
  return base.compare(QLatin1String("standard"), Qt::CaseInsensitive) == 0;
}

// The parent is looked up by index after push_back(), since growing the vector may move the nodes
// and a reference taken before would dangle.
int FileDialogModel::addNode(const QString& name, int parent, const QString& folder) {
  DialogNode n;
  n.number = static_cast<int>(nodes_.size());
  n.name = name;
  n.parent = parent;
  n.folder = folder;
  nodes_.push_back(n);
  if (parent >= 0) {
    nodes_[static_cast<size_t>(parent)].children.push_back(n.number);
    sortChildren(parent);
  }
  return n.number;
}

void FileDialogModel::sortChildren(int parent) {
  auto& kids = nodes_[static_cast<size_t>(parent)].children;
  std::sort(kids.begin(), kids.end(), [this](int a, int b) {
    return nodes_[static_cast<size_t>(a)].name.compare(nodes_[static_cast<size_t>(b)].name, Qt::CaseInsensitive) < 0;
  });
}

// Each part of the root path becomes a child of the one before: "A\B\" gives node 0 with folder
// "A\" and node 1 with folder "A\B\", and rootNumber_ is 1. Numbers below rootNumber_ are
// therefore the folders above the root, which chooseNode() relies on.
void FileDialogModel::build() {
  nodes_.clear();
  entries_.clear();
  const QStringList parts = root_.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  QString folder;
  int parent = -1;
  for (const QString& part : parts) {
    folder += part + QLatin1Char('\\');
    parent = addNode(part, parent, folder);
  }
  if (parent < 0) parent = addNode(QString(), -1, QString());  // root is the start path itself
  rootNumber_ = parent;
  selected_ = rootNumber_;
  highlighted_ = rootNumber_;
  current_ = nodes_[static_cast<size_t>(rootNumber_)].folder;
  readFolder(rootNumber_, true);
  // The files of the start folder can be chosen at once, without a click
  // into the tree first.
  enableListBySelectableRows();
}

// Reads the folder of `node`: its sub-folders become child nodes when the node
// has none yet; its files become list entries when `addEntries`.
void FileDialogModel::readFolder(int node, bool addEntries) {
  const QString folder = nodes_[static_cast<size_t>(node)].folder;
  QDir dir(local(folder));
  // Children already present are kept, so that a second visit does not add the same sub-folders
  // twice.
  const bool hadChildren = !nodes_[static_cast<size_t>(node)].children.empty();
  const QFileInfoList infos =
      dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
  std::vector<QString> subFolders;
  for (const QFileInfo& info : infos) {
    if (info.isDir()) {
      subFolders.push_back(info.fileName());
      continue;
    }
    if (!addEntries) continue;
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Files without "." are not listed, nor files without a base name (the
    // placeholders that keep empty folders in an install tree).
    if (dot <= 0) continue;
    DialogEntry e;
    e.base = name.left(dot);
    e.extension = name.mid(dot);
    e.stamp = info.lastModified().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    const bool archiveRow = archive() && modultyp_ == QLatin1String("*") && e.base == QLatin1String("archiv");
    const bool ourType = e.extension.compare(QLatin1Char('.') + modultyp_, Qt::CaseInsensitive) == 0;
    // A standard file of the right type can be picked by anyone in the opening modes, but as a
    // save target only by a supervisor. The type is compared without regard to case, so "x.ABC"
    // matches "abc".
    e.selectable = archiveRow || (ourType && (!isStandard(e.base) || supervisor_ || opens()));
    entries_.push_back(e);
  }
  if (!hadChildren) {
    // One batch, sorted once: a folder of many sub-folders stays quick.
    nodes_.reserve(nodes_.size() + subFolders.size());
    // This reference survives the push_back() calls below only because reserve() has already made
    // room for the new nodes; without it a reallocation would leave it dangling.
    auto& self = nodes_[static_cast<size_t>(node)];
    for (const QString& sub : subFolders) {
      DialogNode n;
      n.number = static_cast<int>(nodes_.size());
      n.name = sub;
      n.parent = node;
      n.folder = folder + sub + QLatin1Char('\\');
      self.children.push_back(n.number);
      nodes_.push_back(n);
    }
    sortChildren(node);
  }
}

// With rootNumber_ 1, the numbers 0 and 1 both choose node 1, and so do an unknown number and a
// removed node.
void FileDialogModel::chooseNode(int number) {
  listEnabled_ = false;
  entries_.clear();
  highlightedRow_ = -1;
  if (number > rootNumber_ && number < static_cast<int>(nodes_.size()) && !nodes_[static_cast<size_t>(number)].removed) {
    selected_ = number;
  } else {
    // At or above the root: the technician cannot leave it.
    selected_ = rootNumber_;
  }
  highlighted_ = selected_;
  current_ = nodes_[static_cast<size_t>(selected_)].folder;
  readFolder(selected_, true);
  // One level further, so the tree shows which folders can be expanded.
  const std::vector<int> kids = nodes_[static_cast<size_t>(selected_)].children;
  // The loop runs over a copy of the child numbers, because readFolder() adds nodes and may move
  // the one that owns the list. The files of these folders are not wanted, hence the false.
  for (int kid : kids)
    if (nodes_[static_cast<size_t>(kid)].children.empty() && !nodes_[static_cast<size_t>(kid)].removed)
      readFolder(kid, false);
  enableListBySelectableRows();
}

void FileDialogModel::enableListBySelectableRows() {
  listEnabled_ = std::any_of(entries_.begin(), entries_.end(), [](const DialogEntry& e) { return e.selectable; });
}

// The flag for removing a folder is set after the two setters, because both switch it off. Archive
// modes return early and keep their file name and confirm button.
void FileDialogModel::treeClick() {
  if (archive()) return;
  setFileName(QString());
  cmdSaveOpen_ = false;
  setFolderName(QString());
  verzeichnisDelete_ = selected_ > rootNumber_;
  verzeichnisCreate_ = false;
}

void FileDialogModel::clickNode(int number) {
  chooseNode(number);
  treeClick();
}

void FileDialogModel::expandNode(int number) { chooseNode(number); }

void FileDialogModel::clickRow(int row) {
  if (row >= 0 && row < static_cast<int>(entries_.size()) && entries_[static_cast<size_t>(row)].selectable) {
    const DialogEntry& e = entries_[static_cast<size_t>(row)];
    highlightedRow_ = row;
    // setFileName() resets the button flags, so it has to run before they are set below. The
    // confirm button is then on even for a listed name that the name rule refuses, such as "12a",
    // which open mode accepts.
    if (fileNameEnabled()) setFileName(e.base);
    cmdSaveOpen_ = true;
    fileDelete_ = !(isStandard(e.base) && !supervisor_) && !archive();
    verzeichnisCreate_ = false;
    verzeichnisDelete_ = false;
  } else {
    highlightedRow_ = -1;
    if (fileNameEnabled()) setFileName(QString());
    cmdSaveOpen_ = mode_ == DialogMode::ArchiveWrite || mode_ == DialogMode::ArchiveOpen;
    fileDelete_ = false;
  }
  guard_ = true;
  verzeichnisNeu_.clear();
  guard_ = false;
}

void FileDialogModel::setFileName(const QString& text) {
  if (guard_) {
    dateiNeu_ = text;
    return;
  }
  guard_ = true;
  dateiNeu_ = text;
  verzeichnisNeu_.clear();
  fileDelete_ = verzeichnisCreate_ = verzeichnisDelete_ = false;
  cmdSaveOpen_ = validDialogName(text);
  guard_ = false;
}

void FileDialogModel::setFolderName(const QString& text) {
  if (guard_) {
    verzeichnisNeu_ = text;
    return;
  }
  guard_ = true;
  verzeichnisNeu_ = text;
  // In archive write mode the file box is disabled and holds the name confirm() will append, so
  // typing a folder name must not clear it.
  if (!archive()) {
    dateiNeu_.clear();
    cmdSaveOpen_ = false;
  }
  fileDelete_ = verzeichnisCreate_ = verzeichnisDelete_ = false;
  verzeichnisCreate_ = validDialogName(text);
  guard_ = false;
}

// With start "C:\P\", folder "A\", name "n" and type "abc", archive open returns "C:\P\A\",
// archive write "C:\P\A\n" and open "C:\P\A\n.abc". Save mode returns false even after a
// successful write and reports it through result().
bool FileDialogModel::confirm() {
  if (!cmdSaveOpen_ && mode_ != DialogMode::ArchiveOpen) return false;
  switch (mode_) {
    case DialogMode::ArchiveOpen:
      resultPath_ = start_ + current_;
      closed_ = true;
      return true;
    case DialogMode::ArchiveWrite:
      resultPath_ = start_ + current_ + dateiNeu_;
      closed_ = true;
      return true;
    case DialogMode::Open:
      resultPath_ = start_ + current_ + dateiNeu_ + QLatin1Char('.') + modultyp_;
      closed_ = true;
      return true;
    case DialogMode::Save:
      break;
  }
  if (!validDialogName(dateiNeu_)) return false;
  // The list greys out standard files for this user, but the name can still be typed, so it is
  // checked again here.
  if (isStandard(dateiNeu_) && !supervisor_) {
    hooks_.notice(0, hooks_.text(10, 18));
    return false;
  }
  const QString windowsPath = start_ + current_ + dateiNeu_ + QLatin1Char('.') + modultyp_;
  const QString file = svc::localPath(windowsPath);
  const QFileInfo info(file);
  // An existing file of zero bytes is replaced without a question.
  if (info.exists() && info.size() > 0 && !hooks_.ask(hooks_.text(10, 15))) return false;
  if (!saveContents_) return false;  // nothing to write for this module: no file, not saved
  const QString error = writeFileWhole(file, *saveContents_);
  if (!error.isEmpty()) {
    hooks_.notice(4, fileFailureMessage(hooks_.text(10, kWriteFailedText), windowsPath, error));
    return false;
  }
  setFileName(QString());
  guard_ = true;
  verzeichnisNeu_.clear();
  guard_ = false;
  cmdSaveOpen_ = false;
  fileDelete_ = false;
  // Reading the folder again brings the new file into the list. saved_ is never reset, so a later
  // failed write does not take the "ok" back.
  chooseNode(selected_);
  saved_ = true;
  return false;
}

void FileDialogModel::cancel() {
  if (mode_ != DialogMode::Save && resultPath_.isEmpty()) resultPath_ = QStringLiteral("ABBRUCH");
  closed_ = true;
}

void FileDialogModel::createFolder() {
  if (selected_ < rootNumber_) {
    setFileName(QString());
    setFolderName(QString());
    return;
  }
  QString name = verzeichnisNeu_;
  if (name.startsWith(QLatin1Char('\\'))) name.remove(0, 1);
  if (name.endsWith(QLatin1Char('\\'))) name.chop(1);
  // The name rule keeps every name inside the current folder.
  if (!validDialogName(name)) return;
  const QString windowsPath = start_ + current_ + name;
  const QString target = svc::localPath(windowsPath);
  std::error_code ec;
  // When the name exists already, && skips the creation and ec stays clear; that is how the two
  // notices below are told apart.
  const bool made = !QFileInfo::exists(target) && std::filesystem::create_directory(target.toStdString(), ec);
  if (!made) {
    if (!ec) hooks_.notice(0, hooks_.text(10, 10));  // there already
    else hooks_.notice(0, hooks_.text(10, 11) + QStringLiteral(" ") + QString::fromStdString(ec.message()) + QStringLiteral(")"));
    return;
  }
  addNode(name, selected_, current_ + name + QLatin1Char('\\'));
  guard_ = true;
  verzeichnisNeu_.clear();
  if (!archive()) dateiNeu_.clear();
  guard_ = false;
  verzeichnisCreate_ = false;
}

void FileDialogModel::removeFolder() {
  // The flags go off before the checks, so each early return leaves the buttons disabled.
  cmdSaveOpen_ = verzeichnisCreate_ = verzeichnisDelete_ = fileDelete_ = false;
  guard_ = true;
  dateiNeu_.clear();
  verzeichnisNeu_.clear();
  guard_ = false;
  if (selected_ <= rootNumber_) return;  // the root and the chain above it stay
  const QString folder = current_;
  const QString path = local(folder.left(folder.size() - 1));
  QDir dir(path);
  const bool empty = dir.exists() && dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  if (!empty) {
    hooks_.notice(0, hooks_.text(10, 12));
    return;
  }
  std::error_code ec;
  if (!std::filesystem::remove(path.toStdString(), ec)) {
    hooks_.notice(0, hooks_.text(10, 13) + QStringLiteral(" ") + QString::fromStdString(ec.message()) + QStringLiteral(")"));
    return;
  }
  DialogNode& gone = nodes_[static_cast<size_t>(selected_)];
  // The node is only marked: erasing it would shift the numbers of the later nodes, which serve as
  // indexes.
  gone.removed = true;
  auto& siblings = nodes_[static_cast<size_t>(gone.parent)].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), gone.number), siblings.end());
  // Its sub-folders went with it.
  std::vector<int> below = gone.children;
  while (!below.empty()) {
    const int k = below.back();
    below.pop_back();
    nodes_[static_cast<size_t>(k)].removed = true;
    below.insert(below.end(), nodes_[static_cast<size_t>(k)].children.begin(), nodes_[static_cast<size_t>(k)].children.end());
  }
  // The parent's path is cut from the text: "A\B\" loses its last backslash, then everything after
  // the remaining one, which leaves "A\".
  const QString trimmed = folder.left(folder.size() - 1);
  current_ = trimmed.left(trimmed.lastIndexOf(QLatin1Char('\\')) + 1);
  selected_ = gone.parent;
  highlighted_ = -1;
  entries_.clear();
  listEnabled_ = false;
}

void FileDialogModel::deleteFile() {
  if (dateiNeu_.isEmpty() || !validDialogName(dateiNeu_)) return;
  const QString windowsPath = start_ + current_ + dateiNeu_ + QLatin1Char('.') + modultyp_;
  QFile file(svc::localPath(windowsPath));
  resultPath_.clear();
  if (!file.remove()) {
    hooks_.notice(4, fileFailureMessage(hooks_.text(10, kDeleteFailedText), windowsPath, file.errorString()));
  } else {
    // Reading the folder again takes the deleted file out of the list.
    chooseNode(selected_);
  }
  cmdSaveOpen_ = verzeichnisCreate_ = verzeichnisDelete_ = fileDelete_ = false;
  guard_ = true;
  dateiNeu_.clear();
  verzeichnisNeu_.clear();
  guard_ = false;
}

}  // namespace params
