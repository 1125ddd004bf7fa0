// The module editors' file buttons through the editor window, offscreen, on a
// temporary install tree: the standard block, and a save that first takes a
// typed value over (or, refused, writes nothing).
#include "parameters/module_editors.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_reader.h"
#include "parameters/value_conversion.h"

#include "parameters/file_save_open.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "platform/install_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace parameters;

namespace {

class ModuleEditorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    platform::setInstallRoot(tmp_.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    ASSERT_TRUE(svc::languageTable()
                    .loadFile(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language/deutsch/formular.dsch"), 0)
                    .ok());
    svc::machineState().SelectedModule = 1;
    svc::machineState().ControllerFamily = 0;
    data_ = std::make_unique<ParameterData>();
    data_->SelectedMachineType = 0;
    const QString root = parameterListRoot(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language"), 0);
    const QString path = parameterListPath(root, *classicModuleList(1, 0, 0));
    ASSERT_TRUE(readParameterListFile(path, lists::codePageForLanguage(0), classicModuleRules(32, 1, 0, 0),
                                      data_->moduleTable.module(1), kModuleListMinimumBytes)
                    .ok);
    QDir().mkpath(folder());
    installModuleEditorProcedures();
    window_ = std::make_unique<ParameterEditorWindow>(EditorKind::Classic, *data_);
    window_->show();
    window_->setUpWindow(true);
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    window_.reset();
    svc::hideMessage();
  }
  QString folder() const { return tmp_.path() + QStringLiteral("/maschinendaten/Modul_PIC18/qv305_355/modulparameter/"); }
  // A module file of 32 bytes counting up from `first`, in the module's folder.
  QByteArray putRamp(const QString& name, int first) {
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i) bytes[i] = char(i + first);
    QFile f(folder() + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return bytes;
  }
  static QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Types `digits` into the value cell of the first row the cursor is on.
  int typeIntoFirstRow(const QString& digits) {
    const int row = window_->grid().sheet().currentRow;
    for (QChar c : digits) QTest::keyClick(window_->Tabelle(), Qt::Key(Qt::Key_0 + c.digitValue()));
    return row - 1;
  }
  // Answers the save dialog with `name`, or notes that it appeared at all.
  void answerSaveDialog(const QString& name, bool* appeared) {
    QTimer::singleShot(0, [name, appeared] {
      auto* dialog = qobject_cast<svc::File_SaveOpen*>(QApplication::activeModalWidget());
      if (!dialog) return;
      *appeared = true;
      dialog->fileNameBox()->setText(name);
      emit dialog->fileNameBox()->textEdited(name);
      if (dialog->confirmButton()->isEnabled()) dialog->confirmButton()->click();
      dialog->cancelButton()->click();
    });
  }

  QTemporaryDir tmp_;
  std::unique_ptr<ParameterData> data_;
  std::unique_ptr<ParameterEditorWindow> window_;
};

TEST_F(ModuleEditorFiles, StandardButtonLoadsTheFileClearsTheMachineCopyAndShowsIt) {
  const QByteArray file = putRamp(QStringLiteral("standard.fahr"), 1);
  for (int i = 0; i < 32; ++i) data_->ModuleParamMachineCopy.at(1, i) = 0x55;
  data_->ModuleParamMachineCopy.at(1, 40) = 0x55;
  QTest::mouseClick(window_->button(kReadStandard), Qt::LeftButton);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(data_->ParameterImage.at(1, i), i + 1) << i;
    EXPECT_EQ(data_->ModuleParamMachineCopy.at(1, i), 0) << i;
  }
  EXPECT_EQ(data_->ModuleParamMachineCopy.at(1, 40), 0x55);
  EXPECT_EQ(window_->Statuszeile()->text(), svc::languageTable().text(6, 20));
  EXPECT_FALSE(window_->grid().Busy);
  ASSERT_NE(svc::messageWindow(), nullptr);
  EXPECT_EQ(svc::messageWindow()->label()->text(), svc::languageTable().text(6, 14));
  // The grid shows the loaded value of the first parameter row.
  const int row = window_->grid().sheet().currentRow;
  EXPECT_EQ(window_->grid().sheet().cell(row, 0).isEmpty(), false);
  EXPECT_EQ(readFile(folder() + QStringLiteral("standard.fahr")), file);
}

TEST_F(ModuleEditorFiles, SaveTakesATypedValueOverFirstAndARefusedOneStopsIt) {
  const int index = typeIntoFirstRow(QStringLiteral("1"));
  const ParameterRow& p = data_->moduleTable.at(1, index);
  const auto raw = entryRawWhole(1, factorOf(p), p.step, p.offset);
  ASSERT_TRUE(raw && *raw >= p.min && *raw <= p.max) << "row " << index << " takes 1";
  data_->ParameterImage.at(1, index) = std::uint8_t(*raw + 7);  // the old value differs
  bool appeared = false;
  answerSaveDialog(QStringLiteral("Neu_1"), &appeared);
  QTest::mouseClick(window_->button(kWriteDatei), Qt::LeftButton);
  EXPECT_TRUE(appeared);
  const QByteArray saved = readFile(folder() + QStringLiteral("Neu_1.fahr"));
  ASSERT_EQ(saved.size(), 32);
  EXPECT_EQ(std::uint8_t(saved[index]), *raw);
  EXPECT_EQ(data_->ParameterImage.at(1, index), *raw);

  // A value out of range: refused, the dialog never opens, no file.
  window_->grid().mouseDown(index + 1);
  typeIntoFirstRow(QStringLiteral("99999"));
  appeared = false;
  answerSaveDialog(QStringLiteral("Neu_2"), &appeared);
  QTest::mouseClick(window_->button(kWriteDatei), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(appeared);
  EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("Neu_2.fahr")));
  EXPECT_EQ(window_->Statuszeile()->text(), svc::languageTable().text(6, 19));
  EXPECT_EQ(data_->ParameterImage.at(1, index), *raw);
}

// A user file counts as unknown on the machine, as the standard block does:
// the machine copy of the loaded bytes goes to 0 so that the next write sends
// the whole block, whatever the machine was changed to since the last read.
TEST_F(ModuleEditorFiles, UserFileClearsTheMachineCopyOfTheLoadedBytes) {
  // As the save writes it: the 32 parameter bytes.
  putRamp(QStringLiteral("Kunde.fahr"), 7);
  for (int i = 0; i < 41; ++i) data_->ModuleParamMachineCopy.at(1, i) = std::uint8_t(i + 7);
  data_->ModuleParamMachineCopy.at(1, 40) = 0x55;
  bool appeared = false;
  answerSaveDialog(QStringLiteral("Kunde"), &appeared);
  QTest::mouseClick(window_->button(kReadDatei), Qt::LeftButton);
  ASSERT_TRUE(appeared);
  EXPECT_EQ(window_->Statuszeile()->text(), svc::languageTable().text(6, 25));
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(data_->ParameterImage.at(1, i), i + 7) << i;
    EXPECT_EQ(data_->ModuleParamMachineCopy.at(1, i), 0) << i;
  }
  EXPECT_EQ(data_->ModuleParamMachineCopy.at(1, 40), 0x55) << "beyond the loaded bytes";
}

}  // namespace
