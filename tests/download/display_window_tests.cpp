// M_KopfSTM32_LoadDisplay and M_Hybridmodul_LoadDisplay offscreen over the
// simulated link: the content-kind frame, the language controls that follow
// the ticked kind, a run from the window, the registration, and pictures of
// both windows under the build folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "core/window_registry.h"
#include "download/texts/frm_load_display.h"
#include "download_link.h"
#include "machines/machine_types.h"

using namespace download;
using namespace dltest;

namespace {

// Stores a machine picture with its mask, named by the same stem plus "Mask", where the program
// looks for them. The results of save() are not checked, so a wrong folder would show only as a
// missing picture in the window.
void putPicture(const QString& name) {
  const QString local = svc::localPath(svc::state().paths.installDrive + svc::state().paths.productFolder + "Grafik\\Maschinen\\");
  QDir().mkpath(local);
  QImage p(120, 80, QImage::Format_RGB32), m(120, 80, QImage::Format_RGB32);
  p.fill(QColor(40, 120, 200));
  m.fill(Qt::black);
  p.save(local + "/" + name + ".jpg");
  m.save(local + "/" + name + "Mask.jpg");
}

}  // namespace

TEST(FrmLoadDisplayWindow, Stm32HeadWithTheContentKindFrame) {
  DownloadLink w;
  // Name tables, machine type and line flags are set before the window is built, because its list
  // and the preselected row are checked as soon as it is shown.
  machines::fillMachineNameTables(w.st);
  w.st.ControllerFamily = 5;
  w.st.MachineType = 151;
  machines::applyLineFlags(w.st, 151);
  putPicture("Q336T_Zerova_40");
  FrmLoadDisplay win(w.ctx, DisplayUnit::Stm32Head);
  win.resize(1000, 680);
  win.show();
  // No event loop runs in a test, so the show and layout events have to be worked off by hand
  // before anything visible is checked.
  qApp->processEvents();
  EXPECT_EQ(win.objectName(), "M_KopfSTM32_LoadDisplay");
  // The controls are found by object name, so renaming one in the window breaks this lookup
  // without a compile error.
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "Sprache1", "LabelSprache1", "RestoreSprache",
                           "FrameSelect", "StatusBar1", "Meldungsrahmen", "MeldungOkButton", "start", "Fertig", "Abbruch"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  auto* list = win.findChild<QComboBox*>("Maschinentyp");
  EXPECT_EQ(list->count(), 4);
  EXPECT_EQ(list->currentIndex(), 1);
  EXPECT_TRUE(win.option(DisplayChoice::LanguageText)->isChecked());
  // isVisible() is true only while the window itself is shown, so this loop must come after
  // show().
  for (int c = 0; c < kDisplayChoices; ++c) {
    EXPECT_TRUE(win.option(DisplayChoice(c))->isVisible()) << c;
    EXPECT_TRUE(win.option(DisplayChoice(c))->isEnabled()) << c;
  }
  EXPECT_EQ(win.option(DisplayChoice::Icon48)->text(), "Icon 48x48");
  EXPECT_TRUE(win.findChild<QCheckBox*>("RestoreSprache")->isChecked());
  EXPECT_TRUE(win.findChild<QPushButton*>("start")->isEnabled());
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  // SCREENSHOT_DIR has to be a string literal from the build, as it is joined with the file name
  // at compile time.
  EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/M_KopfSTM32_LoadDisplay.png")));
  // Another kind hides the language controls.
  win.option(DisplayChoice::Pictures)->setChecked(true);
  qApp->processEvents();
  EXPECT_EQ(win.model().choice, DisplayChoice::Pictures);
  EXPECT_FALSE(win.findChild<QComboBox*>("Sprache1")->isVisible());
  EXPECT_FALSE(win.findChild<QCheckBox*>("RestoreSprache")->isVisible());
  // A two-line machine: texts only.
  list->setCurrentIndex(0);
  w.st.Stm32GroupTX = true;
  // The group flag takes effect on the list only when prepare() runs again; the 4 entries then
  // become 16.
  win.model().prepare();
  qApp->processEvents();
  EXPECT_EQ(win.findChild<QComboBox*>("Maschinentyp")->count(), 16);
  win.model().chooseMachine(4);
  qApp->processEvents();
  // Pictures was ticked until now. Choosing a machine without them must move the choice back to
  // the texts, and the language controls must return with it.
  EXPECT_TRUE(win.option(DisplayChoice::LanguageText)->isChecked());
  EXPECT_FALSE(win.option(DisplayChoice::Pictures)->isEnabled());
  EXPECT_TRUE(win.findChild<QComboBox*>("Sprache1")->isVisible());
  win.close();
  EXPECT_FALSE(win.isVisible());
}

