#pragma once
// The three factory-parameter windows: thin views over
// addons::FactoryParameters, registered with the window registry under their
// window names.
#include "addons/factory_frame_window.h"

#include <memory>

namespace addons {

class FactoryWindow : public FactoryFrameWindow {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  explicit FactoryWindow(FactoryFamily family, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~FactoryWindow() override;

  FactoryParameters& flows() { return *flows_; }

  // FactoryHost
  void requestParameterMode() override;
  std::array<uint8_t, 3> headRevision() override;
  void registerZelkLists(const std::vector<parameters::ZelkListEntry>& entries) override;
  void changed() override;

 protected:
  bool activateFlows(bool& messageHidden) override { return flows_->activate(messageHidden); }
  void runCommand(int index) override { flows_->command(index); }
  bool abbruchFlows() override { return flows_->abbruch(); }
  // The STM32 window's revision rule runs at the end of every layout pass.
  void afterLayout() override { flows_->afterLayout(); }

 private:
  std::unique_ptr<FactoryParameters> flows_;
};

// Registers the three windows with svc::WindowRegistry.
void registerFactoryWindows();

}  // namespace addons
