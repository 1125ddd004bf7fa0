#pragma once
// The factory-parameter windows of the hybrid, compact, Mervo and STM32
// compact controllers: thin views over addons::ControllerFactory, registered
// with the window registry under their window names.
#include "addons/controller_factory.h"
#include "addons/factory_frame_window.h"

#include <memory>

namespace addons {

class ControllerFactoryWindow : public FactoryFrameWindow, public ControllerFactoryHost {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  explicit ControllerFactoryWindow(ControllerKind kind, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~ControllerFactoryWindow() override;

  ControllerFactory& flows() { return *flows_; }

  // ControllerFactoryHost
  void requestParameterMode() override;
  void parameterModeOff() override;
  void registerCanList(const QString& listPath) override;
  void changed() override;

 protected:
  bool activateFlows(bool& messageHidden) override { return flows_->activate(messageHidden); }
  void runCommand(int index) override { flows_->command(index); }
  bool abbruchFlows() override { return flows_->abbruch(); }

 private:
  ControllerKind kind_;
  std::unique_ptr<ControllerFactory> flows_;
};

// Registers the four windows with svc::WindowRegistry.
void registerControllerFactoryWindows();

}  // namespace addons
