#pragma once
// The factory-parameter windows of the four compact-protocol controllers
// (hybridWerkparameter, kompaktWerkparameter, mervoWerkparameter,
// STM32_Kompakt_Werkparameter) as one plain class over per-controller tables:
// one image each (the Mervo type 35 adds its on-board charger at node 2), the
// same three commands, log and status as the module windows. The window shows
// this state and passes its clicks on; the tests drive it without a window.
#include "addons/factory_parameters.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>
#include "base/window_ids.h"

namespace addons {

enum class ControllerKind { Hybrid, Kompakt, Mervo, Stm32Kompakt };
inline constexpr std::array<ControllerKind, 4> kControllerKinds{ControllerKind::Hybrid, ControllerKind::Kompakt,
                                                                ControllerKind::Mervo, ControllerKind::Stm32Kompakt};
svc::WindowId controllerWindow(ControllerKind kind);
bool controllerAccepts(ControllerKind kind, int machineType);

// A row of the model table: the folder below MachineDataPath (family and
// model folder, Windows form) and the file suffix.
struct ControllerModel {
  QString folder;
  QString suffix;
  bool operator==(const ControllerModel&) const = default;
};
// nullopt for a machine type without a row: no folder is chosen then.
std::optional<ControllerModel> controllerModel(ControllerKind kind, int machineType);
// The Mervo charger's row (type 35 only).
std::optional<ControllerModel> mervoChargerModel(int machineType);
// Image bytes of the controller (hybrid: 156, compact 32 or 42, else 128); 0 without a row.
int controllerImageBytes(ControllerKind kind, int machineType);

// One Mervo write: controller address and length (image byte = address - 16).
struct WriteSegment {
  int address;
  int length;
  bool operator==(const WriteSegment&) const = default;
};
std::vector<WriteSegment> mervoSegments(int machineType, bool canMode);

// The window's side beyond that of the module windows.
// (FactoryHost is a virtual base: a window takes its common services from
// the shared frame.)
class ControllerFactoryHost : public virtual FactoryHost {
 public:
  // requestParameterMode() runs the controller's own "on" procedure; this its "off".
  virtual void parameterModeOff() = 0;
  // Clears the CANopen converter's lists and registers the list file at
  // `listPath` (local form) as list 0.
  virtual void registerCanList(const QString& listPath) { (void)listPath; }
};

class ControllerFactory : public FactoryDisplay {
 public:
  ControllerFactory(ControllerKind kind, engine::CommEngine& engine, ControllerFactoryHost& host);

  ControllerKind kind() const { return kind_; }

  // Form_Activate: false when the machine is refused (message (1, 40) shown,
  // the window is to close). A repeated activation after a message only clears
  // `messageHidden`.
  bool activate(bool& messageHidden);
  void command(int index);
  // Abbruch_Click: true when the window is to close.
  bool abbruch();
  bool waitingForMode() const { return waitingForMode_; }
  bool formActivated() const { return formActivated_; }

  // The members, public for the tests. Module 0 is the controller, 2 the Mervo charger.
  bool standardLoad(int module = 0);
  bool readArchiv(int module = 0);
  bool writeArchiv(int module, const QString& path);
  bool readMaschine(int module = 0);
  // Writes the image the last file load put in place; false when the
  // connection failed (nothing to do offline counts as done).
  bool writeMaschine();

  // The image bytes as the files hold them.
  QByteArray imageBytes(int module) const;
  void setImageBytes(int module, const QByteArray& bytes);
  bool chargerLoaded() const { return chargerLoaded_; }
  void setArchiveFolder(const QString& folder) { archivFolder_ = folder; }

 private:
  void runFlow(Flow flow);
  int imageLength(int module) const;
  std::optional<ControllerModel> model(int module) const;
  std::optional<QByteArray> loadFile(int module, const QString& windowsPath);
  bool job(bool read, std::initializer_list<engine::Job> chain, int node, int address, int length, int offset,
           int module);
  bool enterMode(Flow flow);
  bool controllerSteps(Flow flow);
  bool chargerSteps(Flow flow);
  QString unitText(int module);

  ControllerKind kind_;
  engine::CommEngine& engine_;
  ControllerFactoryHost& host_;
  int selectedMachineType_ = -1;
  QString archivFolder_;
  bool formActivated_ = false;
  bool waitingForMode_ = false;
  bool running_ = false;
  bool chargerLoaded_ = false;
};

}  // namespace addons
