/*
 * Puts a main window online against a simulated controller. start() runs the steps in their needed
 * order: the controller runs and its device gets a port name, the window is made, then MSComm1 is
 * set to that port. The window must exist before useLine, chooseFamily or clickConnect, which all
 * dereference it.
 */
#include "going_online_rig.h"

#include <QScrollBar>

#include <cstdlib>
#include <utility>

#include "base/program_state.h"
#include "machines/machine_types.h"
#include "program_line.h"

namespace testsupport {

ControllerLine::ControllerLine(int port) : port_(port), name_(port) {}

ControllerLine::~ControllerLine() { controller.stop(); }

void ControllerLine::start() {
  // exchange sets the flag and returns its old value, so the start() inside useLine does nothing
  // on a line already running.
  if (std::exchange(started_, true)) return;
  controller.start();
  name_.name(pty.slavePath());
}

std::vector<std::string> ControllerLine::sent(size_t from) const { return requestsWithoutPolls(controller, from); }

MainWindowOnLine::MainWindowOnLine(int port, const ConverterPaths& converters)
    : line(port), libs(converters.zelk, converters.quenda) {
  hooks_.converters = &libs;
  hooks_.endProcess = [] {};
}

// The window goes before the line it talks to.
MainWindowOnLine::~MainWindowOnLine() { closeWindow(); }

void MainWindowOnLine::closeWindow() {
  // Resetting an empty pointer does nothing, so the destructor may repeat this after an explicit
  // closeWindow().
  binding_.reset();
  window_.reset();
}

svc::FrmService& MainWindowOnLine::openWindow(Binding binding) {
  window_ = std::make_unique<svc::FrmService>(hooks_);
  if (binding == Binding::Online) binding_ = svc::bindOnline(*window_, libs);
  return *window_;
}

void MainWindowOnLine::useLine(ControllerLine& other) {
  other.start();
  setUpAsMSComm1(window_->MSComm1(), other.port());
}

svc::FrmService& MainWindowOnLine::start(Binding binding) {
  line.start();
  openWindow(binding);
  useLine(line);
  return *window_;
}

void chooseFamily(svc::FrmService& window, int family) {
  const int position = machines::selectorPositionOfFamily(family);
  window.VScroll()->setValue(position);
  // Qt reports a scroll bar change only when the value differs. A selector already at this
  // position stays silent, so the handler is called directly if the family is still not set.
  if (svc::machineState().ControllerFamily != family) window.VScroll_Change(position);
}

void MainWindowOnLine::chooseFamily(int family) { testsupport::chooseFamily(*window_, family); }

void MainWindowOnLine::clickConnect() { window_->DisplayComputer_Click(); }

}  // namespace testsupport
