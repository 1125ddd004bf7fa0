// The add-on kit window of the classic head CPU, offscreen: opened from the
// real main window's menu against the simulated controller on a
// pseudo-terminal, and pictures of its three row tables.
#include "addons/addon_window.h"
#include "addons/mervo_addons.h"

#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "core/help.h"
#include "machines/machine_types.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"
#include "road_back_rig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>

using namespace addons;

namespace {

using Bytes = std::vector<uint8_t>;

class AddonWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // Fixture language: message (g, n) reads "Mg.n", caption (15, n) "F15.n".
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : {1, 2, 15})
      for (int n = 1; n <= 150; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    for (int n : {1, 2, 3, 10, 11, 100, 101}) f.write(QStringLiteral("15;\"F\";%1;\"F15.%1\"\r\n").arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
    registerAddonWindows();
    // Kit pictures: a coloured square and a mask with a white border; the
    // side brush's mask is missing.
    const char* pictures[] = {"addon_fahrantrieb_96Pixel", "addon_rundum_96Pixel", "addon_chemie_96Pixel",
                              "addon_lownoice_96Pixel", "addon_sbesen", "addon_rundum", "addon_filter",
                              "addon_batterie", "addon_battanzmode", "AddonBrush_129"};
    const char* masks[] = {"addon_fahrantrieb_mask", "addon_rundum_mask", "addon_chemie_mask", "addon_lownoice_mask",
                           "addon_filter_mask", "addon_batterie_mask", "addon_battanzmode_mask",
                           "AddonBrush_129_mask"};
    const QString folder = svc::localPath(svc::state().paths.toolbarPath) + QStringLiteral("/");
    QDir().mkpath(folder);
    int hue = 0;
    for (const char* p : pictures) {
      QImage img(96, 96, QImage::Format_RGB32);
      img.fill(QColor::fromHsv((hue += 50) % 360, 200, 220));
      ASSERT_TRUE(img.save(folder + QString::fromLatin1(p) + ".jpg"));
    }
    for (const char* m : masks) {
      QImage img(96, 96, QImage::Format_RGB32);
      img.fill(Qt::white);
      for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 80; ++x) img.setPixel(x, y, 0xFF000000);
      ASSERT_TRUE(img.save(folder + QString::fromLatin1(m) + ".jpg"));
    }
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  // The battery of code 3 that the simulated Mervo Q17N carries.
  static MervoBatteryRecord exideBattery() {
    MervoBatteryRecord exide;
    exide.code = 3;
    exide.name = QStringLiteral("EXIDE GF12105V  ");
    exide.value3 = 0x1234;
    for (int k = 0; k < 22; ++k) exide.values[size_t(k)] = 100 * (k + 1);
    return exide;
  }
  // The identifier-column table of the version, with the battery of code 3
  // at position 2, and that battery's picture.
  void putMervoBatteryTable() {
    const QString folder = svc::localPath(svc::state().paths.machineDataPath + QStringLiteral("mervo\\")) + QStringLiteral("/");
    QDir().mkpath(folder);
    QFile table(folder + QStringLiteral("BatterieMervo_IdPalvo.txt"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    const char* names[] = {"HOPPECKE TB80", "TROJAN T145", "EXIDE GF12105V", "DISCOVER EVGT6A", "OTHER BATTERY"};
    for (int i = 0; i < 5; ++i) {
      const bool ours = i == 2;
      QByteArray line = QByteArray::number(ours ? 3 : i + 5) + ";\"" + names[i] + "\";" +
                        QByteArray::number(ours ? 0x1234 : i);
      for (int k = 1; k <= 22; ++k) line += ";" + QByteArray::number(ours ? 100 * k : 10 * k + i);
      line += ";1;1;1;1;1\r\n";
      table.write(line);
    }
    table.close();
    putBatteryPicture(QStringLiteral("exide_gf12105v"), QColor(200, 60, 40));
  }
  // A battery's picture in `colour` and its black mask in the battery folder.
  static void putBatteryPicture(const QString& base, const QColor& colour) {
    const QString batteries = svc::localPath(svc::state().paths.batteryPicturePath) + QStringLiteral("/");
    QDir().mkpath(batteries);
    QImage img(96, 96, QImage::Format_RGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(batteries + base + QStringLiteral(".jpg")));
    img.fill(Qt::black);
    ASSERT_TRUE(img.save(batteries + base + QStringLiteral("_mask.jpg")));
  }
  // The simulated Q17N (version byte 38): node 1, its kit bytes, and the
  // block of the battery with `serial` as the current one.
  static void setUpMervoQ17N(sim::ClassicController& controller, const Bytes& serial) {
    controller.setNodeTable({{1, 10, 10, 38}}, 0, 38);
    controller.setNodeStatus(0x00, 0x00);
    controller.setMemory(1, 18, {3, 0});
    controller.setMemory(1, 16, {0x00, 0});
    controller.setMemory(1, 80, {0x00, 0});
    controller.setMemory(1, 93, {0x07, 0});
    Bytes block(2, 0);
    block.insert(block.end(), serial.begin(), serial.end());
    controller.setLoadBlocks(1, 190, {{3, block}}, 1);
  }
  QTemporaryDir tmp_;
};

Bytes hex(const char* text) {
  Bytes out;
  for (const QString& b : QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts)) out.push_back(uint8_t(b.toUInt(nullptr, 16)));
  return out;
}

}  // namespace

