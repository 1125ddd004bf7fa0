#pragma once
// Init.EndServiceFunction: the common ending of every service function, which
// hands the machine back to normal operation. Service windows call it when
// they close or finish.
#include <functional>

namespace engine {
struct MachineState;
struct RequestInterface;
}  // namespace engine

namespace svc {

struct EndServiceContext {
  engine::MachineState& machine;
  engine::RequestInterface& request;
  // Enables the main window's menu "&Service-Funktionen" (mnuService).
  std::function<void()> enableServiceMenu;
  // Switches a Mervo controller out of parameter mode.
  std::function<void()> paramodeOffMervo;
};

// Clears the mode flags and enables the service menu; then: in the offline
// test mode sets NormalMode; with a known machine on the compact protocol
// (Mervo first out of parameter mode) sets NormalMode without asking the
// machine; otherwise sets job 230 so the next cycle identifies the machine again.
void endServiceFunction(const EndServiceContext& context);

}  // namespace svc
