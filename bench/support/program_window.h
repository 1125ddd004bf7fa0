#pragma once
// The real main window as the start-up leaves it, for the benchmarks that
// measure the running program: MSComm1 on COM`port` (TX_COM<port> names the
// line) at 38400 8N1 in binary mode, the converter libraries `libs`, bound
// for going online, the cycle's timer running and the window shown.
#include <memory>

#include "app/frm_service.h"
#include "app/online_binding.h"
#include "engine/converter_libraries.h"

inline void startProgramWindow(std::unique_ptr<svc::FrmService>& window, std::unique_ptr<svc::OnlineBinding>& binding,
                               engine::ConverterLibraries& libs, int port) {
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  window = std::make_unique<svc::FrmService>(hooks);
  binding = svc::bindOnline(*window, libs);
  window->MSComm1().setCommPort(port);
  window->MSComm1().setSettings("38400,N,8,1");
  window->MSComm1().setInputMode(svc::MSComm::InputModeBinary);
  // What the start-up leaves running: the cycle, the seconds counters and
  // the picture slideshow.
  window->Timer3().setInterval(1);
  window->Timer3().setEnabled(true);
  window->show();
}
