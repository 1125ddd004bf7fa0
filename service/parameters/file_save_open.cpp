/*
 * Puts a FileDialogModel on screen as a modal window and builds the editors' read and write
 * commands for parameter files on top of it. A widget's signal calls the model, then sync() copies
 * the model's state back into the tree, the list, the name boxes and the buttons. FileSaveOpen()
 * creates model and window, fills them with activate(), runs the dialog and returns the model's
 * result text. runReadDatei() and runWriteDatei() pass that text on to be turned into an outcome,
 * while runReadStandard() needs no dialog.
 */
#include "parameters/file_save_open.h"

#include "core/caption_tables.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTreeWidget>

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/twips.h"

namespace svc {

namespace {

// Each tree item carries its model node number under this role; handlers use it to name a node,
// since the items themselves do not outlive a rebuild.
constexpr int kNodeRole = Qt::UserRole + 1;
const QColor kGreyRow(224, 224, 224);

QString msg(int group, int number) { return languageTable().text(group, number); }

// The dialog's start path: the install root.
QString installRoot() {
  const QString root = state().paths.installRoot;
  return root.isEmpty() ? QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") : root;
}
QString cap(int number) { return languageTable().caption(10, number); }

}  // namespace

File_SaveOpen::File_SaveOpen(std::unique_ptr<params::FileDialogModel> model, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      tree_(new QTreeWidget(this)),
      list_(new QTableWidget(0, 4, this)),
      verzeichnis_(new QLabel(this)),
      labelVerzeichnisNeu_(new QLabel(this)),
      labelDateiNeu_(new QLabel(this)),
      labelDateiTyp_(new QLabel(this)),
      dateiTyp_(new QLabel(this)),
      verzeichnisNeu_(new QLineEdit(this)),
      dateiNeu_(new QLineEdit(this)),
      cmdSaveOpen_(new QPushButton(this)),
      abbruch_(new QPushButton(this)),
      verzeichnisCreate_(new QPushButton(this)),
      verzeichnisDelete_(new QPushButton(this)),
      fileDelete_(new QPushButton(this)) {
  setObjectName(QStringLiteral("File_SaveOpen"));
  setModal(true);
  tree_->setObjectName(QStringLiteral("PathTree"));
  list_->setObjectName(QStringLiteral("filelist"));
  verzeichnis_->setObjectName(QStringLiteral("Verzeichnis"));
  verzeichnisNeu_->setObjectName(QStringLiteral("VerzeichnisNeu"));
  dateiNeu_->setObjectName(QStringLiteral("DateiNeu"));
  dateiTyp_->setObjectName(QStringLiteral("DateiTyp"));
  cmdSaveOpen_->setObjectName(QStringLiteral("CmdSaveOpen"));
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  verzeichnisCreate_->setObjectName(QStringLiteral("VerzeichnisCreate"));
  verzeichnisDelete_->setObjectName(QStringLiteral("VerzeichnisDelete"));
  fileDelete_->setObjectName(QStringLiteral("FileDelete"));

  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  list_->verticalHeader()->hide();
  list_->setShowGrid(false);
  // Qt's own selection is switched off because the model decides which row is highlighted; sync()
  // paints it.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setColumnWidth(0, toPixels(2000));
  list_->setColumnWidth(1, toPixels(1000));
  list_->setColumnHidden(3, true);  // the fourth column holds nothing of its own

  // Width 80 % and height 70 % of the screen, centred.
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                         : QRect(0, 0, 1024, 768);
  // A scale that is zero or negative counts as 1, which also avoids a division by zero. On a
  // screen 1920 pixels wide, scale 1 gives a width of 1536 and scale 1.25 gives 1228.
  const float sx = state().screenScaleX > 0 ? state().screenScaleX : 1.0f;
  const float sy = state().screenScaleY > 0 ? state().screenScaleY : 1.0f;
  resize(static_cast<int>(screen.width() * 0.8 / sx), static_cast<int>(screen.height() * 0.7 / sy));
  move(screen.center() - rect().center());

  const QFont arial(QStringLiteral("Arial"));
  for (QWidget* w : std::initializer_list<QWidget*>{cmdSaveOpen_, abbruch_, verzeichnisCreate_, verzeichnisDelete_,
                                                    fileDelete_, labelVerzeichnisNeu_, labelDateiNeu_, labelDateiTyp_})
    w->setFont(arial);

  // The dialog's own texts (caption and open/save button by mode) and the
  // controls shown by mode follow the table's texts.
  setCaptionStep(this, [this] { applyCaptions(); });
  // The svc:: is needed: a plain applyCaptions(this) would find the member function, which takes
  // no argument.
  svc::applyCaptions(this);

  // The tree and the list are rebuilt from the model after each click; the
  // rebuild runs after the view has finished with the clicked item.
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (syncing_) return;
    // The number is read now and not in the queued call, because a sync() in between may have
    // deleted the item.
    const int number = item->data(0, kNodeRole).toInt();
    QMetaObject::invokeMethod(this, [this, number] {
      model_->clickNode(number);
      sync();
    }, Qt::QueuedConnection);
  });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // syncTree() opens items itself, and setExpanded() emits this signal when an item opens;
    // without the check a rebuild would queue the next one.
    if (syncing_) return;
    const int number = item->data(0, kNodeRole).toInt();
    QMetaObject::invokeMethod(this, [this, number] {
      model_->expandNode(number);
      sync();
    }, Qt::QueuedConnection);
  });
  connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) {
    QMetaObject::invokeMethod(this, [this, row] {
      model_->clickRow(row);
      sync();
    }, Qt::QueuedConnection);
  });
  // textEdited fires for typing and not for setText(), so the sync() that follows does not call
  // back into the model.
  connect(dateiNeu_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_->setFileName(t);
    sync();
  });
  connect(verzeichnisNeu_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_->setFolderName(t);
    sync();
  });
  connect(dateiNeu_, &QLineEdit::returnPressed, this, [this] {
    if (!dateiNeu_->text().isEmpty() && cmdSaveOpen_->isEnabled()) cmdSaveOpen_->click();
  });
  connect(verzeichnisNeu_, &QLineEdit::returnPressed, this, [this] {
    if (!verzeichnisNeu_->text().isEmpty() && verzeichnisCreate_->isEnabled()) verzeichnisCreate_->click();
  });
  connect(cmdSaveOpen_, &QPushButton::clicked, this, [this] {
    // True means the model holds its final path and the window may go. In save mode the answer is
    // false, and after a successful write sync() shows the emptied name box and the new file.
    const bool closes = model_->confirm();
    if (closes) {
      accept();
      return;
    }
    sync();
  });
  connect(abbruch_, &QPushButton::clicked, this, [this] { close(); });
  connect(verzeichnisCreate_, &QPushButton::clicked, this, [this] {
    model_->createFolder();
    sync();
  });
  connect(verzeichnisDelete_, &QPushButton::clicked, this, [this] {
    model_->removeFolder();
    sync();
  });
  connect(fileDelete_, &QPushButton::clicked, this, [this] {
    model_->deleteFile();
    sync();
  });
  tree_->installEventFilter(this);
  list_->installEventFilter(this);
}

