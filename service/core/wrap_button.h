#pragma once
// A button whose caption wraps inside its fixed size, for long captions on
// buttons the windows give a fixed size (text() stays the caption).
#include <QPushButton>

namespace svc {

class WrapButton : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;
  // The room the caption is drawn in.
  QRect captionRect() const { return rect().adjusted(4, 2, -4, -2); }
  static constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace svc
