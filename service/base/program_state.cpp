/*
 * Holds the two program-wide state objects, words the messages about interrupted transfers and
 * builds the install paths. The accessors hand out references to the same two statics, so a change
 * made by one caller is seen by the next.
 */
#include "base/program_state.h"

#include "platform/install_paths.h"

namespace svc {

namespace {
ProgramState g_state;
engine::MachineState g_machine;
}

ProgramState& state() { return g_state; }

engine::MachineState& machineState() { return g_machine; }

QString transferInterruptedText(Transfer transfer) {
  switch (transfer) {
    case Transfer::Firmware:
    case Transfer::ServiceModuleFirmware:
      return QStringLiteral("Der Firmware-Download wurde unterbrochen und muss wiederholt werden!");
    case Transfer::Texts:
      return QStringLiteral("Der Text-Download wurde unterbrochen und muss wiederholt werden!");
    case Transfer::None:
      break;
  }
  return {};
}

// Transfer::None falls into the controller firmware wording, so the question only makes sense
// while a transfer is set.
QString transferAbortQuestion(Transfer transfer) {
  const QString left =
      transfer == Transfer::Texts ? QStringLiteral("Nach einem Abbruch sind die Texte der Steuerung unvollständig")
      : transfer == Transfer::ServiceModuleFirmware
          ? QStringLiteral("Nach einem Abbruch ist die Firmware des Servicemoduls unvollständig")
          : QStringLiteral("Nach einem Abbruch ist die Firmware der Steuerung unvollständig");
  return QStringLiteral("Die Übertragung läuft noch. ") + left +
         QStringLiteral(" und der Download muss wiederholt werden.\nÜbertragung wirklich abbrechen?");
}

void resetState() {
  // Assigning in place keeps references from state() and machineState() valid. state().paths
  // becomes empty too, so it has to be filled again before use.
  g_state = ProgramState{};
  g_machine = engine::MachineState{};
}

// The order matters: installRoot needs the two fields before it, batteryPicturePath needs
// graphicsPath. Parts are joined without a separator, so each must end in a backslash; the last
// path becomes C:\Tarvix\QV_TX_Service\Grafik\Batterie\.
void buildInstallPaths(InstallPaths& p) {
  p.installDrive = QStringLiteral("C:\\");
  p.productFolder = QStringLiteral("Tarvix\\QV_TX_Service\\");
  p.installRoot = p.installDrive + p.productFolder;
  p.languagePath = p.installRoot + QStringLiteral("language\\");
  p.machineDataPath = p.installRoot + QStringLiteral("maschinendaten\\");
  p.helpPath = p.installRoot + QStringLiteral("Hilfe\\") + QStringLiteral("language\\");
  p.graphicsPath = p.installRoot + QStringLiteral("Grafik\\");
  p.toolbarPath = p.installRoot + QStringLiteral("Grafik\\Toolbar\\");
  p.machinePicturePath = p.installRoot + QStringLiteral("Grafik\\Maschinen\\");
  p.batteryPicturePath = p.graphicsPath + QStringLiteral("Batterie\\");
}

QString localPath(const QString& windowsPath) {
  // The string_view only points into utf8, so the array must outlive the mapping call.
  const QByteArray utf8 = windowsPath.toUtf8();
  const auto mapped = platform::mapWindowsPath(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  return QString::fromStdString(mapped.string());
}

}  // namespace svc
