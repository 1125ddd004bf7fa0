#pragma once
// Puts a simulated machine node behind the simulated CAN adapter: frames the
// PC sends reach the node, the node's frames go back through the adapter, and
// a ticker thread drives the node's heartbeat.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "can_adapter_sim.h"
#include "machine_node.h"

namespace simnode {

class AdapterNode {
 public:
  AdapterNode(sim::CanAdapterSim& adapter, MachineNode& node,
              std::chrono::milliseconds tick = std::chrono::milliseconds(10));
  // Several nodes on the same bus: each sees every frame from the PC.
  AdapterNode(sim::CanAdapterSim& adapter, std::vector<MachineNode*> nodes,
              std::chrono::milliseconds tick = std::chrono::milliseconds(10));
  ~AdapterNode();  // stops the ticker and takes the nodes off the adapter
  AdapterNode(const AdapterNode&) = delete;
  AdapterNode& operator=(const AdapterNode&) = delete;

 private:
  sim::CanAdapterSim& adapter_;
  std::vector<MachineNode*> nodes_;
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

}  // namespace simnode
