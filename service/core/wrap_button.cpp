/*
 * Draws the button in two steps: the style paints the body with an empty caption, then the real
 * caption is drawn over it, wrapped.
 */
#include "core/wrap_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace svc {

void WrapButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  painter.drawControl(QStyle::CE_PushButton, option);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(captionRect(), kCaptionFlags, text());
}

}  // namespace svc