TEST_F(AddonWindows, ClassicKitsFromTheMainMenu) {
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    // Machine type 0: head CPU, drive module of variant 0, clean module 1.
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}}, 0, 0x00);
    controller.setMemory(0, 6, {0x00});
    svc::FrmService& main = rig.start();
    rig.clickConnect();
    engine::MachineState& st = svc::machineState();
    ASSERT_EQ(st.Online, 1);
    ASSERT_EQ(st.MachineType, 0);

    // A form job left aborted by another window does not stop this one.
    st.AbortFormJob = true;
    const size_t opened = controller.requests().size();
    main.menuClick(QStringLiteral("mnuAddons"));
    auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmAddons));
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated; }, std::chrono::seconds(10)));
    std::vector<Bytes> reads;
    for (size_t i = opened; i < controller.requests().size(); ++i)
      if (controller.requests()[i].command() != 1) reads.push_back(controller.requests()[i].raw);
    EXPECT_EQ(reads, (std::vector<Bytes>{hex("AA 04 07 00 04 12 34"), hex("AA 01 08 4C"), hex("AA 04 07 01 00 21 28"),
                                          hex("AA 01 08 4C"), hex("AA 04 07 02 00 21 27"), hex("AA 01 08 4C")}));
    ASSERT_EQ(w->kits().addonCount(), 4);
    EXPECT_EQ(w->ComboAddon(0)->currentIndex(), 0);
    EXPECT_EQ(w->ComboAddon(1)->currentIndex(), 1) << "beacon bit clear";
    EXPECT_EQ(w->ComboAddon(0)->itemText(1), QStringLiteral("M15.26"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("F15.1"));
    EXPECT_EQ(w->CommandAktivieren()->text(), QStringLiteral("F15.101"));
    EXPECT_EQ(w->CommandAbbruch()->text(), QStringLiteral("F15.100"));
    EXPECT_EQ(w->findChild<QLabel*>("LabelKopfAddon")->text(), QStringLiteral("F15.10"));
    EXPECT_EQ(w->findChild<QLabel*>("LabelHeadline")->text(), QStringLiteral("F15.2F15.3"));
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull());
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled());
    EXPECT_FALSE(st.AbortFormJob);
    EXPECT_EQ(svc::helpContextOf(w->ComboAddon(2)), 30);
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/frmAddons_online.png")));

    for (int r = 0; r < 4; ++r) {
      w->ComboAddon(r)->setCurrentIndex(0);
      w->ComboAddon_Click(r);
    }
    // A faster pacing left by another function goes back to normal with the window's waits.
    main.commEngine().pacing().setInterval(50);
    const size_t from = controller.requests().size();
    w->CommandAktivieren()->click();
    const auto sent = [&] {
      std::vector<Bytes> out;
      for (size_t i = from; i < controller.requests().size(); ++i)
        if (controller.requests()[i].command() != 1) out.push_back(controller.requests()[i].raw);
      return out;
    };
    ASSERT_TRUE(svc::waitFor([&] { return !sent().empty() && sent().back() == hex("AA 01 E6 6D"); },
                             std::chrono::seconds(10)));
    const Bytes fetch = hex("AA 01 0E 46");
    EXPECT_EQ(sent(), (std::vector<Bytes>{hex("AA 01 E7 6C"), hex("AA 05 0D 00 06 01 19 23"), fetch,
                                           hex("AA 05 0D 02 12 01 01 2D"), fetch, hex("AA 07 0D 01 06 03 7D 7D 46 F5"),
                                           fetch, hex("AA 06 0D 01 02 02 A8 62 32"), fetch,
                                           hex("AA 05 0D 01 0C 01 2D 08"), fetch, hex("AA 01 E6 6D")}));
    EXPECT_EQ(controller.memory(0, 6, 1), Bytes{0x19});
    EXPECT_EQ(controller.memory(1, 6, 3), (Bytes{125, 125, 70}));
    EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("M15.3"));
    EXPECT_EQ(w->LabelStatus()->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_FALSE(w->CommandAktivieren()->isEnabled());
    EXPECT_EQ(main.commEngine().pacing().interval(), 500u);
    w->ComboAddon(1)->setCurrentIndex(1);
    w->ComboAddon_Click(1);
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled()) << "enabled again by the next choice";

    // Abbruch hides the window; the next opening builds the rows again.
    w->CommandAbbruch()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->kits().layoutDone);
    main.Timer3().setEnabled(false);
  }
}

