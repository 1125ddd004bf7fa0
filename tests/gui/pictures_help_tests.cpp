// The main window's small services: the machine picture and its slideshow,
// the language flags, the help and the screen-print window.
#include <cstdlib>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <set>

#include "base/clock.h"
#include "core/druckform.h"
#include "app/frm_einstellung.h"
#include "core/frm_meldung.h"
#include "app/frm_passworteingabe.h"
#include "core/help.h"
#include "core/local_image.h"
#include "base/language_apply.h"
#include "core/machine_pictures.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "core/window_registry.h"
#include "outside_file_cases.h"
#include "gui_fixture.h"
#include "parameters/parameter_editor_window.h"

using guitest::CoreFixture;
using guitest::MessageResponder;

namespace {

// A picture whose one pixel tells which file it came from.
QImage marked(int value) {
  // The low byte of the mark goes to red and the next byte to green, so marks up to 65535 stay
  // distinct: 258 becomes red 2, green 1. markOf reverses this.
  QImage i(1, 1, QImage::Format_RGB32);
  i.setPixel(0, 0, qRgb(value & 0xFF, (value >> 8) & 0xFF, 7));
  return i;
}

// Answers the slideshow's file requests from memory, so no picture files are needed. The function
// from loader() captures this, so the object has to outlive the slideshow that holds it; the tests
// declare it first for that reason.
struct Files {
  std::set<QString> missing;
  std::map<QString, int> ids;  // file name -> mark
  QStringList loaded;
  svc::Slideshow::Loader loader() {
    return [this](const QString& path) {
      // Noted before the check for missing files, so a failed request counts as well.
      loaded << path;
      if (missing.count(path)) return QImage();
      auto it = ids.find(path);
      // The size is taken before the insertion, so the first name gets mark 1, the second 2. A
      // name asked for again keeps its mark, and a missing file gets none.
      if (it == ids.end()) it = ids.emplace(path, int(ids.size()) + 1).first;
      return marked(it->second);
    };
  }
  // Gives -1 for a name that has not been handed out, a value no mark can have.
  int id(const QString& name) const {
    const auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
  }
};

// Inverse of marked: red 2 and green 1 give 2 + 256 = 258. A null picture has no pixel to read, so
// it is caught first and gives -1.
int markOf(const QImage& i) { return i.isNull() ? -1 : qRed(i.pixel(0, 0)) | (qGreen(i.pixel(0, 0)) << 8); }

}  // namespace

// Drives the slideshow with type -1, meaning no known machine, so it walks its own list of codes.
// One round has 37 codes, ending with 170 and 0; the 38th step proves that it starts again at 1.
TEST(Slideshow, RunsThroughEveryMachineAndSkipsCode33) {
  Files files;
  svc::Slideshow show(files.loader());
  std::vector<int> shown;
  for (int i = 0; i < 38; ++i) {
    show.step(-1, true);
    shown.push_back(show.shown());
  }
  std::vector<int> expected = {1, 2, 3, 10, 11, 12, 20, 21, 30, 31, 32, 34, 35, 40};
  for (int c = 100; c <= 115; ++c) expected.push_back(c);
  for (int c : {150, 151, 152, 153, 160, 170, 0, 1}) expected.push_back(c);
  // 15 steps load four files and 23 load two: 60 + 46 = 106, the same as 152 - 46.
  EXPECT_EQ(shown, expected);
  // Two to four files at every step, also when the position stays.
  EXPECT_EQ(files.loaded.size(), 38 * 4 - 2 * 23);  // 23 steps without a settings pair
}

