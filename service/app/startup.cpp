#include "app/startup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/directory_check.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/installation_config.h"
#include "base/language_apply.h"
#include "base/password_digest.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "core/twips.h"
#include "machines/machine_types.h"

using engine::Family;

namespace svc {

namespace {

// Whole number in [lo, hi], or `fallback`.
int boundedNumber(const QString& text, int lo, int hi, int fallback) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return (ok && v >= lo && v <= hi) ? v : fallback;
}

}  // namespace

int comPortFromSetting(const QString& text) { return boundedNumber(text, 1, 16, 1); }

int languageIndexFromSetting(const QString& text) { return boundedNumber(text, 0, 17, 0); }

void repairSupervisorPassword() {
  const QString stored = readSetting(keySupervisorPassword());
  if (stored.isEmpty()) {
    const InstallationConfig cfg = readInstallationConfig();
    // The configured value is already in protected form; it becomes the
    // current password. Without a configured one nothing is written.
    if (!cfg.initialPasswordDigest.isEmpty()) writeSetting(keySupervisorPassword(), cfg.initialPasswordDigest);
    return;
  }
  if (!isProtectedForm(stored)) writeSetting(keySupervisorPassword(), protectPassword(stored));
}

void startUp(FrmService& window, const std::function<void()>& fillMachineNameTables) {
  ProgramState& st = state();

  // 1. The settings store and the program carry this title.
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));

  // 2. Version of the program last run.
  const QString version = QString::fromLatin1(kSoftwareVersion);
  if (readSetting(keySoftwareVersion()) != version) writeSetting(keySoftwareVersion(), version);

  // 3.
  window.TimerZyklus().setEnabled(false);

  // 4. Install paths below the fixed root.
  buildInstallPaths(st.paths);

  // 5. Folder tree. ProgramEnding first, so that the message does not try to
  // load a language.
  if (!checkDirectoryTree(localPath(st.paths.helpPath))) {
    st.programEnding = 1;
    showNotice(0, 4, QString::fromUtf8(kDirectoryTreeMissingText));
    return;
  }

  // 6. Screen scale and the main window's size: 95 % x 85 % of the 1024 x 768
  // reference, whatever the screen, centred.
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect geo = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  st.screenScaleX = static_cast<float>(toTwips(geo.width()) / kReferenceWidthTwips);
  st.screenScaleY = static_cast<float>(toTwips(geo.height()) / kReferenceHeightTwips);
  const double widthTwips = toTwips(geo.width()) * 0.95 / st.screenScaleX;
  const double heightTwips = toTwips(geo.height()) * 0.85 / st.screenScaleY;
  window.resize(static_cast<int>(widthTwips / kTwipsPerPixel + 0.5), static_cast<int>(heightTwips / kTwipsPerPixel + 0.5));
  window.move(geo.x() + (geo.width() - window.width()) / 2, geo.y() + (geo.height() - window.height()) / 2);

  // 7. Port number.
  const QString port = readSetting(keyComPort());
  if (port.isEmpty()) writeSetting(keyComPort(), QStringLiteral("1"));
  window.MSComm1().setCommPort(comPortFromSetting(port));

  // 8. Language index.
  st.languageIndex = static_cast<uint8_t>(languageIndexFromSetting(readSetting(keyLanguage())));

  // 9. Supervisor password.
  repairSupervisorPassword();

  // 10. Classic head CPU until a machine says otherwise. Until step 16 the
  // machine type is the first classic one: the language applied at step 13
  // then fills the words and headings of the classic test window, which the
  // test windows of the families that do not load them (hybrid, Mervo, STM32
  // compact) show.
  engine::MachineState& machine = machineState();
  engine::setFamily(machine, Family::Classic);
  machine.MachineType = machines::kQvd305_355;

  // 11. The serial-port component; the cycle polls, so no events.
  MSComm& comm = window.MSComm1();
  comm.setSettings(QStringLiteral("38400,N,8,1"));
  comm.setHandshaking(MSComm::NoHandshaking);
  comm.setInputLen(512);
  window.setComInBufferCount(0);
  comm.setOutBufferSize(512);
  window.setComOutBufferCount(0);
  comm.setSThreshold(0);
  comm.setRThreshold(0);
  comm.setNullDiscard(false);
  comm.setInputMode(MSComm::InputModeBinary);

  // 12.
  engine::ClearModeFlags(machine);

  // 13. Language. A missing file sets ProgramEnding; start-up still runs on.
  st.loadedLanguageIndex = 255;
  applyLanguage();

  // 14. A screen smaller than the reference: say so, then go on.
  if (st.screenScaleX < 1.0f || st.screenScaleY < 1.0f) showNotice(0, 4, languageTable().text(1, 33));

  // 15.
  if (fillMachineNameTables) fillMachineNameTables();

  // 16. No machine yet.
  machine.MachineName.clear();
  machine.MachineType = -1;

  // 17. The slideshow and the communication cycle run from here on.
  window.TimerZyklus().setEnabled(true);
  window.Timer3().setInterval(1);
  window.Timer3().setEnabled(true);
}

}  // namespace svc
