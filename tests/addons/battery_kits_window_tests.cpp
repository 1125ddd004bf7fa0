// The battery kit windows offscreen: hybridAddons opened from the real main
// window's menu against the simulated hybrid controller on a pseudo-terminal,
// kompaktAddons and STM32_Kompakt_Addons on the simulated controller through
// the program's engine, the missing tables and the compact confirmation with
// the real message window, and their pictures.
#include "addons/battery_kits.h"
#include "addons/battery_kits_window.h"

#include "archive_machine.h"
#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "core/help.h"
#include "base/language_apply.h"
#include "machines/machine_types.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

using namespace addons;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) {
  Bytes out;
  for (const QString& b : QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts)) out.push_back(uint8_t(b.toUInt(nullptr, 16)));
  return out;
}

// Batterie.txt: a heading and ten records; 2, 5 and 9 offered on hybrid
// types 11 and 12 and on compact type 21; 5 and 9 hold 100 .. 600 in fields 8 to 13.
QByteArray batteryTable() {
  QByteArray out = "\"Nr\";\"Art\";\"Ah\";\"Name\"\r\n";
  const char* names[] = {"EXIDE", "HOPPECKE", "EXIDE", "TROJAN", "HOPPECKE", "EXIDE", "DISCOVER", "X", "Y", "27TMX-Troj."};
  for (int i = 0; i < 10; ++i) {
    const bool offered = i == 2 || i == 5 || i == 9;
    QByteArray l = QByteArray::number(i) + ";" + QByteArray::number(i == 9 ? 0 : 1) + ";" + QByteArray::number(60 * (i + 1)) +
                   ";\"" + names[i] + "\";0;" + (offered ? "2" : "1") + ";" + (offered ? "2" : "1");
    for (int k = 0; k < 16; ++k) l += ";" + QByteArray::number((i == 5 || i == 9) && k < 6 ? 100 * (k + 1) : i * 10 + k);
    out += l + "\r\n";
  }
  return out;
}

QByteArray stm32Table() {
  return "3;\"RUV Nass 180Ah\";1;0;0;0;0;0;0;0;0;0\r\n"
         "12;\"RUV Gel 240Ah\";1;0;0;0;0;0;0;0;0;0\r\n"
         "7;\"RUV Vlies 200Ah\";1;0;0;0;0;0;0;0;0;0\r\n";
}

// The window's frame stands in its places: the column heads under the
// headline, the buttons under them, the status line at the bottom; not every
// control at the window's top-left.
bool laidOut(const AddonWindow* w) {
  const auto* head = w->findChild<QLabel*>(QStringLiteral("LabelHeadline"));
  const auto* kopf = w->findChild<QFrame*>(QStringLiteral("FrameKopf"));
  return head && kopf && kopf->y() > head->geometry().bottom() && w->CommandAbbruch()->y() > kopf->geometry().bottom() &&
         w->LabelStatus()->y() > w->CommandAbbruch()->geometry().bottom();
}

class BatteryKitWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    usePaths();
    // Fixture language: message (g, n) reads "Mg.n", battery kind k "Kind<k>", caption (15, n) "F15.n".
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : {1, 2, 9, 14, 15})
      for (int n = 1; n <= 150; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    for (int n : {1, 2, 3, 10, 11, 100, 101}) f.write(QStringLiteral("15;\"F\";%1;\"F15.%1\"\r\n").arg(n).toLatin1());
    for (int k = 0; k <= 5; ++k) f.write(QStringLiteral("15;\"B\";%1;\"Kind%1\"\r\n").arg(k).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
    svc::WindowRegistry::instance().reset();
    registerBatteryKitWindows();
    // Pictures: a coloured square each, masks black (the picture shows whole).
    const QString toolbar = folder(svc::state().paths.toolbarPath), batteries = folder(svc::state().paths.batteryPicturePath);
    int hue = 0;
    for (const QString& p : {toolbar + "addon_batterie", toolbar + "addon_fahrantrieb", batteries + "Batt_Typ_9",
                             batteries + "exide_gel", batteries + "trojan_nass", batteries + "BattRuvLader_2"}) {
      QImage img(96, 96, QImage::Format_RGB32);
      img.fill(QColor::fromHsv((hue += 60) % 360, 200, 220));
      ASSERT_TRUE(img.save(p + ".jpg"));
      img.fill(Qt::black);
      ASSERT_TRUE(img.save(p + "_mask.jpg"));
    }
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    svc::WindowRegistry::instance().reset();
  }
  void usePaths() {
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
  }
  static QString folder(const QString& windowsPath) {
    const QString f = svc::localPath(windowsPath) + QStringLiteral("/");
    QDir().mkpath(f);
    return f;
  }
  void writeTable(const QString& windowsPath, const QByteArray& bytes) {
    const QString path = svc::localPath(svc::state().paths.machineDataPath + windowsPath);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  QTemporaryDir tmp_;
};

}  // namespace