// The steps build on each other: the expected pictures are often those left by an earlier step, so
// moving or removing a step changes what the later checks must expect.
TEST(Slideshow, KnownMachineUnknownCodeAndMissingFiles) {
  Files files;
  svc::Slideshow show(files.loader());
  show.step(-1, false);  // code 1: both pairs
  const int settingsBefore = markOf(show.settingsPicture());
  ASSERT_EQ(settingsBefore, files.id(QStringLiteral("vandrel_150Pixel.jpg")));

  // A known machine shows only while it is connected or in the test mode.
  show.step(40, false);
  // With the second argument false, type 40 is ignored and the show goes on from code 1 to 2.
  EXPECT_EQ(show.shown(), 2);
  show.step(40, true);
  EXPECT_EQ(show.shown(), 40);
  EXPECT_EQ(markOf(show.picture()), files.id(QStringLiteral("Q14_08S_150.jpg")));
  EXPECT_EQ(markOf(show.mask()), files.id(QStringLiteral("Q14_08S_150_Mask.jpg")));
  EXPECT_EQ(markOf(show.settingsPicture()), files.id(QStringLiteral("tx318_336_150Pixel.jpg")));

  // Type 99 and code 33 have no pictures: the last ones stay.
  show.step(99, true);
  EXPECT_EQ(markOf(show.picture()), files.id(QStringLiteral("Q14_08S_150.jpg")));
  show.step(33, true);
  EXPECT_EQ(markOf(show.picture()), files.id(QStringLiteral("Q14_08S_150.jpg")));
  // Mervo machines give the settings pair the picture of code 34.
  show.step(31, true);
  EXPECT_EQ(markOf(show.settingsPicture()), files.id(QStringLiteral("q26n.jpg")));

  // A missing file leaves both pictures of its pair as they were.
  files.missing.insert(QStringLiteral("qv29Mask.jpg"));
  // Here the mask is missing while the picture itself can be loaded. The picture must be held back
  // too, or it would be drawn with the mask of another machine; q12n.jpg is what the step to 31
  // left.
  show.step(10, true);
  EXPECT_EQ(markOf(show.picture()), files.id(QStringLiteral("q12n.jpg")));
  EXPECT_EQ(markOf(show.mask()), files.id(QStringLiteral("q12nMask.jpg")));
}

// Works on the staged picture files themselves instead of marks, because the check is about their
// pixels: a white mask must let the background through and a black one must show the picture.
TEST(Slideshow, PlaceholderPairIsTransparentWhereItsMaskIsWhite) {
  const QString folder = QStringLiteral(TX_STAGED_ROOT "/Grafik/Maschinen/");
  const auto files = svc::machinePictureFiles(160);
  ASSERT_TRUE(files);
  const QImage picture = QImage(folder + files->picture).convertToFormat(QImage::Format_RGB32);
  const QImage mask = QImage(folder + files->mask).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  ASSERT_FALSE(mask.isNull());
  // A colour unlike white, so that a white margin drawn by mistake fails the comparison.
  const QColor background(12, 140, 60);
  const QImage shown = svc::composeMachineDisplay(picture.size(), background, picture, mask);
  int clear = 0, body = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      // The top byte of an RGB32 pixel carries no colour, so it is cut off before comparing.
      const QRgb m = mask.pixel(x, y) & 0xFFFFFF, p = picture.pixel(x, y) & 0xFFFFFF, s = shown.pixel(x, y) & 0xFFFFFF;
      // Mask and picture must both be white here. Pixels whose mask is neither white nor black are
      // left out of the check, as is a white mask over a coloured pixel.
      if (m == 0xFFFFFF && p == 0xFFFFFF) {
        ++clear;
        ASSERT_EQ(s, background.rgb() & 0xFFFFFF) << x << "," << y;
      } else if (m == 0) {
        ++body;
        ASSERT_EQ(s, p) << x << "," << y;
      }
    }
  // Guards against loops that pass without checking anything: both kinds must cover more than ten
  // rows' worth of pixels, which is over 1500 for a picture 150 wide.
  EXPECT_GT(clear, picture.width() * 10);
  EXPECT_GT(body, picture.width() * 10);
}

