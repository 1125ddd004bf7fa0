// The add-on kit windows of the STM32 head CPU, offscreen: the Q336T window
// opened from the real main window's menu against the simulated controller
// on a pseudo-terminal, and pictures of the four windows in the shipped
// German texts.
#include "addons/addon_window.h"
#include "addons/stm32_head_kits.h"

#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/telegram.h"
#include "base/language_apply.h"
#include "lists/language_table.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

using namespace addons;

namespace {

using Bytes = std::vector<uint8_t>;

// Six records, codes 1, 2, 12, 13, 14, 15, offered on every line.
QByteArray chargerTable() {
  // The codes differ from the list positions on purpose of the checks below: code 12 stands at
  // position 2, so a window that mixed up code and position would preselect the wrong entry.
  const char* names[] = {"BLEI 24V 240AH", "GEL 24V 180AH", "AGM 24V 210AH", "LITHIUM 25V 200", "BLEI 36V 320AH",
                         "GEL 36V 260AH"};
  const int codes[] = {1, 2, 12, 13, 14, 15};
  QByteArray out;
  for (int r = 0; r < 6; ++r) {
    QStringList f{QString::number(codes[r]), QStringLiteral("\"%1\"").arg(QString::fromLatin1(names[r]))};
    // Fields 3 to 27 hold r + field, which gives neighbouring records different values; the five
    // flags after them are all 1.
    for (int field = 3; field <= 27; ++field) f << QString::number(r + field);
    for (int flag = 0; flag < 5; ++flag) f << QStringLiteral("1");
    out += f.join(QLatin1Char(';')).toLatin1() + "\r\n";
  }
  return out;
}

// Every test gets its own install root in a temporary folder, with pictures and a charger table
// made by SetUp, so no installed program data is needed.
class Stm32HeadWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    // The root has to be set before buildInstallPaths, since the folders created further down are
    // taken from the paths built here.
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
    registerStm32HeadAddonWindows();
    const QString toolbar = svc::localPath(svc::state().paths.toolbarPath) + QStringLiteral("/");
    const QString batteries = svc::localPath(svc::state().paths.batteryPicturePath) + QStringLiteral("/");
    QDir().mkpath(toolbar);
    QDir().mkpath(batteries);
    int hue = 0;
    // Writes a picture and its mask. An ASSERT in here leaves only the lambda, so SetUp goes on
    // after a failed save, though the test is marked as failed.
    const auto picture = [&](const QString& file) {
      QImage img(96, 96, QImage::Format_RGB32);
      // The hue moves on by 60 degrees for each picture and wraps at 360, so pictures made one
      // after the other differ in colour.
      img.fill(QColor::fromHsv((hue += 60) % 360, 200, 220));
      ASSERT_TRUE(img.save(file + QStringLiteral(".jpg")));
      img.fill(Qt::white);
      // The mask is white with a black square from pixel 16 to 79, a border of 16 pixels on each
      // side of the 96.
      for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 80; ++x) img.setPixel(x, y, 0xFF000000);
      ASSERT_TRUE(img.save(file + QStringLiteral("_mask.jpg")));
    };
    for (const char* p : {"addon_batterie", "addon_sbesen", "addon_chemie", "addon_rundum", "addon_ksb"})
      picture(toolbar + QString::fromLatin1(p));
    for (int n = 0; n <= 9; ++n) picture(batteries + QStringLiteral("BattRuvLader_%1").arg(n));
    // The path is put together with a backslash and turned into a local one by localPath; the
    // tests then add the file name with a slash.
    tableFolder_ = svc::localPath(svc::state().paths.machineDataPath + QStringLiteral("Modul_STM32\\"));
    QDir().mkpath(tableFolder_);
    QFile table(tableFolder_ + QStringLiteral("/BatterieLademodulRUV_Parameter.txt"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(chargerTable());
  }
  void TearDown() override {
    // The windows are kept by a registry that outlives the test, so they are closed and forgotten
    // here; the next test then gets new ones built on its own paths and language.
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  // Message (g, n) reads "Mg.n", captions of group 15 "F15.n".
  void fixtureLanguage() {
    // The texts are their own numbers, so an expectation such as M15.3 checks which message was
    // chosen and does not depend on any wording.
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : {1, 2, 9, 15})
      for (int n = 1; n <= 150; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    for (int n : {1, 2, 3, 10, 11, 100, 101}) f.write(QStringLiteral("15;\"F\";%1;\"F15.%1\"\r\n").arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  QTemporaryDir tmp_;
  QString tableFolder_;
};

}  // namespace

TEST_F(Stm32HeadWindows, Q336tFromTheMainMenuReadsPreselectsAndWrites) {
  fixtureLanguage();
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    // Q336T (type 150): drive, cleaning and lift modules and the RUV charger (type 12).
    controller.setBusConfiguration(5, {{0x03, 0x10}, {0x05, 0x10}, {0x07, 0x10}, {0x08, 0x10}, {0x0C, 0x10}}, 150, 0x15);
    controller.setMemory(1, 2040, Bytes(40, 0));
    // All option bytes start at zero, so the bits found there after the write come from the
    // choices made in the window.
    controller.setMemory(1, 5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    svc::FrmService& main = rig.start();
    rig.clickConnect();
    engine::MachineState& st = svc::machineState();
    ASSERT_EQ(st.Online, 1);
    ASSERT_TRUE(st.Stm32GroupQ336T);
    ASSERT_TRUE(st.TypePresent[12]);
    // The charger holds the table's record with code 12 (list position 2).
    ChargerRecords records;
    ASSERT_TRUE(readChargerTable(chargerTable(), 5, records));
    Bytes own(32, 0);
    // Two values that the table does not supply: the block written back must still carry byte 24,
    // while byte 31 falls outside the 31 bytes sent.
    own[24] = 0x5A;
    own[31] = 0xA5;
    controller.setMemory(12, 0, chargerBlock(records[2], own));

    // Remembers how many requests there were before the menu click, so that the traffic of going
    // online is left out of the comparison.
    const size_t opened = controller.requests().size();
    main.menuClick(QStringLiteral("mnuAddons"));
    // existing() is asked rather than window(), because the menu click itself must have opened the
    // window.
    auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::M_KopfSTM32_Addons_Q336T));
    ASSERT_TRUE(w && w->isVisible());
    // The reads belong to the form's activation, so the telegrams are compared only once that has
    // finished.
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated; }, std::chrono::seconds(10)));
    EXPECT_EQ(rig.sent(opened), (std::vector<std::string>{"AA 04 07 0C 00 20 1E", "AA 01 08 4C",
                                                          "AA 05 05 01 05 00 06 3F", "AA 01 06 4E"}));
    ASSERT_EQ(w->kits().addonCount(), 4);
    EXPECT_EQ(w->ComboAddon(0)->count(), 6);
    EXPECT_EQ(w->ComboAddon(0)->currentIndex(), 2);
    EXPECT_EQ(w->ComboAddon(0)->currentText().trimmed(), QStringLiteral("AGM 24V 210AH"));
    EXPECT_EQ(w->ComboAddon(1)->itemText(1), QStringLiteral("M15.126"));
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(w->AuswahlAddon(r)->isChecked()) << r;
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull()) << "the record picture BattRuvLader_3";
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled());

    // Side brush on, chemistry off, beacon on; the charger gets record 12 again.
    for (auto [row, choice] : {std::pair{1, 1}, std::pair{2, 0}, std::pair{3, 1}}) {
      w->ComboAddon(row)->setCurrentIndex(choice);
      w->ComboAddon_Click(row);
    }
    // Later activations of the open window read nothing.
    const size_t again = controller.requests().size();
    // Unlike the TX line, which reads again on every activation, this window keeps what the user
    // has chosen and sends nothing.
    w->Form_Activate();
    EXPECT_TRUE(rig.sent(again).empty());
    EXPECT_EQ(w->ComboAddon(1)->currentIndex(), 1) << "the choice stays";

    const size_t from = controller.requests().size();
    w->CommandAktivieren()->click();
    ASSERT_TRUE(svc::waitFor(
        [&] { const auto s = rig.sent(from); return !s.empty() && s.back() == "AA 01 E6 6D"; },
        std::chrono::seconds(20)));
    // 0x23 is 35 = four bytes of job, module, address and count plus 0x1F = 31 data bytes.
    Bytes write{0xAA, 0x23, 0x0D, 0x0C, 0x00, 0x1F};
    const Bytes expected = chargerBlock(records[2], own);
    write.insert(write.end(), expected.begin(), expected.begin() + 31);
    // The checksum goes on last because it covers all the bytes before it.
    write.push_back(engine::checksumOf(write.data(), write.size()));
    EXPECT_EQ(rig.sent(from),
              (std::vector<std::string>{"AA 01 E7 6C", "AA 08 0B 01 05 00 03 00 05 00 34", "AA 01 0C 48",
                                        testsupport::hex(write), "AA 01 0E 46", "AA 07 0B 0C 02 00 02 00 10 23",
                                        "AA 01 0C 48", "AA 01 E6 6D"}));
    // Read back from the simulated controller, this shows that the option bytes were stored and
    // not merely sent.
    EXPECT_EQ(controller.memory(1, 5, 3), (Bytes{0x00, 0x05, 0x00}));
    EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("M15.3"));
    EXPECT_EQ(w->LabelStatus()->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_FALSE(w->CommandAktivieren()->isEnabled());
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/M_KopfSTM32_Addons_Q336T_online.png")));
    w->CommandAbbruch()->click();
    EXPECT_FALSE(w->isVisible());
    main.Timer3().setEnabled(false);
  }
}

