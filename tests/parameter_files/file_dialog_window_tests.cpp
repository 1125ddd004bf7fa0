// The file dialog window over its model: captions, the modal call and a
// screenshot in save mode; the ReadStandard notice in the message window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "parameters/file_save_open.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "platform/install_paths.h"

namespace {

// Gives each test its own temporary install tree and the shipped German texts. The start folder
// holds four files, three of type hub1 and one fahr, beside two sub-folders, one empty and one
// with a single file. The row counts and child positions checked in the tests come from this
// layout, so a file added here changes them.
class DialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    // The paths go into the state that resetState has just cleared, so the order of these two
    // calls matters.
    svc::buildInstallPaths(svc::state().paths);
    platform::setInstallRoot(tmp_.path().toStdString());
    // The tests compare captions with literal German words, so the texts must load before a window
    // is built.
    ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"), 0).ok());
    put(QStringLiteral("standard.hub1"), QByteArray(32, 1));
    put(QStringLiteral("Kehrmaschine_3.hub1"), QByteArray(32, 2));
    put(QStringLiteral("Werkstatt.hub1"), QByteArray(32, 3));
    put(QStringLiteral("Fahrmodul.fahr"), QByteArray(32, 4));
    put(QStringLiteral("Kunde_Meier/alt.hub1"), QByteArray(32, 5));
    // An empty folder. It is listed before the other sub-folder, which is why the screenshot test
    // finds that one at child index 1.
    QDir().mkpath(abs(QStringLiteral("Archiv_2026")));
  }
  // Turns a "/" separated name into its real path in the temporary tree. The folder part must stay
  // the same as in root below, which spells it with backslashes.
  QString abs(const QString& rel) const {
    return tmp_.path() + QStringLiteral("/maschinendaten/Modul_PIC18/qv305_355/modulparameter/") + rel;
  }
  // The parent folder is made first because QFile::open creates the file but no missing folders. A
  // second call with the same name replaces the contents.
  void put(const QString& rel, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(abs(rel)).absolutePath());
    QFile f(abs(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The start folder as the dialog takes it: relative to the install root, with backslashes and a
  // closing one.
  const QString root = QStringLiteral("maschinendaten\\Modul_PIC18\\qv305_355\\modulparameter\\");
  QTemporaryDir tmp_;
};

TEST_F(DialogWindow, SaveModeScreenshotShowsTreeListAndCaptions) {
  svc::File_SaveOpen window(svc::makeFileDialogModel(QStringLiteral("Save"), QStringLiteral("hub1"), 32,
                                                     svc::state().paths.installRoot, root, QByteArray(32, 9)));
  window.activate();
  window.show();
  // Lets Qt deliver the pending show and layout events before the widgets are read.
  QApplication::processEvents();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Datei speichern"));
  EXPECT_EQ(window.confirmButton()->text(), QStringLiteral("Speichern"));
  EXPECT_EQ(window.cancelButton()->text(), QStringLiteral("Abbruch"));
  EXPECT_EQ(window.createButton()->text(), QStringLiteral("Verzeichnis anlegen"));
  EXPECT_EQ(window.removeFolderButton()->text(), QStringLiteral("Verzeichnis löschen"));
  EXPECT_EQ(window.deleteFileButton()->text(), QStringLiteral("Datei löschen"));
  EXPECT_EQ(window.fileList()->horizontalHeaderItem(1)->text(), QStringLiteral("Typ"));
  // The label shortens the install root to "C\...\" and then shows the folder relative to it.
  EXPECT_EQ(window.folderLabel()->text(), QStringLiteral("C\\...\\") + root);
  // The three hub1 files and the fahr file. Sub-folders and what lies in them are not rows.
  ASSERT_EQ(window.fileList()->rowCount(), 4);
  // The root chain and the two sub-folders.
  EXPECT_EQ(window.tree()->topLevelItem(0)->text(0), QStringLiteral("maschinendaten"));

  // Pick a file, as the technician would, then type a new name.
  for (int r = 0; r < window.fileList()->rowCount(); ++r)
    if (window.fileList()->item(r, 0)->text() == QStringLiteral("Werkstatt")) {
      // This click goes straight to the model, past the widgets, so sync() has to bring the window
      // up to date afterwards.
      window.model().clickRow(r);
      window.sync();
    }
  EXPECT_EQ(window.fileNameBox()->text(), QStringLiteral("Werkstatt"));
  EXPECT_TRUE(window.confirmButton()->isEnabled());
  EXPECT_TRUE(window.deleteFileButton()->isEnabled());
  QApplication::processEvents();

  const QString file = QStringLiteral(TX_TEST_OUTPUT_DIR "/file_dialog_save.png");
  ASSERT_TRUE(window.grab().toImage().save(file)) << file.toStdString();

  // A click on a sub-folder lists it; a click on the chain above the root lists the root.
  QTreeWidgetItem* top = window.tree()->topLevelItem(0);
  // Three steps down from "maschinendaten": Modul_PIC18, qv305_355, modulparameter.
  QTreeWidgetItem* rootItem = top->child(0)->child(0)->child(0);
  ASSERT_EQ(rootItem->text(0), QStringLiteral("modulparameter"));
  QTreeWidgetItem* sub = rootItem->child(1);
  ASSERT_EQ(sub->text(0), QStringLiteral("Kunde_Meier"));
  // visualItemRect gives viewport coordinates, so the click is sent to the viewport and not to the
  // tree widget itself.
  QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {}, window.tree()->visualItemRect(sub).center());
  QApplication::processEvents();
  EXPECT_EQ(window.folderLabel()->text(), QStringLiteral("C\\...\\") + root + QStringLiteral("Kunde_Meier\\"));
  EXPECT_EQ(window.fileList()->rowCount(), 1);
  EXPECT_TRUE(window.removeFolderButton()->isEnabled());
  QTest::mouseClick(window.tree()->viewport(), Qt::LeftButton, {},
                    window.tree()->visualItemRect(window.tree()->topLevelItem(0)).center());
  QApplication::processEvents();
  EXPECT_EQ(window.folderLabel()->text(), QStringLiteral("C\\...\\") + root);
  EXPECT_EQ(window.fileList()->rowCount(), 4);
}