namespace {

// Adds to the core fixture the language records, help pages and pictures these services read. The
// write helpers only put files below root(); a test calls those it needs before the step that
// reads them.
class MainServices : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The tree is made without the language file, because the next call writes one with the extra
    // captions these tests compare.
    makeTree(false);
    writeLanguageFile(guitest::fixtureLanguageFile() +
                      "1;\"F\";0;\"Service\"\r\n3;\"F\";101;\"Abbrechen\"\r\n6;\"F\";105;\"Abbrechen\"\r\n"
                      "1;\"F\";201;\"Abbrechen\"\r\n1;\"F\";90;\"&Hilfe\"\r\n");
  }
  void TearDown() override {
    // The manual clock is a local of the test body and is gone by now, so the program must drop
    // its pointer before the base class cleans up.
    svc::setProgramClock(nullptr);
    CoreFixture::TearDown();
  }
  void writeEnglish() {
    ASSERT_TRUE(QDir(root()).mkpath(QStringLiteral("language/englisch")));
    QFile f(root() + QStringLiteral("/language/englisch/formular.eng"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(guitest::fixtureLanguageFile() +
            "1;\"F\";0;\"Service tool\"\r\n1;\"F\";1;\"Controller:\"\r\n1;\"F\";90;\"&Help\"\r\n"
            "1;\"F\";300;\"Bus configuration\"\r\n1;\"F\";301;\"Error archive\"\r\n1;\"F\";302;\"Machine test\"\r\n"
            "1;\"F\";303;\"Add-on kits\"\r\n1;\"F\";304;\"Module parameters\"\r\n1;\"F\";305;\"Factory parameters\"\r\n"
            "1;\"F\";306;\"Display texts\"\r\n1;\"F\";307;\"Firmware\"\r\n"
            "1;\"F\";20;\"&File\"\r\n1;\"F\";30;\"&Settings\"\r\n1;\"F\";50;\"&Service\"\r\n"
            "3;\"F\";1;\"Port settings\"\r\n3;\"F\";101;\"Cancel\"\r\n"
            "6;\"F\";105;\"Cancel\"\r\n6;\"F\";100;\"Read from machine\"\r\n"
            "1;\"F\";201;\"Cancel\"\r\n1;\"F\";202;\"Password\"\r\n");
  }
  void writeHelp(const QString& folder) {
    ASSERT_TRUE(QDir(root()).mkpath(QStringLiteral("Hilfe/language/") + folder));
    QFile f(root() + QStringLiteral("/Hilfe/language/%1/SERVICEHELP.html").arg(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The title holds the folder name, which lets a test see from the window title which
    // language's page was opened.
    QByteArray page = "<html><head><title>Hilfe " + folder.toLatin1() + "</title></head><body><h1>Inhalt</h1>";
    for (int context : {0, 1, 10, 60, 100, 360, 460, 560}) {
      page += "<p>" + QByteArray(40, 'x') + "</p>";
      // The anchor is named by the bare context number, so context 60 is reached as the fragment
      // "60". The repeated paragraphs keep the anchors well apart on the page.
      page += "<h2><a name=\"" + QByteArray::number(context) + "\"></a>Kontext " + QByteArray::number(context) +
              "</h2>" + QByteArray("<p>text</p>").repeated(30);
    }
    f.write(page + "</body></html>");
  }
  // Draws a picture and a mask for each code in the slideshow's list. The body colour has the code
  // as its red part, so a displayed pixel tells the machine: code 40 gives (40, 100, 50).
  void writeMachinePictures() {
    ASSERT_TRUE(QDir(root()).mkpath(QStringLiteral("Grafik/Maschinen")));
    for (int code : svc::machinePictureCodes()) {
      const auto files = svc::machinePictureFiles(code);
      QImage pic(150, 110, QImage::Format_RGB32);
      pic.fill(Qt::white);
      // The painter is a temporary that ends with this statement, so it has let go of the image
      // before save is called.
      QPainter(&pic).fillRect(10, 20, 130, 80, QColor(code % 256, 100, 50));
      QImage mask(150, 110, QImage::Format_RGB32);
      mask.fill(Qt::white);
      // Black over the same rectangle as the body, leaving a white margin of 10 pixels at the
      // sides and bottom and 20 at the top.
      QPainter(&mask).fillRect(10, 20, 130, 80, Qt::black);
      // Written as PNG whatever the file name ends in: PNG is lossless, so the exact colour
      // comparisons hold, whereas JPEG could shift the values.
      ASSERT_TRUE(pic.save(root() + QStringLiteral("/Grafik/Maschinen/") + files->picture, "PNG"));
      ASSERT_TRUE(mask.save(root() + QStringLiteral("/Grafik/Maschinen/") + files->mask, "PNG"));
    }
  }
  // The shipped pictures (placeholders where no real one is).
  void copyStagedPictures() {
    const QString from = QStringLiteral(TX_STAGED_ROOT "/Grafik");
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      // Cutting off the source prefix keeps the subfolder, for example /Maschinen/ plus the file
      // name, below the temporary root.
      const QString to = root() + QStringLiteral("/Grafik") + file.mid(from.size());
      // QFile::copy does not create folders, so the target folder has to exist first.
      QDir().mkpath(QFileInfo(to).path());
      QFile::copy(file, to);
    }
  }
  std::unique_ptr<svc::FrmService> start() {
    auto main = makeWindow();
    // EXPECT and not ASSERT: the fatal form returns without a value and so does not compile in a
    // function that returns a window.
    EXPECT_TRUE(main->load());
    // Stopped so that it cannot fire while a test drives the window by hand.
    main->Timer3().setEnabled(false);
    return main;
  }
  static void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton);
    // Lets work that the click has queued run before the caller checks its result.
    QCoreApplication::processEvents();
  }
};

}  // namespace