// The road back after a fault while the kits are written from the window
// the family's menu opened, on the classic path (the head CPU's kit bytes)
// and the Mervo path (the Q17N's battery block, kit bytes and battery code,
// inside parameter mode): the device hangs up, the controller falls silent
// or refuses a write's confirmation (named until confirmed, offline with the
// tiles, the window gone), or the user presses Abbruch or the close box while
// a write waits for the machine (the window hides, still online). Then the
// same kits are written whole, and the program idles.
using testsupport::RoadFault;

enum class KitPath { Classic, Mervo };

class AddonRoadBack : public AddonWindows, public ::testing::WithParamInterface<std::tuple<KitPath, RoadFault>> {
 protected:
  bool mervo() const { return std::get<0>(GetParam()) == KitPath::Mervo; }
  // The window from the family's menu once its reads have ended, a choice in
  // every row: classic the first ones; Mervo the Exide battery, beacon 1,
  // brush 2 and display mode 1, every row ticked. The battery is chosen too:
  // a controller that saw a write broken off may hold a block that matches
  // none of the table's batteries.
  AddonWindow* openWithChoices(testsupport::RoadBackRig& rig) const {
    rig.main->menuClick(mervo() ? QString::fromUtf8("mnuMervoAnbausätze") : QStringLiteral("mnuAddons"));
    auto* w = qobject_cast<AddonWindow*>(
        svc::WindowRegistry::instance().existing(mervo() ? svc::WindowId::mervoAddons : svc::WindowId::frmAddons));
    EXPECT_TRUE(w && w->isVisible());
    if (!w) return w;
    EXPECT_TRUE(svc::waitFor([&] { return w->kits().formActivated && w->ComboAddon(0)->isEnabled(); },
                             std::chrono::seconds(20)));
    const std::array<int, 4> choices = mervo() ? std::array<int, 4>{2, 1, 1, 2} : std::array<int, 4>{0, 0, 0, 0};
    for (int r = 0; r < w->kits().addonCount(); ++r) {
      w->ComboAddon(r)->setCurrentIndex(choices[size_t(r)]);
      w->ComboAddon_Click(r);
    }
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled()) << "nothing greyed at the opening";
    return w;
  }
};