File_SaveOpen::~File_SaveOpen() = default;

// Texts and visibility depend on the model's fixed settings and the text tables, not on the
// current folder or file, so this can run again whenever the texts have changed.
void File_SaveOpen::applyCaptions() {
  const bool open = model_->opens();
  setWindowTitle(msg(10, open ? 1 : 2));
  switch (model_->mode()) {
    case params::DialogMode::ArchiveOpen: cmdSaveOpen_->setText(msg(10, 8)); break;
    case params::DialogMode::Open: cmdSaveOpen_->setText(msg(10, 6)); break;
    default: cmdSaveOpen_->setText(msg(10, 7)); break;
  }
  labelVerzeichnisNeu_->setText(cap(1));
  labelDateiNeu_->setText(cap(2));
  labelDateiTyp_->setText(cap(3));
  abbruch_->setText(cap(101));
  verzeichnisCreate_->setText(cap(102));
  verzeichnisDelete_->setText(cap(103));
  fileDelete_->setText(cap(104));
  list_->setHorizontalHeaderLabels({msg(10, 3), msg(10, 4), msg(10, 5), QString()});
  dateiTyp_->setText(QStringLiteral(".") + model_->modultyp());

  // Controls by mode.
  const params::DialogMode m = model_->mode();
  const bool archiveOpen = m == params::DialogMode::ArchiveOpen;
  const bool archive = model_->archive();
  for (QWidget* w : std::initializer_list<QWidget*>{labelVerzeichnisNeu_, verzeichnisNeu_, labelDateiNeu_, dateiNeu_,
                                                    verzeichnisCreate_})
    w->setVisible(!archiveOpen);
  labelDateiTyp_->setVisible(!archive);
  dateiTyp_->setVisible(!archive);
  verzeichnisDelete_->setVisible(!archive);
  fileDelete_->setVisible(!archive);
  // In open mode the folder box stays visible but disabled; in archive write mode the same holds
  // for the file box.
  labelVerzeichnisNeu_->setEnabled(model_->folderNameEnabled());
  verzeichnisNeu_->setEnabled(model_->folderNameEnabled());
  dateiNeu_->setEnabled(model_->fileNameEnabled());
}

