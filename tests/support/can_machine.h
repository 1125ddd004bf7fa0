#pragma once
// The machine end of a CAN line: the simulated CAN adapter on a
// pseudo-terminal that the program finds at COM<port>, with the simulated
// machine node 10 behind it, and a second adapter on a line of its own to
// reach the machine again once the first one has hung up. For tests that
// link the CAN adapter and node simulators.
#include <cstdlib>
#include <memory>
#include <string>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "port_name.h"
#include "pty_pair.h"

namespace testsupport {

class CanMachine {
 public:
  explicit CanMachine(int port = 3) : name_(port) {
    name_.name(pty.slavePath());
    machine.setHeartbeatPeriod(50);
  }
  ~CanMachine() { bus.reset(); }
  CanMachine(const CanMachine&) = delete;
  CanMachine& operator=(const CanMachine&) = delete;

  // The node answers as `profile` says and sits on the first adapter's bus,
  // not yet powered on.
  void putOnBus(const simnode::MachineProfile& profile) {
    simnode::fillMachineProfile(machine, profile);
    bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
  }
  // After the first adapter hung up: the node moves to the second adapter
  // (off the dead line first: taking it off unhooks the node), and the port
  // leads there; not yet powered on.
  void moveToSecondLine() {
    bus.reset();
    bus = std::make_unique<simnode::AdapterNode>(secondAdapter, machine);
    name_.name(secondLine.slavePath());
  }

  PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  PtyPair secondLine;
  sim::CanAdapterSim secondAdapter{secondLine};
  simnode::MachineNode machine{10};
  std::unique_ptr<simnode::AdapterNode> bus;

 private:
  PortName name_;
};

}  // namespace testsupport