// The four windows offline in the shipped German texts, with their rows
// preselected and a battery chosen; the pictures go to the build folder.
TEST_F(Stm32HeadWindows, PicturesOfTheFourWindows) {
  ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(GERMAN_LANGUAGE_FILE), 0).ok());
  svc::FrmService::Hooks hooks;
  // Replaces the hook with an empty one, so that a call to it cannot end the test process.
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  main.Timer3().setEnabled(false);
  engine::MachineState& st = svc::machineState();
  // Without a controller the window has nothing to read: the rows start at entry 0 and the write
  // below reports success at once.
  st.OfflineTestMode = true;
  struct Case {
    Stm32Line line;
    int type, subFamily, rows;
    std::vector<const char*> captions;
  };
  const std::vector<Case> cases{
      {Stm32Line::Q336T, 150, 1, 4, {"Batterietyp", "Seitenbesen", "Chemiedosierung", "Rundumleuchte"}},
      {Stm32Line::TX, 107, 2, 4, {"Batterietyp", "Seitenbesen", "KSB-Kit", "Rundumleuchte"}},
      {Stm32Line::Q31TU, 160, 2, 2, {"Batterietyp", "Chemiedosierung"}},
      {Stm32Line::Q355T, 170, 1, 1, {"Batterietyp"}},
  };
  for (const Case& c : cases) {
    const svc::WindowId id = stm32LineTable(c.line).window;
    const QString name = svc::windowName(id);
    SCOPED_TRACE(name.toStdString());
    st.MachineType = int16_t(c.type);
    st.SubFamily = uint8_t(c.subFamily);
    // The machine state is shared by all four cases, so the modules of the previous one are
    // cleared before module 7 is set.
    st.TypePresent.fill(false);
    st.TypePresent[7] = true;
    // window() is used here since no menu has opened the window; show() then sets off the
    // activation that the next wait looks for.
    auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().window(id));
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated; }, std::chrono::seconds(5)));
    ASSERT_EQ(w->kits().addonCount(), c.rows);
    for (int r = 0; r < c.rows; ++r) {
      EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("LabelAddon_%1").arg(r))->text(),
                QString::fromUtf8(c.captions[size_t(r)]))
          << r;
      EXPECT_TRUE(w->ComboAddon(r)->isVisible());
      EXPECT_TRUE(w->AuswahlAddon(r)->isChecked());
      // Row 0 is the battery row, which is left out of this check and given its choice explicitly
      // below.
      if (r > 0) {
        EXPECT_EQ(w->ComboAddon(r)->currentIndex(), 0) << "offline: entry 0";
      }
    }
    EXPECT_EQ(w->ComboAddon(0)->count(), 6);
    // Setting the index is followed by a direct call of the click handler, as in the online test,
    // so that the kits take the choice.
    w->ComboAddon(0)->setCurrentIndex(2);
    w->ComboAddon_Click(0);
    EXPECT_TRUE(w->CommandAktivieren()->isEnabled());
    EXPECT_EQ(w->CommandAktivieren()->text(), QStringLiteral("Aktivieren"));
    EXPECT_FALSE(w->DisplayAddon(0)->pixmap().isNull());
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/%1.png").arg(name)));
    w->CommandAktivieren()->click();
    // Read straight after the click with no wait, as offline there is no exchange with a machine
    // to wait for.
    EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("Anbausätze erfolgreich aktiviert"));
    w->CommandAbbruch()->click();
  }
}

