#pragma once
// The main window as every lost connection must leave it: offline, the
// tiles and the computer picture there, the family selector free, nothing
// greyed. For window tests (they link the main window's library).
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>

#include "app/frm_service.h"
#include "base/program_state.h"

namespace testsupport {

inline void expectOfflineMainWindow(svc::FrmService& w) {
  EXPECT_EQ(svc::machineState().Online, 0);
  EXPECT_TRUE(w.DisplayComputer()->isVisible());
  EXPECT_FALSE(w.DisplayComputer()->pixmap().isNull());
  int tiles = 0;
  for (int i = 0; i < 16; ++i) tiles += w.Imagetool(i)->isVisible() && w.Imagetool(i)->isEnabled();
  EXPECT_GT(tiles, 0) << "no tile left";
  EXPECT_TRUE(w.VScroll()->isEnabled());
  EXPECT_TRUE(w.isEnabled());
}

}  // namespace testsupport
