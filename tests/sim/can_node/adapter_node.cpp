#include "adapter_node.h"

namespace simnode {

AdapterNode::AdapterNode(sim::CanAdapterSim& adapter, MachineNode& node, std::chrono::milliseconds tick)
    : adapter_(adapter), node_(node) {
  // The adapter runs a copy of its hook, which may still be running after the
  // hook was replaced: capture the adapter and the node, never this object.
  node_.setOutput([&adapter](const Frame& f) { adapter.send(sim::CanFrame::make(f.id, f.data, f.rtr)); });
  adapter_.setNodeHook([&node](const sim::CanFrame& f, sim::CanAdapterSim&) {
    node.receive({f.cob, f.rtr, std::vector<uint8_t>(f.data.begin(), f.data.begin() + f.len)});
  });
  ticker_ = std::thread([this, tick] {
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      node_.tick(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()));
      std::this_thread::sleep_for(tick);
    }
  });
}

AdapterNode::~AdapterNode() {
  stop_ = true;
  if (ticker_.joinable()) ticker_.join();
  adapter_.setNodeHook(nullptr);
  node_.setOutput(nullptr);
}

}  // namespace simnode