// Has to run before the first sync(): syncTree() indexes its items by the selected node, and
// without build() there is no node at all.
void File_SaveOpen::activate() {
  model_->build();
  sync();
}

QTreeWidgetItem* File_SaveOpen::itemFor(int number) const {
  QList<QTreeWidgetItem*> stack;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) stack.append(tree_->topLevelItem(i));
  while (!stack.isEmpty()) {
    QTreeWidgetItem* item = stack.takeLast();
    if (item->data(0, kNodeRole).toInt() == number) return item;
    for (int i = 0; i < item->childCount(); ++i) stack.append(item->child(i));
  }
  return nullptr;
}

// clear() deletes the old items, so item pointers from before this call are void. The vector built
// here maps node numbers to the new items and keeps nullptr for removed nodes.
void File_SaveOpen::syncTree() {
  const auto& nodes = model_->nodes();
  tree_->clear();
  std::vector<QTreeWidgetItem*> items(nodes.size(), nullptr);
  // Nodes are numbered after their parents, so one pass builds the tree.
  for (const params::DialogNode& n : nodes) {
    if (n.removed) continue;
    QTreeWidgetItem* item = nullptr;
    if (n.parent < 0) {
      item = new QTreeWidgetItem(tree_);
    } else {
      QTreeWidgetItem* parent = items[static_cast<size_t>(n.parent)];
      if (!parent) continue;
      item = new QTreeWidgetItem();
      // Children in the model's sorted order.
      const auto& kids = nodes[static_cast<size_t>(n.parent)].children;
      const auto pos = std::find(kids.begin(), kids.end(), n.number) - kids.begin();
      parent->insertChild(std::min<int>(static_cast<int>(pos), parent->childCount()), item);
    }
    item->setText(0, n.name);
    item->setData(0, kNodeRole, n.number);
    items[static_cast<size_t>(n.number)] = item;
  }
  // The root chain and the way down to the current node stay open.
  for (int k = model_->selectedNode(); k >= 0; k = nodes[static_cast<size_t>(k)].parent)
    if (items[static_cast<size_t>(k)]) items[static_cast<size_t>(k)]->setExpanded(true);
  for (int k = 0; k < model_->rootNumber(); ++k)
    if (items[static_cast<size_t>(k)]) items[static_cast<size_t>(k)]->setExpanded(true);
  if (QTreeWidgetItem* sel = items[static_cast<size_t>(model_->selectedNode())]) {
    tree_->setCurrentItem(sel);
    tree_->scrollToItem(sel);
  }
  const int hl = model_->highlightedNode();
  if (hl >= 0 && items[static_cast<size_t>(hl)])
    items[static_cast<size_t>(hl)]->setBackground(0, palette().color(QPalette::Highlight).lighter(170));
}