// Opened to read parameters, the dialog lists the start folder's files and
// lets the technician pick one with a click at once; "standard" of the
// type counts too (the mode opens), the file of another type does not.
TEST_F(DialogWindow, OpenModeListsTheStartFolderEnabledAndAClickPicksTheFile) {
  svc::File_SaveOpen window(svc::makeFileDialogModel(QStringLiteral("Open"), QStringLiteral("hub1"), 32,
                                                     svc::state().paths.installRoot, root, {}));
  window.activate();
  window.show();
  QApplication::processEvents();
  QTableWidget* list = window.fileList();
  ASSERT_EQ(list->rowCount(), 4);
  EXPECT_TRUE(list->isEnabled());
  EXPECT_TRUE(list->horizontalHeader()->isEnabled());
  // The list is usable at once, but with no file picked there is nothing to confirm.
  EXPECT_FALSE(window.confirmButton()->isEnabled());
  EXPECT_EQ(window.confirmButton()->text(), QStringLiteral("Öffnen"));

  // Finds a row by its name without extension, so the test does not depend on the sort order; -1
  // when there is none.
  auto rowOf = [list](const QString& base) {
    for (int r = 0; r < list->rowCount(); ++r)
      if (list->item(r, 0)->text() == base) return r;
    return -1;
  };
  // Sends a real mouse click to the cell, so the window's own handling has to reach the model; no
  // sync() call helps here.
  auto click = [list](int row) {
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QApplication::processEvents();
  };
  const int werkstatt = rowOf(QStringLiteral("Werkstatt"));
  ASSERT_GE(werkstatt, 0);
  click(werkstatt);
  EXPECT_EQ(window.fileNameBox()->text(), QStringLiteral("Werkstatt"));
  EXPECT_TRUE(window.confirmButton()->isEnabled());
  EXPECT_EQ(window.model().highlightedRow(), werkstatt);
  // Both rows are of the wanted type and selectable, so the different background comes from the
  // highlight and not from greying.
  EXPECT_NE(list->item(werkstatt, 0)->background(), list->item(rowOf(QStringLiteral("standard")), 0)->background());

  click(rowOf(QStringLiteral("standard")));
  EXPECT_EQ(window.fileNameBox()->text(), QStringLiteral("standard"));
  EXPECT_TRUE(window.confirmButton()->isEnabled());

  // A row of another type is grey and takes nothing.
  click(rowOf(QStringLiteral("Fahrmodul")));
  // The earlier pick of "standard" is dropped as well: the name is empty and no row stays
  // highlighted.
  EXPECT_EQ(window.fileNameBox()->text(), QString());
  EXPECT_FALSE(window.confirmButton()->isEnabled());
  EXPECT_EQ(window.model().highlightedRow(), -1);
  const QString file = QStringLiteral(TX_TEST_OUTPUT_DIR "/file_dialog_open.png");
  click(werkstatt);
  EXPECT_EQ(window.fileNameBox()->text(), QStringLiteral("Werkstatt"));
  EXPECT_TRUE(window.confirmButton()->isEnabled());
  ASSERT_TRUE(window.grab().toImage().save(file)) << file.toStdString();
}

