/*
 * Clears the mode flags, then takes one of three exits: two set NormalMode directly, the last
 * starts an identify job.
 */
#include "core/end_service_function.h"

#include "engine/comm_engine.h"
#include "engine/machine_state.h"
#include "engine/requests.h"

namespace svc {

namespace {
constexpr int kMervoMachineType = 35;
}  // namespace

void endServiceFunction(const EndServiceContext& c) {
  engine::ClearModeFlags(c.machine);
  if (c.enableServiceMenu) c.enableServiceMenu();
  if (c.machine.OfflineTestMode) {
    c.machine.NormalMode = true;
    return;
  }
  // Type -1 goes on to the identify job even with CompactProtocol set.
  if (c.machine.MachineType != -1 && c.machine.CompactProtocol) {
    if (c.machine.MachineType == kMervoMachineType && c.paramodeOffMervo) c.paramodeOffMervo();
    c.machine.NormalMode = true;
    return;
  }
  engine::startJob(c.request, engine::Job::Identify);
}

}  // namespace svc
