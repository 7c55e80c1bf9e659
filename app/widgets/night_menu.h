#pragma once
// The small menu beside the wallpaper button: what the desktop shows while the chosen place is
// in night, and whether it changes place through the favourites.
#include <QToolButton>

#include "app/models/night_policy.h"

class QAction;
class QMenu;

namespace quorvel {

class NightMenu final : public QToolButton {
  Q_OBJECT
 public:
  explicit NightMenu(QWidget* parent);
  // Marks the current choices (no signal).
  void setChoices(NightMode mode, int rotateMinutes);
  QMenu* popup() const { return menu_; }
  QAction* modeAction(NightMode mode) const;
  QAction* rotateAction(int minutes) const;

 Q_SIGNALS:
  void modeChosen(quorvel::NightMode mode);
  void rotateChosen(int minutes);

 private:
  QMenu* menu_ = nullptr;
  QList<QAction*> modes_;
  QList<QAction*> rotations_;
};

}  // namespace quorvel