TEST_F(DialogWindow, ModalCallSavesAndReturnsOk) {
  // FileSaveOpen blocks until its dialog ends, so the steps are queued beforehand and run inside
  // the dialog's event loop.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<svc::File_SaveOpen*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->fileNameBox()->setText(QStringLiteral("Neu_1"));
    // setText does not emit textEdited, which Qt sends for typing, so the test emits it to let the
    // window see the new name.
    emit dialog->fileNameBox()->textEdited(QStringLiteral("Neu_1"));
    ASSERT_TRUE(dialog->confirmButton()->isEnabled());
    dialog->confirmButton()->click();
    // The dialog stays open after a save. Cancel then ends it, and the result is still "ok"
    // because a file was written.
    dialog->cancelButton()->click();
  });
  const QString result = svc::FileSaveOpen(QStringLiteral("Save"), QStringLiteral("hub1"), 32,
                                           svc::state().paths.installRoot, root, QByteArray(32, 7));
  EXPECT_EQ(result, QStringLiteral("ok"));
  QFile f(abs(QStringLiteral("Neu_1.hub1")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(32, 7));

  // Closing the window without a choice counts as a cancel and returns "ABBRUCH".
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  EXPECT_EQ(svc::FileSaveOpen(QStringLiteral("Open"), QStringLiteral("hub1"), 0, svc::state().paths.installRoot, root),
            QStringLiteral("ABBRUCH"));
}

TEST_F(DialogWindow, ReadStandardEndsWithItsNoticeAndWriteDateiShowsTheResult) {
  params::FileContext ctx;
  // Module 4 leads to standard.hub1 in the start folder.
  ctx.selectedModule = 4;
  // Replaces the 32-byte fixture file with 40 bytes, long enough to be loaded as it is instead of
  // being rebuilt from the defaults.
  put(QStringLiteral("standard.hub1"), QByteArray(40, 6));
  svc::MessageWindowFileHost host([] { return false; });
  const params::FileOutcome o = svc::runReadStandard(ctx, {}, host);
  EXPECT_EQ(o.statusText, svc::languageTable().text(6, 20));
  ASSERT_NE(svc::messageWindow(), nullptr);
  EXPECT_TRUE(svc::messageWindow()->isVisible());
  EXPECT_EQ(svc::messageWindow()->label()->text(), svc::languageTable().text(6, 14));
  // The notice is still showing when runReadStandard returns, so the test puts it away itself.
  svc::hideMessage();

  const params::FileOutcome saved = params::writeDateiResult(QStringLiteral("ok"), host);
  EXPECT_EQ(saved.statusText, QStringLiteral("Parameter in Datei gespeichert"));
  // The result "no" stands for a save that wrote nothing and gives the salmon status with text 43
  // of group 6.
  const params::FileOutcome failed = params::writeDateiResult(QStringLiteral("no"), host);
  EXPECT_EQ(failed.statusColour, params::StatusColour::Salmon);
  EXPECT_EQ(failed.statusText, svc::languageTable().text(6, 43));
}

}  // namespace
