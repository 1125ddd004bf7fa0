// The converter window offscreen: conversion-type frame per target, folder
// checks, the selection in the grid, a mixed batch, and its picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/dispatch.h"
#include "core/help.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "hex_fixtures.h"
#include "platform/install_paths.h"
#include "tools/hex_converter_window.h"

using namespace svc::tools;
using namespace hexfix;

namespace {

// Answers the window's request for sources with the fixture's current list. An empty list plays
// the part of a cancelled dialog.
class FakeChooser : public SourceChooser {
 public:
  explicit FakeChooser(QStringList* next) : next_(next) {}
  QStringList choose(QWidget*, const QString&, const QString& filter) override {
    lastFilter = filter;
    return *next_;
  }
  QString lastFilter;

 private:
  QStringList* next_;
};

// Builds the converter window directly, without the main window or the registry, and calls its
// methods or clicks its buttons. Notices are collected in notices_ rather than shown, so a refusal
// can be compared as text and does not stop the test.
class HexWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.filePath(QStringLiteral("QV_TX_Service"));
    platform::setInstallRoot(root_.toStdString());
    // The last source folder is shared by the whole process, so it is emptied to keep an earlier
    // test from influencing this one.
    hexSourceFolder().clear();
    setTodayForTests(QDate(2024, 3, 15));
    window_ = std::make_unique<HexConverterWindow>();
    window_->setChooser(std::make_unique<FakeChooser>(&chosen_));
    window_->setNotice([this](const QString& text) { notices_ << text; });
  }
  // Takes back the date, the menu flags and the hidden-message flag, which outlive the fixture.
  // The window itself goes with its member.
  void TearDown() override {
    setTodayForTests(std::nullopt);
    svc::menuFlags() = {};
    svc::state().messageHidden = false;
  }
  // Makes the window the active one, by way of another window when it is.
  void activateWindow() {
    QWidget other;
    other.show();
    other.activateWindow();
    // Activation arrives through the event loop, so it has to be waited for, here for up to two
    // seconds. If it fails, ASSERT_TRUE leaves just this helper and the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 2000));
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window_.get(); }, 2000));
  }
  // Clears all flags before setting one, so exactly one target is chosen. The window is hidden and
  // shown again so that it takes in the new flag on being shown.
  void target(bool svc::MenuFlags::*flag) {
    svc::menuFlags() = {};
    svc::menuFlags().*flag = true;
    window_->hide();
    window_->show();
  }
  // A file below the machine-data root (folders made as needed).
  QString file(const QString& folder, const QString& name, const QByteArray& bytes = ":00000001FF\r\n") {
    const QString dir = root_ + QStringLiteral("/maschinendaten/") + folder;
    // writeFile in the fixtures does not create folders and quietly writes nothing if the file
    // cannot be opened, so the folder is made first. The default content is just an Intel-HEX end
    // record.
    QDir().mkpath(dir);
    writeFile(dir + QLatin1Char('/') + name, bytes);
    return dir + QLatin1Char('/') + name;
  }
  template <class T>
  T* child(const char* name) {
    // Both the type and the object name must match, otherwise the result is null; the callers use
    // it without a check.
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  QString cell(int row, int column) {
    auto* item = child<QTableWidget>("MSFlexGrid1")->item(row, column);
    return item ? item->text() : QString();
  }
  // Command1..3 enabled, as a string "100" etc.
  std::string buttons() {
    std::string s;
    // Gives the three states in button order: 100 means just Command1 can be pressed, 011 means
    // sources are open and can be converted or closed.
    for (const char* n : {"Command1", "Command2", "Command3"}) s += child<QPushButton>(n)->isEnabled() ? '1' : '0';
    return s;
  }

  QTemporaryDir tmp_;
  QString root_;
  QStringList chosen_;
  QStringList notices_;
  // Declared last and so destroyed first, while the lists that its chooser and notice function
  // refer to still exist.
  std::unique_ptr<HexConverterWindow> window_;
};

