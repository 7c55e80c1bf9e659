#include "app/widgets/night_menu.h"

#include <QActionGroup>
#include <QMenu>

namespace quorvel {

namespace {
const NightMode kModes[] = {NightMode::live, NightMode::lastDaylight, NightMode::followDaylight};
}

NightMenu::NightMenu(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("nightMenuButton"));
  setText(QStringLiteral("Night"));
  setToolTip(QStringLiteral("At night and changing place"));
  setAccessibleName(QStringLiteral("At night and changing place"));
  setCursor(Qt::PointingHandCursor);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setMinimumHeight(32);
  // The drop-down arrow sits in a padding of its own, clear of the text.
  setStyleSheet(
      QStringLiteral("QToolButton#nightMenuButton { padding: 0px 22px 0px 8px; }"
                     "QToolButton#nightMenuButton::menu-indicator { subcontrol-origin: padding;"
                     " subcontrol-position: right center; right: 6px; }"));

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("nightMenu"));
  menu_->addSection(QStringLiteral("At night"));
  auto* modeGroup = new QActionGroup(menu_);
  const QString modeTexts[] = {QStringLiteral("Keep showing the chosen place"),
                               QStringLiteral("Keep its last daylight picture"), QStringLiteral("Follow the daylight")};
  for (int i = 0; i < 3; ++i) {
    QAction* a = menu_->addAction(modeTexts[i]);
    a->setCheckable(true);
    a->setData(int(kModes[i]));
    modeGroup->addAction(a);
    modes_.append(a);
    const NightMode mode = kModes[i];
    connect(a, &QAction::triggered, this, [this, mode] { Q_EMIT modeChosen(mode); });
  }
  menu_->addSection(QStringLiteral("Favourites"));
  auto* rotateGroup = new QActionGroup(menu_);
  for (int minutes : kRotateChoices) {
    const QString text = minutes == 0      ? QStringLiteral("Keep the chosen place")
                         : minutes == 60   ? QStringLiteral("Change place every hour")
                         : minutes == 180  ? QStringLiteral("Change place every 3 hours")
                         : minutes == 1440 ? QStringLiteral("Change place every day")
                                           : QString();
    QAction* a = menu_->addAction(text);
    a->setCheckable(true);
    a->setData(minutes);
    rotateGroup->addAction(a);
    rotations_.append(a);
    connect(a, &QAction::triggered, this, [this, minutes] { Q_EMIT rotateChosen(minutes); });
  }
  setMenu(menu_);
  setChoices(NightMode::live, 0);
}

void NightMenu::setChoices(NightMode mode, int rotateMinutes) {
  if (QAction* a = modeAction(mode); a && !a->isChecked()) a->setChecked(true);
  if (QAction* a = rotateAction(rotateMinutes); a && !a->isChecked()) a->setChecked(true);
}

QAction* NightMenu::modeAction(NightMode mode) const {
  for (QAction* a : modes_)
    if (a->data().toInt() == int(mode)) return a;
  return nullptr;
}

QAction* NightMenu::rotateAction(int minutes) const {
  for (QAction* a : rotations_)
    if (a->data().toInt() == minutes) return a;
  return nullptr;
}

}  // namespace quorvel
