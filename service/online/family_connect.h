#pragma once
// The connects of the hybrid, compact, Mervo and STM32 compact controllers
// (unihybrid.ConnectHybrid, unikompakt.ConnectKompakt, unikompakt.ConnectMervo,
// unikompakt.ConnectStm32Kompakt), the common disconnect (unihybrid.Disconnect)
// and the procedures that put a controller node into parameter mode and back.
//
// Each connect is a toggle: with the port open it disconnects. The waits
// yield to the event loop (OnlineWindow::yield) and each ends on its
// condition, a lost connection, the offline test mode, or a bound on the
// engine's clock, so none can hang.
#include <cstdint>
#include <functional>

#include "online/online_control.h"

namespace online {

class FamilyConnect {
 public:
  FamilyConnect(engine::CommEngine& engine, engine::ComPort& port, engine::ConverterLibraries& libraries,
                OnlineWindow& window, OnlineControl& control, SecondsCounters& counters = secondsCounters());

  void ConnectHybrid();
  void ConnectKompakt();
  void ConnectMervo();
  void ConnectStm32Kompakt();
  void Disconnect();

  void ParamodeOnHybrid();
  void ParamodeOffHybrid();
  void ParamodeOnKompakt();
  void ParamodeOffKompakt();
  void ParamodeOnStm32();
  void ParamodeOffStm32();
  void ParamodeOnMervo();
  void ParamodeOffMervo();

  // Longest wait of any step, in milliseconds of the engine's clock (the
  // cycle's watchdog ends a wait on a silent machine long before).
  uint32_t waitLimitMs = 40000;

 private:
  enum class Kind { Hybrid, Kompakt, Mervo };
  // Start of the three connects; false when the procedure ends there.
  bool start(Kind kind);
  // Waits until `done`, a lost connection or the offline test mode; false
  // when the bound passed first.
  bool waitUntil(const std::function<bool()>& done);
  void waitIdentified();
  void waitNodeScan(int seconds);
  void connected(bool singleMenu);
  void selectFamily(engine::Family family) { online::selectFamily(eng_, win_, family); }
  // Writes {on ? 2 : 0, 0} at address 2 of `node` (job 13) and waits for it.
  void writeParamode(uint8_t node, bool on);

  engine::CommEngine& eng_;
  engine::ComPort& port_;
  engine::ConverterLibraries& libs_;
  OnlineWindow& win_;
  OnlineControl& control_;
  SecondsCounters& counters_;
};

// uniSub.RequestParamode: the classic path's request for parameter mode; the
// caller then waits for ParameterMode.
void RequestParamode(engine::CommEngine& engine);

}  // namespace online