// An empty table: the reader's message, then the window's own, which waits
// until it is closed; the window works without its battery row and the file
// is left as it was.
TEST_F(Stm32HeadWindows, EmptyTableShowsBothMessagesAndKeepsTheFile) {
  fixtureLanguage();
  const QString path = tableFolder_ + QStringLiteral("/BatterieLademodulRUV_Parameter.txt");
  QFile table(path);
  // Truncates the table that SetUp wrote, so the file exists but holds no record.
  ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
  table.close();
  svc::FrmService::Hooks hooks;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  main.Timer3().setEnabled(false);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  st.MachineType = 150;
  std::vector<QString> shown;
  QTimer close;
  // The window's own message waits until it is closed, so the test cannot go on to close it
  // itself. This timer runs meanwhile, notes each new text and closes the message.
  QObject::connect(&close, &QTimer::timeout, [&] {
    svc::FrmMeldung* m = svc::messageWindow();
    if (!m || !m->isVisible()) return;
    auto* label = m->findChild<QLabel*>(QStringLiteral("Labelmeldung"));
    const QString text = label ? label->text() : QString();
    // Only a change of text is noted, otherwise the same message would be added on every 10 ms
    // tick.
    if (shown.empty() || shown.back() != text) shown.push_back(text);
    // Only the window's own message is closed here; the reader's message is noted and left for the
    // program to replace.
    if (text.startsWith(QStringLiteral("M9.4"))) m->close();
  });
  close.start(10);
  auto* w = qobject_cast<AddonWindow*>(svc::WindowRegistry::instance().window(svc::WindowId::M_KopfSTM32_Addons_Q336T));
  ASSERT_NE(w, nullptr);
  w->show();
  // Three rows are the four of the Q336T window without the battery row.
  ASSERT_TRUE(svc::waitFor([&] { return w->kits().formActivated && w->kits().addonCount() == 3; },
                           std::chrono::seconds(10)));
  close.stop();
  // The window's message names the table it could not use.
  EXPECT_EQ(shown.back(), QStringLiteral("M9.4\n") + path);
  // The remaining rows move up, so row 0 now has the caption of a kit instead of the battery's.
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("LabelAddon_0"))->text(), QStringLiteral("M15.121"));
  EXPECT_TRUE(QFile::exists(path));
  // Size 0 as well as existence: the file must be neither deleted nor filled with a replacement
  // table.
  EXPECT_EQ(QFileInfo(path).size(), 0);
  w->CommandAbbruch()->click();
}