TEST(FrmLoadDisplayWindow, HybridModuleRunsFromTheWindow) {
  DownloadLink w;
  machines::fillMachineNameTables(w.st);
  w.sim.setTextModeDelay(300);
  w.st.ControllerFamily = 4;
  w.st.MachineType = 50;
  w.st.HeadCpuVersion = 0x30;
  putPicture("hybridmodulmaschine_1_40");
  FrmLoadDisplay win(w.ctx, DisplayUnit::HybridModule);
  win.resize(1000, 680);
  win.show();
  qApp->processEvents();
  EXPECT_EQ(win.objectName(), "M_Hybridmodul_LoadDisplay");
  // The hybrid module offers the 32 size but neither 48 nor 64, so those two options are hidden
  // and not just disabled.
  EXPECT_FALSE(win.option(DisplayChoice::Icon48)->isVisible());
  EXPECT_FALSE(win.option(DisplayChoice::Icon64)->isVisible());
  EXPECT_TRUE(win.option(DisplayChoice::Icon32)->isVisible());
  EXPECT_EQ(win.findChild<QComboBox*>("Maschinentyp")->count(), 1);
  const QString folder = svc::localPath(win.model().displayFolder());
  QDir().mkpath(folder);
  {
    QFile f(folder + "/display.dsch");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 2048 bytes are 32 blocks of 64, which is the count expected from the simulator below.
    f.write(QByteArray(2048, 'T'));
  }
  auto* sprache = win.findChild<QComboBox*>("Sprache1");
  sprache->setCurrentIndex(2);
  // Setting the index from code does not emit the combo box's activated signal, so the language is
  // also given to the model directly.
  win.model().chooseLanguage(2);
  // click() calls the connected slots before it returns, so the result can be checked straight
  // afterwards.
  win.findChild<QPushButton*>("start")->click();
  qApp->processEvents();
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
  // 0x81 is the restore bit 0x80 together with 2 - 1 for the language, the same on all blocks of
  // the file.
  EXPECT_EQ(w.sim.textSlotBytes(), std::vector<uint8_t>(32, 0x81)) << "language 2 with restore";
  EXPECT_TRUE(win.findChild<QPushButton*>("Fertig")->isEnabled());
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/M_Hybridmodul_LoadDisplay.png")));
  win.close();
}

TEST(FrmLoadDisplayWindow, RegisteredByTheirNamesInPlaceOfThePlaceholders) {
  auto& reg = svc::WindowRegistry::instance();
  // The registry is one object for the whole program. It is cleared before the test and again at
  // its end, so windows registered elsewhere do not count here and these do not reach other tests.
  reg.reset();
  registerLoadDisplayWindows();
  for (const auto& [id, name] : {
        std::pair{svc::WindowId::M_KopfSTM32_LoadDisplay, "M_KopfSTM32_LoadDisplay"},
        std::pair{svc::WindowId::M_Hybridmodul_LoadDisplay, "M_Hybridmodul_LoadDisplay"}}) {
    QWidget* w = reg.window(id);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_FALSE(reg.isPlaceholder(id));
    // Both ids lead to the same class, so the cast alone cannot tell them apart; the object name
    // checked next does.
    EXPECT_NE(dynamic_cast<FrmLoadDisplay*>(w), nullptr);
    EXPECT_EQ(w->objectName(), QString::fromLatin1(name));
  }
  reg.reset();
}
