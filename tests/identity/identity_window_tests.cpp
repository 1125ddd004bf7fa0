// The key-tag and serial-number windows offscreen: opened by name through the
// window registry, driven by clicks and keys against the simulated controller
// on a pseudo-terminal, and their pictures.
#include "archive_machine.h"
#include "base/language_apply.h"
#include "core/window_registry.h"
#include "identity/identity_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

using namespace identity;
using archivetest::ArchiveMachine;

namespace {

// QPixmap::save() creates no folder, so the path is made on each call; mkpath() also succeeds when
// it already exists.
QString shots() {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR);
}

// Searches all descendants by object name. A miss is recorded with the name and the test runs on
// with a null pointer, so the log tells which control was absent.
template <typename T>
T* child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Qt's digit key codes equal their character codes, so Qt::Key_4 carries the text "4", with or
// without Shift; other keys carry none. sendEvent() delivers at once, so the effect can be checked
// right after the call.
void press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const QString text = key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(key)) : QString();
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &e);
}

// Each test's ArchiveMachine is a local of the test body, so it is already destroyed when TearDown
// closes the windows.
struct Windows : ::testing::Test {
  void SetUp() override { registerIdentityWindows(); }
  void TearDown() override { svc::WindowRegistry::instance().closeAndForgetWindows(); }
};

}  // namespace

TEST_F(Windows, KeyTagWindowReadsTypesAndShowsItsControls) {
  ArchiveMachine m;
  m.st().ControllerFamily = 5;
  std::vector<uint8_t> tag(64, 0);
  for (size_t i = 0; i < 16; ++i) tag[i] = uint8_t(0x10 + i);
  // 129 is 128 + 1: just bits 0 and 7 are set, the numbers of the two rights boxes expected to be
  // checked after the read.
  tag[16] = 141, tag[23] = 129, tag[39] = 0x5D;
  m.sim.setField(1, 400, tag, 402);
  auto* w = qobject_cast<KeyTagWindow*>(svc::WindowRegistry::instance().show(svc::WindowId::M_Kopf_Rfid_Gen, false));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), QStringLiteral("M_Kopf_Rfid_Gen"));
  EXPECT_EQ(child<QPushButton>(w, "Command_0")->text(), QStringLiteral("Lesen"));
  EXPECT_EQ(child<QPushButton>(w, "Command_2")->text(), QStringLiteral("CRC berechnen"));
  EXPECT_TRUE(child<QRadioButton>(w, "Sprache_0")->isChecked());
  // isVisibleTo() asks whether the control would show if the window did, so the result does not
  // hang on the window's own state.
  EXPECT_TRUE(child<QWidget>(w, "Right_TX_Medium_0")->isVisibleTo(w));
  EXPECT_FALSE(child<QWidget>(w, "Right_Q336T_0")->isVisibleTo(w));
  ASSERT_TRUE(m.idle());
  // Nothing waits after the click, so the read has to be complete when click() returns.
  child<QPushButton>(w, "Command_0")->click();
  // A grid row is a byte's index: column 4 shows it in decimal, column 5 in hex (141 = 8 * 16 +
  // 13, "8D").
  EXPECT_EQ(w->grid()->item(16, 4)->text(), QStringLiteral("141"));
  EXPECT_EQ(w->grid()->item(16, 5)->text(), QStringLiteral("8D"));
  EXPECT_TRUE(child<QRadioButton>(w, "User_4")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(w, "Sprache_17")->isChecked());
  EXPECT_FALSE(child<QRadioButton>(w, "Sprache_0")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(w, "Right1_Bits_0")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(w, "Right1_Bits_7")->isChecked());

  // Keys into the grid: only the editable column reacts.
  w->grid()->setCurrentCell(20, 4);
  // Byte 20 was read as 0, so the cell goes from "0" to "04" to "042". The shifted 1 still carries
  // its digit as text and must be refused for its modifier, or the cell would end in "0421".
  press(w->grid(), Qt::Key_4);
  press(w->grid(), Qt::Key_2);
  press(w->grid(), Qt::Key_1, Qt::ShiftModifier);
  EXPECT_EQ(w->grid()->item(20, 4)->text(), QStringLiteral("042")) << "typing appends to the read value";
  EXPECT_EQ(w->grid()->item(44, 5)->text(), QStringLiteral("2A"));
  w->grid()->setCurrentCell(20, 5);
  press(w->grid(), Qt::Key_7);
  // "042" counts as decimal 42, and the 7 typed in column 5 has changed nothing.
  EXPECT_EQ(w->editor().image().bytes[20], 42);

  // The other machine line swaps the rights frames; the image stays.
  child<QRadioButton>(w, "OptionMaschine_1")->click();
  EXPECT_FALSE(child<QWidget>(w, "Right_TX_Medium_0")->isVisibleTo(w));
  EXPECT_TRUE(child<QWidget>(w, "Right_Q336T_1")->isVisibleTo(w));
  child<QCheckBox>(w, "RightQ336_2_Bits_1")->click();
  // Byte 46 was read as 0, so setting bit 1 alone gives 2.
  EXPECT_EQ(w->editor().image().bytes[46], 2);
  child<QRadioButton>(w, "OptionMaschine_0")->click();
  w->grab().save(shots() + QStringLiteral("/M_Kopf_Rfid_Gen.png"));
}

