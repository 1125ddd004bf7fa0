#include "app/layout_by_family.h"

#include <utility>

namespace svc {

namespace {
std::function<void()>& procedure() {
  static std::function<void()> p;
  return p;
}
}  // namespace

void LayoutByFamily() {
  // A copy: the layout may run the event loop, during which the window that
  // installed the procedure could go away.
  const std::function<void()> p = procedure();
  if (p) p();
}

std::array<QString, 7>& FamilyCaptions() {
  static std::array<QString, 7> captions;
  return captions;
}

QString& LinkStateText() {
  static QString text;
  return text;
}

QString& ControllerLabelText() {
  static QString text;
  return text;
}

void setLayoutByFamilyProcedure(std::function<void()> p) { procedure() = std::move(p); }

}  // namespace svc