void File_SaveOpen::sync() {
  syncing_ = true;
  syncTree();
  verzeichnis_->setText(model_->folderLabel());

  const auto& entries = model_->entries();
  list_->setRowCount(static_cast<int>(entries.size()));
  for (int r = 0; r < static_cast<int>(entries.size()); ++r) {
    const params::DialogEntry& e = entries[static_cast<size_t>(r)];
    const QStringList cells{e.base, e.extension, e.stamp};
    for (int c = 0; c < 3; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      item->setForeground(e.selectable ? QColor(Qt::black) : kGreyRow);
      item->setFlags(e.selectable ? Qt::ItemIsEnabled : Qt::NoItemFlags);
      if (r == model_->highlightedRow()) item->setBackground(palette().color(QPalette::Highlight).lighter(170));
      list_->setItem(r, c, item);
    }
  }
  list_->setEnabled(model_->listEnabled());

  // setText() moves the cursor to the end, so the text is set only when it differs; otherwise the
  // cursor would jump after each key typed in the middle of a name.
  if (dateiNeu_->text() != model_->fileName()) dateiNeu_->setText(model_->fileName());
  if (verzeichnisNeu_->text() != model_->folderName()) verzeichnisNeu_->setText(model_->folderName());
  // Archive open returns the folder itself, so its button is on without a file, matching the
  // exception at the start of confirm().
  cmdSaveOpen_->setEnabled(model_->confirmEnabled() || model_->mode() == params::DialogMode::ArchiveOpen);
  verzeichnisCreate_->setEnabled(model_->createEnabled());
  verzeichnisDelete_->setEnabled(model_->removeFolderEnabled());
  fileDelete_->setEnabled(model_->deleteFileEnabled());
  syncing_ = false;
}

// Works in twips from the window's size. At 12000 by 9000 the tree is 5700 wide and 7900 high; the
// list starts at 6100, is also 5700 wide and takes six tenths of that height, 4740; the name rows
// begin below it at 5940.
void File_SaveOpen::layoutControls() {
  const int w = toTwips(width());
  const int h = toTwips(height());
  const int rowH = 300;
  const int labelW = 2000;
  const auto place = [](QWidget* widget, int left, int top, int width, int height) {
    // The floor of 15 keeps sizes positive when a small window makes the computed width or height
    // negative.
    widget->setGeometry(toPixels(left), toPixels(top), toPixels(std::max(width, 15)), toPixels(std::max(height, 15)));
  };
  const int treeW = w / 2 - 300;
  place(verzeichnis_, 200, 400, treeW, rowH);
  const int treeTop = 400 + rowH + 200;
  const int treeH = h - 200 - treeTop;
  place(tree_, 200, treeTop, treeW, treeH);
  const int listLeft = 200 + treeW + 200;
  const int listW = w - 200 - listLeft;
  const int listH = treeH * 6 / 10;
  place(list_, listLeft, treeTop, listW, listH);
  const int newTop = treeTop + listH + 300;
  place(labelVerzeichnisNeu_, listLeft, newTop, labelW, rowH);
  place(verzeichnisNeu_, listLeft + labelW, newTop, 1455, rowH);
  const int fileTop = newTop + rowH + 250;
  place(labelDateiNeu_, listLeft, fileTop, labelW, rowH);
  place(dateiNeu_, listLeft + labelW, fileTop, 1455, rowH);
  const int typeTop = fileTop + rowH + 250;
  place(labelDateiTyp_, listLeft, typeTop, labelW, rowH);
  place(dateiTyp_, listLeft + labelW, typeTop, 1455, rowH);
  const int buttonH = 500;
  const int bottom = treeTop + treeH;
  const int right = listLeft + listW;
  place(verzeichnisCreate_, listLeft, bottom - buttonH, labelW, buttonH);
  place(fileDelete_, right - labelW, bottom - buttonH, labelW, buttonH);
  place(verzeichnisDelete_, (listLeft + labelW + right - labelW) / 2 - labelW / 2, bottom - buttonH, labelW, buttonH);
  place(abbruch_, right - labelW, typeTop + rowH - buttonH, labelW, buttonH);
  place(cmdSaveOpen_, right - labelW, newTop, labelW, buttonH);
  // The 3000 is the sum of the first two column widths, 2000 and 1000 from the constructor; the
  // date column takes the rest, but no less than 40 pixels.
  list_->setColumnWidth(2, std::max(toPixels(listW - 3000) - 4, 40));
}

