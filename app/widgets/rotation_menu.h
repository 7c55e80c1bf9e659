#pragma once
// "Change place": whether the desktop moves on through the favourites, and how often. Its
// label shows the current choice; "Other interval…" takes any whole number of minutes.
#include <QToolButton>

class QAction;
class QMenu;

namespace quorvel {

class RotationMenu final : public QToolButton {
  Q_OBJECT
 public:
  explicit RotationMenu(QWidget* parent);
  // Marks the current choice and names it on the button (no signal).
  void setMinutes(int minutes);
  int minutes() const { return minutes_; }
  QMenu* popup() const { return menu_; }
  // The menu's action for a period offered there; null for any other.
  QAction* choiceAction(int minutes) const;
  QAction* otherAction() const { return other_; }
  // "Change place: 1 h" (the button adds its arrow; the tooltip says it in words).
  static QString labelFor(int minutes);

 Q_SIGNALS:
  void minutesChosen(int minutes);

 private:
  void askOther();

  QMenu* menu_ = nullptr;
  QList<QAction*> choices_;
  QAction* other_ = nullptr;
  int minutes_ = -1;
};

}  // namespace quorvel