TEST_P(AddonRoadBack, LeavesTheProgramUsableAndTheKitsAreWrittenAgain) {
  const RoadFault fault = std::get<1>(GetParam());
  Bytes serial;
  if (mervo()) {
    putMervoBatteryTable();
    if (HasFatalFailure()) return;
    serial = mervoSerialBlock(exideBattery(), true);
  }
  testsupport::RoadBackRig rig;
  for (sim::ClassicController* c : {&rig.controller, &rig.spareController}) {
    if (mervo()) setUpMervoQ17N(*c, serial);
    else c->setMemory(0, 6, {0x00});
  }
  rig.family = mervo() ? 3 : 0;
  rig.goOnline();
  if (HasFatalFailure()) return;
  ASSERT_EQ(svc::machineState().MachineType, mervo() ? 32 : 0);
  QPointer<AddonWindow> w = openWithChoices(rig);
  ASSERT_TRUE(w);
  rig.faultAtWrite(fault, 13, w, w->CommandAbbruch());
  w->CommandAktivieren()->click();
  EXPECT_TRUE(svc::waitFor([&] { return rig.faultDone(); }, std::chrono::seconds(20)));
  const QString shot = mervo() ? QStringLiteral("mervoAddons") : QStringLiteral("addons");
  if (testsupport::losesLine(fault)) {
    rig.expectLossConfirmed();
    if (HasFatalFailure()) return;
    rig.grab(shot, fault);
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("M1.37")});
    rig.goOnlineAfter(fault);
    if (HasFatalFailure()) return;
  } else {
    rig.grab(shot, fault);
    EXPECT_EQ(svc::machineState().Online, 1) << "leaving the window keeps the connection";
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
  }
  EXPECT_TRUE(svc::waitFor([&] { return w.isNull() || !w->isVisible(); }, std::chrono::seconds(5)));
  EXPECT_EQ(rig.greyedWindows(), QStringList());
  rig.messages.clear();

  w = openWithChoices(rig);
  ASSERT_TRUE(w);
  const size_t again = rig.machine().requests().size();
  w->CommandAktivieren()->click();
  ASSERT_TRUE(svc::waitFor([&] { return w->LabelStatus()->text() == QStringLiteral("M15.3"); },
                           std::chrono::seconds(20)));
  if (mervo()) {
    EXPECT_EQ(rig.machine().memory(1, 192, 62), serial);
    EXPECT_EQ(rig.machine().memory(1, 93, 1), Bytes{0x05});
    EXPECT_FALSE(svc::machineState().ParameterMode);
  } else {
    EXPECT_EQ(rig.machine().memory(0, 6, 1), Bytes{0x19});
    EXPECT_EQ(rig.machine().memory(1, 6, 3), (Bytes{125, 125, 70}));
    // The identification that ends the service function has gone out.
    ASSERT_TRUE(svc::waitFor(
        [&] {
          const auto all = rig.machine().requests();
          return std::any_of(all.begin() + long(again), all.end(),
                             [](const sim::Request& q) { return q.command() == 230; });
        },
        std::chrono::seconds(10)));
  }
  EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
  w->CommandAbbruch()->click();
  rig.expectIdle();
}

INSTANTIATE_TEST_SUITE_P(Rows, AddonRoadBack,
                         ::testing::Combine(::testing::Values(KitPath::Classic, KitPath::Mervo),
                                            ::testing::Values(RoadFault::HangUp, RoadFault::Silence,
                                                              RoadFault::Refused, RoadFault::Abbruch,
                                                              RoadFault::Close)),
                         [](const ::testing::TestParamInfo<std::tuple<KitPath, RoadFault>>& i) {
                           return std::string(std::get<0>(i.param) == KitPath::Mervo ? "mervo_" : "classic_") +
                                  testsupport::roadFaultName(std::get<1>(i.param));
                         });

