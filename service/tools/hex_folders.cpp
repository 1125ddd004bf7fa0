// Where the converter's open dialog starts and which folders it accepts.
#include <QDir>

#include "base/program_state.h"
#include "intelhexkonv.h"

namespace svc::tools {

namespace {

// Windows-form root without a trailing separator, so each subfolder is appended with its own
// leading one; defaultFolder returns the path still unmapped.
const QString kRoot = QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten");

// Only the second argument goes through localPath, so the first must already be local. cleanPath
// removes trailing slashes and "." parts, so spelling differences do not count as another folder.
bool sameFolder(const QString& localFolder, const QString& windowsFolder) {
  return QDir::cleanPath(localFolder).compare(QDir::cleanPath(svc::localPath(windowsFolder)), Qt::CaseInsensitive) ==
         0;
}

}  // namespace

QString defaultFolder(HexTarget target) {
  switch (target) {
    case HexTarget::ServiceModule:
    case HexTarget::ServiceModuleCan: return kRoot + QStringLiteral("\\module\\servicemodul\\firmware");
    case HexTarget::CleanModule: return kRoot + QStringLiteral("\\cleanmodul\\firmware");
    case HexTarget::DriveModule: return kRoot + QStringLiteral("\\zapi_vuzaraz\\firmware");
    case HexTarget::HeadCpuStm32: return kRoot + QStringLiteral("\\Hybridmodul\\Hybridmaschine_1\\firmware");
    // The PIC head CPU has no folder of its own here and starts at the machine data root.
    case HexTarget::HeadCpuPic: break;
  }
  return kRoot;
}

QString fileFilter(HexTarget target) {
  return target == HexTarget::DriveModule ? QStringLiteral("*.h86") : QStringLiteral("*.hex");
}

// Compares whole folders, not prefixes: a subfolder of a listed folder does not match it. The PIC
// head CPU has a list of forbidden folders, the module targets a list of permitted ones.
std::optional<QString> folderRefusal(HexTarget target, const QString& localFolder) {
  switch (target) {
    case HexTarget::HeadCpuPic:
      if (sameFolder(localFolder, kRoot + QStringLiteral("\\cleanmodul\\firmware")) ||
          sameFolder(localFolder, kRoot + QStringLiteral("\\servicemodul\\firmware")))
        return QStringLiteral(
            "Servicemodulsoftware oder Cleanmodulsoftware darf nicht als Firmware für Maschinen ausgewählt werden!");
      break;
    case HexTarget::ServiceModule:
    case HexTarget::ServiceModuleCan:
      // Both service module targets accept either folder, so the CAN subfolder is not tied to the
      // CAN target.
      if (!sameFolder(localFolder, kRoot + QStringLiteral("\\module\\servicemodul\\firmware")) &&
          !sameFolder(localFolder, kRoot + QStringLiteral("\\module\\servicemodul\\firmware\\can")))
        return QStringLiteral("Firmware für Maschinen darf nicht für Servicemodul ausgewählt werden!");
      break;
    case HexTarget::CleanModule:
      if (!sameFolder(localFolder, kRoot + QStringLiteral("\\module\\cleanmodul\\firmware")))
        return QStringLiteral("keine Cleanmodulfirmware ausgewählt!!");
      break;
    case HexTarget::DriveModule:
    // No folder restriction for these two; the content checks in finish still apply.
    case HexTarget::HeadCpuStm32: break;
  }
  return std::nullopt;
}

QString bootBlockFile() { return svc::localPath(QStringLiteral("C:\\Tarvix\\QV_TX_Service\\bootblock.ini")); }

}  // namespace svc::tools
