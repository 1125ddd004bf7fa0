#pragma once
// File_SaveOpen: the program's own modal open and save dialog for parameter
// files, a window over params::FileDialogModel. FileSaveOpen() shows it and
// returns its result ("ABBRUCH", "ok", "no" or a Windows-form path).
//
// Beside it the editors' one-line entries for their three file buttons:
// runReadStandard / runReadDatei / runWriteDatei take the editor's context and
// image and return the outcome that the editor shows (status line, grid,
// machine copy, valid flag).
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "parameters/file_dialog_model.h"
#include "parameters/parameter_files.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace svc {

class File_SaveOpen : public QDialog {
  Q_OBJECT
 public:
  File_SaveOpen(std::unique_ptr<params::FileDialogModel> model, QWidget* parent = nullptr);
  ~File_SaveOpen() override;

  params::FileDialogModel& model() { return *model_; }
  // Builds the tree (the window's activation) and shows the model's state.
  void activate();
  // Shows the model's state again after a change.
  void sync();

  QTreeWidget* tree() const { return tree_; }
  QTableWidget* fileList() const { return list_; }
  QLineEdit* fileNameBox() const { return dateiNeu_; }
  QLineEdit* folderNameBox() const { return verzeichnisNeu_; }
  QPushButton* confirmButton() const { return cmdSaveOpen_; }
  QPushButton* cancelButton() const { return abbruch_; }
  QPushButton* createButton() const { return verzeichnisCreate_; }
  QPushButton* removeFolderButton() const { return verzeichnisDelete_; }
  QPushButton* deleteFileButton() const { return fileDelete_; }
  QLabel* folderLabel() const { return verzeichnis_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyCaptions();
  void layoutControls();
  void syncTree();
  QTreeWidgetItem* itemFor(int number) const;

  std::unique_ptr<params::FileDialogModel> model_;
  QTreeWidget* tree_;
  QTableWidget* list_;
  QLabel* verzeichnis_;
  QLabel* labelVerzeichnisNeu_;
  QLabel* labelDateiNeu_;
  QLabel* labelDateiTyp_;
  QLabel* dateiTyp_;
  QLineEdit* verzeichnisNeu_;
  QLineEdit* dateiNeu_;
  QPushButton* cmdSaveOpen_;
  QPushButton* abbruch_;
  QPushButton* verzeichnisCreate_;
  QPushButton* verzeichnisDelete_;
  QPushButton* fileDelete_;
  bool syncing_ = false;
};

// The dialog's model with the message window as its hooks (the dialog is
// hidden while a message shows).
std::unique_ptr<params::FileDialogModel> makeFileDialogModel(const QString& mode, const QString& modultyp,
                                                             int parameteranzahl, const QString& stammpfad,
                                                             const QString& rootpfad,
                                                             std::optional<QByteArray> saveContents,
                                                             std::function<QWidget*()> dialog = {});

// Shows the dialog modally and returns its result. `saveContents` is what a
// save writes (params::saveFileBytes of the editor's image).
QString FileSaveOpen(const QString& mode, const QString& modultyp, int parameteranzahl, const QString& stammpfad,
                     const QString& rootpfad, std::optional<QByteArray> saveContents = std::nullopt,
                     QWidget* parent = nullptr);

// The message window as the parameter files' host; `stop` reports the
// editor's Closing or UserAbort.
class MessageWindowFileHost : public params::FileMessageHost {
 public:
  explicit MessageWindowFileHost(std::function<bool()> stop) : stop_(std::move(stop)) {}
  QString text(int group, int number) override;
  bool noticeAndWait(int colour, const QString& message, bool hide) override;

 private:
  std::function<bool()> stop_;
};

// Who runs StandardLoad: the ReadStandard button, which ends with the
// notice (6, 14), or the opening of an editor or a module, which loads the
// standard block without it (the grid then shows what the machine holds).
enum class StandardLoadBy { Button, Opening };

// The editors' three buttons; each returns the outcome the editor shows.
// ReadStandard: StandardLoad and then, when the standard values were taken
// over, the notice (6, 14) without waiting.
params::FileOutcome runReadStandard(const params::FileContext& ctx, std::vector<uint8_t> image,
                                    params::FileMessageHost& host, StandardLoadBy by = StandardLoadBy::Button);
// ReadDatei: the dialog in mode "Open" on the module's folder, then the load.
params::FileOutcome runReadDatei(const params::FileContext& ctx, std::vector<uint8_t> image,
                                 params::FileMessageHost& host, QWidget* parent = nullptr);
// WriteDatei: the dialog in mode "Save" writing `source` in the family's layout.
params::FileOutcome runWriteDatei(const params::FileContext& ctx, const params::SaveSource& source,
                                  params::FileMessageHost& host, QWidget* parent = nullptr);
// The context of an editor from the program-wide state; the editor adds what
// only it knows (ParameterCount, its image size, the Modultyp and n it keeps).
params::FileContext fileContext(params::FileEditor editor, int selectedMachineType);
// Parameteranzahl the editors pass to the dialog.
int dialogParameterCount(const params::FileContext& ctx, const params::FileSpec& spec, bool saving);

}  // namespace svc
