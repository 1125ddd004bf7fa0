#pragma once
// The panels of the main window's status bar sbrStatus, keyed as the cycle
// writes them: "Status", "Mode", "StatB0".."StatB4", "AnzKommWied", "Message".
#include <QLabel>
#include <QMap>
#include <QString>

class QStatusBar;

namespace engine {

class StatusPanels {
 public:
  static const QStringList& keys();
  // Adds one label per key to `bar` (the message panel takes the stretch).
  explicit StatusPanels(QStatusBar* bar);
  void setText(const QString& key, const QString& text);
  QString text(const QString& key) const;
  QLabel* panel(const QString& key) const { return panels_.value(key); }

 private:
  QMap<QString, QLabel*> panels_;
};

}  // namespace engine
