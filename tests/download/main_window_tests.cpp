// The head-CPU download through the main window's own serial wrapper and
// engine: MSComm1 on a pseudo-terminal, the simulated controller answering on
// its own thread, the program on a virtual clock (each pass of a wait is one
// millisecond; while a telegram is out the pass waits, bounded, for the
// answer to arrive in real time).
#include <QApplication>
#include <QFile>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "classic_controller.h"
#include "base/clock.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "download/firmware/frm_software_update.h"
#include "app/online_binding.h"
#include "base/program_state.h"
#include "download/firmware/software_update.h"
#include "engine/converter_libraries.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"

using namespace download;

// Builds a SoftwareUpdate on the rig window's engine, runs it to its end, then checks the bytes
// the controller holds, the request log and the virtual time until the next identification.
TEST(MainWindowDownload, HeadCpuThroughMSCommAndTheProgramsEngine) {
  // Declared outside the inner block because the program clock points at it: the rig is destroyed
  // first, then the pointer is reset, then the clock goes.
  svc::ManualClock clock;
  QTemporaryDir root;
  {
    testsupport::MainWindowOnLine rig{5, {"/nonexistent/a.so", "/nonexistent/b.so"}};
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    controller.setRestart(3000, 0x22);
    svc::setProgramClock(&clock);
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // No online binding and no connect here, so the lines below set by hand the port, online,
    // machine type and send flags.
    svc::FrmService& window = rig.start(testsupport::MainWindowOnLine::Binding::None);
    window.Timer3().setInterval(1);
    window.Timer3().setEnabled(true);
    engine::CommEngine& eng = window.commEngine();
    engine::MachineState& st = svc::machineState();
    window.setComOpen(true);
    st.Online = 1;
    st.MachineType = 0;
    eng.req().LostMessagePending = true;
    eng.req().MaySend = 1;
    window.Timer2().setEnabled(true);

    const QString local = svc::localPath(svc::state().paths.machineDataPath + softwareUpdateEntry(0).machineFolder + "firmware\\");
    QDir().mkpath(local);
    QByteArray file(0x1E001, 0);
    // i * 5 alone repeats every 256 bytes, which would make block n equal to block n + 4; the i /
    // 300 term shifts the pattern so that misplaced blocks show.
    for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i * 5 + i / 300));
    // Set after the fill, which would otherwise leave 0xAD here; the offset is byte 31 of the
    // block at 0x1600, where the compared image begins.
    file[0x161F] = 0x11;
    {
      QFile f(local + "/kopf.pic");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(file);
    }
    DownloadContext ctx;
    ctx.engine = &eng;
    ctx.program = &svc::state();
    // Renders group and number instead of a language text, so the expectation "(7,10)" below needs
    // no language file.
    ctx.text = [](int g, int n) { return QStringLiteral("(%1,%2)").arg(g).arg(n); };
    ctx.comOpen = [&] { return window.getComOpen(); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [&] {
      // The bound has to come from the steady clock: virtual time stands still inside this loop,
      // so a missing answer would otherwise hang the test. A negative buffer count also ends it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (eng.req().TelegramSent && window.MSComm1().inBufferCount() >= 0 &&
             window.MSComm1().inBufferCount() < eng.req().AnswerLength + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    SoftwareUpdate update(ctx);
    update.activate();
    ASSERT_EQ(update.files, QStringList{"kopf.pic"});
    update.clickFile(0);
    update.start();

    EXPECT_TRUE(update.frame.fertigEnabled);
    EXPECT_EQ(update.frame.panels[0], "(7,10)");
    const auto image = controller.image(210);
    // 1704 * 64 = 109056 bytes from 0x1600 end at 0x1C000, so the file's last 0x2001 bytes must
    // not be in the image; the comparison covers the length too.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x1600, 1704 * 64));
    EXPECT_TRUE(controller.imageClosed(210));
    const auto requests = controller.requests();
    EXPECT_EQ(testsupport::hex(requests.front().raw), "AA 01 E9 6A") << "software-update mode first";
    const auto blocks = std::count_if(requests.begin(), requests.end(), [](const sim::Request& r) { return r.command() == 210; });
    // 1704 blocks of data and one more request with the same command, which goes with the closed
    // image checked above.
    EXPECT_EQ(blocks, 1705);

    // The identification comes with the first pacing tick after the 10 s restart wait.
    const auto finished = clock.now();
    // Requests are only appended, so this count is the index of the first one sent after the
    // download.
    const size_t before = controller.requests().size();
    bool identified = false;
    svc::waitUntil([&] {
      const auto all = controller.requests();
      // The size test comes first because it guards the index. The wait ends on any new request,
      // so a different command arriving first leaves identified false.
      identified = all.size() > before && all[before].command() == 230;
      return all.size() > before;
    }, {std::chrono::milliseconds(15000), std::chrono::milliseconds(1), nullptr, ctx.wait.eachPass});
    EXPECT_TRUE(identified);
    const auto waited = clock.now() - finished;
    // Counted in virtual milliseconds: 10 s with 10 ms of play on either side for the timer tick
    // and the passes.
    EXPECT_GE(waited.count(), 9990);
    EXPECT_LE(waited.count(), 10010);
    window.Timer3().setEnabled(false);
    window.setComOpen(false);
  }
  svc::setProgramClock(nullptr);
}