// Hybrid type 11: the main window connects the simulated controller (software
// byte 19), its menu entry opens hybridAddons, which reads the block at word
// 16, preselects the later of two matching batteries and writes the chosen
// one inside parameter mode, without identifying again.
TEST_F(BatteryKitWindows, HybridKitsFromTheMainMenu) {
  writeTable(QStringLiteral("Batterie.txt"), batteryTable());
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setNodeTable({{128, 2, 0, 19}});
    controller.setMemory(128, 49, {0x20, 0x00});
    Bytes block;
    for (int w : {100, 200, 300, 400, 500, 600}) block.insert(block.end(), {uint8_t(w & 0xFF), uint8_t(w >> 8)});
    controller.setMemory(128, 16 + 2 * (35 - 16), block);
    controller.setMemory(128, 16 + 2 * (46 - 16), {0x7A, 0x26});
    svc::FrmService& main = rig.start();
    engine::MachineState& st = svc::machineState();
    rig.chooseFamily(1);
    rig.clickConnect();
    ASSERT_TRUE(svc::waitFor([&] { return st.Online == 1; }, 30s));
    ASSERT_EQ(st.MachineType, 11);
    const auto sent = [&](size_t from) {
      std::vector<Bytes> out;
      const auto all = controller.requests();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].command() != 1) out.push_back(all[i].raw);
      return out;
    };
    const size_t opened = controller.requests().size();
    main.menuClick(QStringLiteral("mnuHybridAddons"));
    auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::hybridAddons));
    ASSERT_TRUE(w && w->isVisible());
    // Laid out when it is first shown, and its rows while the machine is read.
    EXPECT_TRUE(laidOut(w));
    bool rowsLaidOutWhileReading = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (w->kits().status == QStringLiteral("M15.6"))
        rowsLaidOutWhileReading |= laidOut(w) && w->findChild<QFrame*>(QStringLiteral("Frameaddon_1"))->isVisible() &&
                                   w->ComboAddon(1)->y() > w->findChild<QFrame*>(QStringLiteral("FrameKopf"))->y();
    });
    watch.start(1);
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated && w->ComboAddon(0)->isEnabled(); }, 20s));
    watch.stop();
    EXPECT_TRUE(rowsLaidOutWhileReading);
    EXPECT_EQ(sent(opened), (std::vector<Bytes>{hex("AA 04 19 80 10 40 67"), hex("AA 01 1A 3A")}));
    ASSERT_EQ(w->kits().addonCount(), 2);
    EXPECT_EQ(w->ComboAddon(0)->count(), 3);
    EXPECT_EQ(w->ComboAddon(0)->itemText(0), QStringLiteral(" 180Ah  EXIDE       Kind1"));
    EXPECT_EQ(w->ComboAddon(0)->itemText(2), QStringLiteral(" 600Ah  27TMX-Troj. Kind0"));
    EXPECT_EQ(w->ComboAddon(0)->currentIndex(), 2) << "records 5 and 9 match: the later one";
    EXPECT_EQ(w->kits().rows[0].picture, QStringLiteral("Batt_Typ_9.jpg")) << "the compact window's name only";
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull());
    // The simulator keeps one byte memory: the machine byte of the
    // identification (address 49) lands in word 32, which fits no drive choice.
    EXPECT_EQ(w->ComboAddon(1)->currentIndex(), -1);
    EXPECT_TRUE(w->ComboAddon(1)->isEnabled());
    EXPECT_EQ(w->ComboAddon(1)->itemText(0), QStringLiteral("M15.47"));
    EXPECT_EQ(w->findChild<QLabel*>("LabelAddon_0")->text(), QStringLiteral("M15.46"));
    EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("M15.7"));
    EXPECT_EQ(svc::helpContextOf(w), 430);
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/hybridAddons_online.png")));

    w->ComboAddon(0)->setCurrentIndex(1);
    w->ComboAddon_Click(0);
    EXPECT_EQ(w->kits().rows[0].picture, QStringLiteral("exide_gel.jpg"));
    EXPECT_FALSE(w->CommandAktivieren()->isEnabled()) << "the drive row still needs a choice";
    w->ComboAddon(1)->setCurrentIndex(1);
    w->ComboAddon_Click(1);
    ASSERT_TRUE(w->CommandAktivieren()->isEnabled());
    const size_t from = controller.requests().size();
    w->CommandAktivieren()->click();
    ASSERT_TRUE(svc::waitFor([&] { return w->LabelStatus()->text() == QStringLiteral("M15.3"); }, 20s));
    (void)svc::waitFor([] { return false; }, 300ms);
    const Bytes confirm = hex("AA 01 0E 46");
    EXPECT_EQ(sent(from), (std::vector<Bytes>{hex("AA 06 0D 80 02 02 02 00 BB"), confirm,
                                               hex("AA 10 0D 80 23 0C 64 00 C8 00 2C 01 90 01 F4 01 58 02 4C"), confirm,
                                               hex("AA 06 0D 80 02 02 00 00 BD"), confirm}))
        << "no job 230";
    EXPECT_EQ(w->LabelStatus()->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_FALSE(st.ParameterMode);
    EXPECT_TRUE(st.NormalMode);

    // Abbruch hides the window and ends the add-on jobs.
    w->CommandAbbruch()->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(st.AbortAddons);
    main.Timer3().setEnabled(false);
  }
}

