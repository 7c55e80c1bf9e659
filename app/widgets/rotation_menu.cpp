/*
 * Builds a button whose popup offers fixed periods and an entry for any other, all in one
 * exclusive group. A choice emits minutesChosen and leaves minutes_ and the label as they are
 * until setMinutes is called with the new period. The other entry first opens a dialog: an
 * accepted value is emitted in the same way, and a cancelled one puts the mark back through
 * setMinutes.
 */
#include "app/widgets/rotation_menu.h"

#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>

#include "app/models/night_policy.h"

namespace quorvel {

RotationMenu::RotationMenu(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("rotationMenuButton"));
  setCursor(Qt::PointingHandCursor);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAutoRaise(true);
  setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("rotationMenu"));
  menu_->addSection(QStringLiteral("Change place through favourites"));
  auto* group = new QActionGroup(menu_);
  for (int minutes : kRotateChoices) {
    const QString text = minutes == 0 ? QStringLiteral("Keep the chosen place")
                                      : QStringLiteral("Change place ") + rotationWords(minutes);
    QAction* a = menu_->addAction(text);
    a->setCheckable(true);
    a->setData(minutes);
    group->addAction(a);
    choices_.append(a);
    // triggered does not fire for setChecked, so setMinutes marks an entry without emitting.
    connect(a, &QAction::triggered, this, [this, minutes] { Q_EMIT minutesChosen(minutes); });
  }
  other_ = menu_->addAction(QStringLiteral("Other interval…"));
  other_->setCheckable(true);
  // In the group for the exclusive mark, but not in choices_: choiceAction therefore returns null
  // for a period of the user's own, which tells setMinutes to mark this entry.
  group->addAction(other_);
  connect(other_, &QAction::triggered, this, &RotationMenu::askOther);
  setMenu(menu_);
  // minutes_ starts at -1, so this 0 gets past the early return and gives the button its first
  // text.
  setMinutes(0);
}

namespace {
// The button's short form of a period: "off", "15 min", "3 h", "1 day".
QString shortPeriod(int minutes) {
  if (minutes == 0) return QStringLiteral("off");
  // Days are tried before hours because every whole day is also a whole number of hours: 2880
  // gives "2 days", 180 "3 h" and 90 "90 min". Zero has to be handled above, as it divides evenly
  // too.
  if (minutes % 1440 == 0)
    return minutes == 1440 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(minutes / 1440);
  if (minutes % 60 == 0) return QStringLiteral("%1 h").arg(minutes / 60);
  return QStringLiteral("%1 min").arg(minutes);
}
}  // namespace

QString RotationMenu::labelFor(int minutes) { return QStringLiteral("Change place: ") + shortPeriod(minutes); }

void RotationMenu::setMinutes(int minutes) {
  if (minutes == minutes_) return;
  minutes_ = minutes;
  // The arrow is part of the text, so it never sits on it.
  setText(labelFor(minutes) + QStringLiteral(" \u25BE"));
  const QString whole = minutes == 0 ? QStringLiteral("Change place: off, the chosen place stays")
                                     : QStringLiteral("Change place ") + rotationWords(minutes) +
                                           QStringLiteral(" through your favourites");
  setAccessibleName(whole);
  setToolTip(whole);
  QAction* a = choiceAction(minutes);
  if (!a) {
    a = other_;
    other_->setText(QStringLiteral("Other interval (") + rotationWords(minutes) + QStringLiteral(")…"));
  } else {
    // Takes back a period written into the entry by an earlier call.
    other_->setText(QStringLiteral("Other interval…"));
  }
  if (!a->isChecked()) a->setChecked(true);
}

QAction* RotationMenu::choiceAction(int minutes) const {
  for (QAction* a : choices_)
    if (a->data().toInt() == minutes) return a;
  return nullptr;
}

// The click has already moved the mark to the other entry, before any value is known; that is why
// a rejected dialog has to restore it.
void RotationMenu::askOther() {
  // Window-modal and opened, not exec'd: the refresh cycle and the tray go on meanwhile.
  auto* dialog = new QInputDialog(window());
  dialog->setObjectName(QStringLiteral("rotationMinutesDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Change place"));
  dialog->setLabelText(
      QStringLiteral("Change place every (minutes, %1 to %2):").arg(kRotateMinMinutes).arg(kRotateMaxMinutes));
  dialog->setInputMode(QInputDialog::IntInput);
  dialog->setIntRange(kRotateMinMinutes, kRotateMaxMinutes);
  // Starts from the current period, or from 30 when the change of place is off.
  dialog->setIntValue(minutes_ > 0 ? minutes_ : 30);
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QInputDialog::intValueSelected, this, [this](int value) { Q_EMIT minutesChosen(value); });
  // A cancelled dialog leaves the choice as it was, and so the marks.
  connect(dialog, &QDialog::rejected, this, [this] {
    const int kept = minutes_;
    // kept equals minutes_, so setMinutes would return early; -1 forces it through, and it checks
    // the entry that belongs to kept.
    minutes_ = -1;
    setMinutes(kept);
  });
  dialog->open();
}

}  // namespace quorvel