TEST_F(Windows, SerialNumberWindowReadsOnActivationAndWrites) {
  ArchiveMachine m;
  m.st().ControllerFamily = 0;
  const char* mat = "1.234-567.8";
  const char* ser = " 23456";
  m.sim.setField(1, 640, std::vector<uint8_t>(mat, mat + 11));
  // Six characters with a leading blank, which the label drops: it shows "(23456)".
  m.sim.setField(1, 645, std::vector<uint8_t>(ser, ser + 6));
  ASSERT_TRUE(m.idle());
  QWidget* w = svc::WindowRegistry::instance().show(svc::WindowId::Palvo_SerienNrEingabe, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), QStringLiteral("Palvo_SerienNrEingabe"));
  auto* serCurrent = child<QLabel>(w, "SerNrAktuell");
  // The window reads without a click, so the test polls for up to ten seconds. The material label
  // gets no wait of its own and must be filled by then.
  ASSERT_TRUE(svc::waitFor([&] { return serCurrent->text() == QLatin1String("(23456)"); }, std::chrono::seconds(10)));
  EXPECT_EQ(child<QLabel>(w, "MatNrAktuell")->text(), QStringLiteral("(1.234-567.8)"));
  EXPECT_EQ(w->property("HelpContextID").toInt(), 80);
  auto* apply = child<QPushButton>(w, "Uebernehmen");
  EXPECT_FALSE(apply->isEnabled());
  auto* input = child<QLineEdit>(w, "InputSeriennummer");
  EXPECT_EQ(input->displayText(), QStringLiteral("______"));
  child<QCheckBox>(w, "AuswahlSeriennummer")->click();
  input->setFocus();
  input->setCursorPosition(0);
  // Five of the six places are filled here, which must not yet enable the button; the sixth digit
  // does.
  for (int k : {Qt::Key_6, Qt::Key_5, Qt::Key_4, Qt::Key_3, Qt::Key_2}) press(input, k);
  EXPECT_FALSE(apply->isEnabled());
  press(input, Qt::Key_1);
  EXPECT_TRUE(apply->isEnabled());
  child<QCheckBox>(w, "AuswahlMaterialnummer")->click();
  EXPECT_FALSE(apply->isEnabled()) << "the material box still shows placeholders";
  // Clearing the material box again leaves the complete serial number as the sole selection, so
  // the button is enabled once more.
  child<QCheckBox>(w, "AuswahlMaterialnummer")->click();
  w->grab().save(shots() + QStringLiteral("/Palvo_SerienNrEingabe.png"));
  // click() does nothing on a disabled button, so the test stops here rather than fail later on an
  // unchanged field.
  ASSERT_TRUE(apply->isEnabled());
  ASSERT_TRUE(m.idle());
  apply->click();
  EXPECT_EQ(m.sim.field(1, 645), std::vector<uint8_t>({'6', '5', '4', '3', '2', '1'}));
  // A finished write clears the selection, which disables the button again until something new is
  // chosen.
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(child<QCheckBox>(w, "AuswahlSeriennummer")->isChecked());
  w->grab().save(shots() + QStringLiteral("/Palvo_SerienNrEingabe_written.png"));
}