// Without Batterie.txt the hybrid and compact windows hide after 9/3; an
// empty table file is left as it is.
TEST_F(BatteryKitWindows, MissingTableHidesTheWindow) {
  writeTable(QStringLiteral("Batterie.txt"), QByteArray());
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  main.Timer3().setEnabled(false);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  int shown = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    svc::FrmMeldung* m = svc::messageWindow();
    if (m && m->isVisible()) {
      ++shown;
      // The message names the missing table with its folder on this computer.
      EXPECT_EQ(m->label()->text(), QStringLiteral("M9.3\n") + QString::fromStdString(platform::installRoot().string()) +
                                        QStringLiteral("/maschinendaten/Batterie.txt"));
      m->close();  // its close box
    }
  });
  closer.start(20);
  for (svc::WindowId id : {svc::WindowId::hybridAddons, svc::WindowId::kompaktAddons}) {
    st.MachineType = id == svc::WindowId::hybridAddons ? 11 : 20;
    shown = 0;
    QWidget* w = svc::WindowRegistry::instance().show(id, false);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(svc::waitFor([&] { return shown == 1 && !w->isVisible(); }, 5s)) << svc::windowIdText(id);
    EXPECT_FALSE(static_cast<AddonWindow*>(w)->kits().layoutDone);
  }
  const QFileInfo table(svc::localPath(svc::state().paths.machineDataPath + QStringLiteral("Batterie.txt")));
  EXPECT_TRUE(table.exists());
  EXPECT_EQ(table.size(), 0);
}