TEST_F(MainServices, SlideshowOnTheVirtualClockAndTheKnownMachineInBothDisplays) {
  writeMachinePictures();
  // Declared before the main window, so it is destroyed after it and the window never outlives its
  // clock.
  svc::ManualClock clock;
  svc::setProgramClock(&clock);
  auto main = start();
  main->show();
  main->menuClick(QStringLiteral("mnuParaSeriell"));
  auto* settings = qobject_cast<svc::FrmEinstellung*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmEinstellung));
  ASSERT_TRUE(settings);
  // Hidden but still registered: the checks at the end show that its machine display is kept up to
  // date even while it is not visible.
  settings->hide();

  std::vector<int> shown;
  // One step for every 2000 ms, the first after a full interval and not at once. The 14 steps end
  // at code 40.
  for (int i = 0; i < 14; ++i) {
    clock.advance(std::chrono::milliseconds(2000));
    shown.push_back(main->slideshow().shown());
  }
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 10, 11, 12, 20, 21, 30, 31, 32, 34, 35, 40}));
  // One millisecond short of the next step, so nothing may change yet.
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(main->slideshow().shown(), 40);

  // A machine of type 40 in the offline test mode: its picture in both
  // displays, the settings window's own pair stays that of code 35.
  engine::MachineState& m = svc::machineState();
  m.OfflineTestMode = true;
  m.MachineType = 40;
  const QImage settingsPair = main->slideshow().settingsPicture();
  // Completes the interval begun above, so the first step with the known machine happens here.
  // Without it, this step and the next would have moved on to 100 and 101.
  clock.advance(std::chrono::milliseconds(1));
  clock.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(main->slideshow().shown(), 40);
  // QImage's comparison also takes the format into account, so both sides are brought to RGB32.
  const QImage q14 = QImage(root() + QStringLiteral("/Grafik/Maschinen/Q14_08S_150.jpg")).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(main->slideshow().picture().convertToFormat(QImage::Format_RGB32), q14);
  EXPECT_EQ(main->slideshow().settingsPicture(), settingsPair);
  const QImage big = main->DisplayMaschine()->pixmap().toImage();
  const QImage small = settings->DisplayMaschine()->pixmap().toImage();
  ASSERT_FALSE(big.isNull());
  ASSERT_FALSE(small.isNull());
  // The point (50, 50) lies inside the painted body, where the mask is black, so it shows the
  // machine's own colour and not the background.
  EXPECT_EQ(QColor(big.pixel(50, 50)), QColor(40, 100, 50));
  EXPECT_EQ(QColor(small.pixel(50, 50)), QColor(40, 100, 50));
}