void File_SaveOpen::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutControls();
}

// Keys are turned into button clicks, so they obey the same enabled states as the mouse. Returning
// true ends the handling of the key; other keys, or one whose button is off, go on to the base
// class. On the list this also needs a name in the file box.
bool File_SaveOpen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (watched == tree_ && key == Qt::Key_Delete && verzeichnisDelete_->isEnabled()) {
      verzeichnisDelete_->click();
      return true;
    }
    if (watched == list_ && !dateiNeu_->text().isEmpty()) {
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && cmdSaveOpen_->isEnabled()) {
        cmdSaveOpen_->click();
        return true;
      }
      if (key == Qt::Key_Delete && fileDelete_->isEnabled()) {
        fileDelete_->click();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The base class calls reject() for a visible dialog, so cancel() runs twice on this way; the
// second call changes nothing, because a path once set is kept. Escape reaches reject() without a
// close event, which is why both functions tell the model.
void File_SaveOpen::closeEvent(QCloseEvent* event) {
  model_->cancel();
  QDialog::closeEvent(event);
}

void File_SaveOpen::reject() {
  model_->cancel();
  QDialog::reject();
}

// The window is passed as a function and not as a pointer, because the model has to exist before
// the window that takes it over; the hooks ask for it only when they run.
std::unique_ptr<params::FileDialogModel> makeFileDialogModel(const QString& mode, const QString& modultyp,
                                                             int parameteranzahl, const QString& stammpfad,
                                                             const QString& rootpfad,
                                                             std::optional<QByteArray> saveContents,
                                                             std::function<QWidget*()> dialog) {
  params::FileDialogModel::Hooks hooks;
  hooks.text = [](int g, int n) { return msg(g, n); };
  hooks.notice = [dialog](int colour, const QString& text) {
    QWidget* w = dialog ? dialog() : nullptr;
    if (w) w->hide();
    showNotice(0, colour, text);
    if (w) w->show();
  };
  hooks.ask = [dialog](const QString& text) {
    QWidget* w = dialog ? dialog() : nullptr;
    if (w) w->hide();
    const bool yes = askQuestion(0, text);
    if (w) w->show();
    return yes;
  };
  // Supervisor mode is copied at this point; a later change does not reach the open dialog.
  return std::make_unique<params::FileDialogModel>(mode, modultyp, parameteranzahl, stammpfad, rootpfad,
                                                   machineState().SupervisorMode, std::move(saveContents),
                                                   std::move(hooks));
}

QString FileSaveOpen(const QString& mode, const QString& modultyp, int parameteranzahl, const QString& stammpfad,
                     const QString& rootpfad, std::optional<QByteArray> saveContents, QWidget* parent) {
  // Declared before the model and the window, since the hooks hold a reference to it and must find
  // it alive as long as they exist. It is null until the window is built.
  File_SaveOpen* self = nullptr;
  auto model = makeFileDialogModel(mode, modultyp, parameteranzahl, stammpfad, rootpfad, std::move(saveContents),
                                   [&self]() -> QWidget* { return self; });
  File_SaveOpen window(std::move(model), parent ? parent : mainWindow());
  self = &window;
  window.activate();
  window.exec();
  // The return value of exec() is not needed: the model's text tells a path, "ABBRUCH", "ok" and
  // "no" apart.
  return window.model().result();
}

QString MessageWindowFileHost::text(int group, int number) { return msg(group, number); }

bool MessageWindowFileHost::noticeAndWait(int colour, const QString& message, bool hide) {
  showMessage(0, colour, message);
  waitForMessageAnswer();
  if (hide) hideMessage();
  // False only when a stop function is set and reports a stop; without one the answer is true.
  return !(stop_ && stop_());
}

// Takes a snapshot, so that the file operation works on the machine state as it was at this call.
params::FileContext fileContext(params::FileEditor editor, int selectedMachineType) {
  const engine::MachineState& m = machineState();
  params::FileContext c;
  c.editor = editor;
  c.selectedModule = m.SelectedModule;
  c.selectedMachineType = selectedMachineType;
  c.machineType = m.MachineType;
  // The shorter of the two variant arrays sets the limit; further entries of the context keep
  // their defaults. The version arrays are indexed by the same i, so they must be no shorter than
  // that.
  for (size_t i = 0; i < c.typeVariant.size() && i < m.TypeVariant.size(); ++i) {
    c.typeVariant[i] = m.TypeVariant[i];
    c.typeVersion[i] = m.TypeVersion[i];
  }
  c.subFamily = m.SubFamily;
  c.groupTX = m.Stm32GroupTX;
  c.groupQ355T = m.Stm32GroupQ355T;
  c.groupQ336T = m.Stm32GroupQ336T;
  c.groupQ31TU = m.Stm32GroupQ31TU;
  if (!state().paths.machineDataPath.isEmpty()) c.machineDataPath = state().paths.machineDataPath;
  return c;
}

// Opening gives 0 except for the hybrid module. When saving, the number also shapes the file, as
// runWriteDatei() passes it to saveFileBytes(). The STM32 compact editor saves with 128 for module
// 1 and 32 for any other.
int dialogParameterCount(const params::FileContext& ctx, const params::FileSpec& spec, bool saving) {
  using params::FileEditor;
  switch (ctx.editor) {
    case FileEditor::Classic: return saving ? 32 : 0;
    case FileEditor::HybridModule: return spec.n;
    case FileEditor::Stm32Head: return saving ? spec.n : 0;
    case FileEditor::Hybrid:
    case FileEditor::Kompakt: return saving ? 32 : 0;
    case FileEditor::Mervo: return saving ? 128 : 0;
    case FileEditor::Stm32Kompakt: return saving ? (ctx.selectedModule == 1 ? 128 : 32) : 0;
  }
  return 0;
}

// Runs standardLoad() on the image and completes its outcome for the editor: the grid is marked
// for refresh in every case, and a status line the load did not set is emptied and turned grey.
params::FileOutcome runReadStandard(const params::FileContext& ctx, std::vector<uint8_t> image,
                                    params::FileMessageHost& host, StandardLoadBy by) {
  params::FileOutcome o = params::standardLoad(ctx, std::move(image), host);
  o.refreshGrid = true;
  if (!o.statusSet) {
    // The handler cleared the status line when it started.
    o.statusSet = true;
    o.statusText.clear();
    o.statusColour = params::StatusColour::Grey;
  }
  // A stopped load skips both the notice and the busyCleared flag set below.
  if (o.stopped) return o;
  // The notice tells of values taken over: not at an opening, and not when
  // the load found no usable standard file.
  if (by == StandardLoadBy::Opening || !o.standardTaken) {
    o.busyCleared = true;
    return o;
  }
  const QString done = host.text(6, 14);
  o.messages.push_back(done);
  showMessage(0, 0, done);  // a notice the editor does not wait for
  o.busyCleared = true;
  return o;
}

params::FileOutcome runReadDatei(const params::FileContext& ctx, std::vector<uint8_t> image,
                                 params::FileMessageHost& host, QWidget* parent) {
  const params::FileSpec spec = params::standardFileSpec(ctx);
  // Opening writes nothing, hence nullopt. The result may also be "ABBRUCH"; it goes to
  // readUserFile() as it is, together with the image.
  const QString result = FileSaveOpen(QStringLiteral("Open"), spec.modultyp, dialogParameterCount(ctx, spec, false),
                                      installRoot(), spec.dialogRoot, std::nullopt, parent);
  return params::readUserFile(ctx, std::move(image), result, host);
}

params::FileOutcome runWriteDatei(const params::FileContext& ctx, const params::SaveSource& source,
                                  params::FileMessageHost& host, QWidget* parent) {
  const params::FileSpec spec = params::standardFileSpec(ctx);
  const int count = dialogParameterCount(ctx, spec, true);
  // The file contents are worked out before the dialog opens, from the source as it is now. The
  // dialog writes them itself, so writeDateiResult() receives just "ok" or "no".
  const QString result = FileSaveOpen(QStringLiteral("Save"), spec.modultyp, count, installRoot(),
                                      spec.dialogRoot, params::saveFileBytes(source, count), parent);
  return params::writeDateiResult(result, host);
}

}  // namespace svc
