#include "app/status_panels.h"

#include <QEvent>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QStaticText>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>

namespace engine {

const QStringList& StatusPanels::keys() {
  static const QStringList k{"Status", "Mode", "StatB0", "StatB1", "StatB2", "StatB3", "StatB4", "AnzKommWied", "Message"};
  return k;
}

namespace {

// A panel's label. Its texts come back turn by turn (the job, the blinking
// machine name, the test command): each is laid out once and drawn from then
// on as laid out, where a plain label lays its text out at every painting.
class PanelLabel final : public QLabel {
 protected:
  void paintEvent(QPaintEvent* e) override {
    const QString& t = text();
    if (textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && !t.isEmpty() && Qt::mightBeRichText(t))) {
      QLabel::paintEvent(e);
      return;
    }
    QPainter painter(this);
    // A new text repaints the room inside the frame only.
    if (!contentsRect().contains(e->rect())) drawFrame(&painter);
    if (t.isEmpty()) return;
    // The text's room as the label gives it: inside the margin, and with a
    // frame half an 'x' in from the side it is aligned to.
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int in = indent();
    if (in < 0 && frameWidth()) in = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    if (in > 0) {
      if (align & Qt::AlignLeft) room.setLeft(room.left() + in);
      if (align & Qt::AlignRight) room.setRight(room.right() - in);
      if (align & Qt::AlignTop) room.setTop(room.top() + in);
      if (align & Qt::AlignBottom) room.setBottom(room.bottom() - in);
    }
    const QStaticText& laidOut = laidOutText(t);
    const QSizeF size = laidOut.size();
    qreal x = room.left(), y = room.top();
    if (align & Qt::AlignRight) x = room.right() + 1 - size.width();
    else if (align & Qt::AlignHCenter) x = room.left() + (room.width() - size.width()) / 2;
    if (align & Qt::AlignBottom) y = room.bottom() + 1 - size.height();
    else if (align & Qt::AlignVCenter) y = room.top() + (room.height() - size.height()) / 2;
    if (size.width() > room.width() || size.height() > room.height()) painter.setClipRect(room);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    painter.setPen(palette().color(group, foregroundRole()));
    painter.drawStaticText(QPointF(qRound(x), qRound(y)), laidOut);
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) laidOut_.clear();
  }

 private:
  const QStaticText& laidOutText(const QString& t) {
    if (const auto it = laidOut_.constFind(t); it != laidOut_.constEnd()) return *it;
    if (laidOut_.size() >= 16) laidOut_.clear();
    QStaticText text(t);
    text.setTextFormat(Qt::PlainText);
    text.prepare(QTransform(), font());
    return *laidOut_.insert(t, text);
  }

  QHash<QString, QStaticText> laidOut_;
};

// A panel's place in the bar, holding its label at the place's size. Every
// new text lays a label out anew, and a label straight in the bar would have
// the bar lay out and repaint all its panels for it: the texts that change
// with every exchange (the job, the blinking machine name, the test command)
// would repaint the whole bar several times a second. Held here, a new text
// repaints its own panel; the place widens for a wider text, and then the
// bar lays its panels out again.
class PanelPlace final : public QWidget {
 public:
  PanelPlace(QLabel* label, QWidget* parent) : QWidget(parent), label_(label) {
    label_->setParent(this);
    widest_ = label_->sizeHint().width();
  }
  QSize sizeHint() const override { return {widest_, label_->sizeHint().height()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  // After a new text: true when the place had to widen (the message panel's
  // place only ever takes the room left).
  bool fit() {
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) return false;
    const int wanted = textWidth();
    if (wanted <= widest_) return false;
    widest_ = wanted;
    updateGeometry();
    return true;
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    label_->setGeometry(rect());
  }

 private:
  // The width the label asks for with its text. Measuring lays the text out:
  // the few texts a panel takes turn by turn are measured once.
  int textWidth() {
    const QString& text = label_->text();
    if (const auto it = widths_.constFind(text); it != widths_.constEnd()) return *it;
    if (widths_.size() >= 64) widths_.clear();
    const int width = label_->sizeHint().width();
    widths_.insert(text, width);
    return width;
  }

  QLabel* label_;
  int widest_ = 0;
  QHash<QString, int> widths_;
};

}  // namespace

StatusPanels::StatusPanels(QStatusBar* bar) {
  for (const QString& key : keys()) {
    auto* label = new PanelLabel;
    label->setObjectName(key);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Painted whole by itself: a new text does not repaint the bar under it.
    label->setAutoFillBackground(true);
    auto* place = new PanelPlace(label, bar);
    const bool message = key == QLatin1String("Message");
    // The message panel takes the room the others leave: its long bus
    // summary must not squeeze the short panels to nothing.
    if (message) place->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(place, message ? 1 : 0);
    label->show();
    panels_.insert(key, label);
  }
}

void StatusPanels::setText(const QString& key, const QString& text) {
  QLabel* l = panels_.value(key);
  if (!l || l->text() == text) return;
  l->setText(text);
  // The bar does not lay its panels out again for a wider text by itself:
  // a panel would keep the width of its first, empty text.
  auto* place = static_cast<PanelPlace*>(l->parentWidget());
  if (place->fit())
    if (QLayout* layout = place->parentWidget() ? place->parentWidget()->layout() : nullptr) {
      layout->invalidate();
      layout->activate();
    }
}

QString StatusPanels::text(const QString& key) const {
  const QLabel* l = panels_.value(key);
  return l ? l->text() : QString();
}

}  // namespace engine