// A line that goes quiet mid-download, in real time through the main window:
// its message of the lost connection, then online again by its own button and
// the download tile opens the firmware window.
TEST(MainWindowDownload, LineDropShowsTheLossAndTheTileOpensTheWindowOnlineAgain) {
  QTemporaryDir root;
  {
    testsupport::MainWindowOnLine rig{5, {"/nonexistent/a.so", "/nonexistent/b.so"}};
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // Must precede the tile click at the end, which otherwise would not open the real firmware
    // window.
    registerDownloadWindows();
    svc::FrmService& window = rig.start();
    engine::MachineState& st = svc::machineState();
    engine::CommEngine& eng = window.commEngine();
    rig.clickConnect();
    ASSERT_EQ(st.Online, 1);
    ASSERT_EQ(st.MachineType, 0);

    // Messages are confirmed as soon as they show; modal windows are recorded and closed.
    QStringList messages;
    QStringList modal;
    QTimer confirm;
    // Runs from the event loop, also while a modal window blocks the test body; without it the
    // tile click below would not return.
    QObject::connect(&confirm, &QTimer::timeout, [&] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (m && m->isVisible() && m->button(0)->isVisible()) {
        // The text is taken before the click, which may dismiss the message.
        messages << m->label()->text();
        m->button(0)->click();
      }
      // The message window is excluded, so a message never counts as a modal window as well.
      if (QWidget* w = QApplication::activeModalWidget(); w && w != m) {
        modal << (dynamic_cast<FrmSoftwareUpdate*>(w) ? QStringLiteral("FrmSoftwareUpdate") : QString::fromLatin1(w->metaObject()->className()));
        w->close();
      }
    });
    confirm.start(20);

    const QString local = svc::localPath(svc::state().paths.machineDataPath + softwareUpdateEntry(0).machineFolder + "firmware\\");
    QDir().mkpath(local);
    QByteArray file(0x1E001, 0);
    for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i * 3 + i / 200));
    file[0x161F] = 0x11;
    {
      QFile f(local + "/kopf.pic");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(file);
    }
    DownloadContext ctx;
    ctx.engine = &eng;
    ctx.program = &svc::state();
    // Real language texts this time, as the loss message is compared with the table's wording.
    ctx.text = [](int g, int n) { return svc::languageTable().text(g, n); };
    ctx.comOpen = [&] { return window.getComOpen(); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    // Block numbers count from the start of the file: 0x1600 / 64 = 88 is the first one sent, so
    // the line goes quiet five blocks later, at offset 0x1740. It has to be set before start().
    controller.silenceFromBlock(88 + 5);
    SoftwareUpdate update(ctx);
    update.activate();
    ASSERT_EQ(update.files, QStringList{"kopf.pic"});
    update.clickFile(0);
    update.start();
    EXPECT_EQ(st.Online, 0);
    EXPECT_EQ(eng.req().CommFailed, 1);
    EXPECT_FALSE(update.frame.fertigEnabled);
    EXPECT_TRUE(svc::waitFor([&] { return !messages.isEmpty(); }, std::chrono::seconds(10)));
    // The loss names the broken download, which has to be repeated.
    EXPECT_EQ(messages, QStringList{svc::languageTable().text(1, 37) + QStringLiteral("\n") +
                                    svc::transferInterruptedText(svc::Transfer::Firmware)});
    const auto requests = controller.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command(), 210) << "nothing after the silent block";

    // The controller returns in update mode; the button goes online again.
    controller.returnToLine(true);
    window.DisplayComputer_Click();
    ASSERT_EQ(st.Online, 1);
    // The mode may be recognised only after the click has returned, so it is waited for; the tile
    // is clicked after that.
    EXPECT_TRUE(svc::waitFor([&] { return st.SoftwareUpdateMode; }, std::chrono::seconds(5)));
    // Drops the entries logged so far, leaving only what the tile opens.
    svc::WindowRegistry::instance().clearLog();
    window.Imagetool_Click(7);
    EXPECT_EQ(svc::WindowRegistry::instance().log(), QStringList{"frmSoftwareUpdate"});
    EXPECT_EQ(modal, QStringList{"FrmSoftwareUpdate"}) << "the window itself, not its placeholder";
    confirm.stop();
    window.Timer3().setEnabled(false);
    // Closes the windows while the rig still exists, as it is destroyed at the end of this block.
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
}
