#include "app/status_panels.h"

#include <QLayout>
#include <QStatusBar>

namespace engine {

const QStringList& StatusPanels::keys() {
  static const QStringList k{"Status", "Mode", "StatB0", "StatB1", "StatB2", "StatB3", "StatB4", "AnzKommWied", "Message"};
  return k;
}

StatusPanels::StatusPanels(QStatusBar* bar) {
  for (const QString& key : keys()) {
    auto* label = new QLabel(bar);
    label->setObjectName(key);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const bool message = key == QLatin1String("Message");
    // The message panel takes the room the others leave: its long bus
    // summary must not squeeze the short panels to nothing.
    if (message) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(label, message ? 1 : 0);
    panels_.insert(key, label);
  }
}

void StatusPanels::setText(const QString& key, const QString& text) {
  QLabel* l = panels_.value(key);
  if (!l || l->text() == text) return;
  const int before = l->sizeHint().width();
  l->setText(text);
  // The bar does not lay its panels out again for a wider text by itself:
  // a panel would keep the width of its first, empty text.
  if (l->sizeHint().width() != before)
    if (QLayout* layout = l->parentWidget() ? l->parentWidget()->layout() : nullptr) {
      layout->invalidate();
      layout->activate();
    }
}

QString StatusPanels::text(const QString& key) const {
  const QLabel* l = panels_.value(key);
  return l ? l->text() : QString();
}

}  // namespace engine