TEST_F(MainServices, FlagsSwitchTheLanguageOfEveryOpenWindow) {
  writeEnglish();
  copyStagedPictures();
  auto main = start();
  main->show();
  // An open editor, the settings window and the password window.
  parameters::ParameterData data;
  parameters::ParameterEditorWindow editor(parameters::EditorKind::Compact, data, {}, [] { return parameters::EditorContext{}; });
  editor.show();
  main->menuClick(QStringLiteral("mnuParaSeriell"));
  auto* settings = qobject_cast<svc::FrmEinstellung*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmEinstellung));
  ASSERT_TRUE(settings && settings->isVisible());
  main->menuClick(QStringLiteral("mnupasswortenter"));
  auto* password = svc::WindowRegistry::instance().existing(svc::WindowId::frmPassworteingabe);
  ASSERT_TRUE(password && password->isVisible());
  // The German captions are checked first, so that the English ones found later prove a change.
  EXPECT_EQ(editor.caption(parameters::kAbbruch), QStringLiteral("Abbrechen"));
  EXPECT_EQ(settings->Abbruch()->text(), QStringLiteral("Abbrechen"));

  // The loaded language's flag reloads nothing: its file may even be gone.
  QFile::rename(root() + QStringLiteral("/language/deutsch/formular.dsch"),
                root() + QStringLiteral("/language/deutsch/weg.dsch"));
  // A reload would fail on the renamed file and set languageError; the flag staying false shows
  // that the file was not touched.
  click(main->ImageFlagge(0));
  EXPECT_EQ(svc::state().loadedLanguageIndex, 0);
  EXPECT_FALSE(svc::state().languageError);

  click(main->ImageFlagge(1));
  EXPECT_EQ(svc::state().loadedLanguageIndex, 1);
  EXPECT_FALSE(svc::state().languageError);
  // The choice is also stored as a setting, as the text of the language index.
  EXPECT_EQ(svc::readSetting(svc::keyLanguage()), QStringLiteral("1"));
  EXPECT_EQ(main->Frame_Language(1)->frameShape(), QFrame::Box);
  EXPECT_EQ(main->Frame_Language(0)->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(main->windowTitle().startsWith(QStringLiteral("Service tool    Version: ")));
  EXPECT_EQ(editor.caption(parameters::kAbbruch), QStringLiteral("Cancel"));
  EXPECT_EQ(editor.caption(parameters::kReadMaschine), QStringLiteral("Read from machine"));
  // caption() gives the editor's text for an index; the button is looked up as well, to show that
  // the new text reached the widget.
  EXPECT_EQ(editor.findChild<QPushButton*>(QStringLiteral("Abbruch"))->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(settings->Abbruch()->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("Port settings"));
  EXPECT_EQ(password->findChild<QPushButton*>(QStringLiteral("abbruch"))->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(password->windowTitle(), QStringLiteral("Password"));
  password->hide();
  settings->hide();
  editor.hide();

  // The main window after the switch.
  QCoreApplication::processEvents();
  // save does not create folders and would return false without this one.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(main->grab().save(QStringLiteral(SCREENSHOT_DIR "/frmService_englisch.png")));
}

TEST_F(MainServices, HelpOpensAtTheContentsOrAtTheActiveWindowsContext) {
  writeHelp(QStringLiteral("deutsch"));
  auto main = start();
  main->show();
  EXPECT_EQ(main->menuItem(QStringLiteral("mnuhilfe"))->text(), QStringLiteral("&Hilfe"));
  main->menuClick(QStringLiteral("mnuhilfe"));
  QTextBrowser* help = svc::helpWindow();
  ASSERT_TRUE(help && help->isVisible());
  EXPECT_EQ(help->source().toLocalFile(), root() + QStringLiteral("/Hilfe/language/deutsch/SERVICEHELP.html"));
  // No fragment means that the page opens at its top, the contents, and not at a context.
  EXPECT_TRUE(help->source().fragment().isEmpty());
  EXPECT_EQ(help->windowTitle(), QStringLiteral("Hilfe deutsch"));
  // Over the main window, not at the screen's corner.
  const QPoint off = help->frameGeometry().center() - main->frameGeometry().center();
  // Two pixels of tolerance for the rounding when odd sizes are halved.
  EXPECT_LE(std::abs(off.x()), 2) << off.x() << "," << off.y();
  EXPECT_LE(std::abs(off.y()), 2) << off.x() << "," << off.y();

  // The help key in a window opens its context.
  auto key = [&](QWidget* w) {
    QTest::keyClick(w, Qt::Key_F1);
    return help->source().fragment();
  };
  main->menuClick(QStringLiteral("mnupasswortenter"));
  QWidget* password = svc::WindowRegistry::instance().existing(svc::WindowId::frmPassworteingabe);
  ASSERT_TRUE(password);
  EXPECT_EQ(key(password), QStringLiteral("100"));
  password->hide();
  main->menuClick(QStringLiteral("mnuParaSeriell"));
  QWidget* settings = svc::WindowRegistry::instance().existing(svc::WindowId::frmEinstellung);
  ASSERT_TRUE(settings);
  EXPECT_EQ(key(settings), QStringLiteral("10"));
  settings->hide();
  parameters::ParameterData data;
  parameters::ParameterEditorWindow editor(parameters::EditorKind::Classic, data, {}, [] { return parameters::EditorContext{}; });
  editor.show();
  EXPECT_EQ(key(&editor), QStringLiteral("60"));
  editor.hide();

  // No help file for the language: a notice naming the file, no failure.
  QFile::remove(root() + QStringLiteral("/Hilfe/language/deutsch/SERVICEHELP.html"));
  // Set up before the menu click, because it answers from its own timer once the notice is
  // showing.
  MessageResponder closeBox(MessageResponder::Action::CloseBox);
  main->menuClick(QStringLiteral("mnuhilfe"));
  // Fatal, since front() on an empty list is undefined.
  ASSERT_EQ(closeBox.seen().size(), 1u);
  EXPECT_TRUE(closeBox.seen().front().text.contains(QStringLiteral("SERVICEHELP.html")));
}

// Sends the print to a PDF file so that the result can be read back. The form does its work while
// being shown and is already hidden when show returns.
TEST_F(MainServices, ScreenPrintPrintsTheClipboardPictureAndHides) {
  auto main = start();
  const QString pdf = root() + QStringLiteral("/druck.pdf");
  svc::Druckform::setOutputFile(pdf);
  struct Case {
    const char* what;
    bool withPicture;
  };
  for (const Case& c : {Case{"picture", true}, Case{"empty clipboard", false}}) {
    SCOPED_TRACE(c.what);
    // Removes the file of the previous case, which could otherwise pass for the output of this
    // one.
    QFile::remove(pdf);
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    if (c.withPicture) QGuiApplication::clipboard()->setImage(picture);
    else QGuiApplication::clipboard()->clear();
    // Cleared first, so that finding it true afterwards shows that this print set it.
    svc::state().messageHidden = false;
    svc::WindowRegistry::instance().show(svc::WindowId::Druckform, true);
    auto* form = qobject_cast<svc::Druckform*>(svc::WindowRegistry::instance().existing(svc::WindowId::Druckform));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ausdruck"));
    EXPECT_TRUE(svc::state().messageHidden);
    QFile out(pdf);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // "/Type /Page" is also found inside "/Type /Pages", so those hits are taken off: one page and
    // one page tree give 2 - 1 = 1. An empty clipboard still prints one page.
    EXPECT_EQ(bytes.count("/Type /Page") - bytes.count("/Type /Pages"), 1);
    EXPECT_EQ(form->Screenshot()->pixmap().isNull(), !c.withPicture);
  }
  // A printer that takes nothing (here a folder that cannot hold the file):
  // the form still hides, and a notice says that nothing was printed.
  svc::Druckform::setOutputFile(root() + QStringLiteral("/no/such/folder/druck.pdf"));
  {
    MessageResponder ok(MessageResponder::Action::Click0);
    svc::WindowRegistry::instance().show(svc::WindowId::Druckform, true);
    auto* form = qobject_cast<svc::Druckform*>(svc::WindowRegistry::instance().existing(svc::WindowId::Druckform));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible());
    // Exactly one notice is expected, and its text is read only once it is known to exist.
    ASSERT_EQ(ok.seen().size(), 1u);
    EXPECT_TRUE(ok.seen().front().text.contains(QStringLiteral("nichts gedruckt"))) << ok.seen().front().text.toStdString();
  }
  // The output file is set on the class and not on one form, so it would carry over into later
  // tests.
  svc::Druckform::setOutputFile(QString());
}

// A picture of the installation is read like every outside file: whatever
// stands in its place gives no picture at once, and the other pictures stay.
TEST(InstallationPictures, OutsideInputsInAPicturesPlace) {
  QTemporaryDir dir;
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  {
    // The picture is encoded in memory, since the loader description wants the good content as
    // bytes and not as a file.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
  }
  // A second, valid picture in the same folder, listed under keep as the one that must not be
  // harmed.
  const QString other = dir.filePath("servicemodul_200Mask.jpg");
  ASSERT_TRUE(image.save(other, "JPG"));
  testsupport::OutsideFileLoader loader;
  loader.path = dir.filePath("servicemodul_200.jpg").toStdString();
  loader.good = png.toStdString();
  loader.keep = {other.toStdString()};
  // Success means that a picture came out. readLocalImage reports failure by a null image and
  // gives no message, so the string parameter stays unused. The loader is captured by reference,
  // so the path is read at the time of the call.
  loader.load = [&](std::string&) { return !svc::readLocalImage(QString::fromStdString(loader.path)).isNull(); };
  testsupport::expectOutsideInputsRefused(loader);
}
