// mervoTextDownload offscreen over the simulated Mervo controller: registered
// under its name, the option frames following the choices, and pictures of
// the window mid-run and with the graphic chosen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "core/window_registry.h"
#include "download/texts/frm_mervo_text_download.h"
#include "mervo_text_link.h"

using namespace mervotexttest;

namespace {

void follow(FrmMervoTextDownload& win, MervoLink& L) {
  // The link's bookkeeping follows the window's model.
  MervoTextDownload& m = win.model();
  m.callProcedure = L.dl->callProcedure;
  m.offlineMenu = L.dl->offlineMenu;
  m.seconds = L.dl->seconds;
  m.seconds1 = L.dl->seconds1;
  m.resetSeconds1 = L.dl->resetSeconds1;
  // The one member that is not taken from L.dl: the window's model runs without a converter.
  m.converter = nullptr;
}

// Matches object name and type together and gives null when either differs. The callers
// dereference the result at once, so a widget renamed in the window must be renamed in the name
// loop and in the lookups here.
template <typename W>
W* child(QWidget& w, const char* name) {
  return w.findChild<W*>(QString::fromLatin1(name));
}

}  // namespace

TEST(MervoTextWindow, RegisteredUnderItsName) {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  // The registry is one instance for the whole process. Resetting it before and after keeps
  // registrations of other tests out of this one and leaves none behind.
  r.reset();
  registerMervoTextDownloadWindow();
  QWidget* w = r.window(svc::WindowId::mervoTextDownload);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), "mervoTextDownload");
  // A non-null window is not enough, because the registry can also hold a placeholder for an id.
  // Hence this check and the one for the concrete class.
  EXPECT_FALSE(r.isPlaceholder(svc::WindowId::mervoTextDownload));
  EXPECT_NE(dynamic_cast<FrmMervoTextDownload*>(w), nullptr);
  r.closeAndForgetWindows();
  r.reset();
}

TEST(MervoTextWindow, AllLanguagesMidRunAndTheGraphicChoice) {
  MervoLink L(11);
  // Gives 00_A_X, 01_A_X and 02_A_X with 4096 bytes each; i goes into fileBytes as well. The
  // picture further down is taken during the middle file.
  for (int i = 0; i < 3; ++i)
    L.put(4, "sprachgruppe_A", QStringLiteral("0%1_A_X.T_hex").arg(i), fileBytes(2048 * 2, i));
  L.put(4, "sprachgruppe_B", "00_B_GB.T_hex", fileBytes(4096));
  L.put(4, "picture", "logo.G_hex", fileBytes(4096));
  FrmMervoTextDownload win(L.ctx);
  follow(win, L);
  win.resize(1000, 680);
  win.show();
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1",
                           "Meldungsrahmen", "Meldungsfenster", "MeldungOkButton", "start", "Fertig", "Abbruch",
                           "DisplayMaschine", "FrameGrafik", "Text", "Grafik", "FrameSprachgruppe", "Sprachgruppe_A",
                           "Sprachgruppe_B", "AlleSprachen"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(win.Maschinentyp()->count(), 6);
  // The files were put under index 4, so the counts below hold only while this entry is the one
  // selected at opening.
  EXPECT_EQ(win.Maschinentyp()->currentIndex(), 4);
  EXPECT_EQ(child<QRadioButton>(win, "Text")->text(), "Text-Dowload");
  EXPECT_EQ(child<QRadioButton>(win, "Grafik")->text(), "Grafik-Download");
  EXPECT_EQ(child<QCheckBox>(win, "AlleSprachen")->text(), "alle Sprachen");
  EXPECT_TRUE(child<QRadioButton>(win, "Text")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(win, "Grafik")->isEnabled());
  EXPECT_TRUE(child<QGroupBox>(win, "FrameSprachgruppe")->isVisible());
  // Group A is the choice at opening: its three files are listed, without the group B file and the
  // picture.
  ASSERT_EQ(win.UpdateFile()->count(), 3);

  // Group B lists its own folder; all languages hides the list.
  child<QRadioButton>(win, "Sprachgruppe_B")->click();
  EXPECT_EQ(win.UpdateFile()->count(), 1);
  child<QRadioButton>(win, "Sprachgruppe_A")->click();
  EXPECT_EQ(win.UpdateFile()->count(), 3);
  // Changing the group refills the list without a picked row, so start stays locked until a file
  // is chosen or all languages is ticked.
  EXPECT_FALSE(win.button("start")->isEnabled());
  child<QCheckBox>(win, "AlleSprachen")->click();
  EXPECT_FALSE(win.UpdateFile()->isVisible());
  EXPECT_TRUE(win.button("start")->isEnabled());

  bool shot = false;
  // The click on start returns only when the run is over, so whatever concerns the running window
  // has to be checked from this hook.
  L.onStep = [&] {
    // Waits until the second file is being sent and at least 90 block numbers have been collected;
    // shot lets the checks run once.
    if (shot || win.model().currentFile() != "01_A_X.T_hex" || L.blockNumbers(0, 202).size() < 90) return;
    shot = true;
    // Delivers pending updates and paint events so that the labels and the picture show the
    // present state.
    qApp->processEvents();
    EXPECT_TRUE(win.panel(1)->text().startsWith(text(7, 25)));
    EXPECT_TRUE(win.panel(2)->text().startsWith(text(7, 7)));
    EXPECT_FALSE(win.button("start")->isEnabled());
    EXPECT_FALSE(win.button("Fertig")->isEnabled());
    EXPECT_TRUE(win.button("Abbruch")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>(win, "FrameGrafik")->isEnabled());
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/mervoTextDownload_running.png")));
  };
  win.button("start")->click();
  L.onStep = nullptr;
  // Without this line the expectations inside the hook would pass unnoticed if its condition never
  // came true.
  EXPECT_TRUE(shot);
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
  EXPECT_TRUE(win.button("Fertig")->isEnabled());

  // The graphic: the language groups go, the picture folder shows.
  child<QRadioButton>(win, "Grafik")->click();
  EXPECT_FALSE(child<QGroupBox>(win, "FrameSprachgruppe")->isVisible());
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  EXPECT_EQ(win.UpdateFile()->item(0)->text(), "logo.G_hex");
  // The graphic needs a picked row to free start, unlike the run over all languages.
  win.UpdateFile()->setCurrentRow(0);
  EXPECT_TRUE(win.button("start")->isEnabled());
  qApp->processEvents();
  EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/mervoTextDownload_graphic.png")));
  win.button("Fertig")->click();
  EXPECT_FALSE(win.isVisible());
}