TEST_F(AddonWindows, PicturesOfTheThreeRowTables) {
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  st.TypePresent[0] = st.TypePresent[1] = st.TypePresent[2] = true;
  for (int type : {0, 1, 2}) {
    st.MachineType = int16_t(type);
    AddonWindow w(QStringLiteral("frmAddons"),
                  [](AddonBus& bus) { return std::make_unique<ClassicAddons>(bus, ClassicMachine{}); });
    w.show();
    ASSERT_TRUE(svc::waitFor([&] { return w.kits().formActivated; }, std::chrono::seconds(5)));
    EXPECT_EQ(w.kits().addonCount(), type == 2 ? 3 : 4);
    EXPECT_EQ(w.ComboAddon(0)->currentIndex(), type == 1 ? -1 : type == 2 ? 3 : 0) << type;
    // The side brush has no mask: its picture stays empty, the others are drawn.
    EXPECT_EQ(w.DisplayAddon(0)->pixmap().isNull(), type == 2) << type;
    EXPECT_FALSE(w.DisplayAddon(1)->pixmap().isNull()) << type;
    EXPECT_TRUE(w.grab().save(shots() + QStringLiteral("/frmAddons_type%1.png").arg(type)));
    // A dropped-down list shows the window colour; a choice turns the combo green again.
    if (type == 0) {
      const auto colour = [&] { return w.ComboAddon(1)->palette().color(QPalette::Base); };
      EXPECT_EQ(colour(), QColor(128, 255, 128));
      w.ComboAddon(1)->showPopup();
      EXPECT_EQ(colour(), QApplication::palette().color(QPalette::Base));
      w.ComboAddon(1)->hidePopup();
      w.ComboAddon_Click(1);
      EXPECT_EQ(colour(), QColor(128, 255, 128));
    }
    // Offline nothing is read and the write reports success.
    if (type != 1) {
      // Each wait of the window leaves the pacing at 500 ms, whatever set it faster.
      main.commEngine().pacing().setInterval(50);
      w.CommandAktivieren()->click();
      EXPECT_EQ(w.LabelStatus()->text(), QStringLiteral("M15.3"));
      EXPECT_EQ(main.commEngine().pacing().interval(), 500u);
    }
    w.kits().queryUnload(true);
  }
}

// Closing waits until a read or write job of the window has ended, so no
// answer arrives for a window that is gone; a lost connection ends the wait.
TEST_F(AddonWindows, ClosingWaitsForThePendingJob) {
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  main.Timer3().setEnabled(false);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  st.MachineType = 0;
  st.TypePresent[0] = st.TypePresent[1] = st.TypePresent[2] = true;
  AddonWindow w(QStringLiteral("frmAddons"),
                [](AddonBus& bus) { return std::make_unique<ClassicAddons>(bus, ClassicMachine{}); });
  w.show();
  ASSERT_TRUE(svc::waitFor([&] { return w.kits().formActivated; }, std::chrono::seconds(5)));
  st.OfflineTestMode = false;
  engine::RequestInterface& r = main.commEngine().req();

  r.CommFailed = 0;
  r.JobCode = 13;
  r.WriteDone = false;
  QTimer::singleShot(20, &w, [&] { r.WriteDone = true; });
  w.close();
  EXPECT_TRUE(r.WriteDone) << "the close waited for the write";
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.kits().closeRequested);

  st.OfflineTestMode = true;
  w.show();
  ASSERT_TRUE(svc::waitFor([&] { return w.kits().formActivated; }, std::chrono::seconds(5)));
  st.OfflineTestMode = false;
  r.JobCode = 7;
  r.ReadDone = false;
  r.CommFailed = 1;
  QTimer::singleShot(20, &w, [&] { r.ReadDone = true; });
  w.close();
  EXPECT_FALSE(r.ReadDone) << "a lost connection ends the wait at once";
  EXPECT_FALSE(w.isVisible());
  r.JobCode = 0;
  r.CommFailed = 0;
}

