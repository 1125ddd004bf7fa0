// The road back after a fault on the STM32 head machine through the ZELK
// converter, through the program's own start path: the main window with its
// pictures online through the computer picture (the head unit answers the
// identify with 50, the real ZELK library takes the port), the simulated head
// unit on a pseudo-terminal, in real time. The firmware tile opens the STM32
// head window; a head image goes out block by block through the library.
//
// One row per fault in the middle of the image: the device hangs up, the head
// unit falls silent, the user presses Abbruch (refused once, then confirmed)
// or closes the window. After a loss the message that names it stays until
// the user answers it and the main window is offline with its centre; after
// Abbruch or the closing the window's end text says the download was broken
// off and the program stays online. Repeating the download (after going
// online again where needed) brings the whole image, every package once and
// in order, no window is left greyed and the program idles afterwards.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "download/firmware/frm_software_update.h"
#include "download/firmware/frm_stm32_head_update.h"
#include "download_user.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "family_fixture.h"
#include "head_unit.h"
#include "offline_main_window.h"
#include "app/online_binding.h"
#include "program_line.h"
#include "zelk_head_line.h"

using namespace std::chrono_literals;
using zelksim::HeadUnitFixture;

namespace {

enum class Fault { HangUp, Silent, Abbruch, Close };

struct Row {
  const char* name;
  Fault fault;
};

bool losesLine(Fault f) { return f == Fault::HangUp || f == Fault::Silent; }

HeadUnitFixture machine150() { return HeadUnitFixture::machine(150); }

constexpr int kHeadBlocks = 7872;

QByteArray headImage() {
  QByteArray a(0x80000, 0);
  for (int i = 0; i < a.size(); ++i) a[i] = char(uint8_t(i * 7 + (i >> 9) + 0x5A));
  a[0x7FFF0] = 4;  // a ZELK image
  a[0x7FFF1] = 0;
  return a;
}

class ZelkFaultRoad : public familytest::MainWindowFixture, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    prepareTree();
    if (HasFatalFailure()) return;
    useLanguageFile(QStringLiteral(GERMAN_LANGUAGE_FILE));
    if (HasFatalFailure()) return;
    makePictures();
    download::registerDownloadWindows();
    converters_ = &libs;
    plugIn();
    startWindow();
    if (HasFatalFailure()) return;
    svc::LayoutByFamily();
    binding = svc::bindOnline(window(), libs);
    testsupport::setUpAsMSComm1(window().MSComm1(), 5);
    window().show();
    window().Timer3().setEnabled(true);
    holdAnswer = testsupport::slowMessageReader(messagesRead);
    QObject::connect(&user_, &QTimer::timeout, [this] { act(); });
    user_.start(5);
  }
  void TearDown() override {
    user_.stop();
    for (auto& u : units) u->stopWaking();
    if (svc::machineState().Online) window().DisplayComputer_Click();
    window().Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    binding.reset();
    MainWindowFixture::TearDown();
    units.clear();
  }

  // A head unit of its own on COM5 (the first, or one on a fresh line after a loss).
  void plugIn() {
    units.push_back(std::make_unique<testsupport::ZelkHeadLine>(machine150()));
    units.back()->plugIn();
  }
  zelksim::HeadUnitOnPty& unit() { return units.back()->unit; }

  void goOnline() {
    clearOpened();
    engine::MachineState& st = svc::machineState();
    window().DisplayComputer_Click();
    ASSERT_TRUE(st.ZelkActive) << messages().join('|').toStdString();
    const engine::RequestInterface& r = window().commEngine().req();
    ASSERT_TRUE(svc::waitFor([&] { return st.BusConfigValid || r.CommFailed == 1; }, 30s))
        << "identified " << unit().identifyAnswers.load() << " job " << int(r.JobCode) << " poll off "
        << r.StatusPollOff << " B0 " << int(st.StatusByte[0]) << " update " << st.SoftwareUpdateMode << " paramode "
        << st.ParameterMode << " normal " << st.NormalMode;
    ASSERT_TRUE(st.BusConfigValid && st.Online == 1 && st.MachineType == 150)
        << messages().join('|').toStdString() << " identified " << unit().identifyAnswers.load() << " failed "
        << int(r.CommFailed) << " error " << int(r.CommError) << " online " << int(st.Online) << " type "
        << st.MachineType << " zelk " << st.ZelkActive;
  }

  download::FrmStm32HeadUpdate* headWindow() const {
    return dynamic_cast<download::FrmStm32HeadUpdate*>(
        svc::WindowRegistry::instance().window(svc::WindowId::M_KopfSTM32_SoftwareUpdate));
  }
  size_t blocksArrived() {
    size_t n = 0;
    unit().with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { n = u.firmware.size(); });
    return n;
  }

  // Numbers of the firmware packages the current head unit took, in the
  // order they came, from its `from`-th request on.
  std::vector<int> packagesFrom(size_t from) {
    std::vector<int> numbers;
    unit().with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) {
      for (size_t i = from; i < u.requests.size(); ++i)
        if (u.requests[i].serviceId == 255) numbers.push_back(u.requests[i].data[0] | u.requests[i].data[1] << 8);
    });
    return numbers;
  }
  size_t requestCount() {
    size_t n = 0;
    unit().with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { n = u.requests.size(); });
    return n;
  }

  void act() {
    if (testsupport::answerAbbruchQuestion(questions)) return;
    download::FrmStm32HeadUpdate* w = headWindow();
    if (!w || !w->isVisible()) return;
    if (phase_ == Phase::Choose) {
      greyed_ |= !w->Maschinentyp()->isEnabled() || !w->UpdateFile()->isEnabled() || w->UpdateFile()->count() != 1;
      w->UpdateFile()->setCurrentRow(0);
      phase_ = testsupport::pressStartOrClose(w, w->button("start"), greyed_) ? Phase::Running : Phase::GaveUp;
      return;
    }
    if (phase_ == Phase::Running && !faultDone_ && !clicking_ && blocksArrived() >= size_t(20 * (questions.size() + 1))) {
      switch (GetParam().fault) {
        case Fault::HangUp:
          faultDone_ = true;
          unit().hangUp();
          break;
        case Fault::Silent:
          faultDone_ = true;
          unit().stop();
          break;
        case Fault::Close:
          faultDone_ = true;
          w->close();
          break;
        case Fault::Abbruch:
          // Refused once, the image goes on; asked again, it stops.
          testsupport::clickAbbruch(w->button("Abbruch"), clicking_, questions, faultDone_);
          break;
      }
      return;
    }
    if (phase_ == Phase::Running && w->button("Fertig")->isEnabled()) {
      phase_ = Phase::Done;
      QTimer::singleShot(0, w->button("Fertig"), &QPushButton::click);
    }
  }

  // One run of the firmware tile: returns when the window is gone.
  void runFirmwareTile() {
    phase_ = Phase::Choose;
    window().Imagetool_Click(7);
  }

  enum class Phase { Choose, Running, Done, GaveUp };
  engine::ConverterLibraries libs{ZELK_LIB_PATH, "/nonexistent/libquenda_dll.so"};
  std::unique_ptr<svc::OnlineBinding> binding;
  // The head unit, and those that take over the line after a hang-up.
  std::vector<std::unique_ptr<testsupport::ZelkHeadLine>> units;
  QTimer user_;
  Phase phase_ = Phase::Done;
  bool faultDone_ = false;
  bool greyed_ = false;
  bool clicking_ = false;
  QStringList questions;
  int messagesRead = 0;
};

