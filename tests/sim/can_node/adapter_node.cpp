#include "adapter_node.h"

namespace simnode {

AdapterNode::AdapterNode(sim::CanAdapterSim& adapter, MachineNode& node, std::chrono::milliseconds tick)
    : AdapterNode(adapter, std::vector<MachineNode*>{&node}, tick) {}

AdapterNode::AdapterNode(sim::CanAdapterSim& adapter, std::vector<MachineNode*> nodes, std::chrono::milliseconds tick)
    : adapter_(adapter), nodes_(std::move(nodes)) {
  // The adapter runs a copy of its hook, which may still be running after the
  // hook was replaced: capture the adapter and the nodes, never this object.
  for (MachineNode* node : nodes_)
    node->setOutput([&adapter](const Frame& f) { adapter.send(sim::CanFrame::make(f.id, f.data, f.rtr)); });
  adapter_.setNodeHook([nodes = nodes_](const sim::CanFrame& f, sim::CanAdapterSim&) {
    for (MachineNode* node : nodes)
      node->receive({f.cob, f.rtr, std::vector<uint8_t>(f.data.begin(), f.data.begin() + f.len)});
  });
  ticker_ = std::thread([this, tick] {
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      const auto ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
      for (MachineNode* node : nodes_) node->tick(ms);
      std::this_thread::sleep_for(tick);
    }
  });
}

AdapterNode::~AdapterNode() {
  stop_ = true;
  if (ticker_.joinable()) ticker_.join();
  adapter_.setNodeHook(nullptr);
  for (MachineNode* node : nodes_) node->setOutput(nullptr);
}

}  // namespace simnode