TEST_F(HexWindow, ConversionTypeFrameFollowsTheTarget) {
  // checked names the preselected button, second is the text of KonvTyp_1, and third tells whether
  // KonvTyp_2 shows. Targets come up again after others on purpose, so that a text or choice left
  // over from the previous target is noticed.
  struct Case {
    bool svc::MenuFlags::*flag;
    bool frame;
    const char* checked;
    const char* second;
    bool third;
  } cases[] = {
      {&svc::MenuFlags::HexTargetServiceModule, true, "KonvTyp_1", "CAN", false},
      {&svc::MenuFlags::HexTargetHeadCpu, false, nullptr, nullptr, false},
      {&svc::MenuFlags::HexTargetHybridHeadModule, true, "KonvTyp_2", "Konv. --> ZELK", true},
      {&svc::MenuFlags::HexTargetServiceModule, true, "KonvTyp_1", "CAN", false},
      {&svc::MenuFlags::HexTargetCleanModule, false, nullptr, nullptr, false},
      {&svc::MenuFlags::HexTargetHybridHeadModule, true, "KonvTyp_2", "Konv. --> ZELK", true},
      {&svc::MenuFlags::HexTargetDriveModule, false, nullptr, nullptr, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    target(c.flag);
    EXPECT_EQ(child<QGroupBox>("FrameKonvtyp")->isVisible(), c.frame);
    // The rows without a frame hold null pointers for the names, so the remaining checks must be
    // skipped.
    if (!c.frame) continue;
    EXPECT_TRUE(child<QRadioButton>(c.checked)->isChecked());
    EXPECT_EQ(child<QRadioButton>("KonvTyp_1")->text(), QString::fromUtf8(c.second));
    EXPECT_EQ(child<QRadioButton>("KonvTyp_2")->isVisible(), c.third);
    EXPECT_EQ(child<QRadioButton>("KonvTyp_0")->text(), QStringLiteral("Konventionell"));
  }
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/frmHexkonv_zapi.png")));
  target(&svc::MenuFlags::HexTargetHybridHeadModule);
  EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/frmHexkonv_stm32.png")));
  // The service module's preselected "CAN" converts the CAN image.
  target(&svc::MenuFlags::HexTargetServiceModule);
  EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/frmHexkonv_servicemodul.png")));
  EXPECT_EQ(window_->target(), HexTarget::ServiceModuleCan);
  child<QRadioButton>("KonvTyp_0")->setChecked(true);
  EXPECT_EQ(window_->target(), HexTarget::ServiceModule);
  // A menu entry on the open window: new flag and title, no new show.
  svc::menuFlags() = {};
  svc::menuFlags().HexTargetHybridHeadModule = true;
  // Changing the title is the one call made on the window here, and it has to bring in the new
  // target. The flag is therefore set before it.
  window_->setWindowTitle(QStringLiteral("Konvertierung Firmware Kopf-CPU STM32"));
  EXPECT_TRUE(child<QRadioButton>("KonvTyp_2")->isVisible());
  EXPECT_EQ(window_->target(), HexTarget::HeadCpuStm32);
}

TEST_F(HexWindow, FolderChecksRefuseFilesOfOtherTargets) {
  // The folder decides, whatever the case of its letters. A service module file needs more than
  // module in its path, a clean module file needs module above cleanmodul, and the drive module
  // accepts a folder of any name used here.
  struct Case {
    bool svc::MenuFlags::*flag;
    const char* folder;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {&svc::MenuFlags::HexTargetServiceModule, "module/servicemodul/firmware/can", nullptr},
      {&svc::MenuFlags::HexTargetServiceModule, "Module/ServiceModul/Firmware", nullptr},
      {&svc::MenuFlags::HexTargetServiceModule, "module",
       "Firmware für Maschinen darf nicht für Servicemodul ausgewählt werden!"},
      {&svc::MenuFlags::HexTargetCleanModule, "cleanmodul/firmware", "keine Cleanmodulfirmware ausgewählt!!"},
      {&svc::MenuFlags::HexTargetCleanModule, "module/cleanmodul/firmware", nullptr},
      {&svc::MenuFlags::HexTargetHeadCpu, "servicemodul/firmware",
       "Servicemodulsoftware oder Cleanmodulsoftware darf nicht als Firmware für Maschinen ausgewählt werden!"},
      {&svc::MenuFlags::HexTargetHeadCpu, "kopf", nullptr},
      {&svc::MenuFlags::HexTargetDriveModule, "anywhere", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    target(c.flag);
    // A case that was accepted leaves its source open and Command1 off, so each case starts again
    // from an empty selection and no notices.
    window_->closeSources();
    notices_.clear();
    chosen_ = {file(QString::fromLatin1(c.folder), QStringLiteral("fw.hex"))};
    window_->openSources();
    if (c.refusal) {
      EXPECT_EQ(notices_, QStringList{QString::fromUtf8(c.refusal)});
      EXPECT_EQ(window_->selection().count(), 0);
      EXPECT_EQ(buttons(), "100");
      EXPECT_EQ(cell(0, 1), QString());
    } else {
      EXPECT_TRUE(notices_.isEmpty());
      EXPECT_EQ(cell(0, 0), QStringLiteral("1"));
      EXPECT_EQ(cell(0, 1), QStringLiteral("fw.hex"));
      EXPECT_EQ(cell(0, 2), QStringLiteral("Quelldatei geöffnet"));
      EXPECT_EQ(buttons(), "011");
    }
  }
}

TEST_F(HexWindow, SelectionIsListedOnceAndACancelChangesNothing) {
  target(&svc::MenuFlags::HexTargetDriveModule);
  // The file's word sum is 0x03A5. The letters PD0T add up to 0x9880 as low-byte-first words, so
  // the helper adds a tuning word of 0x6B25: together 0x103A5, which is 0x03A5 in 16 bits. The
  // output name shows it low byte first, as CSA503.
  const QString a = file(QStringLiteral("zapi_vuzaraz/firmware"), QStringLiteral("a.h86"), zapiHex(0x03A5));
  // The same path twice must fill one row, so row 1 stays empty.
  chosen_ = {a, a};
  window_->openSources();
  EXPECT_EQ(window_->selection().names, QStringList{QStringLiteral("a.h86")});
  EXPECT_EQ(cell(1, 1), QString());
  window_->convert();
  EXPECT_EQ(cell(0, 2), QStringLiteral("INTEL-Hexfile erfolgreich konvertiert als:  a(20240315)CSA503.PIC"));
  EXPECT_EQ(buttons(), "100");
  chosen_.clear();  // cancelled dialog
  window_->openSources();
  EXPECT_EQ(cell(0, 2), QStringLiteral("INTEL-Hexfile erfolgreich konvertiert als:  a(20240315)CSA503.PIC"));
  EXPECT_EQ(buttons(), "100");
  // Closing the sources empties the rows.
  chosen_ = {a};
  window_->openSources();
  window_->closeSources();
  EXPECT_EQ(cell(0, 1), QString());
  EXPECT_EQ(buttons(), "100");
}

TEST_F(HexWindow, MixedBatchShowsOneStatusPerFileAndIsPictured) {
  QDir().mkpath(root_);
  // Holds the same six bytes as the fixtures' head CPU values, so the good sources match. It has
  // to be in place before convert() runs.
  writeFile(root_ + QStringLiteral("/bootblock.ini"), "[Bootblock]\nKopfCpuPic=123456789ABC\n");
  target(&svc::MenuFlags::HexTargetHeadCpu);
  const QByteArray good = goodHex(HexTarget::HeadCpuPic);
  // One file per outcome. segment.hex starts with a type 02 record whose checksum is right, so the
  // type alone is refused. ohne_ende.hex has no end record. boot.hex writes 0x01 over the expected
  // 0x12 at 0x0008, and the later record counts. kopf_v2.neu.hex is good and is named by the part
  // before its first dot.
  chosen_ = {file(QStringLiteral("kopf"), QStringLiteral("kopf_v1.hex"), good),
             file(QStringLiteral("kopf"), QStringLiteral("segment.hex"), ":020000021000EC\r\n" + good),
             file(QStringLiteral("kopf"), QStringLiteral("ohne_ende.hex"), bootRecords(HexTarget::HeadCpuPic)),
             file(QStringLiteral("kopf"), QStringLiteral("boot.hex"), bootRecords(HexTarget::HeadCpuPic) + data(0x0008, "\x01") + kEnd),
             file(QStringLiteral("kopf"), QStringLiteral("kopf_v2.neu.hex"), data(0x2000, "\x42") + good)};
  window_->openSources();
  EXPECT_EQ(window_->selection().count(), 5);
  window_->convert();
  EXPECT_TRUE(cell(0, 2).startsWith(QStringLiteral("INTEL-Hexfile erfolgreich konvertiert als:  kopf_v1(20240315)CS")));
  EXPECT_EQ(cell(1, 2), QStringLiteral("unbekannter Blocktyp"));
  // Without an end record the row keeps the status it got on opening.
  EXPECT_EQ(cell(2, 2), QStringLiteral("Quelldatei geöffnet"));
  EXPECT_EQ(cell(3, 2), QStringLiteral("Bootblock inkompatibel"));
  EXPECT_TRUE(cell(4, 2).startsWith(QStringLiteral("INTEL-Hexfile erfolgreich konvertiert als:  kopf_v2(20240315)CS")));
  // Two of the five sources convert, and the three others must leave no output. The helper lists
  // hidden files as well.
  EXPECT_EQ(picFiles(root_ + QStringLiteral("/maschinendaten/kopf")).size(), 2);
  EXPECT_EQ(buttons(), "100");
  window_->setWindowTitle(QStringLiteral("Konvertierung Firmware Kopf-CPU"));
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/frmHexkonv_batch.png")));
  // Stopped with " Abbruch": shown again, the selection starts empty.
  chosen_ = {file(QStringLiteral("kopf"), QStringLiteral("kopf_v1.hex"), good)};
  window_->openSources();
  child<QPushButton>("Command5")->click();
  window_->show();
  EXPECT_EQ(window_->selection().count(), 0);
  EXPECT_EQ(buttons(), "100");
}

TEST_F(HexWindow, MissingBootBlockValuesNameTheFileOnThisComputer) {
  // No bootblock.ini below the root: the status names where to put it.
  target(&svc::MenuFlags::HexTargetHeadCpu);
  // The source itself is good, so the missing values are the one reason for the refusal.
  chosen_ = {file(QStringLiteral("kopf"), QStringLiteral("kopf_v1.hex"), goodHex(HexTarget::HeadCpuPic))};
  window_->openSources();
  window_->convert();
  EXPECT_EQ(cell(0, 2), QStringLiteral("Bootblock-Sollwerte fehlen (%1/bootblock.ini)").arg(root_));
  EXPECT_TRUE(picFiles(root_ + QStringLiteral("/maschinendaten/kopf")).isEmpty());
}

TEST_F(HexWindow, FirstActivationSetsUpTheHelpOfTheConverterPage) {
  auto* open = child<QPushButton>("Command1");
  // Before the first activation the button still has the help context of the contents page;
  // activating the window sets it to 0.
  EXPECT_EQ(svc::helpContextOf(open), svc::kHelpContents);
  activateWindow();
  EXPECT_EQ(svc::helpContextOf(open), 0);
  EXPECT_EQ(svc::helpContextOf(window_.get()), 0);
  // family() returns the name that was asked for, so this holds on a computer without Arial too.
  for (const char* n : {"Command1", "Command2", "Command3", "Command5", "Label1"})
    EXPECT_EQ(child<QWidget>(n)->font().family(), QStringLiteral("Arial")) << n;
}

TEST_F(HexWindow, ActivationOnlyClearsTheHiddenMessageFlagOnceSetUp) {
  // The first activation after opening is a set-up and leaves the flag of an
  // earlier message alone; later ones only take the flag back.
  struct Case {
    const char* step;
    bool closeFirst;
    bool hiddenAfter;
  };
  // The rows build on each other with one window, so their order matters. Closing makes the next
  // activation a set-up again, which is why the flag survives the first and third steps but not
  // the second and fourth.
  const Case cases[] = {
      {"first activation", false, true},
      {"back from the message window", false, false},
      {"first activation after closing", true, true},
      {"back again", false, false},
  };
  for (const Case& c : cases) {
    if (c.closeFirst) window_->close();
    // Set again before each activation, so every step starts from a raised flag whatever the step
    // before did to it.
    svc::state().messageHidden = true;
    activateWindow();
    EXPECT_EQ(svc::state().messageHidden, c.hiddenAfter) << c.step;
  }
}

TEST_F(HexWindow, WindowRegistryOpensTheConverter) {
  auto& r = svc::WindowRegistry::instance();
  registerHexConverterWindow();
  QWidget* w = r.window(svc::WindowId::frmHexkonv);
  ASSERT_NE(qobject_cast<HexConverterWindow*>(w), nullptr);
  EXPECT_FALSE(r.isPlaceholder(svc::WindowId::frmHexkonv));
  EXPECT_EQ(w->objectName(), QStringLiteral("frmHexkonv"));
  // This window belongs to the registry and not to the fixture, whose TearDown does not close it,
  // so the test does that itself.
  r.closeAndForgetWindows();
}

}  // namespace