// A technician opens the hybrid kits without the battery table: the message
// names the file where the program looked for it, a path on this computer
// below the install root; the file copied to the place named, the next
// opening uses it.
TEST_F(BatteryKitWindows, MissingTableIsNamedWhereItBelongsAndUsedOnceCopiedThere) {
  ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"), 0).ok());
  const QString root = QString::fromStdString(platform::installRoot().string());
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setNodeTable({{128, 2, 0, 19}});
    controller.setMemory(128, 49, {0x20, 0x00});  // machine type 11
    svc::FrmService& main = rig.start();
    rig.chooseFamily(1);
    rig.clickConnect();
    ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 1; }, 30s));
    ASSERT_EQ(svc::machineState().MachineType, 11);

    QString shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (!m || !m->isVisible()) return;
      shown = m->label()->text();
      const QSize screen = QGuiApplication::primaryScreen()->size();
      EXPECT_TRUE(m->grab().save(
          shots() + QStringLiteral("/hybridAddons_missing_table_%1x%2.png").arg(screen.width()).arg(screen.height())));
      m->close();
    });
    closer.start(20);
    main.menuClick(QStringLiteral("mnuHybridAddons"));
    auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::hybridAddons));
    ASSERT_TRUE(w);
    ASSERT_TRUE(svc::waitFor([&] { return !shown.isEmpty() && !w->isVisible(); }, 20s));
    closer.stop();
    const QStringList lines = shown.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << shown.toStdString();
    EXPECT_EQ(lines[0], svc::languageTable().text(9, 3));
    const QString named = lines[1];
    EXPECT_EQ(named, root + QStringLiteral("/maschinendaten/Batterie.txt"));
    EXPECT_FALSE(named.contains(QLatin1Char('\\'))) << "no Windows path";
    EXPECT_FALSE(QFile::exists(named));

    // The technician copies the table to the place named.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(named).path()));
    QFile table(named);
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(batteryTable());
    table.close();

    shown.clear();
    closer.start(20);
    main.menuClick(QStringLiteral("mnuHybridAddons"));
    ASSERT_TRUE(svc::waitFor([&] { return w->isVisible() && w->kits().formActivated && w->ComboAddon(0)->isEnabled(); }, 20s));
    closer.stop();
    EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    EXPECT_EQ(w->ComboAddon(0)->count(), 3) << "the three batteries the table offers on type 11";
    EXPECT_TRUE(w->ComboAddon(0)->itemText(0).contains(QStringLiteral("180Ah  EXIDE"))) << w->ComboAddon(0)->itemText(0).toStdString();
    w->CommandAbbruch()->click();
    main.Timer3().setEnabled(false);
  }
}

// kompaktAddons and STM32_Kompakt_Addons on the simulated controller, each
// with a preselected battery; then the compact write outside parameter mode
// with the real message window: the confirmation keeps the window open.
TEST_F(BatteryKitWindows, CompactWindowsWithAPreselectedBattery) {
  {
    archivetest::ArchiveMachine m;
    usePaths();
    writeTable(QStringLiteral("Batterie.txt"), batteryTable());
    engine::MachineState& s = m.st();
    s.ControllerFamily = 2;
    s.MachineType = 21;
    s.CompactProtocol = true;
    s.ControllerNode = 1;
    s.NodeVersion[0] = 32;
    m.sim.setNodeStatus(0x00, 0x00);
    m.sim.setMemory(1, 125, {0});
    // The controller holds record 2's values 20 .. 34 (value 14, 26, is not
    // above its value 23, 35, and keeps its value without a correction).
    const std::array<int, 15> addresses = compactAddresses(21);
    for (size_t k = 0; k < 15; ++k) m.sim.setMemory(1, uint16_t(addresses[k]), {uint8_t(20 + k)});
    std::unique_ptr<AddonWindow> w(makeBatteryKitWindow(svc::WindowId::kompaktAddons, &m.eng));
    ASSERT_TRUE(m.idle());
    w->show();
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated && w->ComboAddon(0)->isEnabled(); }, 20s));
    EXPECT_EQ(w->kits().addonCount(), 1);
    EXPECT_EQ(w->ComboAddon(0)->count(), 3);
    const auto& kits = static_cast<KompaktAddons&>(w->kits());
    EXPECT_EQ(kits.table()[2].value(14), 26);
    EXPECT_EQ(w->ComboAddon(0)->currentIndex(), 0);
    EXPECT_EQ(kits.rows[0].picture, QStringLiteral("exide_gel.jpg"));
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull());
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled());
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/kompaktAddons_online.png")));

    // Software byte 32: the controller cannot switch parameter mode itself.
    w->ComboAddon(0)->setCurrentIndex(0);
    w->ComboAddon_Click(0);
    std::vector<QString> asked;
    bool refused = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      svc::FrmMeldung* msg = svc::messageWindow();
      if (!msg || !msg->isVisible() || !msg->button(0)->isVisible()) return;
      // Once answered or closed, until it is shown again.
      if (svc::state().messageResult != 0 || svc::state().messageClosed) return;
      asked.push_back(msg->label()->text());
      EXPECT_EQ(msg->labelColour(), svc::messageColour(2)) << "yellow";
      EXPECT_FALSE(w->CommandAbbruch()->isEnabled());
      if (asked.size() == 1) {
        // The close box: the message comes again; the window refuses to close.
        msg->close();
        w->close();
        refused = w->isVisible();
        return;
      }
      msg->button(0)->click();
    });
    answer.start(30);
    w->CommandAktivieren()->click();
    answer.stop();
    EXPECT_TRUE(refused);
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("M14.2"), QStringLiteral("M14.2"), QStringLiteral("M14.1")}));
    EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("M15.3"));
    EXPECT_TRUE(w->CommandAbbruch()->isEnabled());
    EXPECT_FALSE(svc::messageWindow()->isVisible());
    w->kits().queryUnload(true);
  }
  {
    archivetest::ArchiveMachine m;
    usePaths();
    writeTable(QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt"), stm32Table());
    engine::MachineState& s = m.st();
    s.ControllerFamily = 6;
    s.MachineType = 40;
    s.CompactProtocol = true;
    s.CompactIsStm32Kompakt = true;
    s.ControllerNode = 1;
    m.sim.setMemory(1, 95, {12, 0});
    std::unique_ptr<AddonWindow> w(makeBatteryKitWindow(svc::WindowId::STM32_Kompakt_Addons, &m.eng));
    ASSERT_TRUE(m.idle());
    w->show();
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated && w->ComboAddon(0)->isVisible(); }, 20s));
    EXPECT_EQ(w->ComboAddon(0)->currentIndex(), 1);
    EXPECT_EQ(w->ComboAddon(0)->itemText(1), QStringLiteral("RUV Gel 240Ah").leftJustified(30));
    EXPECT_TRUE(w->AuswahlAddon(0)->isVisible());
    EXPECT_TRUE(w->AuswahlAddon(0)->isChecked());
    EXPECT_EQ(w->findChild<QLabel*>("LabelAddon_0")->text(), QStringLiteral("M15.120"));
    EXPECT_FALSE(w->CommandAktivieren()->isEnabled());
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull()) << "BattRuvLader_2";
    EXPECT_EQ(svc::helpContextOf(w.get()), 30);
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/STM32_Kompakt_Addons_online.png")));
    w->kits().queryUnload(true);
  }
}

