#pragma once
// The small menu beside the wallpaper button: what the desktop shows while the chosen place is
// in night. Its label names the current choice.
#include <QToolButton>

#include "app/models/night_policy.h"

class QAction;
class QMenu;

namespace quorvel {

class NightMenu final : public QToolButton {
  Q_OBJECT
 public:
  explicit NightMenu(QWidget* parent);
  // Marks the current choice and names it on the button (no signal).
  void setMode(NightMode mode);
  // "Night: follow daylight".
  static QString labelFor(NightMode mode);
  QMenu* popup() const { return menu_; }
  QAction* modeAction(NightMode mode) const;

 Q_SIGNALS:
  void modeChosen(quorvel::NightMode mode);

 private:
  QMenu* menu_ = nullptr;
  QList<QAction*> modes_;
};

}  // namespace quorvel