TEST_P(ZelkFaultRoad, HeadImageMessageStaysMainWindowUsableAndTheRepeatArrivesWhole) {
  const Row& row = GetParam();
  engine::MachineState& st = svc::machineState();
  const QByteArray file = headImage();
  const QString local = svc::localPath(svc::state().paths.machineDataPath + "Modul_STM32\\Q336T\\firmware\\");
  ASSERT_TRUE(QDir().mkpath(local));
  {
    QFile f(local + "/kopf.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
  }
  goOnline();
  if (HasFatalFailure()) return;

  runFirmwareTile();
  EXPECT_TRUE(faultDone_) << "blocks " << blocksArrived() << " messages " << messages().join('|').toStdString();
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  QDir().mkpath(QStringLiteral("/tmp/fault_road"));
  window().grab().save(QStringLiteral("/tmp/fault_road/Zelk%1.png").arg(QString::fromLatin1(row.name)));
  const QString interrupted = svc::transferInterruptedText(svc::Transfer::Firmware);
  if (losesLine(row.fault)) {
    // The library forgets the head unit; the loss is named with the broken
    // download, and the message stayed until the user answered it.
    ASSERT_TRUE(svc::waitFor([&] { return !messages().isEmpty(); }, 40s));
    EXPECT_EQ(messages(), QStringList{svc::languageTable().text(1, 37) + QStringLiteral("\n") + interrupted});
    EXPECT_EQ(messagesRead, 1);
    testsupport::expectOfflineMainWindow(window());
    EXPECT_TRUE(svc::waitFor([&] { return !st.ZelkMode && !st.ZelkActive; }, 2s)) << "the library is stopped";
    EXPECT_FALSE(st.SoftwareUpdateMode);
    plugIn();
    goOnline();
    if (HasFatalFailure()) return;
  } else {
    // The window's end text names the broken download; nothing else is said
    // and the connection stays.
    const std::vector<download::LogLine>& log = headWindow()->frame().logLines;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, interrupted);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    EXPECT_EQ(st.Online, 1) << "an Abbruch or a closed window keeps the connection";
    EXPECT_TRUE(st.ZelkActive);
    if (row.fault == Fault::Abbruch) {
      ASSERT_EQ(questions.size(), 2) << "asked at each Abbruch during the image";
      EXPECT_EQ(questions.front(), svc::transferAbortQuestion(svc::Transfer::Firmware));
    } else {
      EXPECT_TRUE(questions.isEmpty());
    }
    // At the link's own pace the window goes with the end of the image.
    EXPECT_NE(phase_, Phase::Done);
  }

  // The same image again, at once, without a restart of the program.
  clearOpened();
  faultDone_ = true;
  const size_t from = requestCount();
  runFirmwareTile();
  EXPECT_EQ(phase_, Phase::Done) << "the repeat went to its end: " << [&] {
    QStringList lines;
    for (const download::LogLine& l : headWindow()->frame().logLines) lines << l.text;
    const engine::RequestInterface& r = window().commEngine().req();
    return (lines.join('|') +
            QStringLiteral(" online %1 failed %2 error %3 zelk %4 messages %5; head unit: longest step gap %6 ms, "
                           "longest silence of the library %7 ms")
                .arg(st.Online)
                .arg(r.CommFailed)
                .arg(r.CommError)
                .arg(st.ZelkActive)
                .arg(messages().join('|'))
                .arg(unit().longestStepGapMs.load())
                .arg(unit().longestSilenceMs.load()))
        .toStdString();
  }();
  EXPECT_FALSE(greyed_) << "the repeat found its window usable";
  std::map<uint16_t, std::vector<uint8_t>> fw;
  unit().with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { fw = u.firmware; });
  ASSERT_EQ(fw.size(), size_t(kHeadBlocks));
  // Packages of the given-up image the converter still held may come first;
  // from the repeat's first package on, each comes once and in order (a
  // package the link repeated comes twice in a row).
  std::vector<int> numbers = packagesFrom(from);
  numbers.erase(numbers.begin(), std::find(numbers.begin(), numbers.end(), 0));
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<int> expected(kHeadBlocks);
  std::iota(expected.begin(), expected.end(), 0);
  const auto [got, wanted] = std::mismatch(numbers.begin(), numbers.end(), expected.begin(), expected.end());
  EXPECT_TRUE(got == numbers.end() && wanted == expected.end())
      << numbers.size() << " packages in the repeat; the first out of place: " << (wanted - expected.begin());
  for (const auto& [number, bytes] : fw)
    ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())),
              file.mid(0x5000 + 64 * number, 64))
        << number;
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  EXPECT_EQ(svc::activeWaits(), 0);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != &window() && w->isVisible() && w != svc::messageWindow())
      ADD_FAILURE() << "still open: " << w->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stm32HeadOverZelk, ZelkFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Silent", Fault::Silent},
                                           Row{"Abbruch", Fault::Abbruch}, Row{"CloseWindow", Fault::Close}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