// The Mervo window offline over a table in the machine-data folder: check
// boxes in every row, the battery names as choices, a chosen battery's
// picture from the battery folder; Q12S with four rows, Q21T with three.
TEST_F(AddonWindows, MervoWindowsOffline) {
  const QString folder = svc::localPath(svc::state().paths.machineDataPath + QStringLiteral("mervo\\")) + QStringLiteral("/");
  QDir().mkpath(folder);
  QFile table(folder + QStringLiteral("BatterieMervo.txt"));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  const char* names[] = {"EXIDE GF12105V", "HOPPECKE TB80", "TROJAN T145", "DISCOVER EVGT6A", "OTHER BATTERY"};
  for (int i = 0; i < 5; ++i) {
    QByteArray line = QByteArray::number(i) + ";\"" + names[i] + "\"";
    for (int k = 1; k <= 22; ++k) line += ";" + QByteArray::number(100 * k + i);
    line += ";1;1;1;1;1\r\n";
    table.write(line);
  }
  table.close();
  putBatteryPicture(QStringLiteral("hoppecke_tb80"), QColor(40, 90, 200));
  if (HasFatalFailure()) return;

  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  st.ControllerNode = 1;
  registerAddonWindows();
  for (int type : {30, 33}) {
    st.MachineType = int16_t(type);
    AddonWindow w(QStringLiteral("mervoAddons"), makeMervoAddons);
    w.show();
    ASSERT_TRUE(svc::waitFor([&] { return w.kits().formActivated; }, std::chrono::seconds(5)));
    ASSERT_EQ(w.kits().addonCount(), type == 33 ? 3 : 4) << type;
    EXPECT_TRUE(w.AuswahlAddon(0)->isVisible());
    EXPECT_TRUE(w.AuswahlAddon(0)->isChecked());
    EXPECT_EQ(w.ComboAddon(0)->count(), 5);
    EXPECT_EQ(w.ComboAddon(0)->itemText(1), QStringLiteral("HOPPECKE TB80   "));
    EXPECT_EQ(w.ComboAddon(0)->currentIndex(), -1) << "no battery preselected offline";
    EXPECT_FALSE(w.CommandAktivieren()->isEnabled());
    EXPECT_EQ(svc::helpContextOf(&w), 530);
    const QImage before = w.DisplayAddon(0)->pixmap().toImage();
    w.ComboAddon(0)->setCurrentIndex(1);
    w.ComboAddon_Click(0);
    EXPECT_TRUE(w.CommandAktivieren()->isEnabled());
    EXPECT_NE(w.DisplayAddon(0)->pixmap().toImage(), before) << "the chosen battery's picture";
    // Unticking every row leaves nothing to write.
    for (int r = 0; r < w.kits().addonCount(); ++r) w.AuswahlAddon(r)->click();
    EXPECT_FALSE(w.CommandAktivieren()->isEnabled());
    w.AuswahlAddon(2)->click();
    EXPECT_TRUE(w.CommandAktivieren()->isEnabled());
    EXPECT_TRUE(w.grab().save(shots() + QStringLiteral("/mervoAddons_type%1.png").arg(type)));
    w.kits().queryUnload(true);
  }
  // The registry opens the same window by its name.
  auto* opened = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().window(svc::WindowId::mervoAddons));
  EXPECT_NE(opened, nullptr);
}