// STM32 compact without its table: 9/3, then 9/4 waited for; the window
// stays open without the battery row.
TEST_F(BatteryKitWindows, Stm32CompactWithoutTable) {
  ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"), 0).ok());
  const QString noTable = svc::languageTable().text(9, 4);
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  main.Timer3().setEnabled(false);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  st.MachineType = 40;
  std::vector<QString> shown;
  bool laidOutBehindTheMessage = false;
  AddonWindow* window = nullptr;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    svc::FrmMeldung* m = svc::messageWindow();
    if (m && m->isVisible() && (shown.empty() || shown.back() != m->label()->text())) shown.push_back(m->label()->text());
    if (m && m->isVisible() && m->label()->text().startsWith(noTable)) {
      laidOutBehindTheMessage = window && window->isVisible() && laidOut(window);
      const QSize screen = QGuiApplication::primaryScreen()->size();
      EXPECT_TRUE(m->grab().save(
          shots() + QStringLiteral("/STM32_Kompakt_Addons_no_table_%1x%2.png").arg(screen.width()).arg(screen.height())));
      m->close();
    }
  });
  closer.start(10);
  window = static_cast<AddonWindow*>(svc::WindowRegistry::instance().window(svc::WindowId::STM32_Kompakt_Addons));
  QWidget* w = svc::WindowRegistry::instance().show(svc::WindowId::STM32_Kompakt_Addons, false);
  ASSERT_TRUE(svc::waitFor([&] { return window->kits().formActivated && svc::messageWindow() && !svc::messageWindow()->isVisible(); }, 5s));
  // The window's own message names the table it could not read, on this computer.
  EXPECT_EQ(shown.back(), noTable + QStringLiteral("\n") + QString::fromStdString(platform::installRoot().string()) +
                              QStringLiteral("/maschinendaten/Kompakt_STM32/BatterieSTM32Kompakt.txt"));
  EXPECT_TRUE(laidOutBehindTheMessage) << "the window behind the message stands laid out";
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(window->ComboAddon(0)->isVisible());
  EXPECT_TRUE(window->CommandAktivieren()->isEnabled());
  EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/STM32_Kompakt_Addons_no_table.png")));
}
