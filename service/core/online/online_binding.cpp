/*
 * Connects the going-online control to the main window. The constructor wraps the window in a port
 * adapter, fills the hooks that are still empty, starts the seconds counters on Timer4 and then
 * builds the control on top of these. bindOnline makes that control the program's current one, and
 * the destructor takes it back.
 */
#include "online/online_binding.h"

#include <algorithm>
#include <chrono>

#include "core/frm_service.h"
#include "core/language_apply.h"
#include "core/layout_by_family.h"
#include "core/wait.h"
#include "engine/port_router.h"

namespace svc {

// The going-online code reaches the line through the window's eight port
// methods, like every other window; they swallow failures themselves.
class OnlineBinding::WindowPort final : public engine::ComPort {
 public:
  explicit WindowPort(FrmService& w) : w_(w) {}
  bool getComOpen() override { return w_.getComOpen(); }
  void setComOpen(bool state) override { w_.setComOpen(state); }
  std::vector<uint8_t> getComInput() override {
    const QByteArray in = w_.getComInput();
    return std::vector<uint8_t>(in.begin(), in.end());
  }
  // `last` is the index of the last byte, not a count: 0 sends one byte, and a negative value
  // sends nothing.
  void setComOutput(int last, const uint8_t* buffer) override {
    if (last < 0) return;
    w_.setComOutput(last, QByteArray(reinterpret_cast<const char*>(buffer), last + 1));
  }
  // Clamped before narrowing: a bare cast would turn -1 into 255 and 300 into 44; here they become
  // 0 and 255.
  uint8_t getComInBufferCount() override { return uint8_t(std::clamp(w_.getComInBufferCount(), 0, 255)); }
  void setComInBufferCount(int value) override { w_.setComInBufferCount(value); }
  uint8_t getComOutBufferCount() override { return uint8_t(std::clamp(w_.getComOutBufferCount(), 0, 255)); }
  void setComOutBufferCount(int value) override { w_.setComOutBufferCount(value); }
  int comPortNumber() override { return w_.MSComm1().commPort(); }
  engine::PortFailure takeFailure() override { return engine::PortFailure::None; }

 private:
  FrmService& w_;
};

OnlineBinding::OnlineBinding(FrmService& window, engine::ConverterLibraries& libraries)
    : port_(std::make_unique<WindowPort>(window)) {
  online::OnlineWindowHooks& h = window_.hooks();
  if (!h.text) h.text = [](int group, int number) { return languageTable().text(group, number); };
  if (!h.layoutByFamily) h.layoutByFamily = [] { LayoutByFamily(); };
  // The hook holds a reference to the window, so the window must outlive it.
  if (!h.enableCycle) h.enableCycle = [&window] { window.Timer3().setEnabled(true); };
  // One pass of the event loop: window events and timers (the cycle among
  // them) run; the wait sleeps in the loop instead of spinning.
  if (!h.yield) h.yield = [] { (void)waitFor([] { return false; }, std::chrono::milliseconds(2)); };
  window.Timer4().setHandler([] { online::secondsCounters().tick(); });
  control_ = std::make_unique<online::OnlineControl>(window.commEngine(), *port_, libraries, window_);
}

OnlineBinding::~OnlineBinding() {
  // Cleared only while it still points at this control, so a binding made later keeps its own.
  if (online::programOnline() == control_.get()) online::setProgramOnline(nullptr);
}

std::unique_ptr<OnlineBinding> bindOnline(FrmService& window, engine::ConverterLibraries& libraries) {
  auto binding = std::make_unique<OnlineBinding>(window, libraries);
  // The program gets a plain pointer into the binding. The caller must keep the returned object,
  // since dropping it ends the registration.
  online::setProgramOnline(&binding->control());
  return binding;
}

}  // namespace svc