// The Mervo window end to end: the main window connects the simulated Q17N
// (version byte 38) on a pseudo-terminal, its menu entry opens mervoAddons,
// which has the controller load the current battery's block, preselects the
// matching battery with its picture and writes block, kit bytes and code
// inside parameter mode; closing ends the add-on jobs.
TEST_F(AddonWindows, MervoKitsFromTheMainMenu) {
  putMervoBatteryTable();
  if (HasFatalFailure()) return;
  const Bytes serial = mervoSerialBlock(exideBattery(), true);
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    setUpMervoQ17N(controller, serial);
    svc::FrmService& main = rig.start();
    engine::MachineState& st = svc::machineState();
    rig.chooseFamily(3);
    rig.clickConnect();
    ASSERT_TRUE(svc::waitFor([&] { return st.Online == 1; }, std::chrono::seconds(30)))
        << st.ControllerFamily << " node " << st.ControllerNode << " type " << int(st.NodeModuleType[0]) << " variant "
        << int(st.NodeVariant[0]) << " compact " << st.CompactProtocol << " failed "
        << int(main.commEngine().req().CommFailed) << " requests " << controller.requests().size();
    ASSERT_EQ(st.MachineType, 32);
    ASSERT_EQ(st.NodeVersion[0], 38);

    st.AbortAddons = true;  // left by a lost connection before
    const auto sent = [&](size_t from) {
      std::vector<Bytes> out;
      const auto all = controller.requests();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].command() != 1) out.push_back(all[i].raw);
      return out;
    };
    const size_t opened = controller.requests().size();
    main.menuClick(QString::fromUtf8("mnuMervoAnbausätze"));
    auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::mervoAddons));
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated && w->ComboAddon(0)->isEnabled(); },
                             std::chrono::seconds(20)));
    EXPECT_FALSE(st.AbortAddons);
    const Bytes fetch = hex("AA 01 08 4C"), confirm = hex("AA 01 0E 46"), blockRead = hex("AA 04 07 01 BE 40 4A");
    const std::vector<Bytes> head{hex("AA 04 07 01 12 02 35"), fetch, hex("AA 06 0D 01 02 02 02 00 3B"), confirm,
                                  hex("AA 04 03 01 00 00 4D"), hex("AA 01 04 50"), hex("AA 05 0D 01 BE 01 03 7F"),
                                  confirm, hex("AA 06 0D 01 02 02 00 00 3D"), confirm, hex("AA 04 07 01 10 02 37"),
                                  fetch, hex("AA 04 07 01 50 02 F6"), fetch, hex("AA 04 07 01 5D 02 E9"), fetch};
    const std::vector<Bytes> activation = sent(opened);
    ASSERT_EQ(activation.size(), head.size() + 4) << "two block reads: one before the load, one after";
    EXPECT_EQ(std::vector<Bytes>(activation.begin(), activation.begin() + long(head.size())), head);
    EXPECT_EQ(std::vector<Bytes>(activation.begin() + long(head.size()), activation.end()),
              (std::vector<Bytes>{blockRead, fetch, blockRead, fetch}));
    ASSERT_EQ(w->kits().addonCount(), 4);
    EXPECT_EQ(w->ComboAddon(0)->currentIndex(), 2) << "the battery of the loaded block";
    EXPECT_EQ(w->kits().rows[0].picture, QStringLiteral("exide_gf12105v.jpg"));
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull());
    EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("M15.7"));
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled());
    EXPECT_FALSE(st.ParameterMode);

    // Beacon 1, brush 2, display mode 1, all rows ticked.
    // The battery is chosen too: the controller that saw a write broken off
    // may hold a block that matches none of the table's batteries.
    const int choices[] = {2, 1, 1, 2};
    for (int r = 0; r < 4; ++r) {
      w->ComboAddon(r)->setCurrentIndex(choices[r]);
      w->ComboAddon_Click(r);
    }
    const size_t from = controller.requests().size();
    w->CommandAktivieren()->click();
    ASSERT_TRUE(svc::waitFor([&] { return w->LabelStatus()->text() == QStringLiteral("M15.3"); },
                             std::chrono::seconds(20)));
    std::vector<Bytes> write = sent(from);
    // The node status queries of the parameter-mode wait are the controller's own business.
    std::erase_if(write, [&](const Bytes& t) { return t == hex("AA 04 03 01 00 00 4D") || t == hex("AA 01 04 50"); });
    Bytes blockWrite = hex("AA 42 0D 01 C0 3E");
    blockWrite.insert(blockWrite.end(), serial.begin(), serial.end());
    blockWrite.push_back(0x06);
    EXPECT_EQ(write, (std::vector<Bytes>{hex("AA 06 0D 01 02 02 02 00 3B"), confirm, blockWrite, confirm,
                                          hex("AA 05 0D 01 10 01 02 2F"), confirm, hex("AA 05 0D 01 50 01 02 EE"),
                                          confirm, hex("AA 05 0D 01 5D 01 05 DE"), confirm,
                                          hex("AA 05 0D 01 12 01 03 2C"), confirm, hex("AA 06 0D 01 02 02 00 00 3D"),
                                          confirm}));
    EXPECT_EQ(controller.memory(1, 192, 62), serial);
    EXPECT_EQ(controller.memory(1, 93, 1), Bytes{0x05}) << "only the display-mode bit cleared";
    EXPECT_FALSE(st.ParameterMode);
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/mervoAddons_online.png")));

    // Closing: the message window goes and the add-on jobs are told to end.
    svc::showMessage(0, 1, QStringLiteral("M15.1"));
    ASSERT_TRUE(svc::messageWindow() && svc::messageWindow()->isVisible());
    w->CommandAbbruch()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(svc::messageWindow()->isVisible());
    EXPECT_TRUE(st.AbortAddons);
    EXPECT_FALSE(main.commEngine().req().StatusPollOff);
  }
}
