#pragma once
// Going online in tests through the program's real start path: the simulated
// classic controller on a pseudo-terminal that the program opens as a COM
// port (the line), and on it the main window with MSComm1 on that port, the
// converter libraries and the online binding, connected by the user's click
// on the computer picture. Which machine the controller plays is the test's
// business: it sets the controller up between constructing the rig and
// start().
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/frm_service.h"
#include "app/online_binding.h"
#include "classic_controller.h"
#include "engine/converter_libraries.h"
#include "line_basics.h"
#include "port_name.h"
#include "pty_pair.h"

namespace testsupport {

// The machine end: the simulated classic controller on a pseudo-terminal,
// named COM<port> for the program once started.
class ControllerLine {
 public:
  explicit ControllerLine(int port = 5);
  // Stops the controller and forgets the port's name.
  ~ControllerLine();
  ControllerLine(const ControllerLine&) = delete;
  ControllerLine& operator=(const ControllerLine&) = delete;

  // Starts the controller as the test set it up and names the line (once).
  // A line that takes its place (after a hang-up) names the same port anew.
  void start();
  int port() const { return port_; }
  bool started() const { return started_; }
  // How many requests the controller has had so far.
  size_t mark() const { return controller.requests().size(); }
  // The requests from `from` on, status polls left out, as hex.
  std::vector<std::string> sent(size_t from = 0) const;

  PtyPair pty;
  sim::ClassicController controller{pty};

 private:
  int port_;
  PortName name_;
  bool started_ = false;
};

// The user picks `family` on the main window's family selector (a value it
// already has is chosen again).
void chooseFamily(svc::FrmService& window, int family);

// The main window on a controller line. Constructed, nothing runs yet: the
// test sets up the controller (and the program clock, state and tree the
// window starts on), then start() starts both.
class MainWindowOnLine {
 public:
  explicit MainWindowOnLine(int port = 5, const ConverterPaths& converters = {});
  ~MainWindowOnLine();
  MainWindowOnLine(const MainWindowOnLine&) = delete;
  MainWindowOnLine& operator=(const MainWindowOnLine&) = delete;

  enum class Binding { Online, None };
  // Makes the main window and, unless told otherwise, binds the program's
  // online control to it; MSComm1 is on no line yet.
  svc::FrmService& openWindow(Binding binding = Binding::Online);
  // Starts `line` (once) and puts MSComm1 on its port (38400,N,8,1, binary):
  // the rig's own line, or a second one to reach the machine again.
  void useLine(ControllerLine& line);
  // Both: the main window on the rig's own line. Returns the window.
  svc::FrmService& start(Binding binding = Binding::Online);
  // The window goes (the binding first), as at the program's end; the line stays.
  void closeWindow();
  // The user picks `family` on the main window's family selector (a value it
  // already has is chosen again).
  void chooseFamily(int family);
  // The user's click on the computer picture: the connect (or, online, the
  // disconnect). Classic connects end inside the click; node connects may
  // end after it returned.
  void clickConnect();

  svc::FrmService& window() { return *window_; }
  svc::OnlineBinding& binding() { return *binding_; }
  sim::ClassicController& controller() { return line.controller; }
  size_t mark() const { return line.mark(); }
  std::vector<std::string> sent(size_t from = 0) const { return line.sent(from); }

  ControllerLine line;
  engine::ConverterLibraries libs;

 private:
  svc::FrmService::Hooks hooks_;
  std::unique_ptr<svc::FrmService> window_;
  std::unique_ptr<svc::OnlineBinding> binding_;
};

}  // namespace testsupport
