#pragma once
// The menu tree of the main window in display order, with each item's design
// caption and state. Captions are replaced by the language file at run time.
#include <cstddef>

namespace svc {

struct MenuEntry {
  const char* name;
  const char* caption;
  bool hidden;
  bool disabled;
  const char* parent;  // nullptr: the menu bar
};

extern const MenuEntry kMainMenu[];
extern const size_t kMainMenuCount;

}  // namespace svc
