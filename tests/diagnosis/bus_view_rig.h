#pragma once
// A bus view over an engine whose port sends nothing: the box contents are
// functions of the machine state, which the tests set directly.
#include "diagnosis/bus_view.h"

#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/machine_state.h"
#include "engine/port_router.h"
#include "silent_port.h"

#include <memory>

namespace busviewtest {

using testsupport::SilentPort;

// Fixture language: message (g, n) reads "Mg.n".
struct TextHost : diagnosis::BusViewHost {
  bool min = false;
  int changes = 0;
  QString text(int g, int n) override { return QStringLiteral("M%1.%2").arg(g).arg(n); }
  bool minimised() override { return min; }
  void changed(bool) override { ++changes; }
};

struct TableRig {
  SilentPort port;
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  engine::CommEngine eng{port, libs, st, [] { return uint32_t(0); }};
  TextHost host;

  std::unique_ptr<diagnosis::BusView> view(diagnosis::BusViewKind kind) {
    return std::make_unique<diagnosis::BusView>(kind, eng, host, &libs);
  }
  // Slots in bus order as (type, version, variant); the list ends after them.
  void setSlots(std::initializer_list<std::array<uint8_t, 3>> list) {
    st.SlotModuleType.fill(0);
    size_t i = 0;
    for (const auto& s : list) {
      st.SlotModuleType[i] = s[0];
      st.SlotVersion[i] = s[1];
      st.SlotVariant[i] = s[2];
      ++i;
    }
  }
};

inline QString M(int g, int n) { return QStringLiteral("M%1.%2").arg(g).arg(n); }

}  // namespace busviewtest
